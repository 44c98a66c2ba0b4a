// Drive kinds and roots, read from the mount table, or from the file system
// itself where the table lists no mount for a path (a chroot).
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/system/files.h"
#include "platform/system/system.h"
#include "platform/text/text.h"

namespace vlm::sys {

namespace {

// Network file systems; FUSE ones are listed by their subtype ("fuse.<name>").
constexpr std::string_view kRemoteTypes[] = {
    "nfs",  "nfs4", "cifs",  "smb3",   "smbfs",     "ncpfs", "9p",
    "ceph", "afs",  "davfs", "lustre", "glusterfs", "coda",  "orangefs",
};
constexpr std::string_view kRemoteFuseTypes[] = {
    "sshfs",      "rclone",   "s3fs",    "gcsfuse", "curlftpfs", "glusterfs", "ceph-fuse",
    "gvfsd-fuse", "smbnetfs", "httpfs2", "goofys",  "juicefs",   "davfs2",    "mfs",
};

// File systems that keep their files on a local disk: the only fixed drives.
// Anything else local is a pseudo file system (proc, sysfs, cgroup, devpts,
// debugfs, ...), which is no place for files at all.
constexpr std::string_view kDiskTypes[] = {
    "ext2",   "ext3",     "ext4",    "xfs",     "btrfs",    "f2fs",  "zfs",   "jfs",     "reiserfs",
    "nilfs2", "bcachefs", "overlay", "aufs",    "ecryptfs", "ntfs",  "ntfs3", "fuseblk", "exfat",
    "vfat",   "msdos",    "hfs",     "hfsplus", "ufs",      "minix", "ocfs2", "gfs2",    "virtiofs",
};

bool Contains(auto const& table, std::string_view value) {
    for (std::string_view entry : table) {
        if (entry == value) {
            return true;
        }
    }
    return false;
}

bool IsRemoteType(std::string_view fsType) {
    if (Contains(kRemoteTypes, fsType)) {
        return true;
    }
    constexpr std::string_view kFuse = "fuse.";
    return fsType.starts_with(kFuse) && Contains(kRemoteFuseTypes, fsType.substr(kFuse.size()));
}

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto isOctal = [&](std::size_t k) {
            return k < field.size() && field[k] >= '0' && field[k] <= '7';
        };
        if (field[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool ParseMountLine(const std::string& line, MountEntry& out) {
    std::istringstream in(line);
    std::string id, parent, device, root, mountPoint, options, field;
    if (!(in >> id >> parent >> device >> root >> mountPoint >> options)) {
        return false;
    }
    // Optional fields run up to the lone "-".
    while (in >> field && field != "-") {
    }
    std::string fsType, source;
    if (field != "-" || !(in >> fsType)) {
        return false;
    }
    in >> source;
    out.mountPoint = Unescape(mountPoint);
    out.fsType = Unescape(fsType);
    out.device = device;
    out.source = Unescape(source);
    return true;
}

// Whether mountPoint is path or one of its ancestors, by whole components.
bool IsComponentPrefix(const std::string& mountPoint, const std::string& path) {
    if (mountPoint == "/") {
        return true;
    }
    return path.starts_with(mountPoint) &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// realpath of the path itself or of its nearest existing ancestor.
std::string ResolveNearestExisting(const std::string& path) {
    std::string candidate = NormalizedAbsolutePath(path);
    for (;;) {
        if (char* resolved = ::realpath(candidate.c_str(), nullptr)) {
            std::string out(resolved);
            std::free(resolved);
            return out;
        }
        if (candidate == "/") {
            return {};
        }
        const std::size_t slash = candidate.rfind('/');
        candidate = slash == 0 ? "/" : candidate.substr(0, slash);
    }
}

// statfs f_type values, by the names the mount table gives these file systems.
constexpr struct {
    std::uint64_t magic;
    std::string_view fsType;
} kMagics[] = {
    {0xEF53, "ext4"},         {0x58465342, "xfs"},     {0x9123683E, "btrfs"},
    {0xF2F52010, "f2fs"},     {0x2FC12FC1, "zfs"},     {0x3153464A, "jfs"},
    {0x52654973, "reiserfs"}, {0x3434, "nilfs2"},      {0xCA451A4E, "bcachefs"},
    {0x794C7630, "overlay"},  {0xF15F, "ecryptfs"},    {0x5346544E, "ntfs3"},
    {0x2011BAB0, "exfat"},    {0x4D44, "vfat"},        {0x4244, "hfs"},
    {0x482B, "hfsplus"},      {0x00011954, "ufs"},     {0x137F, "minix"},
    {0x138F, "minix"},        {0x2468, "minix"},       {0x2478, "minix"},
    {0x4D5A, "minix"},        {0x7461636F, "ocfs2"},   {0x01161970, "gfs2"},
    {0x6969, "nfs"},          {0xFF534D42, "cifs"},    {0xFE534D42, "smb3"},
    {0x517B, "smbfs"},        {0x564C, "ncpfs"},       {0x01021997, "9p"},
    {0x00C36400, "ceph"},     {0x5346414F, "afs"},     {0x73757245, "coda"},
    {0x01021994, "tmpfs"},    {0x858458F6, "ramfs"},   {0x9660, "iso9660"},
    {0x15013346, "udf"},      {0x9FA0, "proc"},        {0x62656572, "sysfs"},
    {0x27E0EB, "cgroup"},     {0x63677270, "cgroup2"}, {0x1CD1, "devpts"},
};

// The file system that holds resolved when the mount table lists none: its
// topmost folder on the same device, its statfs type and device.
bool UnlistedMount(const std::string& resolved, MountEntry& out) {
    struct stat st {};
    struct statfs fs {};
    if (::stat(resolved.c_str(), &st) != 0 || ::statfs(resolved.c_str(), &fs) != 0) {
        return false;
    }
    std::string top = resolved;
    while (top != "/") {
        const std::size_t slash = top.rfind('/');
        const std::string parent = slash == 0 ? "/" : top.substr(0, slash);
        struct stat up {};
        if (::stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev) {
            break;
        }
        top = parent;
    }
    out.mountPoint = top;
    out.fsType = FsTypeOfMagic(static_cast<std::uint64_t>(fs.f_type));
    out.device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    out.source.clear();
    return true;
}

bool ReadFirstLine(const std::string& path, std::string& line) {
    std::ifstream in(path);
    return static_cast<bool>(std::getline(in, line));
}

}  // namespace

int ClassifyDrive(const std::string& fsType, bool removable) {
    if (fsType.empty()) {
        return kDriveUnknown;
    }
    if (fsType == "iso9660" || fsType == "udf") {
        return kDriveCdrom;
    }
    if (IsRemoteType(fsType)) {
        return kDriveRemote;
    }
    if (fsType == "tmpfs" || fsType == "ramfs" || fsType == "devtmpfs") {
        return kDriveRamdisk;
    }
    // A local FUSE file system (the document portal, an NTFS or encrypted
    // folder) keeps its files on a disk behind it.
    if (!Contains(kDiskTypes, fsType) && !fsType.starts_with("fuse.")) {
        return kDriveNoRootDir;
    }
    return removable ? kDriveRemovable : kDriveFixed;
}

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
    std::vector<MountEntry> mounts;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        MountEntry entry;
        if (ParseMountLine(line, entry)) {
            mounts.push_back(std::move(entry));
        }
    }
    return mounts;
}

std::string FsTypeOfMagic(std::uint64_t magic) {
    for (const auto& entry : kMagics) {
        if (entry.magic == magic) {
            return std::string(entry.fsType);
        }
    }
    return {};
}

bool ReadMounts(std::vector<MountEntry>& out) {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    out = ParseMountInfo(text.str());
    return !out.empty();
}

bool FindMount(const std::string& path, MountEntry& out) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    const std::string resolved = ResolveNearestExisting(path);
    if (resolved.empty()) {
        return false;
    }
    std::vector<MountEntry> mounts;
    ReadMounts(mounts);  // unreadable (no /proc): no mount is listed
    const MountEntry* best = nullptr;
    for (const MountEntry& m : mounts) {
        // ">=": of several mounts on one point, the last listed is the one visible.
        if (IsComponentPrefix(m.mountPoint, resolved) &&
            (best == nullptr || m.mountPoint.size() >= best->mountPoint.size())) {
            best = &m;
        }
    }
    if (best == nullptr) {
        return UnlistedMount(resolved, out);
    }
    out = *best;
    return true;
}

bool IsRemovableDevice(const std::string& device) {
    if (device.empty() || device.starts_with("0:")) {
        return false;  // major 0: no block device behind the file system
    }
    char* resolved = ::realpath(("/sys/dev/block/" + device).c_str(), nullptr);
    if (resolved == nullptr) {
        return false;
    }
    std::string node(resolved);
    std::free(resolved);
    if (node.find("/usb") != std::string::npos) {
        return true;
    }
    // A partition's removable flag lives on its disk.
    struct stat st {};
    if (::stat((node + "/partition").c_str(), &st) == 0) {
        node = node.substr(0, node.rfind('/'));
    }
    std::string flag;
    return ReadFirstLine(node + "/removable", flag) && flag == "1";
}

std::string PathRoot(const std::string& path) {
    MountEntry mount;
    if (!FindMount(path, mount)) {
        return {};
    }
    return text::WithTrailingSlash(mount.mountPoint);
}

int DriveKindOfPath(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return kDriveNoRootDir;
    }
    MountEntry mount;
    if (!FindMount(path, mount)) {
        return kDriveUnknown;
    }
    return ClassifyDrive(mount.fsType, IsRemovableDevice(mount.device));
}

}  // namespace vlm::sys
