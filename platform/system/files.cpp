/*
 * Wraps POSIX calls for paths, file times, copying and open files. Path functions and free
 * functions on descriptors report failure by a false result with errno, while File also stores the
 * errno and a cause looked up in kCauseTable. An open passes through OpenAt, which publishes the
 * descriptor only once the file's kind is accepted; reads, writes and closes then act on that
 * descriptor and record their errors through SetError. Times are held either as nanoseconds since
 * 1970 or as 100-ns ticks since 1601, and the two converters link them. Copying tries the kernel's
 * own copy first and ends with plain reads and writes.
 */
#include "platform/system/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <utility>
#include <vector>

namespace vlm::sys {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000LL;
// The original's status query takes paths of fewer than MAX_PATH (260) bytes;
// kept for the settings' folder check. The engine walks by descriptor instead.
constexpr std::size_t kMaxStatusPath = 260;

struct CauseEntry {
    int err;
    int cause;
};

// The one table from errno to the class library's file-error causes.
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

std::int64_t ToNs(const timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Division truncates toward zero, but tv_nsec must lie in 0 to 999999999, so a negative remainder
// borrows a second: -1 ns becomes -1 s plus 999999999 ns.
timespec ToTimespec(std::int64_t ns) {
    std::int64_t sec = ns / 1000000000LL;
    std::int64_t rem = ns % 1000000000LL;
    if (rem < 0) {
        rem += 1000000000LL;
        --sec;
    }
    return timespec{static_cast<time_t>(sec), static_cast<long>(rem)};
}

// Reads take only regular files: a FIFO or a device could block or never end.
// Writes also refuse FIFOs, sockets and folders, which anyone can plant; a
// device (only root can make one) is written to when the path names it, as a
// user may name /dev/null.
bool KindIsAllowed(mode_t mode, int flags) {
    if (S_ISREG(mode)) {
        return true;
    }
    // Masking with O_ACCMODE is needed because O_RDONLY is 0 and cannot be tested as a bit; O_RDWR
    // passes as writing.
    return (flags & O_ACCMODE) != O_RDONLY && (S_ISCHR(mode) || S_ISBLK(mode));
}

bool WriteAll(int fd, const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) {
                // An interrupted write that returns -1 has written nothing, so the same pointer
                // and count are tried again.
                continue;
            }
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies from the offset from until read reports the end, not up to a known size. Seeking both
// descriptors to the same absolute offset keeps source and target aligned after a partial kernel
// copy.
bool CopyByReadWrite(int in, int out, off_t from) {
    if (::lseek(in, from, SEEK_SET) < 0 || ::lseek(out, from, SEEK_SET) < 0) {
        return false;
    }
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (!WriteAll(out, buf.data(), static_cast<std::size_t>(n))) {
            return false;
        }
    }
}

// copy_file_range where the kernel and both file systems offer it, else plain reads.
bool CopyContents(int in, int out, off_t size) {
    off_t done = 0;
    // A size of 0 skips the loop, so a file that reports no size is still copied by the plain
    // reads below.
    while (done < size) {
        // Null offsets make the kernel use and advance the descriptors' own offsets, so each round
        // resumes where the last one stopped.
        const ssize_t n =
            ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(size - done), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The four errors let through mean that this kind of copy is not available here. Others,
        // such as ENOSPC or EIO, are real failures and end the copy with errno intact.
        if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            return false;
        }
        if (n <= 0) {
            // Unsupported here, or a file system that reports no data (procfs-like):
            // finish with plain reads, which also pick up growth since fstat.
            return CopyByReadWrite(in, out, done);
        }
        done += n;
    }
    // The source may have grown after fstat; plain reads copy the rest.
    return CopyByReadWrite(in, out, done);
}

}  // namespace

