// Process, folders, time, disk and drives, as the starter's pages and engine
// ask about them, on Linux.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vlm::sys {

// Folders end with exactly one '/'.
std::string ProgramFolder();             // folder of /proc/self/exe
bool DocumentsFolder(std::string& out);  // XDG documents folder; false when none
// vlmstarter-<uid>/ inside $TMPDIR when that names a folder, else inside
// /tmp (PrivateTempFolderIn).
std::string TempFolder();
// $XDG_RUNTIME_DIR/gvfs/ ; false when there is no runtime folder.
bool NetworkShortcutsFolder(std::string& out);
// Per-user runtime folder for locks and sockets ($XDG_RUNTIME_DIR, else the temp folder).
std::string RuntimeFolder();
// Whether this session names a D-Bus session bus: DBUS_SESSION_BUS_ADDRESS
// when set (empty: none), else a socket "bus" in an absolute $XDG_RUNTIME_DIR.
// Without either the D-Bus libraries would look for a bus by other means
// (even start one through X11), which a headless session must not do.
bool SessionBusConfigured();
// The temporary-folder rule below base: base/vlmstarter-<uid>/ when it is (or
// can be made, mode 0700) a real folder owned by the user and writable by no
// one else; when someone else holds that name, the first such folder of
// vlmstarter-<uid>-1/ to -15/, the same one at every run. "" with errno when
// none can be had.
std::string PrivateTempFolderIn(const std::string& base);
// $TMPDIR when that names a folder, else /tmp: where TempFolder() looks.
std::string TempFolderBase();

// Milliseconds since boot, wrapping at 2^32 (GetTickCount). Tests may
// replace the clock (nullptr restores it).
std::uint32_t TickCount();
void SetTickSourceForTest(std::uint32_t (*source)());
std::uint32_t ProcessId();
// Whether a process of that id is running (it may belong to another user).
bool ProcessIsRunning(std::uint32_t pid);

// Drive kinds; the values are those the settings and the tests compare.
enum DriveKind : int {
    kDriveUnknown = 0,
    kDriveNoRootDir = 1,
    kDriveRemovable = 2,
    kDriveFixed = 3,
    kDriveRemote = 4,
    kDriveCdrom = 5,
    kDriveRamdisk = 6,
};
// Pure classifier: file-system type, removable flag of the backing device.
int ClassifyDrive(const std::string& fsType, bool removable);

// One line of /proc/self/mountinfo, fields unescaped (\040 is a space).
struct MountEntry {
    std::string mountPoint;  // as the kernel lists it, no trailing '/' except "/"
    std::string fsType;      // "ext4", "tmpfs", "fuse.sshfs", ...
    std::string device;      // "major:minor"
    std::string source;
};
std::vector<MountEntry> ParseMountInfo(const std::string& text);
// The mount-table name of a file system from its statfs f_type ("ext4" for any
// of ext2/3/4); "" for one this table does not know, FUSE included (a local
// disk or a network, no telling).
std::string FsTypeOfMagic(std::uint64_t magic);
// Reads /proc/self/mountinfo; false when it cannot be read.
bool ReadMounts(std::vector<MountEntry>& out);
// The mount that holds path's nearest existing ancestor (resolved with
// realpath): the longest mount point that is a prefix by whole components,
// the last listed when several share it. Where none is listed or the table
// cannot be read (a chroot whose root is no mount of its own), the file
// system that holds it: its topmost folder on the same device, the type from
// statfs. false for a relative or empty path.
bool FindMount(const std::string& path, MountEntry& out);
// Whether the block device "major:minor" is removable or sits on USB.
bool IsRemovableDevice(const std::string& device);
// Root of a path: the mount point holding the path or its nearest existing
// ancestor, ending in '/'; "" for a relative or empty path.
std::string PathRoot(const std::string& path);
// Drive kind of the file system at the path's root (1 for relative/empty).
int DriveKindOfPath(const std::string& path);
// Bytes available to the user (statvfs f_bavail * f_frsize); false with errno.
bool FreeSpace(const std::string& path, std::uint64_t& bytes);

// Single-instance marker: an flock on a file named after the mutex name in the
// runtime folder, held for the life of the object.
class InstanceMarker {
public:
    InstanceMarker() = default;
    ~InstanceMarker();
    InstanceMarker(const InstanceMarker&) = delete;
    InstanceMarker& operator=(const InstanceMarker&) = delete;
    // Takes the marker; false when another process holds it or it cannot be made.
    bool Create(const std::string& name);
    void Close();
    bool IsHeld() const { return fd_ >= 0; }
    // Whether some process holds the marker of that name (without taking it).
    static bool IsHeldElsewhere(const std::string& name);

private:
    int fd_ = -1;
};

// Starts the installer: an executable file directly, anything else through
// xdg-open; the path is one argument. Waits for the process to end.
// false when it cannot be started.
bool RunAndWait(const std::string& path);

}  // namespace vlm::sys
