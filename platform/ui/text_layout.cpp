// Line breaks of message texts: a line wider than the limit is broken at the
// text's line-break opportunities (Unicode's rules, which know Japanese
// punctuation), into lines of even width, so that no short fragment is left
// alone on the last line. A bracketed group ("[必要なディスク容量：…]") stays whole.
#include <QTextBoundaryFinder>
#include <vector>

#include "platform/ui/ui_internal.h"

namespace vlm::ui::detail {

namespace {

// Pieces between break opportunities; a piece wider than limit is cut into
// characters, the break of last resort.
std::vector<QString> Pieces(const QString& line, const QFontMetrics& fm, int limit) {
    std::vector<QString> pieces;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, line);
    qsizetype start = 0;
    int depth = 0;
    qsizetype scanned = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype at = finder.position();
        for (; scanned < at; ++scanned) {
            if (line[scanned] == QLatin1Char('['))
                ++depth;
            else if (line[scanned] == QLatin1Char(']') && depth > 0)
                --depth;
        }
        if (depth > 0 && at < line.size())
            continue;
        pieces.push_back(line.mid(start, at - start));
        start = at;
    }
    std::vector<QString> fitted;
    for (const QString& piece : pieces) {
        if (fm.horizontalAdvance(piece) <= limit) {
            fitted.push_back(piece);
            continue;
        }
        QTextBoundaryFinder chars(QTextBoundaryFinder::Grapheme, piece);
        qsizetype from = 0;
        while (chars.toNextBoundary() != -1) {
            fitted.push_back(piece.mid(from, chars.position() - from));
            from = chars.position();
        }
    }
    return fitted;
}

// A line's trailing white space (where a break was taken) goes; leading
// space, such as the disk question's indentation, stays.
QString TrimEnd(QString s) {
    while (!s.isEmpty() && s.back().isSpace())
        s.chop(1);
    return s;
}

// Fills lines up to width, one piece after another.
QStringList Greedy(const std::vector<QString>& pieces, const QFontMetrics& fm, int width) {
    QStringList lines;
    QString current;
    for (const QString& piece : pieces) {
        const QString longer = current + piece;
        if (!current.isEmpty() && fm.horizontalAdvance(TrimEnd(longer)) > width) {
            lines << TrimEnd(current);
            current = piece;
        } else {
            current = longer;
        }
    }
    if (!current.isEmpty())
        lines << TrimEnd(current);
    return lines;
}

}  // namespace

QStringList BreakLine(const QString& line, const QFontMetrics& fm, int limit) {
    if (fm.horizontalAdvance(line) <= limit)
        return {line};
    const std::vector<QString> pieces = Pieces(line, fm, limit);
    const QStringList widest = Greedy(pieces, fm, limit);
    // The narrowest width that needs no more lines: the lines come out even.
    const auto count = widest.size();
    const int step = std::max(1, fm.averageCharWidth() / 2);
    for (int width = static_cast<int>(fm.horizontalAdvance(line) / count); width < limit;
         width += step) {
        const QStringList even = Greedy(pieces, fm, width);
        if (even.size() <= count)
            return even;
    }
    return widest;
}

QString BreakText(const QString& text, const QFontMetrics& fm, int limit) {
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n')))
        out << BreakLine(line, fm, limit);
    return out.join(QLatin1Char('\n'));
}

}  // namespace vlm::ui::detail
