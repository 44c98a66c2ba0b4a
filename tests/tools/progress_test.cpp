// What vlm-build-image shows while it builds: the status line at 80 columns
// with the figures a user watches first, moving with the bytes that really
// arrive, plain lines that name their figures, and names from a hostile list
// shown with their control characters escaped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <locale.h>

#include <condition_variable>
#include <cwchar>
#include <mutex>
#include <regex>
#include <thread>

#include "tests/tools/terminal_run.h"
#include "tests/tools/tool_fixture.h"

namespace vlm::tools_test {
namespace {

using testing::HasSubstr;
using testing::Not;

// Shown as "1.00 MB" in the patterns below, which have to change with it. It is below the default
// piece size of 8388608 bytes, so the file stays in one piece.
constexpr std::size_t kPieceBytes = 1024 * 1024;
// 300 * 1024 is 307200 bytes, the "300 KB" at which the status line comes to rest while the server
// holds the piece.
constexpr std::size_t kHeldAfter = 300 * 1024;

// Serves a folder on 127.0.0.1; a request for a path that ends in `held`
// sends the first kHeldAfter bytes, then waits for Release().
class HeldServer {
public:
    HeldServer(fs::path root, std::string held) : root_(std::move(root)), held_(std::move(held)) {
        server_.Get(
            ".*", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Started in the body, not in the initializer list: mutex_, cv_ and released_ are declared
        // after thread_ and have to exist before a request can use them. The port is already bound
        // by then, so port() is valid as soon as the constructor returns.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~HeldServer() {
        // The order matters: a handler still waiting on cv_ would keep the server from winding
        // down, and join() would never return. The join then makes sure that nothing uses the
        // members while they are destroyed.
        Release();
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    // Lasting and repeatable: released_ is not set back, so later requests pass without waiting,
    // and the destructor may call this after a test has done so.
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

private:
    void Serve(const httplib::Request& req, httplib::Response& res) {
        // The request path starts with a slash. Joined as it is, it would count as absolute and
        // replace root_; without it, "/v/install.dat" becomes root_/v/install.dat.
        const fs::path file = root_ / req.path.substr(1);
        if (!fs::is_regular_file(file)) {
            res.status = 404;
            return;
        }
        // The provider below runs after Serve has returned, so the bytes are shared with it
        // instead of living on this stack frame.
        auto bytes = std::make_shared<std::string>(ReadAll(file));
        if (!req.path.ends_with(held_)) {
            res.set_content(*bytes, "application/octet-stream");
            return;
        }
        // The library calls the provider again with the offset reached until the whole length is
        // sent. For the 1 MB piece, the call at offset 0 sends 307200 bytes; the next, at 307200,
        // waits for Release() and sends the remaining 741376.
        res.set_content_provider(
            bytes->size(), "application/octet-stream",
            [this, bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset >= kHeldAfter) {
                    std::unique_lock lock(mutex_);
                    // The condition is tested before sleeping, so a Release() that came first is
                    // not missed.
                    cv_.wait(lock, [this] { return released_; });
                }
                // A matching file shorter than kHeldAfter goes out whole in the first call and is
                // never held.
                const std::size_t end =
                    offset < kHeldAfter ? std::min(kHeldAfter, bytes->size()) : bytes->size();
                return sink.write(bytes->data() + offset, end - offset);
            });
    }

    fs::path root_;
    std::string held_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
};

// The columns that UTF-8 text takes on a terminal.
int Columns(const std::string& text) {
    // The conversion and wcwidth follow the locale, which the test process may have left at plain
    // "C". uselocale changes it for this thread only.
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t());
    const locale_t previous = uselocale(utf8);
    std::mbstate_t state{};
    int width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        wchar_t c = 0;
        const std::size_t n = std::mbrtowc(&c, text.data() + pos, text.size() - pos, &state);
        // mbrtowc reports invalid and incomplete sequences as the largest values of size_t, so one
        // comparison catches both; 0 means a null character.
        if (n == 0 || n > text.size() - pos) {
            return -1;
        }
        // Bytes and columns differ: "日本" is 6 bytes and 4 columns wide.
        width += wcwidth(c);
        pos += n;
    }
    uselocale(previous);
    freelocale(utf8);
    return width;
}

// The status lines drawn on the terminal: each is written from "\r" to "\x1b[K".
std::vector<std::string> StatusLines(const std::string& output) {
    std::vector<std::string> lines;
    // The text may hold no return, line end or escape, so one match cannot run over two drawings.
    // At least one character is needed, which leaves out a bare erase.
    const std::regex drawn("\r([^\r\n\x1b]+)\x1b\\[K");
    for (std::sregex_iterator it(output.begin(), output.end(), drawn), end; it != end; ++it) {
        lines.push_back((*it)[1]);
    }
    return lines;
}

class BuildImageProgress : public testing::Test {
protected:
    // One file of one stored piece, served with the piece held part-way.
    void SetUp() override {
        WriteAll(temp.path() / "source" / "setup.sh", "#!/bin/sh\n");
        std::string noise(kPieceBytes, '\0');
        // A fixed start value gives the same file in each run. The top byte is taken because the
        // low bits of such a generator repeat after short periods; the unsigned product simply
        // wraps.
        std::uint32_t x = 12345;
        for (char& c : noise) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        WriteAll(temp.path() / "source" / "data" / "noise.bin", noise);
        fs::create_directories(temp.path() / "served");
        // Started before publishing because its port goes into --server-path. Files are read when
        // they are requested, so the "v" folder may appear later.
        server = std::make_unique<HeldServer>(temp.path() / "served", ".bin");
        const std::string port = std::to_string(server->port());
        const RunResult publish = RunTool(
            "vlm-publish",
            {"--server-path", "/127.0.0.1:" + port + "/v/", "--installer", "setup.sh", "--store",
             (temp.path() / "source").string(), (temp.path() / "served" / "v").string()},
            temp.path());
        ASSERT_EQ(publish.exitCode, 0) << publish.stderrText;
        args = {(BinDir() / "vlm-build-image").string(),
                "--url",
                "http://127.0.0.1:" + port + "/v/install.dat",
                "--dest",
                (temp.path() / "image").string(),
                "--download-folder",
                (temp.path() / "dl").string()};
    }

