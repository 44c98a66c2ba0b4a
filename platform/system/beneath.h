// Folders held open by descriptor, and the listed paths below them walked one
// component at a time without following a link, so that nothing planted in
// the image or download folder can send a read or a write outside it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/files.h"

namespace vlm::sys {

class FolderHandle {
public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;

    // Opens the folder the user chose; that one may itself be a link.
    // false with errno.
    bool Open(const std::string& path);
    // Takes ownership of a folder descriptor.
    void Adopt(int fd);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The outcome of walking to the folder that holds a relative path.
enum class WalkResult {
    kOk,
    kMissing,  // a folder on the way does not exist (and was not to be made)
    kBlocked,  // something that is not a real folder (a link included) is in the way
    kFailed,   // a folder could not be opened or made; errno tells why
};

// Opens the folder that holds rel ('/' between components) below base; when
// create, missing folders are made, outermost first. leaf receives the last
// component.
WalkResult OpenParentBeneath(const FolderHandle& base, std::string_view rel, bool create,
                             FolderHandle& parent, std::string& leaf);

// What is at one entry of a folder, the entry itself (a link is not followed).
struct EntryStatus {
    bool regular = false;
    bool directory = false;
    std::uint64_t size = 0;
    uid_t owner = 0;
};
// false with errno when nothing is there.
bool StatEntry(const FolderHandle& dir, const std::string& name, EntryStatus& out);

// Opens a regular file of dir for reading, never through a link and never
// anything else (a FIFO or a device would block or misbehave): false with
// errno (ELOOP for a link, EISDIR or ENXIO for what is not a regular file).
bool OpenRegularIn(const FolderHandle& dir, const std::string& name, File& file);

// The names in a folder, without "." and "..". false with errno.
bool ListEntries(const FolderHandle& dir, std::vector<std::string>& names);

// Opens a file of dir that is the user's own: a regular file owned by the
// user (checked on the opened file, so a swap after a look-up is caught).
// Whether others could have written it is the folder's question
// (IsWritableOnlyByUser). false with errno (EPERM for someone else's file).
bool OpenOwnFileIn(const FolderHandle& dir, const std::string& name, File& file);

// Removes one entry (a file, link or special file, never a folder); the
// target of a link stays untouched. false with errno.
bool RemoveEntry(const FolderHandle& dir, const std::string& name);

// A new file of dir under name, opened for writing: what was there goes first
// (the entry only, as RemoveEntry), then the file is created exclusively,
// never through a link (mode 0600). So nothing that stood at the name, a hard
// link to a file elsewhere included, is ever written. false with errno.
bool CreateNewFileIn(const FolderHandle& dir, const std::string& name, File& file);

// A file of dir without a name (O_TMPFILE, mode 0600), open for reading and
// writing: it goes with its last descriptor unless LinkHiddenFile names it, so
// nothing of it survives a crash. false with errno (EOPNOTSUPP where the file
// system has no such files).
bool CreateHiddenFileIn(const FolderHandle& dir, File& file);

// Gives a hidden file the name in dir, which must be free: never replaces
// what stands there. false with errno (EEXIST when the name is taken).
bool LinkHiddenFile(const File& file, const FolderHandle& dir, const std::string& name);

// Opens the folder name of base that only the user may use: made 0700 when
// missing; an existing one must be a real folder (not a link) of the user's
// own, and loses any access of others. false with errno (EPERM for someone
// else's folder, ELOOP or ENOTDIR for what is not a folder).
bool OpenPrivateFolderIn(const FolderHandle& base, const std::string& name, FolderHandle& out);

// Removes the folder name of dir when it is empty. false with errno
// (ENOTEMPTY when something is still in it).
bool RemoveEmptyFolderIn(const FolderHandle& dir, const std::string& name);

uid_t EffectiveUserId();

// Whether files in the folder can be trusted to be ours: a folder that no
// other user can write (the group may, when it is the user's own group).
bool IsWritableOnlyByUser(const FolderHandle& dir);

// Each component within NAME_MAX and the whole (folder + rel) within PATH_MAX.
bool PathLengthFits(std::string_view folder, std::string_view rel);

// Makes what was written to the folder's file system durable (syncfs).
// false with errno (ENOSYS where the kernel has no syncfs).
bool SyncFileSystem(const FolderHandle& dir);
// fsync of the folder itself, for its entries. false with errno.
bool SyncFolder(const FolderHandle& dir);

}  // namespace vlm::sys
