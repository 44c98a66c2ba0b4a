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

namespace {

// The proportional Japanese faces, best first: what Debian's Japanese desktops
// show by default, then IPA's proportional gothic.
constexpr const char* kUiFaces[] = {"Noto Sans CJK JP", "IPAPGothic"};

// The first installed UI face; "" when none is. Asked once: each question
// runs the font configuration's substitution rules, and every control's font
// comes here, while the toolkit reads the installed fonts once per process.
const std::string& InstalledUiFace() {
    static const std::string installed = [] {
        for (const char* face : kUiFaces) {
            if (QFontDatabase::hasFamily(QString::fromLatin1(face)))
                return std::string(face);
        }
        return std::string();
    }();
    return installed;
}

}  // namespace

// Every gothic face of the templates becomes the one proportional UI face, so
// that pages, message boxes and the folder browser look alike whatever the
// locale (fontconfig would otherwise put a monospaced gothic in for an unknown
// face under a Japanese locale). The monospaced originals are mapped too: one
// face in every window.
std::string ResolveFontFace(const std::string& face) {
    static const char* const kGothics[] = {"ＭＳ Ｐゴシック", "MS PGothic", "MS UI Gothic",
                                           "ＭＳ ゴシック", "MS Gothic"};
    if (!qApp || std::find(std::begin(kGothics), std::end(kGothics), face) == std::end(kGothics))
        return face;
    const std::string& installed = InstalledUiFace();
    return installed.empty() ? face : installed;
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

namespace {
// Pixels per point, below 96/72 only on screens too small for the templates.
int g_pixelsPer72Points = 96;
}  // namespace

// The wizard's templates make a main window of about 460 logical pixels in
// all at 96 dpi; on a screen with less room (a high scale factor on a small
// screen) every font, and with it every template, is made smaller to fit.
void FitFontsToScreen(int availableHeight) {
    constexpr int kTemplatesHeight = 460;
    g_pixelsPer72Points = availableHeight > 0 && availableHeight < kTemplatesHeight
                              ? MulDiv(96, availableHeight, kTemplatesHeight)
                              : 96;
}

// Point sizes become pixels at 96 dpi, the logical resolution the templates
// were laid out for, so pages keep their proportions on every screen.
QFont MakeFont(const std::string& face, int points, int weight) {
    QFont f(Q(vlm::ui::ResolveFontFace(face)));
    f.setPixelSize(std::max(1, MulDiv(points, g_pixelsPer72Points, 72)));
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
