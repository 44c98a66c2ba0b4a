/*
 * Publishes a small sample image into a temporary folder, serves it over HTTP from inside the test
 * process and runs the built programs as children whose output comes back through a pipe.
 * PublishSample() writes the source files and publishes them below the served folder, FolderServer
 * answers from that folder, RunBuild() runs the build, and ImageMatches() compares its result with
 * the source. The server's threads and the test share the request log and the hold state under one
 * mutex, and a condition variable wakes either side. A hold is set before the request it should
 * stop, then awaited, then released.
 */
#include "tests/e2e/e2e_fixture.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/system/system.h"

extern char** environ;

namespace vlm::e2e {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A file that cannot be opened gives an empty string, just like an empty file, so callers who care
// must check that it exists.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ScratchBase() {
    const std::string temp = fs::temp_directory_path().string();
    if (vlm::sys::DriveKindOfPath(temp) == vlm::sys::kDriveFixed) {
        return temp;
    }
    const std::string beside = BinDir() + "/../e2e-scratch";
    // canonical() fails on a path that does not exist, so the folder is created first; the result
    // no longer contains "..".
    fs::create_directories(beside);
    return fs::canonical(beside).string();
}

// With neither variable set, the script prints its line and ends. The marker is written before the
// line is printed, so whoever has seen the line can already read "started".
constexpr const char* kInstallerScript =
    "#!/bin/sh\n"
    "# Sample installer: tells that it ran and, for the tests, waits when asked.\n"
    "if [ -n \"$VLM_E2E_MARKER\" ]; then echo started >> \"$VLM_E2E_MARKER\"; fi\n"
    "echo \"installer started: $0\"\n"
    "if [ -n \"$VLM_E2E_GATE\" ]; then read line < \"$VLM_E2E_GATE\"; fi\n"
    "if [ -n \"$VLM_E2E_MARKER\" ]; then echo ended >> \"$VLM_E2E_MARKER\"; fi\n";

}  // namespace

std::string ReadFile(const std::string& path) {
    return ReadAll(path);
}

std::string BinDir() {
    // An empty VLM_BIN_DIR counts as unset and gives the folder fixed at compile time.
    const char* dir = std::getenv("VLM_BIN_DIR");
    return dir && *dir ? std::string(dir) : std::string(VLM_BIN_DIR_DEFAULT);
}

Scratch::Scratch() {
    std::string pattern = ScratchBase() + "/vlm-e2e-XXXXXX";
    // mkdtemp replaces the X characters in place and creates the folder, so pattern holds the real
    // name afterwards.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

Scratch::~Scratch() {
    // The error code overload keeps a failed deletion from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string NoiseBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string out(size, '\0');
    // Each random number fills eight bytes, lowest first. The inner bound handles a size that is
    // not a multiple of eight: for 10 bytes, the second number supplies only two.
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = random();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) {
            out[i + k] = static_cast<char>(v >> (8 * k));
        }
    }
    return out;
}

// The seed is fixed, so a shorter result is the beginning of a longer one. The final resize may
// cut through a multibyte character, so the bytes need not be valid UTF-8.
std::string TextBytes(std::size_t size) {
    static const char* const words[] = {"velmora ", "map ", "sound ", "0123 ", "風 ", "森\n"};
    std::mt19937 random(7);
    std::string out;
    while (out.size() < size) {
        out += words[random() % 6];
    }
    out.resize(size);
    return out;
}

// The multi-piece file has 3 * 65536 + 1000 = 197608 bytes, just past three piece sizes. The 20000
// byte file stays well below one.
std::vector<SourceFile> SampleImage() {
    return {
        {kInstaller, kInstallerScript, true},
        {"データ/音声/効果音01.dat", TextBytes(20000), false},
        {kManyPieces, TextBytes(3 * kSamplePieceSize + 1000), false},
        {"空.txt", "", false},
        {"データ/乱数.bin", NoiseBytes(100000, 1), false},
    };
}

void WriteSource(const std::string& root, const std::vector<SourceFile>& files) {
    for (const SourceFile& f : files) {
        const fs::path path = fs::path(root) / f.path;
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of the statement, so the permissions below are
        // set on a complete file.
        std::ofstream(path, std::ios::binary) << f.bytes;
        if (f.executable) {
            fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec,
                            fs::perm_options::add);
        }
    }
}

