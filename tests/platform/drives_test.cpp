/*
 * Checks how a path becomes a drive kind, a root and an amount of free space. The lookup goes from
 * the path to the mount that holds it, and from that mount's file system type and removable flag
 * to the kind; statfs supplies the type where the mount table has no answer. The table and parser
 * tests work on fixed input, while the others use the machine's real mounts, a small tmpfs of
 * their own or a chroot in a child process. Tests that depend on a particular mount or on extra
 * rights skip themselves where the machine does not offer it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/system/files.h"
#include "platform/system/system.h"
#include "tests/platform/test_util.h"

namespace vlm::sys {
namespace {

using test::TempDir;

// The removable flag matters only for types that would otherwise be fixed: vfat is fixed without
// it and removable with it, but udf stays a CD-ROM and sysfs stays no drive. A "fuse." prefix does
// not settle the kind either, since fuse.portal is fixed and fuse.sshfs is remote. An empty type
// gives unknown, not fixed.
TEST(ClassifyDrive, Table) {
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

// The number of tags before the lone "-" varies: the first line has one, the second none and the
// third two. The type therefore has to be found from the separator, not by a fixed column. Blanks
// and backslashes in a mount point arrive as octal escapes, \040 and \134.
TEST(MountInfo, ParsesFieldsEscapesAndOptionalTags) {
    const std::string text =
        "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw,size=1k\n"
        "90 28 8:17 / /media/usb\\040stick rw master:3 propagate_from:2 - vfat /dev/sdb1 rw\n"
        "garbage line without separator\n"
        "91 28 0:50 / /net\\134share rw - fuse.sshfs me@host:/ rw\n";
    const std::vector<MountEntry> mounts = ParseMountInfo(text);
    // Five lines go in and four entries come out: the line without a separator is dropped without
    // ending the parse, so index 3 is the fifth line.
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[0].fsType, "ext4");
    EXPECT_EQ(mounts[0].device, "254:0");
    EXPECT_EQ(mounts[1].mountPoint, "/dev/shm");
    EXPECT_EQ(mounts[2].mountPoint, "/media/usb stick");
    EXPECT_EQ(mounts[2].fsType, "vfat");
    EXPECT_EQ(mounts[2].source, "/dev/sdb1");
    EXPECT_EQ(mounts[3].mountPoint, "/net\\share");
    EXPECT_EQ(mounts[3].fsType, "fuse.sshfs");
}

TEST(PathRoot, RelativeAndEmptyPathsHaveNoRoot) {
    // A drive-letter path has no leading slash, so here it is just another relative path.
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
    // The test cannot know the root file system of the machine, so it derives the expected kind
    // from the mount entry just found.
    EXPECT_EQ(DriveKindOfPath("/"), ClassifyDrive(root.fsType, IsRemovableDevice(root.device)));
    EXPECT_FALSE(IsRemovableDevice("0:24"));  // no block device behind it
}

TEST(PathRoot, DevShmIsARamDisk) {
    MountEntry shm;
    // FindMount also succeeds with an enclosing mount when /dev/shm is not one itself, hence the
    // comparison of the mount point.
    if (!FindMount("/dev/shm", shm) || shm.mountPoint != "/dev/shm" || shm.fsType != "tmpfs") {
        GTEST_SKIP() << "/dev/shm is not a tmpfs mount here";
    }
    // The nearest existing ancestor answers for a path that does not exist.
    EXPECT_EQ(PathRoot("/dev/shm/no/such/folder/"), "/dev/shm/");
    EXPECT_EQ(DriveKindOfPath("/dev/shm/no/such/folder"), kDriveRamdisk);
    // The ".." is resolved before the mount is chosen, so this is the same as /dev/shm/x.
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
    // Counts the rows that were really checked. If every row is passed over, the test reports a
    // skip instead of a pass that proved nothing.
    int seen = 0;
    for (const auto& c : cases) {
        MountEntry mount;
        // The type is compared too, because a path can be held by another file system than the row
        // expects, such as /sys/fs/cgroup on a machine without cgroup2 there.
        if (!FindMount(c.path, mount) || mount.fsType != c.fsType) {
            continue;  // not mounted so on this machine
        }
        ++seen;
        EXPECT_EQ(DriveKindOfPath(c.path), c.kind) << c.path;
    }
    if (seen == 0) {
        GTEST_SKIP() << "none of the pseudo file systems is mounted here";
    }
}

// Gives each test a tmpfs of 1 MiB at a folder with blanks in its name, which the mount table
// lists in escaped form. GoogleTest calls TearDown even when SetUp skips or fails, so mounted_
// records whether there is anything to unmount. The unmount has to happen there, before dir_ is
// destroyed.
class TestMount : public testing::Test {
protected:
    void SetUp() override {
        mountPoint_ = dir_.Folder() + "mnt with space";
        ASSERT_TRUE(CreateFolder(mountPoint_));
        ASSERT_TRUE(CreateFolder(mountPoint_ + "2"));  // same prefix, not inside the mount
        std::string reason;
        if (!test::MountTmpfs(mountPoint_, "size=1m", reason)) {
            GTEST_SKIP() << reason;
        }
        mounted_ = true;
    }
    void TearDown() override {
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
    // Neither "missing" nor the file exists, so the answer comes from "sub", the nearest folder
    // that does.
    EXPECT_EQ(PathRoot(mountPoint_ + "/sub/missing/file.bin"), mountPoint_ + "/");
    EXPECT_EQ(PathRoot(mountPoint_), mountPoint_ + "/");
    EXPECT_EQ(DriveKindOfPath(mountPoint_ + "/sub"), kDriveRamdisk);
    // "mnt with space2" begins with the text of the mount point but is its sibling. A plain prefix
    // comparison would place it inside the tmpfs; it has to share the root of the folder around
    // it.
    EXPECT_EQ(PathRoot(mountPoint_ + "2/x"), PathRoot(dir_.Folder()));
    EXPECT_NE(PathRoot(mountPoint_ + "2/x"), mountPoint_ + "/");
}

TEST_F(TestMount, LinksResolveToTheMountTheyReach) {
    ASSERT_EQ(::symlink(mountPoint_.c_str(), dir_.Join("link").c_str()), 0);
    // The link itself lies outside the mount and the rest of the path does not exist, so the link
    // has to be followed before the missing part is set aside.
    EXPECT_EQ(PathRoot(dir_.Join("link/new/file")), mountPoint_ + "/");
}

TEST_F(TestMount, FreeSpaceOfTheMount) {
    std::uint64_t bytes = 0;
    ASSERT_TRUE(FreeSpace(mountPoint_ + "/", bytes));
    EXPECT_GT(bytes, 0u);
    // The upper bound is the size given at mounting, 1024 * 1024 bytes. It shows that the figure
    // belongs to the tmpfs and not to the larger file system around it.
    EXPECT_LE(bytes, 1024u * 1024u);
}

// Where no listed mount holds a path (a chroot whose root is no mount of its
// own), the kind comes from the file system's statfs type.
TEST(FsTypeOfMagic, Table) {
    const struct {
        std::uint64_t magic;
        const char* fsType;
        int kind;
    } cases[] = {
        {0xEF53, "ext4", kDriveFixed},        {0x58465342, "xfs", kDriveFixed},
        {0x9123683E, "btrfs", kDriveFixed},   {0x794C7630, "overlay", kDriveFixed},
        {0x4D44, "vfat", kDriveFixed},        {0x01021994, "tmpfs", kDriveRamdisk},
        {0x858458F6, "ramfs", kDriveRamdisk}, {0x6969, "nfs", kDriveRemote},
        {0xFF534D42, "cifs", kDriveRemote},   {0x9660, "iso9660", kDriveCdrom},
        {0x9FA0, "proc", kDriveNoRootDir},    {0x62656572, "sysfs", kDriveNoRootDir},
        {0x65735546, "", kDriveUnknown},  // FUSE: a local disk or a network, no telling
        {0x12345678, "", kDriveUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.magic);
        EXPECT_EQ(FsTypeOfMagic(c.magic), c.fsType);
        // Feeds the name on to ClassifyDrive, so a name that it does not sort as expected fails
        // here too. An empty name has to end as unknown, not as a fixed drive.
        EXPECT_EQ(ClassifyDrive(FsTypeOfMagic(c.magic), false), c.kind);
    }
}

// Names the environment variable that turns the chroot test below into its own child: if it is
// set, its value is the folder to enter.
constexpr const char* kChrootProbe = "VLM_CHROOT_PROBE";

// Run in a process of its own (below): enters a chroot of the folder, where
// the mount table lists no mount that holds "/" (only /proc as root, and
// nothing at all otherwise), and writes the drive kind and root of /data/new.
void ProbeInChroot(const std::string& folder) {
    // Opened before the chroot, since the file lies beside the jail and cannot be reached by path
    // from inside. The open stream goes on working.
    std::FILE* out = std::fopen((folder + "/../probe").c_str(), "w");
    const bool root = ::geteuid() == 0;
    // Root needs just a mount namespace of its own. Another user also asks for a user namespace,
    // which grants the right to call chroot inside it. The exit codes 3, 4 and 5 tell the parent
    // which step was refused.
    if (out == nullptr || ::unshare(CLONE_NEWNS | (root ? 0 : CLONE_NEWUSER)) != 0) {
        std::_Exit(3);
    }
    // The mounts are made private first; otherwise the new /proc could spread to the mount
    // namespace the test came from.
    if (root && (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("proc", (folder + "/proc").c_str(), "proc", 0, nullptr) != 0)) {
        std::_Exit(4);
    }
    // chroot leaves the working directory where it was, outside the jail, so it has to be moved as
    // well.
    if (::chroot(folder.c_str()) != 0 || ::chdir("/") != 0) {
        std::_Exit(5);
    }
    MountEntry listed;
    std::fprintf(out, "%d %d\n%s\n", FindMount("/data/new", listed) ? 1 : 0,
                 DriveKindOfPath("/data/new"), PathRoot("/data/new").c_str());
    // _Exit does not flush stdio buffers, so without this close the parent could find an empty
    // file.
    std::fclose(out);
    std::_Exit(0);
}

// Runs in two roles. The parent prepares a jail folder and starts this same program again with the
// variable set; the child enters the branch below and never returns from it, because ProbeInChroot
// ends the process on every path. The parent then reads the answers from the probe file.
TEST(PathRoot, ChrootWithoutItsRootInTheMountTable) {
    if (const char* folder = std::getenv(kChrootProbe)) {
        ProbeInChroot(folder);
    }
    TempDir dir;
    const std::string jail = dir.Join("jail");
    ASSERT_TRUE(CreateFolder(jail));
    ASSERT_TRUE(CreateFolder(jail + "/data"));
    ASSERT_TRUE(CreateFolder(jail + "/proc"));
    // The same folder seen from outside gives the kind that the child has to report from inside.
    const int outside = DriveKindOfPath(jail + "/data/new");

    const std::string probe = std::string(kChrootProbe) + "=" + jail;
    // The variable goes into a copied environment and not into this process's own, where a
    // repeated run would take the child's branch. The vector holds bare pointers, so the probe
    // string has to live until the spawn.
    std::vector<char*> env{const_cast<char*>(probe.c_str())};
    for (char** e = environ; *e != nullptr; ++e) {
        env.push_back(*e);
    }
    env.push_back(nullptr);
    // Has to match the suite and test name above exactly, or the child never reaches the probe.
    std::string filter = "--gtest_filter=PathRoot.ChrootWithoutItsRootInTheMountTable";
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal is a failure; only an ordinary exit with a non-zero code counts
    // as a refused step and skips.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) != 0) {
        GTEST_SKIP() << "no chroot here (a mount or user namespace is refused), step "
                     << WEXITSTATUS(status);
    }
    std::ifstream in(dir.Join("probe"));
    int found = -1;
    int kind = -1;
    std::string root;
    ASSERT_TRUE(in >> found >> kind);
    // Reading the number stops before the newline. Without skipping it, getline would return the
    // empty rest of that line instead of the root.
    in.ignore(1);
    std::getline(in, root);
    EXPECT_EQ(found, 1) << "the mount of the chroot's own file system is taken from statfs";
    EXPECT_EQ(kind, outside);
    EXPECT_EQ(root, "/");
}

TEST(FreeSpace, FailsForMissingPath) {
    TempDir dir;
    std::uint64_t bytes = 7;
    // Unlike PathRoot, FreeSpace does not fall back to an existing parent folder. errno is checked
    // before the next call can overwrite it.
    EXPECT_FALSE(FreeSpace(dir.Join("missing/"), bytes));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(FreeSpace("", bytes));
    EXPECT_TRUE(FreeSpace(dir.Folder(), bytes));
}

}  // namespace
}  // namespace vlm::sys
