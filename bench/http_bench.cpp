// Piece download throughput: CHTTPBinarySession, reporting to a real window on
// the off-screen platform as the install page has it, against `curl -s -o`
// fetching the same file from the same nginx on 127.0.0.1.
//
//   bench_http [MiB] [runs]     defaults: 1024 MiB, 3 runs; the best run counts
//
// Prints both throughputs and the ratio session/curl (expected: at least 0.9).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/free_port.h"
#include "http/binary_session.h"
#include "platform/ui/afx.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr UINT kNotifyMsg = 0x8301;
constexpr std::size_t kMiB = 1024 * 1024;

double Since(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Makes one connection and drops it at once. If no socket could be created, connect fails on the
// bad descriptor and the answer is false.
bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Looks the program up in PATH and returns its pid, or -1 if it could not be started. The pointers
// borrow from args, which only has to live until the call returns; args must not be empty.
pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    return ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no exit code can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MakeFile(const std::string& path, std::size_t mib) {
    std::string block(kMiB, '\0');
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < mib; ++i) {
        // Sets every eighth byte and leaves the rest zero, which is quick and makes neighbouring
        // blocks differ: block 1 has 1, 9, 17 at offsets 0, 8, 16, where block 0 has 0, 8, 16.
        for (std::size_t j = 0; j < block.size(); j += 8)
            block[j] = static_cast<char>(i + j);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // The flush comes before the test, so an error on bytes still in the buffer, such as a full
    // disk, is seen.
    return static_cast<bool>(out.flush());
}

// nginx as one process in the foreground, everything it writes in dir.
class Nginx {
public:
    Nginx(const fs::path& dir, int port) : port_(port) {
        // nginx creates its temporary folders itself, but not their parent.
        fs::create_directories(dir / "tmp");
        const std::string d = dir.string();
        std::ofstream conf(dir / "nginx.conf");
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "error_log " << d << "/error.log;\npid " << d << "/nginx.pid;\n"
             << "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
             << "  sendfile on;\n  tcp_nopush on;\n";
        // Without these lines nginx would use its built-in folders, which an ordinary user often
        // may not write.
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            conf << "  " << kind << "_temp_path " << d << "/tmp/" << kind << ";\n";
        }
        conf << "  server { listen 127.0.0.1:" << port << "; root " << d << "/www; }\n}\n";
        // The configuration must be on disk before nginx starts, as the stream may still hold it
        // in its buffer.
        conf.close();
        pid_ = Spawn({"nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"});
    }
    // Waiting after the signal means nginx is gone before main deletes the folder it works in.
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            Wait(pid_);
        }
    }
    // Polls until nginx accepts connections (it gives no other sign).
    bool WaitUntilAccepting() const {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && Clock::now() < deadline) {
            if (Accepts(port_))
                return true;
            ::waitpid(pid_, nullptr, WNOHANG);
        }
        return false;
    }

private:
    int port_;
    pid_t pid_ = -1;
};

class NotifyWindow : public CFrameWnd {
public:
    // The frame is created at once, because TimeSession hands its window handle to the session
    // before starting it.
    NotifyWindow() { LoadFrame(0, WS_OVERLAPPED); }
    ~NotifyWindow() override { DestroyWindow(); }
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg != kNotifyMsg)
            return CFrameWnd::WindowProc(msg, wParam, lParam);
        if (wParam == TRANSFER_PROGRESS)
            ++progress;
        // The test relies on every code from TRANSFER_STOPPED upwards being an end of the
        // transfer. The wait in TimeSession finishes only when one of these arrives.
        if (wParam == TRANSFER_DONE || wParam >= TRANSFER_STOPPED) {
            finalKind = static_cast<long>(wParam);
            finalValue = lParam;
        }
        return 0;
    }
    // Stays -1 until the transfer has ended, and TimeSession loops on that. A window therefore
    // serves one download only.
    long finalKind = -1;
    LPARAM finalValue = 0;
    long progress = 0;
};