// Failure is thrown rather than returned, which also works in a fixture's member initializers,
// where the ASSERT macros cannot be used.
Published PublishSample(const Scratch& scratch, const std::vector<SourceFile>& files, int port,
                        const PublishChoice& choice) {
    Published p;
    p.source = scratch / "source";
    p.served = scratch / "served";
    WriteSource(p.source, files);
    vlm::publish::PublishOptions o;
    o.source = p.source;
    o.output = p.served + "/files";
    o.serverPath = "/127.0.0.1:" + std::to_string(port) + "/files/";
    o.installer = kInstaller;
    o.pieceSize = choice.pieceSize;
    o.store = choice.store;
    o.plainList = choice.plainList;
    std::string error;
    if (!vlm::publish::Publish(o, error, &p.result)) {
        throw std::runtime_error("publish: " + error);
    }
    p.url = "http://127.0.0.1:" + std::to_string(port) + "/files/install.dat";
    return p;
}

// The names carry the "/files/" prefix, so they compare directly with the paths FolderServer
// records. An unlisted path gives an empty vector.
std::vector<std::string> PieceNames(const Published& published, const std::string& path) {
    std::vector<std::string> names;
    for (const auto& file : published.result.files) {
        if (file.path == path) {
            for (const auto& piece : file.entry.pieces) {
                names.push_back("/files/" + piece.name);
            }
        }
    }
    return names;
}

std::uint32_t PieceSize(const Published& published, const std::string& requestPath) {
    for (const auto& file : published.result.files) {
        for (const auto& piece : file.entry.pieces) {
            if ("/files/" + piece.name == requestPath) {
                return piece.transferSize;
            }
        }
    }
    return 0;
}

// --- FolderServer --------------------------------------------------------------

FolderServer::FolderServer(std::string root) : root_(std::move(root)) {
    Listen();
}

// The order matters: joining first would wait forever for a transfer that is still held. The flag
// is set under the mutex so that a waiting transfer cannot miss it between its check and its
// sleep.
FolderServer::~FolderServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();  // held transfers give up
    // Servers replaced by Restart() are still in the list and may have transfers running, so all
    // of them are stopped.
    for (auto& server : servers_) {
        server->stop();
    }
    for (std::thread& t : threads_) {
        t.join();
    }
}

void FolderServer::Listen() {
    auto server = std::make_unique<httplib::Server>();
    server->Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
        std::string body;
        int status = 200;
        // Serve() locks the mutex itself, so it has to run before the lock below; std::mutex
        // cannot be locked twice by one thread.
        Serve(req.path, body, status);
        res.status = status;
        std::lock_guard lock(mutex_);
        // Only a successful answer for the held path goes through the provider; a 404 for that
        // path is sent at once.
        if (status != 200 || req.path != holdPath_) {
            res.set_content(body, "application/octet-stream");
            return;
        }
        // The provider runs after this handler has returned, so it shares ownership of the body.
        auto shared = std::make_shared<std::string>(std::move(body));
        res.set_content_provider(
            shared->size(), "application/octet-stream",
            [this, shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // httplib calls this repeatedly with a growing offset. With a hold at 100 of 20000
                // bytes, the first call sends 100 and the second, at offset 100, waits. A hold at
                // 0 waits before any of the body, and a hold at or beyond the body's size never
                // takes effect.
                std::unique_lock lock(mutex_);
                if (offset >= holdBytes_ && !released_) {
                    held_ = true;
                    cv_.notify_all();
                    cv_.wait(lock, [this] { return released_ || stopping_; });
                    if (holdCut_ || stopping_) {
                        return false;  // the connection closes mid-body
                    }
                }
                if (offset < holdBytes_ && !released_) {
                    length = std::min(length, holdBytes_ - offset);
                }
                // Writing can block on a slow client, and the mutex must not be held meanwhile, or
                // other requests and the test would stall.
                lock.unlock();
                return sink.write(shared->data() + offset, std::min<std::size_t>(length, 65536));
            });
    });
    // The port stays reserved across a restart, so that nothing else takes it
    // between the old server's close and the new one's bind.
    if (!reserved_) {
        // Only the first call reserves a port; later calls reuse it, so published addresses stay
        // valid after Restart().
        reserved_.emplace(vlm::test::ReservedPort::Share::kReusePort);
        port_ = reserved_->port();
    }
    if (!server->bind_to_port("127.0.0.1", port_)) {
        throw std::runtime_error("folder server: cannot bind 127.0.0.1");
    }
    // The server object does not move when the vector grows, so the thread can keep this pointer.
    // The vector and the threads are not guarded by the mutex, so construction, Restart() and
    // destruction belong to one thread.
    httplib::Server* raw = server.get();
    servers_.push_back(std::move(server));
    // The socket listens from here on; connections wait in its backlog.
    threads_.emplace_back([raw] { raw->listen_after_bind(); });
}

