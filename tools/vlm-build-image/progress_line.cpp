/*
 * Formats download figures and keeps one status line up to date on a terminal, among ordinary
 * lines of output. SpeedMeter turns time and byte samples into a speed, DownloadFigures derives
 * the time left from it, and StatusText or FiguresText puts both into words. ProgressOutput
 * escapes control characters, cuts a status to the terminal's width and draws it over the last
 * one. Its shown_ flag records whether a status stands on the screen, so that Line and Error can
 * erase it before they write. An empty string from FormatSpeed or FormatDuration means "not known"
 * to the text functions.
 */
#include "tools/vlm-build-image/progress_line.h"

#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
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

// Created once at the first call and kept for the life of the process. If the system lacks it the
// result is null, and callers stay with the locale in force.
locale_t Utf8Locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t());
    return locale;
}

// Calls f(bytes of one character, its width) for each character of the text.
template <typename F>
void ForEachCharacter(std::string_view text, F f) {
    // mbrtowc and wcwidth follow the character type of the current locale. uselocale switches it
    // for this thread only, and the earlier one is put back at the end.
    const locale_t utf8 = Utf8Locale();
    const locale_t previous = utf8 ? uselocale(utf8) : locale_t();
    std::mbstate_t state{};
    std::size_t pos = 0;
    while (pos < text.size()) {
        wchar_t c = 0;
        // Invalid and incomplete sequences come back as (size_t)-1 and -2, both greater than the
        // bytes left, so a single comparison finds them. Such a byte is passed on alone and the
        // state is reset, so the loop moves on and can pick up at the next good character.
        std::size_t n = std::mbrtowc(&c, text.data() + pos, text.size() - pos, &state);
        int width = 1;
        if (n == 0 || n > text.size() - pos) {  // a null byte, or not UTF-8 here
            n = 1;
            state = {};
        } else {
            // 0 for combining characters, 2 for wide ones, and -1 for those that cannot be
            // printed, which count as one column.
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

// Keeps text from outside from steering the terminal or breaking the line: ESC becomes \x1b and a
// line feed \x0a. The range 0x80 to 0x9F holds further control characters; U+009B, for one, is
// written as \xc2\x9b. A backslash in the text stays as it is, so the result cannot be turned back
// with certainty.
std::string EscapeControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto escape = [](std::string& out, std::string_view bytes) {
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    };
    const locale_t utf8 = Utf8Locale();
    const locale_t previous = utf8 ? uselocale(utf8) : locale_t();
    std::string out;
    std::mbstate_t state{};
    std::size_t pos = 0;
    while (pos < text.size()) {
        wchar_t c = 0;
        std::size_t n = std::mbrtowc(&c, text.data() + pos, text.size() - pos, &state);
        const bool invalid = n == 0 || n > text.size() - pos;
        if (invalid) {
            n = 1;
            state = {};
        }
        const std::string_view character = text.substr(pos, n);
        // invalid is tested first, because c holds no decoded character in that case.
        if (invalid || c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
            escape(out, character);
        } else {
            out.append(character);
        }
        pos += n;
    }
    if (utf8) {
        uselocale(previous);
    }
    return out;
}

// Rounds down, so the figure does not run ahead of the bytes: 1048575 gives "1023 KB", not "1024
// KB", and 1572864 gives "1.50 MB". The units are steps of 1024.
std::string FormatBytes(std::uint64_t bytes) {
    constexpr double kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    const auto value = static_cast<double>(bytes);
    char text[32];
    if (value < kKiB) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (value < kMiB) {
        std::snprintf(text, sizeof text, "%.0f KB", std::floor(value / kKiB));
    } else if (value < kGiB) {
        std::snprintf(text, sizeof text, "%.2f MB", std::floor(value / kMiB * 100) / 100);
    } else {
        std::snprintf(text, sizeof text, "%.2f GB", std::floor(value / kGiB * 100) / 100);
    }
    return text;
}

std::string FormatDuration(double seconds) {
    // SecondsLeft returns -1 when there is no speed; the empty text passes that on.
    if (seconds < 0) {
        return {};
    }
    // Rounds up, so "0:00" appears only when nothing is left: 0.2 gives "0:01", 59.2 gives "1:00"
    // and 3661 gives "1:01:01".
    const auto total = static_cast<unsigned long long>(std::ceil(seconds));
    char text[32];
    if (total < 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu", total / 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60,
                      total % 60);
    }
    return text;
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
        // full stays set after the first character that does not fit. Otherwise, with 3 columns,
        // "ab", a wide character and "c" would give "abc", with a gap in the middle unseen.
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
    // Remembers when the count last moved, which BytesPerSecond needs to notice a standstill.
    if (samples_.empty() || done != samples_.back().second) {
        changedAt_ = seconds;
    }
    samples_.emplace_back(seconds, done);
    // Drops the oldest sample only if the next one is itself at least 5 s old, so the span stays
    // at the full window. With samples at 0 to 6 s, the one at 0 goes and the one at 1 stays.
    while (samples_.size() > 2 && seconds - samples_[1].first >= kSpeedWindowSeconds) {
        samples_.pop_front();
    }
}

double SpeedMeter::BytesPerSecond() const {
    // After more than 2 s without a new byte the speed is 0 at once, instead of sinking slowly as
    // the window empties. The time comes from the newest sample, so Add has to be called during a
    // standstill too.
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
    if (bytesPerSecond < 1024) {
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    } else if (bytesPerSecond < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.0f KB/s", bytesPerSecond / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / (1024 * 1024));
    }
    return text;
}

double DownloadFigures::SecondsLeft() const {
    if (bytesPerSecond <= 0) {
        return -1;
    }
    // The counts are unsigned: if done exceeded total, the plain difference would wrap to a huge
    // number. Here it gives 0.
    return static_cast<double>(total > done ? total - done : 0) / bytesPerSecond;
}

std::string StatusText(const DownloadFigures* figures, const std::string& stage,
                       const std::string& name) {
    std::string text;
    const auto add = [&text](const std::string& part) {
        if (!part.empty()) {
            text += text.empty() ? "" : "  ";
            text += part;
        }
    };
    if (figures) {
        add(FormatBytes(figures->done) + "/" + FormatBytes(figures->total));
        add(FormatSpeed(figures->bytesPerSecond));
        const std::string left = FormatDuration(figures->SecondsLeft());
        // An unknown time is passed on empty so that add leaves it out; otherwise a lone " left"
        // would appear.
        add(left.empty() ? left : left + " left");
    } else {
        add(stage);
    }
    add(name);
    return text;
}

std::string FiguresText(const DownloadFigures& figures) {
    const std::string speed = FormatSpeed(figures.bytesPerSecond);
    const std::string left = FormatDuration(figures.SecondsLeft());
    return "downloaded: " + FormatBytes(figures.done) + " of " + FormatBytes(figures.total) +
           ", speed: " + (speed.empty() ? "not known yet" : speed) +
           ", time left: " + (left.empty() ? "not known yet" : left);
}

ProgressOutput::ProgressOutput(std::FILE* out, bool terminal, std::function<int()> columns)
    : out_(out), terminal_(terminal), columns_(std::move(columns)) {}

// The status is erased and not drawn again here. As shown_ is then false, the next Status draws at
// once, without waiting for the interval.
void ProgressOutput::Line(const std::string& text) {
    Clear();
    std::fprintf(out_, "%s\n", EscapeControls(text).c_str());
    std::fflush(out_);
}

void ProgressOutput::Error(const std::string& text) {
    Clear();
    // The erase sequence must reach the terminal before the message on stderr; left in the buffer,
    // it could later wipe out other text.
    std::fflush(out_);
    std::fprintf(stderr, "%s\n", EscapeControls(text).c_str());
    std::fflush(stderr);
}

void ProgressOutput::Status(const std::string& text) {
    const auto now = std::chrono::steady_clock::now();
    // An update that comes too soon is dropped, not kept for later, so the caller has to go on
    // calling. Without a terminal nothing is drawn, shown_ stays false and Clear writes no control
    // codes either.
    if (!terminal_ || (shown_ && (text == last_ || now - drawnAt_ < kRedrawInterval))) {
        return;
    }
    // One column short of the width, so that the cursor never wraps the line.
    const std::string fitted = FitColumns(EscapeControls(text), columns_() - 1);
    // Writes over the old text and then erases what is left of it, so a shorter status leaves no
    // remains and the line is never blank in between.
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
    if (shown_) {
        std::fprintf(out_, "%s%s", kReturn, kEraseLine);
        shown_ = false;
    }
}

bool IsTerminal(std::FILE* out) {
    const char* term = std::getenv("TERM");
    // A missing TERM does not count against a terminal; only "dumb" does, since the status needs
    // the erase sequence.
    return isatty(fileno(out)) == 1 && !(term && std::strcmp(term, "dumb") == 0);
}

int TerminalColumns(std::FILE* out) {
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    // Used when the size cannot be asked for or is reported as 0 columns, which would leave no
    // room for a status.
    return 80;
}

}  // namespace vlm::build_image