    // The order of the members counts: env reads temp's path when it is initialised, and the
    // server is destroyed before the folder it serves.
    TempDir temp;
    ScopedEnv env{{"TMPDIR", temp.path().c_str()}};
    std::unique_ptr<HeldServer> server;
    std::vector<std::string> args;
};

TEST_F(BuildImageProgress, At80ColumnsTheFiguresComeFirstAndMoveWithTheTransfer) {
    TerminalRun run(args);
    // Held after 300 KB of the 1 MB piece: the line shows the bytes received
    // so far (not only finished pieces), the speed and the time left, then
    // the name.
    const std::regex moving(
        "\r(2[6-9][0-9]|300) KB/1\\.00 MB  [0-9.]+ [KM]?B/s  [0-9]+:[0-9]{2} left  "
        "data/noise\\.bin\x1b");
    // The pattern takes 260 to 300 KB, as the last bytes before the hold may not be counted yet.
    // Release() comes before the check, because Wait() could not return while the piece is held.
    const bool seen = run.ReadUntil(moving);
    server->Release();
    EXPECT_TRUE(seen) << run.output();
    EXPECT_EQ(run.Wait(), 0) << run.output();
    const std::vector<std::string> lines = StatusLines(run.output());
    // Without a line the loop below would check nothing and pass.
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        // One column less than the terminal has: text that fills the last column can wrap, and
        // "\r" would then no longer lead back to its start.
        EXPECT_LE(Columns(line), 79) << line;
    }
    std::smatch example;
    std::regex_search(run.output(), example, moving);
    RecordProperty("status_line", example.str());
    // The leading "\r" is cut off, so the example prints as an ordinary line.
    std::printf("an 80-column status line: %s\n", example.str().substr(1).c_str());
}

