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

// The text with every control character (C0, DEL and C1) and every byte that
// is not UTF-8 shown as \xNN: a name from a file list cannot move the cursor,
// clear the screen or set the terminal's title.
std::string EscapeControls(std::string_view text);

// "512 B", "850 KB", "1.50 MB", "2.00 GB".
std::string FormatBytes(std::uint64_t bytes);
// "0:07", "12:30", "1:02:03"; "" for a negative time (not known).
std::string FormatDuration(double seconds);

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
// "300 B/s", "850 KB/s", "12.3 MB/s"; "" for no speed.
std::string FormatSpeed(double bytesPerSecond);

// The bytes of the download under way (the pieces of the listed file that is
// being fetched) and the speed at which they arrive.
struct DownloadFigures {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    double bytesPerSecond = 0;  // 0: not known
    // Seconds to go at that speed, negative when it is not known.
    double SecondsLeft() const;
};

// The terminal's status line: what a user watches first (done/total, speed,
// time left) when a download is under way, then the stage or the name; the
// end is what the terminal's width cuts off.
std::string StatusText(const DownloadFigures* figures, const std::string& stage,
                       const std::string& name);
// A plain line that says what each figure is.
std::string FiguresText(const DownloadFigures& figures);

class ProgressOutput {
public:
    // `columns` gives the terminal's width at the moment of drawing.
    ProgressOutput(std::FILE* out, bool terminal, std::function<int()> columns);
    bool terminal() const { return terminal_; }
    // A line that stays; on a terminal the status line is cleared first and
    // drawn again by the next Status. Control characters are shown escaped.
    void Line(const std::string& text);
    // The same on standard error.
    void Error(const std::string& text);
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