void FolderServer::Serve(const std::string& path, std::string& body, int& status) {
    {
        std::lock_guard lock(mutex_);
        // Recorded before the file is looked up, so requests that end in a 404 count too.
        requests_.push_back(path);
    }
    cv_.notify_all();
    // relative_path() drops the leading slash; joining with an absolute path would discard the
    // root. "/files/install.dat" becomes "files/install.dat" below it.
    const fs::path file = fs::path(root_) / fs::path(path).relative_path();
    if (path.find("..") != std::string::npos || !fs::is_regular_file(file)) {
        status = 404;
        body = "404\n";
        return;
    }
    body = ReadAll(file);
}

std::string FolderServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// There is one hold at a time, and a new call replaces the old one. Clearing both flags makes
// WaitForHeld() wait for a new hold instead of reporting the last.
void FolderServer::HoldAfter(const std::string& path, std::size_t bytes, bool cut) {
    std::lock_guard lock(mutex_);
    holdPath_ = path;
    holdBytes_ = bytes;
    holdCut_ = cut;
    held_ = released_ = false;
}

void FolderServer::Release() {
    {
        std::lock_guard lock(mutex_);
        // The flag stays set until the next HoldAfter(), so later requests for the same path pass
        // without stopping.
        released_ = true;
    }
    cv_.notify_all();
}

bool FolderServer::WaitForHeld(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return held_; });
}

// Looks at everything recorded since the last ClearRequests(), so a request that came before this
// call counts as well.
bool FolderServer::WaitForRequest(const std::string& path, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
        return std::find(requests_.begin(), requests_.end(), path) != requests_.end();
    });
}

void FolderServer::Restart() {
    // The request log and the hold state belong to this object, not to the httplib server, so both
    // carry over.
    servers_.back()->stop();  // its running transfers go on; its thread ends with them
    Listen();
}

std::vector<std::string> FolderServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int FolderServer::Count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(requests_.begin(), requests_.end(), path));
}

void FolderServer::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// --- Child -----------------------------------------------------------------------

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
    // Keyed by name, so that an entry given by the caller replaces the inherited one instead of
    // appearing beside it.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        vars[entry.substr(0, entry.find('='))] = entry;
    }
    for (const std::string& entry : env) {
        const std::string name = entry.substr(0, entry.find('='));
        // An entry that ends right after its "=" removes the variable: "http_proxy=" has 11
        // characters and its name has 10.
        if (entry.size() == name.size() + 1) {
            vars.erase(name);
        } else {
            vars[name] = entry;
        }
    }
    std::vector<std::string> envText;
    for (const auto& [name, entry] : vars) {
        envText.push_back(entry);
    }
    // The pointers refer into the strings of envText, so they are collected only once that vector
    // has stopped growing.
    std::vector<char*> envp;
    for (std::string& e : envText) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps the original descriptors out of started programs. The copies made by
    // dup2 below do not inherit the flag, so the child keeps its output and error streams.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or reading would never reach the end of the output.
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program);
    }
}

Child::~Child() {
    if (pid_ > 0) {
        Kill();
    }
    close(out_);
}

bool Child::ReadSome(Clock::time_point deadline) {
    if (ended_) {
        return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{out_, POLLIN, 0};
    // A negative timeout would make poll wait without limit, so a passed deadline is caught first.
    // On timeout ended_ stays false, which is how Wait() tells it from the end of the output. A
    // closed pipe also makes poll return 1, and the read then gives 0.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) {
        return false;
    }
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool Child::WaitForLine(const std::string& text, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        // Only whole lines count: a match that starts before the last line end
        // lies in a complete line, since text holds no line end.
        const std::size_t end = output_.rfind('\n');
        // If the output is "ab", a line end and "inst", the last line end is at 2 and "inst" is
        // found at 3, so its line is not complete yet. A text not found gives npos, which is never
        // below end.
        if (end != std::string::npos && output_.find(text) < end) {
            return true;
        }
        if (!ReadSome(deadline)) {
            return false;
        }
    }
}

