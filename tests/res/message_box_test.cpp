// The message boxes as the program shows its texts: the whole title, lines
// broken only at the text's own breaks or where a line would grow too wide,
// never a short fragment alone, the disk question's figures on one line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "res/res.h"
#include "res/string_table.h"

namespace {

// What a box showed.
struct Shown {
    QString title;
    QString text;  // what the box reports as its text
    QStringList lines;
    int labelWidth = 0;
    QFont font;
    QRect frame;
    int width = 0;
};

// Shows text in a box and reads it while it is open.
Shown Show(const std::string& text) {
    Shown shown;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        poll.stop();
        auto* label = box->findChild<QLabel*>(QStringLiteral("vlm_msgbox_lines"));
        if (label == nullptr || !label->isVisible())
            label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        shown.text = box->text();
        shown.title = box->windowTitle();
        shown.lines = label->text().split(QLatin1Char('\n'));
        shown.labelWidth = label->contentsRect().width();
        shown.font = label->font();
        shown.frame = box->frameGeometry();
        shown.width = box->width();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &escape);
    });
    poll.start();
    AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
    return shown;
}

// The figures of the string table filled as a run fills them; the folder is a
// long mount path, as an external disk has.
std::string Filled(const char* text) {
    QString s = QString::fromUtf8(text);
    s.replace(QStringLiteral("%s"),
              QStringLiteral("/media/たろう/外付けハードディスク（バックアップ用）/ゲーム/"));
    s.replace(QRegularExpression(QStringLiteral("%[0-9]*d")), QStringLiteral("-292"));
    s.replace(QRegularExpression(QStringLiteral("%[0-9]*u")), QStringLiteral("500"));
    return s.toStdString();
}

QString WithoutSpaces(const QString& s) {
    QString out;
    for (QChar c : s)
        if (!c.isSpace())
            out += c;
    return out;
}

TEST(MessageBoxLayout, QuestionTextsShowWholeAndBreakWell) {
    vlm::res::Register();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const vlm::res::StringEntry& entry : vlm::res::StringTable()) {
        if (entry.id < 10000 || entry.id >= 13000)
            continue;
        const std::string text = Filled(entry.text);
        const Shown shown = Show(text);
        ASSERT_FALSE(shown.lines.isEmpty()) << entry.id;
        // Whoever reads the box (a helper that answers it) reads the text as given.
        EXPECT_EQ(shown.text.toStdString(), text) << entry.id;
        const QFontMetrics fm(shown.font);
        QFont titleFont = shown.font;
        titleFont.setBold(true);
        // The title and the window manager's buttons (about four line heights) fit.
        EXPECT_GE(shown.width, QFontMetrics(titleFont).horizontalAdvance(shown.title) +
                                   4 * QFontMetrics(titleFont).height())
            << entry.id;
        EXPECT_TRUE(screen.contains(shown.frame)) << entry.id;
        // Every line as laid out fits the label, so the toolkit breaks none further.
        for (const QString& line : shown.lines)
            EXPECT_LE(fm.horizontalAdvance(line), shown.labelWidth)
                << entry.id << " " << line.toStdString();
        // The text's own lines, each perhaps broken into several.
        int next = 0;
        for (const QString& own : QString::fromStdString(text).split(QLatin1Char('\n'))) {
            QString joined;
            const int first = next;
            while (next < shown.lines.size() && WithoutSpaces(joined) != WithoutSpaces(own))
                joined += shown.lines[next++];
            ASSERT_EQ(WithoutSpaces(joined), WithoutSpaces(own)) << entry.id;
            if (next - first < 2)
                continue;
            int widest = 0;
            for (int i = first; i < next; ++i)
                widest = std::max(widest, fm.horizontalAdvance(shown.lines[i]));
            const QString& last = shown.lines[next - 1];
            EXPECT_GE(last.size(), 6) << entry.id << " alone: " << last.toStdString();
            EXPECT_GE(fm.horizontalAdvance(last) * 3, widest)
                << entry.id << " " << last.toStdString();
        }
        for (const QString& line : shown.lines) {
            if (line.contains(QStringLiteral("必要なディスク容量"))) {
                EXPECT_TRUE(line.contains(QStringLiteral("空き容量")) &&
                            line.endsWith(QLatin1Char(']')))
                    << entry.id << " " << line.toStdString();
            }
        }
    }
}

}  // namespace
