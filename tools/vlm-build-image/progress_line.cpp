/*
 * Turns size texts and timed byte counts into one status text and draws it in place on a terminal.
 * Size texts become byte counts, SpeedMeter makes a rate of them, and ProgressText joins the parts
 * that have something to say. Status then cuts the text to the terminal's width and draws it over
 * the old one. The flag shown_ ties the drawing methods together: a lasting line first wipes a
 * status line that is still on screen.
 */
#include "tools/vlm-build-image/progress_line.h"

#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace vlm::build_image {
namespace {

constexpr double kSpeedWindowSeconds = 5.0;
constexpr double kStillSeconds = 2.0;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Carriage return, and erase to the end of the line.
constexpr const char* kReturn = "\r";
constexpr const char* kEraseLine = "\x1b[K";

// Made once and kept for the life of the process. When the system lacks this locale the result is
// null, and ForEachCharacter then decodes in the thread's current locale.
locale_t Utf8Locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t());
    return locale;
}

// Calls f(bytes of one character, its width) for each character of the text.
template <typename F>
void ForEachCharacter(std::string_view text, F f) {
    // mbrtowc and wcwidth follow the thread's locale, so it is switched for this thread alone and
    // put back after the loop.
    const locale_t utf8 = Utf8Locale();
    const locale_t previous = utf8 ? uselocale(utf8) : locale_t();
    std::mbstate_t state{};
    std::size_t pos = 0;
    while (pos < text.size()) {
        wchar_t c = 0;
        std::size_t n = std::mbrtowc(&c, text.data() + pos, text.size() - pos, &state);
        int width = 1;
        // mbrtowc reports a bad or cut-off sequence as a huge n, which the second test catches.
        // One byte is then passed on as one column and the state is reset, so decoding starts
        // afresh at the next byte.
        if (n == 0 || n > text.size() - pos) {  // a null byte, or not UTF-8 here
            n = 1;
            state = {};
        } else {
            width = wcwidth(c);
            width = width < 0 ? 1 : width;
        }
        f(text.substr(pos, n), width);
        pos += n;
    }
    if (utf8) {
        uselocale(previous);
    }
}

}  // namespace

std::uint64_t ParseSizeText(std::string_view text) {
    struct Unit {
        std::string_view name;
        std::uint64_t bytes;
    };
    static constexpr Unit kUnits[] = {
        {" BYTE", 1}, {" KB", 1024}, {" MB", 1024 * 1024}, {" GB", 1024ull * 1024 * 1024}};
    for (const Unit& unit : kUnits) {
        if (!text.ends_with(unit.name)) {
            continue;
        }
        const std::string_view number = text.substr(0, text.size() - unit.name.size());
        double value = 0;
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (ec != std::errc() || end != number.data() + number.size() || value < 0) {
            return 0;
        }
        // "1.50 MB" gives 1.5 * 1048576 = 1572864; a fraction of a byte is dropped.
        return static_cast<std::uint64_t>(value * static_cast<double>(unit.bytes));
    }
    return 0;
}

std::uint64_t DoneBytesOf(std::string_view text) {
    // Without a '/' find gives npos and the whole text is parsed. "12 KB/1.50 MB" gives 12288.
    return ParseSizeText(text.substr(0, text.find('/')));
}

std::string CommonPrefix(std::string_view a, std::string_view b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) {
        ++n;
    }
    // Back to the start of a character that the two share only in part.
    while (n > 0 && n < a.size() && (static_cast<unsigned char>(a[n]) & 0xC0) == 0x80) {
        --n;
    }
    return std::string(a.substr(0, n));
}

int DisplayWidth(std::string_view utf8) {
    int width = 0;
    ForEachCharacter(utf8, [&](std::string_view, int w) { width += w; });
    return width;
}

std::string FitColumns(std::string_view utf8, int columns) {
    std::string fitted;
    int width = 0;
    bool full = false;
    ForEachCharacter(utf8, [&](std::string_view character, int w) {
        // Once a character does not fit, the rest is dropped too, even a narrower one that would
        // still fit. Otherwise the cut text would have a hole in it.
        if (full || width + w > columns) {
            full = true;
            return;
        }
        width += w;
        fitted.append(character);
    });
    return fitted;
}

void SpeedMeter::Add(double seconds, std::uint64_t done) {
    if (!samples_.empty() && done < samples_.back().second) {
        samples_.clear();  // the counts started again
    }
    if (samples_.empty() || done != samples_.back().second) {
        changedAt_ = seconds;
    }
    samples_.emplace_back(seconds, done);
    // Drops the front only while the second sample is itself 5 seconds old, so the span stays at
    // least that long once there is enough history. With samples at 0, 1, ... 6 the one at 0 goes
    // and the span is 1 to 6.
    while (samples_.size() > 2 && seconds - samples_[1].first >= kSpeedWindowSeconds) {
        samples_.pop_front();
    }
}

double SpeedMeter::BytesPerSecond() const {
    // Stillness is measured at the newest sample, not by a clock, so Add must go on being called
    // with an unchanged count for the speed to fall to 0.
    if (samples_.size() < 2 || samples_.back().first - changedAt_ > kStillSeconds) {
        return 0;
    }
    const double seconds = samples_.back().first - samples_.front().first;
    const auto bytes = static_cast<double>(samples_.back().second - samples_.front().second);
    return seconds > 0 ? bytes / seconds : 0;
}

std::string FormatSpeed(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond < 1) {
        return {};
    }
    if (bytesPerSecond < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.0f KB/s", bytesPerSecond / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / (1024 * 1024));
    }
    return text;
}

std::string ProgressText(const ProgressFields& fields) {
    std::string text;
    for (const std::string* field :
         {&fields.stage, &fields.file, &fields.bytes, &fields.speed, &fields.timeLeft}) {
        if (field->empty()) {
            continue;
        }
        if (!text.empty()) {
            text += " | ";
        }
        text += *field;
    }
    return text;
}

ProgressOutput::ProgressOutput(std::FILE* out, bool terminal, std::function<int()> columns)
    : out_(out), terminal_(terminal), columns_(std::move(columns)) {}

void ProgressOutput::Line(const std::string& text) {
    Clear();
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

void ProgressOutput::Status(const std::string& text) {
    const auto now = std::chrono::steady_clock::now();
    // A text skipped here is not kept for later; it appears only if a call after the interval
    // brings it again. After a clear, shown_ is false and the next text is drawn at once.
    if (!terminal_ || (shown_ && (text == last_ || now - drawnAt_ < kRedrawInterval))) {
        return;
    }
    // One column short of the width, so that the cursor never wraps the line.
    const std::string fitted = FitColumns(text, columns_() - 1);
    // Erasing after the text removes what is left of a longer earlier line.
    std::fprintf(out_, "%s%s%s", kReturn, fitted.c_str(), kEraseLine);
    std::fflush(out_);
    shown_ = true;
    last_ = text;
    drawnAt_ = now;
}

void ProgressOutput::EndStatus() {
    Clear();
}

void ProgressOutput::Clear() {
    // Only Status sets shown_, and only on a terminal, so plain output gets no control sequences.
    if (shown_) {
        std::fprintf(out_, "%s%s", kReturn, kEraseLine);
        shown_ = false;
    }
}

bool IsTerminal(std::FILE* out) {
    const char* term = std::getenv("TERM");
    // An unset TERM still counts as able to take control sequences.
    return isatty(fileno(out)) == 1 && !(term && std::strcmp(term, "dumb") == 0);
}

int TerminalColumns(std::FILE* out) {
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

}  // namespace vlm::build_image
