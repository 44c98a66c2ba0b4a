// Files and folders on POSIX, in the shapes the engine and pages use: paths
// and status (path_status.cpp), times and stamps (file_times.cpp), copy
// (file_copy.cpp), an RAII file whose failures carry a file-error cause as
// well as errno (file.cpp), and the writeback start (writeback_start.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace vlm::sys {

// The file list's times: 100-ns intervals since 1601-01-01 UTC.
using FileTime = std::uint64_t;
std::int64_t FileTimeToUnixNs(FileTime ft);
FileTime UnixNsToFileTime(std::int64_t ns);

// File-error cause numbers, the detail the engine reports with some of its
// file errors.
enum FileCause : int {
    kCauseNone = 0,
    kCauseGeneric = 1,
    kCauseFileNotFound = 2,
    kCauseBadPath = 3,
    kCauseTooManyOpenFiles = 4,
    kCauseAccessDenied = 5,
    kCauseInvalidFile = 6,
    kCauseRemoveCurrentDir = 7,
    kCauseDirectoryFull = 8,
    kCauseBadSeek = 9,
    kCauseHardIO = 10,
    kCauseSharingViolation = 11,
    kCauseLockViolation = 12,
    kCauseDiskFull = 13,
    kCauseEndOfFile = 14,
};
// errno -> cause (ENOSPC -> 13, EACCES/EPERM -> 5, ENOENT -> 2, ...), one table.
int FileCauseFromErrno(int err);

// Absolute form of path (relative paths are taken from the current folder),
// normalised lexically: no ".", ".." resolved, repeated '/' collapsed, no
// trailing '/' except for "/" itself. Links are not resolved. "" stays "".
std::string NormalizedAbsolutePath(const std::string& path);

struct FileStatus {
    std::uint64_t size = 0;
    bool isDirectory = false;
    bool readOnly = false;  // no write permission for the owner
    std::int64_t mtimeNs = 0;
    std::int64_t atimeNs = 0;
    // Absolute, normalised (no . or .. components), not resolved through links.
    std::string fullPath;
};

// What the path leads to, links followed; false with errno when nothing is
// there, and with ENAMETOOLONG for a path of 260 bytes or more (the limit the
// download-folder setting and the piece look-ups keep). The engine's own
// walks go by descriptor (beneath.h) and never use this.
bool GetStatus(const std::string& path, FileStatus& out);
bool Exists(const std::string& path);  // any kind of file, links not followed
bool IsDirectory(const std::string& path);
// Creates one folder (mode 0777 & ~umask). false with errno on failure.
bool CreateFolder(const std::string& path);
// Removes the owner's lack of write permission, keeping times. false with errno.
bool ClearReadOnly(const std::string& path);
// Deletes a file if it exists (clearing read-only first); failures are ignored.
void DeleteFileIfExists(const std::string& path);
// An open file's modification and access time := writeTime (Linux keeps no
// creation time).
bool SetOpenFileTimes(int fd, FileTime creationTime, FileTime writeTime);
// Adds execute permission wherever read permission is set, keeping times.
bool MakeOpenFileExecutable(int fd);
// Copies the size bytes of in (from its start) to out, copy_file_range where
// the kernel offers it. false with errno.
bool CopyDescriptorContents(int in, int out, std::uint64_t size);

// RAII file, open flags as below; closed by its destructor.
class File {
public:
    enum Mode : unsigned {
        kRead = 0x0,
        kWrite = 0x1,
        kReadWrite = 0x2,
        kCreate = 0x1000,      // create or truncate
        kExclusive = 0x10000,  // O_EXCL: fail when the name exists
        kNoFollow = 0x20000,   // O_NOFOLLOW: never open through a link
        kPrivate = 0x40000,    // a new file is readable by the user only (0600)
        kHidden = 0x80000,     // O_TMPFILE: a file without a name in the folder given
    };
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // Never waits in the open (O_NONBLOCK). Reading takes only a regular file;
    // writing also a device, never a FIFO, socket or folder (EISDIR for a
    // folder, ENXIO otherwise). false with cause() and error() (errno) set.
    bool Open(const std::string& path, unsigned mode);
    // The same for a name relative to the folder descriptor dirFd.
    bool OpenAt(int dirFd, const std::string& name, unsigned mode);
    // Bytes read (0 at the end), or -1 with cause()/error() set.
    long long Read(void* buf, std::size_t count);
    // Writes all of count bytes; false with cause()/error() set.
    bool Write(const void* buf, std::size_t count);
    // Writes all of count bytes at the offset at; the file's offset stays.
    bool WriteAt(std::uint64_t at, const void* buf, std::size_t count);
    // Another descriptor of other's open file, for writers of their own
    // parts of it (WriteAt: the offset is shared). false with cause()/error().
    bool DuplicateOf(const File& other);
    bool Flush();
    // Back to the first byte; false with cause()/error() set.
    bool Rewind();
    // false with cause()/error() when the close reports an error.
    bool Close();
    bool IsOpen() const { return fd_ >= 0; }
    std::uint64_t Size() const;
    int fd() const { return fd_; }
    int cause() const { return cause_; }
    int error() const { return errno_; }

private:
    void SetError(int err);
    int fd_ = -1;
    int cause_ = 0;
    int errno_ = 0;
};

// What tells whether a file's content may have changed between two looks:
// device, inode, size and the times of the last write and status change.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t writeNs = 0;
    std::int64_t changeNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of an open file; false with errno.
bool GetFileStamp(const File& file, FileStamp& out);

// Starts writing the file's dirty pages to the disk without waiting for them,
// so that a later syncfs finds less to do. A failure is of no consequence.
void StartWriteback(int fd);
// Waits until the writes of the file's dirty pages have ended. A failure is
// of no consequence: the final syncfs still decides.
void WaitWriteback(int fd);
// fdatasync: the file's data, and with it whatever the device holds in its
// cache, goes to stable storage. Called beside the build, so that the cache
// is emptied while the work goes on instead of all of it in the final syncfs.
void SyncData(int fd);

}  // namespace vlm::sys
