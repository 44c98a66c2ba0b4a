// The progress output of vlm-build-image: on a terminal one status line kept
// below the lasting lines and rewritten in place; elsewhere plain lines only.
// No toolkit: the driver feeds it the install page's texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace vlm::build_image {

// A size as the install page shows it ("30 BYTE", "12 KB", "1.50 MB", "2.000 GB")
// in bytes; 0 when the text is none of these.
std::uint64_t ParseSizeText(std::string_view text);
// The done part of a "DONE/TOTAL" size text, in bytes.
std::uint64_t DoneBytesOf(std::string_view text);

// The longest common start of two UTF-8 texts, ending on a character boundary.
std::string CommonPrefix(std::string_view a, std::string_view b);

// Columns that UTF-8 text takes on a terminal (East Asian characters take two).
int DisplayWidth(std::string_view utf8);
// The text cut to at most `columns` columns, on a character boundary.
std::string FitColumns(std::string_view utf8, int columns);

// Bytes per second over the last few seconds of (time, bytes done) samples;
// none once the count has stood still for a while (installing, not fetching).
class SpeedMeter {
public:
    void Add(double seconds, std::uint64_t done);
    double BytesPerSecond() const;

private:
    std::deque<std::pair<double, std::uint64_t>> samples_;
    double changedAt_ = 0;
};
// "850 KB/s", "12.3 MB/s"; "" for no speed.
std::string FormatSpeed(double bytesPerSecond);

struct ProgressFields {
    std::string stage;     // the current stage line
    std::string file;      // what is being downloaded or installed
    std::string bytes;     // bytes done of all to download
    std::string speed;     // FormatSpeed
    std::string timeLeft;  // the page's remaining-time text without its fixed start
};
// The non-empty fields joined by " | ".
std::string ProgressText(const ProgressFields& fields);

class ProgressOutput {
public:
    // `columns` gives the terminal's width at the moment of drawing.
    ProgressOutput(std::FILE* out, bool terminal, std::function<int()> columns);
    bool terminal() const { return terminal_; }
    // A line that stays; on a terminal the status line is cleared first and
    // drawn again by the next Status.
    void Line(const std::string& text);
    // On a terminal: shows text as the status line, at most ten times a second
    // unless it was cleared; elsewhere nothing.
    void Status(const std::string& text);
    // Clears the status line for good (before the closing lines).
    void EndStatus();

private:
    void Clear();

    std::FILE* out_;
    bool terminal_;
    std::function<int()> columns_;
    bool shown_ = false;
    std::string last_;
    std::chrono::steady_clock::time_point drawnAt_;
};

// Whether `out` is a terminal that takes control sequences (not TERM=dumb).
bool IsTerminal(std::FILE* out);
// The terminal's width in columns, 80 when it cannot be told.
int TerminalColumns(std::FILE* out);

}  // namespace vlm::build_image
