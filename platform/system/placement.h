// Files put under their real names whole or not at all, and the build's
// temporary files: made exclusively, locked by their owner while in use, and
// removed as leftovers only when no one holds that lock.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/system/beneath.h"

namespace vlm::sys {

// The build's temporary names: "_gs", the process id and a tick as 8
// lower-case hexadecimal digits each, ".tmp".
std::string TemporaryName(std::uint32_t pid, std::uint32_t tick);
// Whether name has that form (any digits).
bool IsTemporaryName(std::string_view name);

// A new file of a folder under a temporary name, readable and writable by the
// user alone (0600) until it is placed. An exclusive lock (flock) on it is
// held from its creation until this object goes (where the file system has
// locks at all); the lock sits on a descriptor of its own, so closing file()
// keeps it.
class TemporaryFile {
public:
    TemporaryFile() = default;
    // Removes the file unless it was placed.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Makes the file in dir, never over an existing entry and never through
    // a link, under the first free name from "_gs<pid><tick>.tmp" on (the
    // tick counted up). false with errno.
    bool Create(const FolderHandle& dir, std::uint32_t pid, std::uint32_t tick);
    // Renames the file over dest/destName in one step (renameat): the name
    // holds the old entry or this file, never a part. false with errno (EXDEV
    // when dest lies on another file system).
    bool PlaceAt(const FolderHandle& dest, const std::string& destName);
    // Removes the file now (it stays locked until this object goes).
    void Remove();

    File& file() { return file_; }
    const std::string& name() const { return name_; }

private:
    const FolderHandle* dir_ = nullptr;
    File file_;
    int lockFd_ = -1;
    std::string name_;
};

// Removes the user's own regular files of dir that are named like temporary
// files and whose lock no one holds: what builds that were killed left. A
// running build's files are locked and stay, and so do the names in keep.
void RemoveLeftoverTemporaries(const FolderHandle& dir, const std::set<std::string>& keep);

// Device and inode: which file or folder an entry or descriptor is.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
    auto operator<=>(const FileId&) const = default;
};
// false with errno.
bool GetFileId(int fd, FileId& out);
// The entry itself, a link not followed. false with errno.
bool GetEntryId(const FolderHandle& dir, const std::string& name, FileId& out);
// What the path names now, links followed. false with errno.
bool GetPathId(const std::string& path, FileId& out);

// The mode a new file gets: 0666 under the process's umask, plus execute
// wherever read is given when executable.
unsigned NewFileMode(bool executable);
bool SetOpenFileMode(int fd, unsigned mode);

// Copies the size bytes of in from its start to out from its start
// (copy_file_range where the kernel offers it, else reads and writes),
// without moving either file's offset. false with errno.
bool CopyForPlacement(int in, int out, std::uint64_t size);
// Tests: called after each part that CopyForPlacement copied, with the bytes
// copied so far (the last call with size, before it returns).
void SetCopyObserverForTest(void (*observer)(std::uint64_t copied, std::uint64_t size));

}  // namespace vlm::sys
