/*
 * Checks how a path is traced to the mount that holds it and what kind of drive that mount is.
 * ClassifyDrive and ParseMountInfo are tested on fixed tables and text, so those results do not
 * depend on the machine. PathRoot, DriveKindOfPath and FreeSpace are tested on the real mount
 * table and on a small tmpfs mounted by the TestMount fixture. Tests that need a certain mount
 * skip themselves where it is missing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/system/files.h"
#include "platform/system/system.h"
#include "tests/platform/test_util.h"

namespace vlm::sys {
namespace {

using test::TempDir;

TEST(ClassifyDrive, Table) {
    // The type decides first and the removable flag second: ext4 turns from fixed into removable
    // with the flag, while udf stays a CD-ROM and sysfs stays no drive. FUSE types are told apart
    // by their full name, so fuse.sshfs is remote but fuse.portal and fuseblk are fixed. An empty
    // type is unknown.
    const struct {
        const char* fsType;
        bool removable;
        int kind;
    } cases[] = {
        {"ext4", false, kDriveFixed},
        {"xfs", false, kDriveFixed},
        {"btrfs", false, kDriveFixed},
        {"overlay", false, kDriveFixed},
        {"fuseblk", false, kDriveFixed},
        {"fuse.portal", false, kDriveFixed},
        {"vfat", true, kDriveRemovable},
        {"ext4", true, kDriveRemovable},
        {"exfat", true, kDriveRemovable},
        {"iso9660", false, kDriveCdrom},
        {"udf", true, kDriveCdrom},
        {"tmpfs", false, kDriveRamdisk},
        {"ramfs", false, kDriveRamdisk},
        {"nfs", false, kDriveRemote},
        {"nfs4", false, kDriveRemote},
        {"cifs", false, kDriveRemote},
        {"smb3", false, kDriveRemote},
        {"9p", false, kDriveRemote},
        {"ceph", false, kDriveRemote},
        {"glusterfs", false, kDriveRemote},
        {"fuse.sshfs", false, kDriveRemote},
        {"fuse.rclone", false, kDriveRemote},
        {"fuse.gvfsd-fuse", false, kDriveRemote},
        {"", false, kDriveUnknown},
        {"devtmpfs", false, kDriveRamdisk},
        {"f2fs", false, kDriveFixed},
        {"zfs", false, kDriveFixed},
        {"ntfs3", false, kDriveFixed},
        {"ecryptfs", false, kDriveFixed},  // an encrypted home folder
        {"vfat", false, kDriveFixed},
        // Pseudo file systems hold no files of their own: not a drive at all.
        {"proc", false, kDriveNoRootDir},
        {"sysfs", false, kDriveNoRootDir},
        {"cgroup", false, kDriveNoRootDir},
        {"cgroup2", false, kDriveNoRootDir},
        {"devpts", false, kDriveNoRootDir},
        {"debugfs", false, kDriveNoRootDir},
        {"securityfs", false, kDriveNoRootDir},
        {"pstore", false, kDriveNoRootDir},
        {"bpf", false, kDriveNoRootDir},
        {"tracefs", false, kDriveNoRootDir},
        {"mqueue", false, kDriveNoRootDir},
        {"hugetlbfs", false, kDriveNoRootDir},
        {"configfs", false, kDriveNoRootDir},
        {"fusectl", false, kDriveNoRootDir},
        {"autofs", false, kDriveNoRootDir},
        {"binfmt_misc", false, kDriveNoRootDir},
        {"nsfs", false, kDriveNoRootDir},
        {"efivarfs", false, kDriveNoRootDir},
        {"rpc_pipefs", false, kDriveNoRootDir},
        {"sysfs", true, kDriveNoRootDir},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyDrive(c.fsType, c.removable), c.kind)
            << c.fsType << (c.removable ? " removable" : "");
    }
}

TEST(MountInfo, ParsesFieldsEscapesAndOptionalTags) {
    // The third field is the device number and the fifth the mount point. Between the options and
    // the lone "-" come zero, one or more tags, so type and source must be found from the
    // separator and not by a fixed position.
    const std::string text =
        "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw,size=1k\n"
        "90 28 8:17 / /media/usb\\040stick rw master:3 propagate_from:2 - vfat /dev/sdb1 rw\n"
        "garbage line without separator\n"
        "91 28 0:50 / /net\\134share rw - fuse.sshfs me@host:/ rw\n";
    const std::vector<MountEntry> mounts = ParseMountInfo(text);
    // Five lines give four entries: the one without a separator is dropped and does not end the
    // parsing.
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[0].fsType, "ext4");
    EXPECT_EQ(mounts[0].device, "254:0");
    EXPECT_EQ(mounts[1].mountPoint, "/dev/shm");
    // Mount points escape special characters in octal: \040 is a space and \134 a backslash.
    EXPECT_EQ(mounts[2].mountPoint, "/media/usb stick");
    EXPECT_EQ(mounts[2].fsType, "vfat");
    EXPECT_EQ(mounts[2].source, "/dev/sdb1");
    EXPECT_EQ(mounts[3].mountPoint, "/net\\share");
    EXPECT_EQ(mounts[3].fsType, "fuse.sshfs");
}

TEST(PathRoot, RelativeAndEmptyPathsHaveNoRoot) {
    // What counts is a leading slash, so a path with a drive letter is relative here.
    for (const char* path : {"", "relative/path", "./x", "C:\\Img"}) {
        EXPECT_EQ(PathRoot(path), "") << path;
        EXPECT_EQ(DriveKindOfPath(path), kDriveNoRootDir) << path;
    }
}

TEST(PathRoot, RootFileSystem) {
    std::vector<MountEntry> mounts;
    ASSERT_TRUE(ReadMounts(mounts));
    MountEntry root;
    ASSERT_TRUE(FindMount("/", root));
    EXPECT_EQ(root.mountPoint, "/");
    EXPECT_EQ(PathRoot("/"), "/");
    // The expected kind is worked out from the machine's own root mount, so the test holds for a
    // fixed, removable or overlay root alike.
    EXPECT_EQ(DriveKindOfPath("/"), ClassifyDrive(root.fsType, IsRemovableDevice(root.device)));
    EXPECT_FALSE(IsRemovableDevice("0:24"));  // no block device behind it
}

TEST(PathRoot, DevShmIsARamDisk) {
    MountEntry shm;
    // FindMount answers with the mount that holds the path. Where /dev/shm is a plain folder it
    // would report the parent's mount, hence the check of mountPoint as well.
    if (!FindMount("/dev/shm", shm) || shm.mountPoint != "/dev/shm" || shm.fsType != "tmpfs") {
        GTEST_SKIP() << "/dev/shm is not a tmpfs mount here";
    }
    // The nearest existing ancestor answers for a path that does not exist.
    EXPECT_EQ(PathRoot("/dev/shm/no/such/folder/"), "/dev/shm/");
    EXPECT_EQ(DriveKindOfPath("/dev/shm/no/such/folder"), kDriveRamdisk);
    // The ".." is resolved before the lookup: the path becomes /dev/shm/x.
    EXPECT_EQ(PathRoot("/dev/shm/../shm/x"), "/dev/shm/");
}

// The machine's own pseudo file systems, each read from the real mount table.
TEST(PathRoot, PseudoFileSystemsAreNoDrives) {
    const struct {
        const char* path;
        const char* fsType;
        int kind;
    } cases[] = {
        {"/proc", "proc", kDriveNoRootDir},       {"/proc/self/fd", "proc", kDriveNoRootDir},
        {"/sys", "sysfs", kDriveNoRootDir},       {"/sys/fs/cgroup", "cgroup2", kDriveNoRootDir},
        {"/dev/pts", "devpts", kDriveNoRootDir},  {"/dev", "devtmpfs", kDriveRamdisk},
        {"/dev/null", "devtmpfs", kDriveRamdisk},
    };
    int seen = 0;
    for (const auto& c : cases) {
        MountEntry mount;
        // The type is compared too, because on a machine without that mount the path belongs to
        // some other file system.
        if (!FindMount(c.path, mount) || mount.fsType != c.fsType) {
            continue;  // not mounted so on this machine
        }
        ++seen;
        EXPECT_EQ(DriveKindOfPath(c.path), c.kind) << c.path;
    }
    // With no row checked the loop would pass without testing anything, so the test reports a skip
    // instead.
    if (seen == 0) {
        GTEST_SKIP() << "none of the pseudo file systems is mounted here";
    }
}

// Mounts a 1 MiB tmpfs on a folder inside the temporary folder. The space in its name appears
// escaped in the mount table, so lookups must decode it to find a match.
class TestMount : public testing::Test {
protected:
    void SetUp() override {
        mountPoint_ = dir_.Folder() + "mnt with space";
        ASSERT_TRUE(CreateFolder(mountPoint_));
        ASSERT_TRUE(CreateFolder(mountPoint_ + "2"));  // same prefix, not inside the mount
        std::string reason;
        // Mounting can be refused, for example for lack of rights; the reason is then shown and
        // the test body does not run.
        if (!test::MountTmpfs(mountPoint_, "size=1m", reason)) {
            GTEST_SKIP() << reason;
        }
        mounted_ = true;
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when there is nothing to unmount. dir_ is
        // destroyed later still, so the mount is gone before its folder is.
        if (mounted_) {
            test::Unmount(mountPoint_);
        }
    }
    TempDir dir_;
    std::string mountPoint_;
    bool mounted_ = false;
};

TEST_F(TestMount, RootIsTheMountPointByWholeComponents) {
    ASSERT_TRUE(CreateFolder(mountPoint_ + "/sub"));
    // Neither "missing" nor the file exists; the nearest existing ancestor, sub, decides the
    // mount.
    EXPECT_EQ(PathRoot(mountPoint_ + "/sub/missing/file.bin"), mountPoint_ + "/");
    EXPECT_EQ(PathRoot(mountPoint_), mountPoint_ + "/");
    EXPECT_EQ(DriveKindOfPath(mountPoint_ + "/sub"), kDriveRamdisk);
    // The sibling "mnt with space2" begins with the mount point's text but lies outside it, so it
    // must get the root of the surrounding folder.
    EXPECT_EQ(PathRoot(mountPoint_ + "2/x"), PathRoot(dir_.Folder()));
    EXPECT_NE(PathRoot(mountPoint_ + "2/x"), mountPoint_ + "/");
}

TEST_F(TestMount, LinksResolveToTheMountTheyReach) {
    ASSERT_EQ(::symlink(mountPoint_.c_str(), dir_.Join("link").c_str()), 0);
    // The link is followed first, and the parts after it need not exist.
    EXPECT_EQ(PathRoot(dir_.Join("link/new/file")), mountPoint_ + "/");
}

TEST_F(TestMount, FreeSpaceOfTheMount) {
    std::uint64_t bytes = 0;
    ASSERT_TRUE(FreeSpace(mountPoint_ + "/", bytes));
    EXPECT_GT(bytes, 0u);
    // The upper bound shows that the tmpfs was measured and not the larger disk around it.
    EXPECT_LE(bytes, 1024u * 1024u);
}

TEST(FreeSpace, FailsForMissingPath) {
    TempDir dir;
    std::uint64_t bytes = 7;
    EXPECT_FALSE(FreeSpace(dir.Join("missing/"), bytes));
    // Read straight after the failing call, before another one can change errno.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(FreeSpace("", bytes));
    EXPECT_TRUE(FreeSpace(dir.Folder(), bytes));
}

}  // namespace
}  // namespace vlm::sys
