#include "tools/vlm-build-image/run_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace vlm::build_image {
namespace fs = std::filesystem;
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kRandomPart = 6;  // the XXXXXX of mkdtemp

// The signal handler's only work: the signal's number into the pipe that
// RemoveOnSignal's thread reads. 0 asks that thread to end.
int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// An exclusive lock on the folder open as fd; false when a live run holds it.
bool TryLock(int fd) {
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// <prefix>XXXXXX as mkdtemp fills it in, or the same with the leading dot
// under which a run makes it (a run killed before the rename leaves that).
bool IsOwnStateName(std::string_view name) {
    if (name.starts_with('.')) {
        name.remove_prefix(1);
    }
    if (name.size() != std::strlen(kStatePrefix) + kRandomPart || !name.starts_with(kStatePrefix)) {
        return false;
    }
    return std::all_of(name.end() - kRandomPart, name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Makes a hidden folder in parent and locks it. A start that cleans up killed
// runs at the same moment may take the folder before the lock: then false
// with EAGAIN, and a fresh one is tried.
int MakeLockedHidden(const std::string& parent, std::string& hidden) {
    hidden = parent + "." + kStatePrefix + "XXXXXX";
    if (!mkdtemp(hidden.data())) {
        return -1;
    }
    const int fd = open(hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        errno = errno == ENOENT ? EAGAIN : errno;
        return -1;
    }
    struct stat held {};
    struct stat named {};
    // Blocks only while a cleaner holds it; a folder it removed has no links.
    if (flock(fd, LOCK_EX) != 0 || fstat(fd, &held) != 0 || held.st_nlink == 0 ||
        lstat(hidden.c_str(), &named) != 0 || named.st_ino != held.st_ino ||
        named.st_dev != held.st_dev) {
        const int saved = errno;
        close(fd);
        errno = saved == 0 || saved == ENOENT ? EAGAIN : saved;
        return -1;
    }
    return fd;
}

}  // namespace

bool OwnStateFolder::Make(const std::string& parent, std::string& error) {
    // Made under a name that no run takes for its own, locked, then renamed.
    std::string hidden;
    int fd = -1;
    errno = 0;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        errno = 0;
        fd = MakeLockedHidden(parent, hidden);
        if (fd < 0 && errno != EAGAIN) {
            break;
        }
    }
    const std::string final = parent + kStatePrefix + hidden.substr(hidden.size() - kRandomPart);
    if (fd < 0 ||
        renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0) {
        error = "cannot make a state folder in " + parent + ": " + std::strerror(errno);
        if (fd >= 0) {
            rmdir(hidden.c_str());
            close(fd);
        }
        return false;
    }
    path_ = final;
    lock_ = fd;
    return true;
}

void OwnStateFolder::Remove() {
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        path_.clear();
    }
    if (lock_ >= 0) {
        close(lock_);
        lock_ = -1;
    }
}

void RemoveKilledRunsState(const std::string& parent) {
    DIR* dir = opendir(parent.c_str());
    if (!dir) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsOwnStateName(name)) {
            continue;
        }
        const std::string path = parent + name;
        struct stat before {};
        if (lstat(path.c_str(), &before) != 0 || !S_ISDIR(before.st_mode) ||
            before.st_uid != geteuid()) {
            continue;
        }
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat opened {};
        struct stat after {};
        // Still the folder that was looked at, no live run holds it, and its
        // name still leads to it once locked (a run renames its own only
        // while holding the lock).
        if (fstat(fd, &opened) == 0 && opened.st_dev == before.st_dev &&
            opened.st_ino == before.st_ino && TryLock(fd) && lstat(path.c_str(), &after) == 0 &&
            after.st_dev == opened.st_dev && after.st_ino == opened.st_ino) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
        close(fd);
    }
    closedir(dir);
}

RemoveOnSignal::RemoveOnSignal(std::string folder) : folder_(std::move(folder)) {
    if (pipe2(g_signalPipe, O_CLOEXEC) != 0) {
        g_signalPipe[0] = g_signalPipe[1] = -1;
        return;
    }
    thread_ = std::thread(&RemoveOnSignal::Wait, this);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kStopSignals) {
        sigaction(number, &action, nullptr);
    }
}

RemoveOnSignal::~RemoveOnSignal() {
    for (const int number : kStopSignals) {
        std::signal(number, SIG_DFL);
    }
    if (thread_.joinable()) {
        const unsigned char stop = 0;
        [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &stop, 1);
        thread_.join();
    }
    for (int& fd : g_signalPipe) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
}

void RemoveOnSignal::Wait() {
    unsigned char number = 0;
    ssize_t n = 0;
    do {
        n = read(g_signalPipe[0], &number, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1 || number == 0) {
        return;
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
    // Ended by the signal itself, as it would have been without the handler.
    std::signal(number, SIG_DFL);
    kill(getpid(), number);
}

std::vector<std::string> MissingFolders(const std::string& path) {
    std::vector<std::string> missing;
    std::error_code ec;
    std::string normal = fs::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    for (fs::path p = normal; !p.empty() && !fs::exists(p, ec) && !ec; p = p.parent_path()) {
        missing.insert(missing.begin(), p.string());
        if (p == p.parent_path()) {
            break;
        }
    }
    return missing;
}

void RemoveEmptyFolders(std::vector<std::string> folders) {
    // A folder's path is longer than its parent's: the longest go first.
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& folder : folders) {
        rmdir(folder.c_str());  // fails, and keeps it, when something is inside
    }
}

}  // namespace vlm::build_image
