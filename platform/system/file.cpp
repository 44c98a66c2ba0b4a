// The RAII file and the one table from errno to file-error causes.
#include "platform/system/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "platform/system/file_internal.h"

namespace vlm::sys {

namespace {

struct CauseEntry {
    int err;
    int cause;
};

// The one table from errno to the file-error causes.
constexpr std::array kCauseTable{
    CauseEntry{ENOENT, kCauseFileNotFound},
    CauseEntry{ENOTDIR, kCauseBadPath},
    CauseEntry{ENAMETOOLONG, kCauseBadPath},
    CauseEntry{ELOOP, kCauseBadPath},
    CauseEntry{EINVAL, kCauseBadPath},
    CauseEntry{EMFILE, kCauseTooManyOpenFiles},
    CauseEntry{ENFILE, kCauseTooManyOpenFiles},
    CauseEntry{EACCES, kCauseAccessDenied},
    CauseEntry{EPERM, kCauseAccessDenied},
    CauseEntry{EROFS, kCauseAccessDenied},
    CauseEntry{EISDIR, kCauseAccessDenied},
    CauseEntry{EEXIST, kCauseAccessDenied},
    CauseEntry{EBADF, kCauseInvalidFile},
    CauseEntry{EBUSY, kCauseSharingViolation},
    CauseEntry{EMLINK, kCauseDirectoryFull},
    CauseEntry{ESPIPE, kCauseBadSeek},
    CauseEntry{EOVERFLOW, kCauseBadSeek},
    CauseEntry{EIO, kCauseHardIO},
    CauseEntry{ENXIO, kCauseHardIO},
    CauseEntry{ENODEV, kCauseHardIO},
    CauseEntry{ETXTBSY, kCauseSharingViolation},
    CauseEntry{EAGAIN, kCauseLockViolation},
    CauseEntry{ENOLCK, kCauseLockViolation},
    CauseEntry{ENOSPC, kCauseDiskFull},
    CauseEntry{EDQUOT, kCauseDiskFull},
    CauseEntry{EFBIG, kCauseDiskFull},
};

// Reads take only regular files: a FIFO or a device could block or never end.
// Writes also refuse FIFOs, sockets and folders, which anyone can plant; a
// device (only root can make one) is written to when the path names it, as a
// user may name /dev/null.
bool KindIsAllowed(mode_t mode, int flags) {
    if (S_ISREG(mode)) {
        return true;
    }
    // The access mode is a two-bit field in which O_RDONLY is 0, so it is masked out and compared
    // rather than tested as a bit. O_RDWR counts as writing here and may reach a device.
    return (flags & O_ACCMODE) != O_RDONLY && (S_ISCHR(mode) || S_ISBLK(mode));
}

}  // namespace

// Scans the table in order. An errno without an entry, such as EXDEV, becomes kCauseGeneric, so a
// nonzero errno does not come back as kCauseNone.
int FileCauseFromErrno(int err) {
    if (err == 0) {
        return kCauseNone;
    }
    for (const CauseEntry& e : kCauseTable) {
        if (e.err == err) {
            return e.cause;
        }
    }
    return kCauseGeneric;
}

namespace internal {

// Loops because write may take only part of the data. On false, errno is still that of the failed
// write, and earlier rounds may already have written some bytes.
bool WriteAll(int fd, const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Advances the pointer and the offset together. With count 10 at offset 100, a first pwrite of 4
// bytes leaves 6 to write at 104.
bool WriteAllAt(int fd, const char* data, std::size_t count, std::int64_t at) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, data, count, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace internal

File::~File() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Leaves other at -1, so its destructor does not close the descriptor that now belongs to this
// object.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), cause_(other.cause_), errno_(other.errno_) {}

File& File::operator=(File&& other) noexcept {
    // Self-assignment would otherwise close the descriptor and then keep its dead number.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        cause_ = other.cause_;
        errno_ = other.errno_;
    }
    return *this;
}

// Sets both error fields from one errno, so that cause_ and errno_ stay in step.
void File::SetError(int err) {
    errno_ = err;
    cause_ = FileCauseFromErrno(err);
}

bool File::Open(const std::string& path, unsigned mode) {
    return OpenAt(AT_FDCWD, path, mode);
}

bool File::OpenAt(int dirFd, const std::string& name, unsigned mode) {
    if (fd_ >= 0) {
        // A close error here is dropped, since the next statement clears both error fields for the
        // new open.
        Close();
    }
    cause_ = errno_ = 0;
    // O_NONBLOCK: opening a FIFO or a device must not wait; cleared again below.
    int flags = O_CLOEXEC | O_NONBLOCK;
    if (mode & kReadWrite) {
        flags |= O_RDWR;
    } else if (mode & kWrite) {
        flags |= O_WRONLY;
    } else {
        flags |= O_RDONLY;
    }
    if (mode & kCreate) {
        flags |= O_CREAT | O_TRUNC;
    }
    if (mode & kExclusive) {
        flags |= O_CREAT | O_EXCL;  // O_EXCL means nothing without O_CREAT
    }
    if (mode & kNoFollow) {
        flags |= O_NOFOLLOW;
    }
    // With O_TMPFILE, name is the folder that will hold the nameless file. The kernel wants a
    // writing access mode with it, so combine kHidden with kWrite or kReadWrite; otherwise the
    // open fails with EINVAL.
    if (mode & kHidden) {
        flags |= O_TMPFILE;
    }
    // The umask still narrows these permissions, and they matter only when the call creates a
    // file.
    const int fd = ::openat(dirFd, name.c_str(), flags, (mode & kPrivate) ? 0600 : 0666);
    if (fd < 0) {
        SetError(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !KindIsAllowed(st.st_mode, flags)) {
        // st starts zeroed, so a mode of 0 means that fstat failed and errno holds the reason. The
        // value is taken before close, which could overwrite errno.
        const int err = st.st_mode == 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        ::close(fd);
        SetError(err);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Stored only after the kind check, so a refused file leaves the object closed.
    fd_ = fd;
    return true;
}

// Makes one successful read at most, which may return fewer bytes than count. A caller that needs
// more must call again until it gets 0.
long long File::Read(void* buf, std::size_t count) {
    if (fd_ < 0) {
        SetError(EBADF);
        return -1;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buf, count);
        if (n >= 0) {
            return n;
        }
        if (errno != EINTR) {
            SetError(errno);
            return -1;
        }
    }
}

bool File::Write(const void* buf, std::size_t count) {
    if (fd_ < 0) {
        SetError(EBADF);
        return false;
    }
    // A failure part way leaves the file's offset after the bytes that were written.
    if (!internal::WriteAll(fd_, static_cast<const char*>(buf), count)) {
        SetError(errno);
        return false;
    }
    return true;
}

// Needs no seek, so several File objects that share one open file through DuplicateOf can write
// separate ranges without disturbing each other's position.
bool File::WriteAt(std::uint64_t at, const void* buf, std::size_t count) {
    if (fd_ < 0) {
        SetError(EBADF);
        return false;
    }
    if (!internal::WriteAllAt(fd_, static_cast<const char*>(buf), count,
                              static_cast<std::int64_t>(at))) {
        SetError(errno);
        return false;
    }
    return true;
}

// Gives up the current descriptor first. The new one has its own lifetime and is closed
// separately, but shares offset and status flags with other's. F_DUPFD_CLOEXEC keeps it from
// passing through exec.
bool File::DuplicateOf(const File& other) {
    Close();
    fd_ = ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) {
        SetError(errno);
        return false;
    }
    return true;
}

bool File::Flush() {
    if (fd_ < 0) {
        SetError(EBADF);
        return false;
    }
    if (::fsync(fd_) != 0) {
        SetError(errno);
        return false;
    }
    return true;
}

bool File::Rewind() {
    if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        // EBADF is supplied by hand for a closed file, because lseek was not called and errno
        // would be stale.
        SetError(fd_ < 0 ? EBADF : errno);
        return false;
    }
    return true;
}

bool File::Close() {
    if (fd_ < 0) {
        return true;
    }
    // fd_ becomes -1 before the close, so neither a second Close nor the destructor can close a
    // number that the system has since given to another file.
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close reports an error: no retry.
    if (::close(fd) != 0) {
        SetError(errno);
        return false;
    }
    return true;
}

// Returns 0 for a closed file or a failed fstat as well as for an empty file, and records no
// error. Use IsOpen to tell a closed file apart.
std::uint64_t File::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace vlm::sys