TEST_F(BuildImageProgress, PlainLinesNameTheirFigures) {
    Child run(args, temp.path() / "run.stderr");
    std::string line;
    // Ends at the first line with figures or at an empty one, which then fails the match below.
    // The piece is still held here, so that line comes from a transfer under way.
    for (line = run.ReadLine(); !line.empty(); line = run.ReadLine()) {
        if (line.find("downloaded: ") != std::string::npos) {
            break;
        }
    }
    server->Release();
    // Speed and time may be unknown in the first such line, but each figure still has to carry its
    // name.
    EXPECT_THAT(line, testing::MatchesRegex(".*downloaded: [0-9]+ (B|KB) of 1\\.00 MB, "
                                            "speed: ([0-9.]+ [KM]?B/s|not known yet), "
                                            "time left: ([0-9]+:[0-9]{2}|not known yet)"));
    // The output is read to its end before Wait(): a child blocked on a full pipe would never
    // exit.
    EXPECT_THAT(run.ReadRest(), HasSubstr("result: built in"));
    EXPECT_EQ(run.Wait(), 0) << ReadAll(temp.path() / "run.stderr");
}

// A list whose names carry terminal sequences: a new title, a cleared screen.
TEST(BuildImageOutput, NamesFromTheListAreShownEscaped) {
    TempDir temp;
    // The last sequence moves the cursor to the top left corner. The publisher has to accept such
    // a name, as the bytes are legal in a file name.
    const std::string hostile = "x\x1b]0;owned\x07\x1b[2J\x1b[1;1H.bin";
    WriteAll(temp.path() / "source" / "setup.sh", "#!/bin/sh\n");
    WriteAll(temp.path() / "source" / hostile, "payload");
    fs::create_directories(temp.path() / "served");
    // No request path ends in this text, so everything is sent without a pause.
    HeldServer server(temp.path() / "served", "never held");
    const std::string port = std::to_string(server.port());
    const RunResult publish =
        RunTool("vlm-publish",
                {"--server-path", "/127.0.0.1:" + port + "/v/", "--installer", "setup.sh",
                 (temp.path() / "source").string(), (temp.path() / "served" / "v").string()},
                temp.path());
    ASSERT_EQ(publish.exitCode, 0) << publish.stderrText;
    const ScopedEnv env{{"TMPDIR", temp.path().c_str()}};
    const std::vector<std::string> args = {(BinDir() / "vlm-build-image").string(),
                                           "--url",
                                           "http://127.0.0.1:" + port + "/v/install.dat",
                                           "--dest",
                                           (temp.path() / "image").string(),
                                           "--download-folder",
                                           (temp.path() / "dl").string()};

    // RunTool takes the program by name, so the path at the front of args is left out.
    const RunResult plain = RunTool("vlm-build-image", {args.begin() + 1, args.end()}, temp.path());
    EXPECT_EQ(plain.exitCode, 0) << plain.stdoutText << plain.stderrText;
    for (const std::string* text : {&plain.stdoutText, &plain.stderrText}) {
        EXPECT_THAT(*text, Not(HasSubstr("\x1b"))) << *text;
        EXPECT_THAT(*text, Not(HasSubstr("\x07"))) << *text;
    }
    // Each control byte turns into four visible characters, such as \x1b, and the rest of the name
    // stays as it was.
    EXPECT_THAT(plain.stdoutText, HasSubstr("x\\x1b]0;owned\\x07\\x1b[2J\\x1b[1;1H.bin"));

    TerminalRun terminal(args);
    EXPECT_EQ(terminal.Wait(), 0) << terminal.output();
    // Only the tool's own sequence: erase to the end of the line.
    std::string rest = terminal.output();
    // Removes each three-byte erase sequence, so an escape byte still present afterwards came from
    // somewhere else, such as the name.
    for (std::size_t at; (at = rest.find("\x1b[K")) != std::string::npos;) {
        rest.erase(at, 3);
    }
    EXPECT_THAT(rest, Not(HasSubstr("\x1b"))) << rest;
    EXPECT_THAT(rest, Not(HasSubstr("\x07"))) << rest;
    // Escaping is for display only: the file on disk keeps the raw bytes of its name.
    EXPECT_TRUE(fs::exists(temp.path() / "image" / hostile));
}

}  // namespace
}  // namespace vlm::tools_test
