/*
 * Works on folders through open descriptors, so a folder renamed or replaced after it was opened
 * does not change what later calls act on. OpenParentBeneath walks from a base folder to the one
 * holding a relative path and hands back that folder and the last name, the pair the entry
 * functions take. A new file is either created under its name at once, or made hidden and linked
 * to a name later. Failed system calls leave their reason in errno, so clean-up on the way out
 * must not overwrite it.
 */
#include "platform/system/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace vlm::sys {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// close may set errno itself, which would hide the error the caller is about to report.
void CloseKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

}  // namespace

FolderHandle::~FolderHandle() {
    Close();
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    // Without this test a self-move would close the descriptor and leave the handle empty.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool FolderHandle::Open(const std::string& path) {
    Close();
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    fd_ = ::open(path.c_str(), kFolderFlags);
    return fd_ >= 0;
}

// Closes what was held before, so fd must not be the descriptor this handle already owns.
void FolderHandle::Adopt(int fd) {
    Close();
    fd_ = fd;
}

void FolderHandle::Close() {
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
}

namespace {

// One component below dirFd: the real folder name, made first when create.
WalkResult StepInto(int dirFd, const std::string& name, bool create, int& out) {
    // The first round opens the folder or makes it; the second opens what was just made. Opening
    // again rather than relying on mkdirat means a link put there meanwhile is still refused by
    // O_NOFOLLOW.
    for (int round = 0; round < 2; ++round) {
        out = ::openat(dirFd, name.c_str(), kFolderFlags | O_NOFOLLOW);
        if (out >= 0) {
            return WalkResult::kOk;
        }
        if (errno == ENOTDIR || errno == ELOOP) {
            return WalkResult::kBlocked;  // a file or a link where a folder goes
        }
        if (errno != ENOENT) {
            return WalkResult::kFailed;
        }
        if (!create) {
            return WalkResult::kMissing;
        }
        // EEXIST: made meanwhile by someone else; the next round opens (or refuses) it.
        if (::mkdirat(dirFd, name.c_str(), 0777) != 0 && errno != EEXIST) {
            return WalkResult::kFailed;
        }
    }
    // The folder was missing again in the second round, so it is being removed as it is made; give
    // up instead of looping.
    return WalkResult::kFailed;
}

}  // namespace

WalkResult OpenParentBeneath(const FolderHandle& base, std::string_view rel, bool create,
                             FolderHandle& parent, std::string& leaf) {
    if (!base.IsOpen()) {
        errno = EBADF;
        return WalkResult::kFailed;
    }
    // Walk on a duplicate: the loop closes each folder it leaves, and base must stay open for its
    // owner.
    int current = ::fcntl(base.fd(), F_DUPFD_CLOEXEC, 0);
    if (current < 0) {
        return WalkResult::kFailed;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = rel.find('/', start);
        if (slash == std::string_view::npos) {
            break;
        }
        const std::string name(rel.substr(start, slash - start));
        start = slash + 1;
        // Leading and doubled slashes give empty names: "/a//b" steps into "a" only and leaves "b"
        // as the leaf.
        if (name.empty()) {
            continue;
        }
        int next = -1;
        const WalkResult step = StepInto(current, name, create, next);
        // The descriptor left behind is closed on success and failure alike; errno from StepInto
        // must survive for kFailed.
        CloseKeepingErrno(current);
        if (step != WalkResult::kOk) {
            return step;
        }
        current = next;
    }
    // For "a/b/c.txt" parent is now "a/b" and leaf "c.txt". Without a slash parent is a duplicate
    // of base; after a final slash leaf is empty. Both outputs stay untouched on any failure.
    leaf = std::string(rel.substr(start));
    parent.Adopt(current);
    return WalkResult::kOk;
}

bool StatEntry(const FolderHandle& dir, const std::string& name, EntryStatus& out) {
    struct stat st {};
    if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    out.regular = S_ISREG(st.st_mode);
    out.directory = S_ISDIR(st.st_mode);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.owner = st.st_uid;
    return true;
}

bool OpenRegularIn(const FolderHandle& dir, const std::string& name, File& file) {
    if (file.OpenAt(dir.fd(), name, File::kRead | File::kNoFollow)) {
        return true;
    }
    // File keeps its own error; callers here read errno.
    errno = file.error();
    return false;
}