// Shifts the epoch and multiplies by 100: 116444736010000000 is 10000000 ticks after 1970, which
// gives 1000000000 ns, or one second.
std::int64_t FileTimeToUnixNs(FileTime ft) {
    // These bounds keep the multiplication by 100 within 64 bits. Times outside them are clamped
    // to INT64_MAX or INT64_MIN instead of wrapping.
    constexpr FileTime kMaxFt = static_cast<FileTime>(INT64_MAX / 100) + kEpochDifference;
    constexpr FileTime kMinFt = static_cast<FileTime>(INT64_MIN / 100 + kEpochDifference);
    if (ft >= kMaxFt) {
        return INT64_MAX;
    }
    if (ft < kMinFt) {
        return INT64_MIN;
    }
    return (static_cast<std::int64_t>(ft) - kEpochDifference) * 100;
}

FileTime UnixNsToFileTime(std::int64_t ns) {
    std::int64_t ticks = ns / 100;
    // For -150 ns the division gives -1 with remainder -50, so the tick count is lowered to -2.
    if (ns % 100 < 0) {
        --ticks;  // floor, so times before 1970 do not round up
    }
    if (ticks < -kEpochDifference) {
        return 0;
    }
    return static_cast<FileTime>(ticks + kEpochDifference);
}

int FileCauseFromErrno(int err) {
    if (err == 0) {
        return kCauseNone;
    }
    for (const CauseEntry& e : kCauseTable) {
        if (e.err == err) {
            return e.cause;
        }
    }
    // An errno that the table lacks, such as EXDEV, still reports a failure, though an unspecific
    // one.
    return kCauseGeneric;
}

// Works on the text alone, so the path need not exist, and ".." after a link drops the link's name
// instead of going to the parent of its target.
std::string NormalizedAbsolutePath(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    std::string full = path;
    if (path.front() != '/') {
        std::error_code ec;
        const std::filesystem::path cwd = std::filesystem::current_path(ec);
        // If the current folder cannot be found, the path is taken from "/". The doubled slash
        // this can produce is dropped as an empty part.
        full = (ec ? std::string("/") : cwd.string()) + "/" + path;
    }
    // The parts are views into full, which must stay unchanged until out has been built.
    std::vector<std::string_view> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // A ".." at the root is ignored: from /home, "a/../../../b" gives "/b".
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

// Leaves out untouched on failure. The first two checks set errno themselves because no system
// call has run yet.
bool GetStatus(const std::string& path, FileStatus& out) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // The limit applies to path as given, not to its absolute form: 259 bytes pass and 260 fail.
    if (path.size() >= kMaxStatusPath) {
        errno = ENAMETOOLONG;
        return false;
    }
    // stat, not lstat: a link to a file answers for the file, as a Windows
    // status query answers for what a path opens.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.isDirectory = S_ISDIR(st.st_mode);
    // Looks only at the owner's write bit, not at whether this process may write the file.
    out.readOnly = (st.st_mode & S_IWUSR) == 0;
    out.mtimeNs = ToNs(st.st_mtim);
    out.atimeNs = ToNs(st.st_atim);
    out.fullPath = NormalizedAbsolutePath(path);
    return true;
}

// lstat makes a link whose target is gone count as existing, so DeleteFileIfExists can remove it.
bool Exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// Follows links, unlike Exists: a link to a folder counts as a folder, and a dangling one does
// not.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes only the last component. A missing parent fails with ENOENT, and a name already in use,
// even by a folder, with EEXIST.
bool CreateFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

// Returns true without a change when the owner can already write. Otherwise it adds that one bit
// and keeps the others: 0444 becomes 0644.
bool ClearReadOnly(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return false;
    }
    // A link has no permission of its own; its target is left alone.
    if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR) != 0) {
        return true;
    }
    // chmod changes only the status-change time, so the file's times stay.
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

void DeleteFileIfExists(const std::string& path) {
    if (!Exists(path)) {
        return;
    }
    // Saved so that a failed chmod or unlink does not replace the errno a caller may still want to
    // report.
    const int saved = errno;
    ClearReadOnly(path);
    ::unlink(path.c_str());
    errno = saved;
}

bool SetOpenFileTimes(int fd, FileTime /*creationTime*/, FileTime writeTime) {
    // One time serves for both access and modification, so the file's previous access time is
    // lost.
    const timespec t = ToTimespec(FileTimeToUnixNs(writeTime));
    const timespec times[2] = {t, t};  // access, modification
    return ::futimens(fd, times) == 0;
}