int Child::Wait(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    // The output is drained before the process is reaped, since a child blocked on a full pipe
    // could not exit.
    while (ReadSome(deadline)) {
    }
    if (!ended_) {
        Kill();
        return -2;
    }
    // A pid of -1 means Running() or Kill() has already reaped the child, and the status saved
    // then is used.
    if (pid_ > 0) {
        const pid_t pid = pid_;
        pid_ = -1;
        if (waitpid(pid, &status_, 0) != pid) {
            return -1;
        }
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void Child::Kill() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGKILL);
    // Reaping leaves no zombie behind, and clearing the pid afterwards keeps a later call from
    // signalling a number the system may have given to another process.
    waitpid(pid_, &status_, 0);
    pid_ = -1;
}

bool Child::Running() {
    if (pid_ <= 0) {
        return false;
    }
    // With WNOHANG, waitpid returns 0 while the child is still running.
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;  // reaped here; Wait() reports its status
        return false;
    }
    return true;
}

// --- runs and checks ---------------------------------------------------------------

std::vector<std::string> BuildArgs::List() const {
    std::vector<std::string> list{"--url", url, "--dest", dest, "--state-dir", state};
    if (!downloads.empty()) {
        list.insert(list.end(), {"--download-folder", downloads});
    }
    list.insert(list.end(), extra.begin(), extra.end());
    // Without a proxy among the extra arguments, the run is told to use none, so it does not
    // depend on the machine's settings.
    if (std::find(extra.begin(), extra.end(), "--proxy") == extra.end()) {
        list.insert(list.end(), {"--proxy", "none"});
    }
    return list;
}

RunOutcome RunBuild(const BuildArgs& args, const std::vector<std::string>& env,
                    std::chrono::seconds limit) {
    std::vector<std::string> fullEnv = NoProxyEnv();
    // Child applies entries in order, so the caller's value wins over the removal of the same
    // name.
    fullEnv.insert(fullEnv.end(), env.begin(), env.end());
    Child child(BinDir() + "/vlm-build-image", args.List(), fullEnv);
    RunOutcome outcome;
    outcome.exitCode = child.Wait(limit);
    outcome.output = child.output();
    return outcome;
}

std::vector<std::string> NoProxyEnv() {
    // The empty values make Child remove these variables rather than set them to nothing.
    return {"http_proxy=", "HTTP_PROXY=", "https_proxy=", "HTTPS_PROXY=", "all_proxy=",
            "ALL_PROXY=", "no_proxy=", "NO_PROXY=", "ftp_proxy=", "FTP_PROXY=",
            // the desktop whose proxy settings libproxy would read
            "DESKTOP_SESSION=", "GNOME_DESKTOP_SESSION_ID=", "KDE_FULL_SESSION=",
            "XDG_CURRENT_DESKTOP=",
            // and the user's session bus (keyring, log-off inhibitor)
            "DBUS_SESSION_BUS_ADDRESS="};
}

::testing::AssertionResult ImageMatches(const std::string& source, const std::string& dest) {
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const fs::path rel = fs::relative(entry.path(), source);
        // Checked before comparing bytes, because a missing file reads as empty and would pass for
        // the sample's empty one.
        if (!fs::is_regular_file(fs::path(dest) / rel)) {
            return ::testing::AssertionFailure() << rel << " is missing from the image";
        }
        if (ReadAll(entry.path()) != ReadAll(fs::path(dest) / rel)) {
            return ::testing::AssertionFailure() << rel << " differs from its source";
        }
    }
    // The loop above finds missing and differing files; this pass in the other direction finds
    // files that the source does not have. Folders and permissions are not compared.
    return NoWrongFile(source, dest);
}

::testing::AssertionResult NoWrongFile(const std::string& source, const std::string& dest) {
    // A build that stopped before creating its folder has written nothing wrong, and iterating
    // over a missing folder would throw.
    if (!fs::exists(dest)) {
        return ::testing::AssertionSuccess();
    }
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const fs::path rel = fs::relative(entry.path(), dest);
        const fs::path original = fs::path(source) / rel;
        if (!fs::is_regular_file(original)) {
            return ::testing::AssertionFailure() << rel << " in the image has no source";
        }
        if (ReadAll(entry.path()) != ReadAll(original)) {
            return ::testing::AssertionFailure() << rel << " in the image is wrong";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vlm::e2e