namespace {

bool WritableByOthers(const struct stat& st) {
    // Group write counts when the group is not the user's own.
    return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid());
}

}  // namespace

bool OpenOwnFileIn(const FolderHandle& dir, const std::string& name, File& file) {
    if (!OpenRegularIn(dir, name, file)) {
        return false;
    }
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) {
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        file.Close();
        errno = EPERM;
        return false;
    }
    return true;
}

bool ListEntries(const FolderHandle& dir, std::vector<std::string>& names) {
    names.clear();
    // Opens the folder anew because closedir closes the descriptor it was given, and a duplicate
    // would share its read position with dir.
    const int fd = ::openat(dir.fd(), ".", kFolderFlags);
    if (fd < 0) {
        return false;
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        // The stream did not take over fd, so it is still ours to close.
        CloseKeepingErrno(fd);
        return false;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(stream);
    return true;
}

bool RemoveEntry(const FolderHandle& dir, const std::string& name) {
    return ::unlinkat(dir.fd(), name.c_str(), 0) == 0;
}

bool CreateNewFileIn(const FolderHandle& dir, const std::string& name, File& file) {
    // An entry that cannot go (a folder) makes the exclusive open fail with EEXIST,
    // which then stands in the file's error.
    ::unlinkat(dir.fd(), name.c_str(), 0);
    if (file.OpenAt(dir.fd(), name,
                    File::kWrite | File::kExclusive | File::kNoFollow | File::kPrivate)) {
        return true;
    }
    errno = file.error();
    return false;
}

bool CreateHiddenFileIn(const FolderHandle& dir, File& file) {
    // A hidden file is opened on the folder itself, hence "." in place of a name.
    if (file.OpenAt(dir.fd(), ".", File::kReadWrite | File::kHidden | File::kPrivate)) {
        return true;
    }
    errno = file.error();
    return false;
}

bool LinkHiddenFile(const File& file, const FolderHandle& dir, const std::string& name) {
    // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the descriptor's /proc entry
    // does the same for everyone else.
    if (::linkat(file.fd(), "", dir.fd(), name.c_str(), AT_EMPTY_PATH) == 0) {
        return true;
    }
    // Only these two errors lead to the /proc attempt; others, such as EEXIST for a taken name,
    // are final.
    if (errno != ENOENT && errno != EPERM) {
        return false;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd());
    // The /proc entry is a link; without AT_SYMLINK_FOLLOW linkat would try to link that entry
    // instead of the open file.
    return ::linkat(AT_FDCWD, self.c_str(), dir.fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool OpenPrivateFolderIn(const FolderHandle& base, const std::string& name, FolderHandle& out) {
    out.Close();
    if (::mkdirat(base.fd(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    // An existing folder passed the step above with EEXIST, so owner and mode are checked on the
    // opened descriptor, where a swap of the name has no effect.
    const int fd = ::openat(base.fd(), name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        CloseKeepingErrno(fd);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return false;
    }
    // Mode 0755 has 055 in these bits and is cut to 0700; a folder already at 0700 is left alone.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        CloseKeepingErrno(fd);
        return false;
    }
    out.Adopt(fd);
    return true;
}

bool RemoveEmptyFolderIn(const FolderHandle& dir, const std::string& name) {
    return ::unlinkat(dir.fd(), name.c_str(), AT_REMOVEDIR) == 0;
}

uid_t EffectiveUserId() {
    return ::geteuid();
}

bool IsWritableOnlyByUser(const FolderHandle& dir) {
    struct stat st {};
    return ::fstat(dir.fd(), &st) == 0 && st.st_uid == ::geteuid() && !WritableByOthers(st);
}

bool PathLengthFits(std::string_view folder, std::string_view rel) {
    // PATH_MAX counts the terminating null, so at 4096 a sum of 4095 passes and 4096 does not.
    if (folder.size() + rel.size() >= PATH_MAX) {
        return false;
    }
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string_view::npos) {
            end = rel.size();
        }
        if (end - start > NAME_MAX) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool SyncFileSystem(const FolderHandle& dir) {
    return ::syncfs(dir.fd()) == 0;
}

bool SyncFolder(const FolderHandle& dir) {
    return ::fsync(dir.fd()) == 0;
}

}  // namespace vlm::sys
