#include "platform/system/placement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/system/file_internal.h"

namespace vlm::sys {

namespace {

constexpr int kNameTries = 4096;
constexpr const char* kTempPrefix = "_gs";
constexpr const char* kTempSuffix = ".tmp";
constexpr std::size_t kTempDigits = 16;  // the pid's 8 and the tick's 8
constexpr std::uint64_t kCopyPart = 8u << 20;
constexpr std::size_t kReadBytes = 1u << 20;
constexpr unsigned kDefaultUmask = 022;

std::atomic<void (*)(std::uint64_t, std::uint64_t)> g_copyObserver{nullptr};

void CloseKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

bool IdOf(const struct stat& st, FileId& out) {
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

// Whether dir/name is still the file open as fd.
bool EntryIsOpenFile(const FolderHandle& dir, const std::string& name, int fd) {
    FileId entry;
    FileId open;
    return GetEntryId(dir, name, entry) && GetFileId(fd, open) && entry == open;
}

bool LocksUnsupported(int err) {
    return err == EOPNOTSUPP || err == ENOTSUP || err == ENOLCK || err == EINVAL;
}

// Takes the lock of the file just made as fd at dir/name, on a descriptor of
// its own; -1 with errno when a cleaner holds it or took the name meanwhile.
int LockNewFile(const FolderHandle& dir, const std::string& name, int fd) {
    const int lock =
        ::openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (lock < 0) {
        return -1;
    }
    // Where the file system has no locks the file goes unlocked; no cleaner
    // there can take a lock either, so none removes it.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0 && !LocksUnsupported(errno)) {
        CloseKeepingErrno(lock);
        return -1;
    }
    // Locked: from now on no cleaner removes it; it must still be ours.
    if (!EntryIsOpenFile(dir, name, fd) || !EntryIsOpenFile(dir, name, lock)) {
        ::close(lock);
        errno = EAGAIN;
        return -1;
    }
    return lock;
}

// One part by reads and writes: bytes copied, 0 at the source's end, -1 with errno.
ssize_t CopyPartByReads(int in, int out, off_t at, std::size_t part, std::vector<char>& buffer) {
    buffer.resize(kReadBytes);
    for (;;) {
        const ssize_t n = ::pread(in, buffer.data(), std::min(part, buffer.size()), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n;
        }
        return internal::WriteAllAt(out, buffer.data(), static_cast<std::size_t>(n), at) ? n : -1;
    }
}

bool KernelCannotCopy(int err) {
    return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP;
}

}  // namespace

std::string TemporaryName(std::uint32_t pid, std::uint32_t tick) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%08x%08x%s", kTempPrefix, pid, tick, kTempSuffix);
    return name;
}

bool IsTemporaryName(std::string_view name) {
    const std::string_view prefix = kTempPrefix;
    const std::string_view suffix = kTempSuffix;
    if (name.size() != prefix.size() + kTempDigits + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view digits = name.substr(prefix.size(), kTempDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TemporaryFile::~TemporaryFile() {
    Remove();
    if (lockFd_ >= 0) {
        ::close(lockFd_);
    }
}

bool TemporaryFile::Create(const FolderHandle& dir, std::uint32_t pid, std::uint32_t tick) {
    const unsigned mode = File::kReadWrite | File::kExclusive | File::kNoFollow | File::kPrivate;
    for (int i = 0; i < kNameTries; ++i, ++tick) {
        const std::string name = TemporaryName(pid, tick);
        if (!file_.OpenAt(dir.fd(), name, mode)) {
            if (file_.error() == EEXIST) {
                continue;  // never an existing entry: the next name
            }
            errno = file_.error();
            return false;
        }
        const int lock = LockNewFile(dir, name, file_.fd());
        if (lock >= 0) {
            dir_ = &dir;
            lockFd_ = lock;
            name_ = name;
            return true;
        }
        const int err = errno;
        // A cleaner that locked it first removes it; anything else is ours to remove.
        if (err != EWOULDBLOCK && EntryIsOpenFile(dir, name, file_.fd())) {
            ::unlinkat(dir.fd(), name.c_str(), 0);
        }
        file_.Close();
        if (err != EWOULDBLOCK && err != EAGAIN && err != ENOENT) {
            errno = err;
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

bool TemporaryFile::PlaceAt(const FolderHandle& dest, const std::string& destName) {
    if (dir_ == nullptr || name_.empty()) {
        errno = EBADF;
        return false;
    }
    if (::renameat(dir_->fd(), name_.c_str(), dest.fd(), destName.c_str()) != 0) {
        return false;
    }
    name_.clear();  // placed: nothing of ours is left under the temporary name
    return true;
}

void TemporaryFile::Remove() {
    if (dir_ != nullptr && !name_.empty()) {
        const int saved = errno;
        ::unlinkat(dir_->fd(), name_.c_str(), 0);
        errno = saved;
        name_.clear();
    }
}

void RemoveLeftoverTemporaries(const FolderHandle& dir, const std::set<std::string>& keep) {
    std::vector<std::string> names;
    if (!dir.IsOpen() || !ListEntries(dir, names)) {
        return;
    }
    for (const std::string& name : names) {
        if (!IsTemporaryName(name) || keep.contains(name)) {
            continue;
        }
        const int fd =
            ::openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;  // a link, or not ours to read
        }
        struct stat st {};
        // Its owner holds the lock while the file is in use, whatever its PID
        // has become since; an unlocked file is a killed run's.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && EntryIsOpenFile(dir, name, fd)) {
            ::unlinkat(dir.fd(), name.c_str(), 0);
        }
        ::close(fd);
    }
}

bool GetFileId(int fd, FileId& out) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && IdOf(st, out);
}

bool GetEntryId(const FolderHandle& dir, const std::string& name, FileId& out) {
    struct stat st {};
    return ::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IdOf(st, out);
}

bool GetPathId(const std::string& path, FileId& out) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && IdOf(st, out);
}

unsigned NewFileMode(bool executable) {
    // The umask read without changing it: umask(2) would set it for every
    // thread meanwhile.
    unsigned mask = kDefaultUmask;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            std::sscanf(line.c_str() + 6, "%o", &mask);
            break;
        }
    }
    unsigned mode = 0666 & ~mask;
    if (executable) {
        mode |= (mode & 0444) >> 2;
    }
    return mode;
}

bool SetOpenFileMode(int fd, unsigned mode) {
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

bool CopyForPlacement(int in, int out, std::uint64_t size) {
    std::uint64_t done = 0;
    bool kernelCopy = true;
    std::vector<char> buffer;
    while (done < size) {
        const std::size_t part = static_cast<std::size_t>(std::min(kCopyPart, size - done));
        ssize_t n = -1;
        if (kernelCopy) {
            off_t inAt = static_cast<off_t>(done);
            off_t outAt = static_cast<off_t>(done);
            n = ::copy_file_range(in, &inAt, out, &outAt, part, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if ((n < 0 && KernelCannotCopy(errno)) || n == 0) {
                kernelCopy = false;  // not here: reads and writes, which also see the end
                continue;
            }
        } else {
            n = CopyPartByReads(in, out, static_cast<off_t>(done), part, buffer);
            if (n == 0) {
                return true;  // the source ended early; the verification tells
            }
        }
        if (n < 0) {
            return false;
        }
        done += static_cast<std::uint64_t>(n);
        if (auto* observer = g_copyObserver.load()) {
            observer(done, size);
        }
    }
    return true;
}

void SetCopyObserverForTest(void (*observer)(std::uint64_t copied, std::uint64_t size)) {
    g_copyObserver = observer;
}

}  // namespace vlm::sys
