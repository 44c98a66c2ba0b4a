#include "platform/system/system.h"

#include <QStandardPaths>
#include <QString>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "platform/system/files.h"
#include "platform/text/text.h"

extern char** environ;

namespace vlm::sys {

namespace {

std::atomic<std::uint32_t (*)()> g_tickSource{nullptr};

std::string EnvFolder(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return {};  // unset, empty or relative: not a usable folder name
    }
    return value;
}

// A folder that only this user can write: a real folder (not a link) owned by
// us, writable by no one else.
bool IsPrivateFolder(const std::string& path) {
    // lstat describes a link itself instead of its target, so a link fails S_ISDIR. Mode 0755
    // passes the write test, while 0775 fails because the group bit 0020 remains.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// posix_spawn returns its error number instead of setting errno, so it is copied there for the
// caller. The strings are copied because argv needs writable char pointers; an empty arg ends the
// list right after argv0.
bool Spawn(const std::string& program, bool searchPath, const std::string& arg, pid_t& pid) {
    std::string argv0 = program;
    std::string argv1 = arg;
    char* argv[] = {argv0.data(), argv1.empty() ? nullptr : argv1.data(), nullptr};
    const int rc = searchPath
                       ? ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ)
                       : ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    errno = rc;
    return rc == 0;
}

}  // namespace

std::string ProgramFolder() {
    std::error_code ec;
    // For "/opt/app/run" the cut keeps "/opt/app/"; a failed read of the link gives "/".
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const std::size_t slash = exe.rfind('/');
    if (ec || slash == std::string::npos) {
        return "/";
    }
    return exe.substr(0, slash + 1);
}

bool DocumentsFolder(std::string& out) {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty()) {
        return false;
    }
    out = text::WithTrailingSlash(docs.toStdString());
    return true;
}

std::string PrivateTempFolderIn(const std::string& base) {
    // Someone else may hold the name (or put a link there): then the next of a
    // few fixed names, so that every run finds the same folder again instead
    // of leaving a fresh one behind each time.
    constexpr int kNames = 16;
    const std::string first =
        text::WithTrailingSlash(base) + "vlmstarter-" + std::to_string(::geteuid());
    for (int i = 0; i < kNames; ++i) {
        const std::string folder = i == 0 ? first : first + "-" + std::to_string(i);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return {};  // base cannot be written: errno says why
        }
        if (IsPrivateFolder(folder)) {
            return folder + "/";
        }
    }
    errno = EEXIST;
    return {};
}

std::string TempFolderBase() {
    const std::string tmpdir = EnvFolder("TMPDIR");
    return !tmpdir.empty() && IsDirectory(tmpdir) ? tmpdir : "/tmp";
}

std::string TempFolder() {
    // $TMPDIR is often shared with other users (mode 1777): pieces found there
    // could be planted, so only our private folder inside it is used.
    return PrivateTempFolderIn(TempFolderBase());
}

bool NetworkShortcutsFolder(std::string& out) {
    const std::string runtime = EnvFolder("XDG_RUNTIME_DIR");
    if (runtime.empty()) {
        return false;
    }
    out = text::WithTrailingSlash(runtime) + "gvfs/";
    return true;
}

std::string RuntimeFolder() {
    const std::string runtime = EnvFolder("XDG_RUNTIME_DIR");
    if (!runtime.empty() && IsDirectory(runtime)) {
        return text::WithTrailingSlash(runtime);
    }
    return TempFolder();
}

bool SessionBusConfigured() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        return address[0] != '\0';
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime != nullptr && runtime[0] == '/' &&
           ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::uint32_t TickCount() {
    // Loaded once, so the null test and the call see the same pointer even if the source is
    // swapped in between.
    if (auto source = g_tickSource.load()) {
        return source();
    }
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // The cast keeps the low 32 bits: 4294967301 ms becomes 5. Subtracting two readings as
    // unsigned values stays right across one wrap.
    return static_cast<std::uint32_t>(ms);
}

void SetTickSourceForTest(std::uint32_t (*source)()) {
    g_tickSource.store(source);
}

std::uint32_t ProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

bool ProcessIsRunning(std::uint32_t pid) {
    // 0 and values beyond pid_t would address process groups or every process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) {
        return false;
    }
    // Signal 0 delivers nothing and only checks the target; EPERM means the process exists but
    // belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool FreeSpace(const std::string& path, std::uint64_t& bytes) {
    struct statvfs vfs {};
    if (path.empty() || ::statvfs(path.c_str(), &vfs) != 0) {
        if (path.empty()) {
            errno = ENOENT;
        }
        return false;
    }
    // Widened before multiplying; 1000 blocks of 4096 bytes give 4096000.
    bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

bool RunAndWait(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // Absolute, so that neither the program nor the opener can read it as an option.
    const std::string full = NormalizedAbsolutePath(path);
    struct stat st {};
    // Folders usually carry execute permission too, hence the regular-file test. A missing path
    // also counts as not executable and goes to xdg-open.
    const bool executable =
        ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0;
    pid_t pid = 0;
    const bool started =
        executable ? Spawn(full, false, {}, pid) : Spawn("xdg-open", true, full, pid);
    if (!started) {
        return false;
    }
    int status = 0;
    // A signal handler can interrupt the wait, which is then resumed. The exit status is not
    // examined, so true means started and ended, not succeeded.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace vlm::sys