bool MakeOpenFileExecutable(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    // Each execute bit lies two places below its read bit, so a shift maps one to the other: 0640
    // has read bits 0440, which become 0110 and give 0750.
    const mode_t readBits = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    return ::fchmod(fd, (st.st_mode & 07777) | (readBits >> 2)) == 0;
}

// Rewinds only in. The caller must pass out at offset 0, because the kernel copy writes at out's
// own offset while the plain copy seeks to absolute positions. Nothing truncates out, so longer
// old contents would remain past the end.
bool CopyDescriptorContents(int in, int out, std::uint64_t size) {
    if (::lseek(in, 0, SEEK_SET) < 0) {
        return false;
    }
    return CopyContents(in, out, static_cast<off_t>(size));
}

// ---- File -----------------------------------------------------------------

File::~File() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Taking the descriptor and leaving -1 behind keeps a single owner, so it is closed once.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), cause_(other.cause_), errno_(other.errno_) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The old descriptor must be closed before it is overwritten, or it would leak. An error
        // from this close is not recorded.
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        cause_ = other.cause_;
        errno_ = other.errno_;
    }
    return *this;
}

void File::SetError(int err) {
    errno_ = err;
    cause_ = FileCauseFromErrno(err);
}

bool File::Open(const std::string& path, unsigned mode) {
    return OpenAt(AT_FDCWD, path, mode);
}

bool File::OpenAt(int dirFd, const std::string& name, unsigned mode) {
    if (fd_ >= 0) {
        Close();
    }
    cause_ = errno_ = 0;
    // O_NONBLOCK: opening a FIFO or a device must not wait; cleared again below.
    int flags = O_CLOEXEC | O_NONBLOCK;
    // kReadWrite takes precedence when kWrite is set too, and with neither bit the file is opened
    // for reading.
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
    const int fd = ::openat(dirFd, name.c_str(), flags, (mode & kPrivate) ? 0600 : 0666);
    if (fd < 0) {
        SetError(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !KindIsAllowed(st.st_mode, flags)) {
        // A mode of 0 shows that fstat failed, as st was zeroed; then errno is its error. A folder
        // gives EISDIR and other refused kinds ENXIO, which the table turns into
        // kCauseAccessDenied and kCauseHardIO.
        const int err = st.st_mode == 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        ::close(fd);
        SetError(err);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Until here fd is a local, closed by hand on refusal, and fd_ stays -1.
    fd_ = fd;
    return true;
}

long long File::Read(void* buf, std::size_t count) {
    if (fd_ < 0) {
        SetError(EBADF);
        return -1;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buf, count);
        if (n >= 0) {
            // May be fewer bytes than asked for; only 0 means the end when count is not 0.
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
    if (!WriteAll(fd_, static_cast<const char*>(buf), count)) {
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
    // Write hands data to the kernel; fsync waits until it reaches the device, so a late disk
    // error can first appear here.
    if (::fsync(fd_) != 0) {
        SetError(errno);
        return false;
    }
    return true;
}

bool File::Rewind() {
    if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        SetError(fd_ < 0 ? EBADF : errno);
        return false;
    }
    return true;
}

bool File::Close() {
    if (fd_ < 0) {
        return true;
    }
    // Cleared first, so that a failed close still leaves the object closed and the number is not
    // closed twice.
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close reports an error: no retry.
    if (::close(fd) != 0) {
        SetError(errno);
        return false;
    }
    return true;
}

std::uint64_t File::Size() const {
    struct stat st {};
    // 0 may mean closed, failed or empty, and the stored error does not change.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

// Reports through errno only; the File's own cause and error stay as they were.
bool GetFileStamp(const File& file, FileStamp& out) {
    struct stat st {};
    if (!file.IsOpen()) {
        errno = EBADF;
        return false;
    }
    if (::fstat(file.fd(), &st) != 0) {
        return false;
    }
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.writeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The status-change time also moves when SetOpenFileTimes puts the write time back, so a
    // same-size rewrite hidden that way still alters the stamp.
    out.changeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

// Offset 0 with length 0 covers the file to its end, and the one flag starts the writes without
// waiting. It gives no promise that data is on disk.
void StartWriteback(int fd) {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace vlm::sys
