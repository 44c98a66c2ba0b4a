// Placement under the real name, whole or not at all: a build killed during
// the copy or before the times, a full file system, the rename where both
// folders share a file system, and the temporary files that runs leave.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <regex>

#include "faulty_fuse_fs.h"
#include "fixtures.h"
#include "platform/system/placement.h"
#include "platform/system/system.h"
#include "platform/text/text.h"

namespace {

namespace fs = std::filesystem;

bool g_killWhenWhole = false;
std::atomic<int> g_copyParts{0};

// Ends the process the hard way at the chosen point of the placement copy.
void KillDuringCopy(std::uint64_t copied, std::uint64_t size) {
    if (g_killWhenWhole ? copied == size : copied < size) {
        ::kill(::getpid(), SIGKILL);
    }
}

void CountCopyParts(std::uint64_t, std::uint64_t) {
    ++g_copyParts;
}

std::int64_t ModificationNs(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::vector<std::string> TemporaryNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const std::string& name : fx::ListFolder(folder)) {
        if (vlm::sys::IsTemporaryName(name)) {
            names.push_back(name);
        }
    }
    return names;
}

std::uint64_t FreeBytes(const std::string& folder) {
    ::sync();  // blocks freed by an unlink are counted once the journal has them
    struct statvfs st {};
    EXPECT_EQ(::statvfs(folder.c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

TEST(Placement, KilledBuildLeavesTheOldFileOrTheWholeNewOne) {
    // Another file system for the image, so that the file is copied, not renamed.
    fx::TmpfsMount imageDrive("96m");
    if (!imageDrive.mounted()) {
        GTEST_SKIP() << imageDrive.reason();
    }
    const std::string content = fx::Noise(20u << 20);
    struct Case {
        const char* what;
        bool killWhenWhole;
    } cases[] = {{"during the copy", false}, {"between the copy and the times", true}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::Build build;
        build.core.SetImageFolder(imageDrive.Folder() + "img" + std::to_string(round++) + "/");
        const fx::File& file = build.Add("data\\big.bin", content, 3);
        const std::string real = build.core.imageFolder + "data/big.bin";
        fx::WriteBytes(real, "the old file");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_killWhenWhole = c.killWhenWhole;
            vlm::sys::SetCopyObserverForTest(&KillDuringCopy);
            build.Run();
            ::_exit(3);  // never reached: the copy ends the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(vlm::test::ReadFileBytes(real), "the old file");

        // The next run finds the old file, installs the whole new one with
        // its listed time, and removes what the killed run left.
        build.Run();
        EXPECT_EQ(build.drain.resultType(), 0);
        EXPECT_TRUE(vlm::test::ReadFileBytes(real) == content);  // 20 MiB: never printed
        EXPECT_EQ(ModificationNs(real), vlm::sys::FileTimeToUnixNs(file.writeTime));
        EXPECT_EQ(fx::ListFolder(build.core.imageFolder + "data"),
                  std::vector<std::string>{"big.bin"});
        EXPECT_TRUE(fx::ListFolder(build.download.Folder()).empty());
    }
}

TEST(Placement, FullFileSystemDuringTheCopyLeavesNothingAndFreesTheDisk) {
    fx::Ext4LoopMount imageDrive("8M");
    if (!imageDrive.mounted()) {
        GTEST_SKIP() << imageDrive.reason();
    }
    struct Case {
        const char* what;
        bool oldFile;
    } cases[] = {{"nothing there before", false}, {"an old file there before", true}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::Build build;
        build.core.SetImageFolder(imageDrive.Folder() + "img" + std::to_string(round++) + "/");
        build.Add("big.bin", fx::Noise(9u << 20), 2);  // more than the file system holds
        const std::string real = build.core.imageFolder + "big.bin";
        if (c.oldFile) {
            fx::WriteBytes(real, "the old file");
        } else {
            fs::create_directories(build.core.imageFolder);
        }
        const std::uint64_t freeBefore = FreeBytes(imageDrive.Folder());
        build.Run();  // the question is not answered: the run ends as after Cancel
        EXPECT_EQ(build.drain.CountOf(NOTIFY_INSTALL_RETRY), 1);
        EXPECT_EQ(build.drain.resultCode(), -376);
        EXPECT_EQ(build.drain.lParam, ENOSPC);
        if (c.oldFile) {
            EXPECT_EQ(vlm::test::ReadFileBytes(real), "the old file");
        } else {
            EXPECT_FALSE(fs::exists(real));
        }
        EXPECT_TRUE(TemporaryNames(build.core.imageFolder).empty());
        EXPECT_EQ(FreeBytes(imageDrive.Folder()), freeBefore);
    }
}

TEST(Placement, OneFileSystemMeansARenameAndNoCopy) {
    fx::Build build;
    const fx::File& file = build.Add("sub\\f.bin", fx::Noise(300000), 3);
    build.installer = "sub\\f.bin";
    build.Place("sub\\f.bin", "old");
    g_copyParts = 0;
    vlm::sys::SetCopyObserverForTest(&CountCopyParts);
    build.Run();
    vlm::sys::SetCopyObserverForTest(nullptr);
    EXPECT_EQ(build.drain.resultType(), 0);
    EXPECT_EQ(g_copyParts, 0);
    EXPECT_EQ(build.drain.ProgressValues(), (std::vector<int>{0, 25, 50, 75, 80, 85, 95, 100}));
    const std::string real = build.ImagePath("sub\\f.bin");
    EXPECT_EQ(ModificationNs(real), vlm::sys::FileTimeToUnixNs(file.writeTime));
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode_t expected = 0666 & ~mask;
    expected |= (expected & 0444) >> 2;  // the installer: execute wherever read is given
    EXPECT_EQ(st.st_mode & 0777, expected);
    EXPECT_TRUE(fx::ListFolder(build.download.Folder()).empty());
}

// A lock that another process holds on a file, until the object goes.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~HeldLock() { ::close(fd_); }

private:
    int fd_;
};

TEST(Placement, LeftoversAreTheUnlockedTemporaryFilesOfTheUser) {
    fx::Build build;
    build.Add("sub\\f.bin", "content");
    // A running process's id in the name proves nothing: ids are reused.
    const auto name = [](std::uint32_t tick) {
        return vlm::sys::TemporaryName(static_cast<std::uint32_t>(::getppid()), tick);
    };
    const std::string unlocked = name(0x1111);
    const std::string locked = name(0x2222);
    const std::string inImage = name(0x3333);
    for (const std::string& n : {unlocked, locked, std::string("_gsnothex.tmp")}) {
        fx::WriteBytes(build.download.Join(n), "left over");
    }
    build.Place("sub\\" + inImage, "left over in the image");
    build.Place("sub\\keep.tmp", "the user's");
    HeldLock running(build.download.Join(locked));
    build.Run();
    EXPECT_EQ(build.drain.resultType(), 0);
    EXPECT_EQ(fx::ListFolder(build.download.Folder()),
              (std::vector<std::string>{locked, "_gsnothex.tmp"}));
    EXPECT_EQ(fx::ListFolder(build.ImagePath("sub")),
              (std::vector<std::string>{"f.bin", "keep.tmp"}));
}

// A listed file may have a name of the temporary files' pattern: it is the
// image's, never a leftover, in whichever folder the build cleans.
TEST(Placement, ListedFilesNamedLikeTemporaryFilesAreNeverLeftovers) {
    fx::Build build;
    const std::string listed = "_gs0123456789abcdef.tmp";
    build.Add("sub\\" + listed, "listed content");
    build.Add("sub\\new.bin", "to install");
    build.Add("piece.bin", "to install too").pieces[0].name = "data/" + listed;
    build.Place("sub\\" + listed, "listed content");
    build.Run();
    EXPECT_EQ(build.drain.resultType(), 0);
    EXPECT_EQ(build.drain.resultCode(), 2);
    EXPECT_EQ(vlm::test::ReadFileBytes(build.ImagePath("sub\\" + listed)), "listed content");
}

// Some network file systems have no file locks: the build goes on there
// without them, and a file no lock can prove unused is never removed.
TEST(Placement, WithoutFileLocksTheBuildGoesOnAndKeepsWhatItCannotProveLeftOver) {
    fx::FaultyFuseMount downloads({.noLocks = true});
    if (!downloads.mounted()) {
        GTEST_SKIP() << downloads.reason();
    }
    fx::Build build;
    build.core.SetDownloadFolder(downloads.Folder());
    const std::string leftover = "_gs00000001000000aa.tmp";
    fx::WriteBytes(downloads.Folder() + leftover, "left over");
    build.Add("f.bin", fx::Noise(50000), 2);
    build.Run();
    EXPECT_EQ(build.drain.resultType(), 0);
    EXPECT_EQ(build.drain.resultCode(), 1);
    EXPECT_EQ(fx::ListFolder(downloads.Folder()), std::vector<std::string>{leftover});
}

// The copy into another file system is closed and checked before it takes the
// real name: a close that reports a lost write leaves the old file there.
TEST(Placement, FailedCloseOfTheCopyLeavesTheOldFile) {
    fx::FaultyFuseMount imageDrive({.temporaryCloseFails = true});
    if (!imageDrive.mounted()) {
        GTEST_SKIP() << imageDrive.reason();
    }
    fx::Build build;
    build.core.SetImageFolder(imageDrive.Folder() + "img/");
    build.Add("f.bin", fx::Noise(70000), 2);
    const std::string real = build.core.imageFolder + "f.bin";
    fx::WriteBytes(real, "the old file");
    build.Run();
    EXPECT_EQ(build.drain.CountOf(NOTIFY_INSTALL_RETRY), 1);
    EXPECT_EQ(build.drain.resultCode(), -376);
    EXPECT_EQ(build.drain.lParam, EIO);
    EXPECT_EQ(vlm::test::ReadFileBytes(real), "the old file");
    EXPECT_EQ(fx::ListFolder(build.core.imageFolder), std::vector<std::string>{"f.bin"});
}

// A folder bind-mounted elsewhere: the same file system, so the rename is
// tried, but across two mounts it fails (EXDEV) and the file is copied.
TEST(Placement, OneFileSystemThroughTwoMountsIsCopied) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a bind mount needs root";
    }
    vlm::test::TempDir base;
    const std::string real = base.Join("real");
    const std::string view = base.Join("view");
    fs::create_directories(real);
    fs::create_directories(view);
    if (::mount(real.c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{view};
    fx::Build build;
    build.core.SetImageFolder(view + "/img/");
    const std::string content = fx::Noise(300000);
    build.Add("f.bin", content, 3);
    g_copyParts = 0;
    vlm::sys::SetCopyObserverForTest(&CountCopyParts);
    build.Run();
    vlm::sys::SetCopyObserverForTest(nullptr);
    EXPECT_EQ(build.drain.resultType(), 0);
    EXPECT_GT(g_copyParts, 0);
    EXPECT_TRUE(vlm::test::ReadFileBytes(view + "/img/f.bin") == content);
    EXPECT_EQ(fx::ListFolder(view + "/img"), std::vector<std::string>{"f.bin"});
    EXPECT_TRUE(fx::ListFolder(build.download.Folder()).empty());
}

}  // namespace