// Seconds for one download through the session; < 0 on failure.
double TimeSession(const std::string& url, const std::string& out, std::size_t bytes) {
    NotifyWindow wnd;
    // Declared after the window and so destroyed before it, which keeps the window alive for as
    // long as the session may notify it.
    CHTTPBinarySession session;
    session.SetNotifyWindow(wnd.GetSafeHwnd(), kNotifyMsg);
    CFileException error;
    const auto start = Clock::now();
    if (!session.Start(url, out, &error))
        return -1;
    // The notifications reach WindowProc through this event loop, on this thread. Waiting for
    // events sleeps between them, so the loop takes no processor time from the transfer.
    while (wnd.finalKind < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Closing is part of the measured time, as curl's time also includes finishing its file.
    session.Close();
    const double seconds = Since(start);
    // The reported count and the size on disk must both match. file_size comes last because it
    // throws if the file does not exist.
    const bool ok = wnd.finalKind == TRANSFER_DONE &&
                    wnd.finalValue == static_cast<LPARAM>(bytes) && fs::file_size(out) == bytes;
    std::printf("  session: %.3f s, %ld progress messages%s\n", seconds, wnd.progress,
                ok ? "" : "  FAILED");
    return ok ? seconds : -1;
}

// The time includes starting the curl process, a fixed cost that weighs more the smaller the file
// is.
double TimeCurl(const std::string& url, const std::string& out, std::size_t bytes) {
    const auto start = Clock::now();
    const int rc = Wait(Spawn({"curl", "-s", "-o", out, url}));
    const double seconds = Since(start);
    const bool ok = rc == 0 && fs::file_size(out) == bytes;
    std::printf("  curl:    %.3f s%s\n", seconds, ok ? "" : "  FAILED");
    return ok ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::unsetenv("http_proxy");
    // Qt sees only the program name, so MiB and runs are not taken for its options. The
    // environment is changed before AfxInitToolkit because Qt picks its platform at start-up; a
    // platform the user has set is kept.
    int qtArgc = 1;
    AfxInitToolkit(qtArgc, argv);

    std::string pattern = (fs::temp_directory_path() / "vlm-bench-http-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!::mkdtemp(pattern.data()))
        return 2;
    const fs::path dir = pattern;
    fs::create_directories(dir / "www");
    const std::size_t bytes = mib * kMiB;
    std::printf("generating %zu MiB ...\n", mib);
    int rc = 1;
    if (MakeFile((dir / "www" / "big.bin").string(), mib)) {
        const int port = FreeLoopbackPort();
        // The braces around this object matter: it is destroyed, and the server stopped, before
        // the folder is removed below.
        Nginx nginx(dir, port);
        if (nginx.WaitUntilAccepting()) {
            const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
            const std::string out = (dir / "out.bin").string();
            double bestCurl = 1e9, bestSession = 1e9;
            for (int i = 0; i < runs; ++i) {
                std::printf("run %d\n", i + 1);
                const double c = TimeCurl(url, out, bytes);
                // Removing the file makes both clients create a new one instead of one of them
                // overwriting the other's.
                fs::remove(out);
                const double s = TimeSession(url, out, bytes);
                fs::remove(out);
                if (c < 0 || s < 0)
                    break;
                bestCurl = std::min(bestCurl, c);
                bestSession = std::min(bestSession, s);
                // One complete run is enough for a result. If a later run fails, the loop ends and
                // the best times so far are still printed; with no runs, rc stays 1.
                rc = 0;
            }
            if (rc == 0) {
                const double mb = static_cast<double>(bytes) / 1e6;
                // MB here means 10^6 bytes, so 1024 MiB is 1073.7 MB. With best times of 0.50 s
                // for curl and 0.55 s for the session this prints 2147, 1952 and 0.91; the ratio
                // divides curl's time by the session's because speed is the inverse of time.
                std::printf("curl    %.0f MB/s\nsession %.0f MB/s\nratio session/curl %.2f\n",
                            mb / bestCurl, mb / bestSession, bestCurl / bestSession);
            }
        } else {
            std::printf("nginx did not start (see %s/error.log)\n", dir.c_str());
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    AfxTermToolkit();
    return rc;
}
