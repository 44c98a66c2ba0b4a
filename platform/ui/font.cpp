// Fonts, text conversion and small helpers shared by platform/ui.
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/system/system.h"
#include "platform/ui/ui_internal.h"

namespace vlm::ui {

// The Gothic faces of the original stand in for each other with the IPA faces.
std::string ResolveFontFace(const std::string& face) {
    static const std::pair<const char*, const char*> kFaces[] = {
        {"ＭＳ Ｐゴシック", "IPAPGothic"}, {"MS PGothic", "IPAPGothic"},
        {"MS UI Gothic", "IPAPGothic"},    {"ＭＳ ゴシック", "IPAGothic"},
        {"MS Gothic", "IPAGothic"},
    };
    for (const auto& [from, to] : kFaces) {
        if (face != from)
            continue;
        if (qApp && !QFontDatabase::hasFamily(QString::fromLatin1(to)))
            return face;
        return to;
    }
    return face;
}

}  // namespace vlm::ui

namespace vlm::ui::detail {

// Windows' MulDiv: the product over the divisor, rounded half away from zero.
int MulDiv(int value, int numerator, int denominator) {
    if (denominator == 0)
        return -1;
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = std::llabs(static_cast<long long>(denominator)) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const long long magnitude =
        (std::llabs(product) + half) / std::llabs(static_cast<long long>(denominator));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// Point sizes become pixels at 96 dpi, the logical resolution the templates
// were laid out for, so pages keep their proportions on every screen.
QFont MakeFont(const std::string& face, int points, int weight) {
    QFont f(Q(vlm::ui::ResolveFontFace(face)));
    f.setPixelSize(std::max(1, MulDiv(points, 96, 72)));
    f.setWeight(static_cast<QFont::Weight>(std::clamp(weight <= 0 ? 400 : weight, 100, 900)));
    return f;
}

QString Q(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string U(const QString& text) {
    return text.toStdString();
}

std::uint32_t TickNow() {
    return vlm::sys::TickCount();
}

std::string RuntimeDir() {
    return vlm::sys::RuntimeFolder();
}

}  // namespace vlm::ui::detail

CFont::CFont() = default;
CFont::~CFont() = default;

BOOL CFont::CreateFont(const std::string& face, int points, int weight) {
    font_ = std::make_unique<QFont>(vlm::ui::detail::MakeFont(face, points, weight));
    return TRUE;
}

BOOL CFont::CreateFrom(const CFont& base, int weight) {
    if (!base.font_)
        return FALSE;
    auto f = std::make_unique<QFont>(*base.font_);
    f->setWeight(static_cast<QFont::Weight>(std::clamp(weight <= 0 ? 400 : weight, 100, 900)));
    font_ = std::move(f);
    return TRUE;
}

BOOL CFont::IsValid() const {
    return font_ ? TRUE : FALSE;
}

void CFont::Set(const QFont& f) {
    font_ = std::make_unique<QFont>(f);
}
