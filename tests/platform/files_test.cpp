/*
 * Checks the file layer against a real file system: errno-to-cause mapping, time conversion, path
 * normalising, status queries, the File class and the helpers for folders, times and deletion.
 * Tests that write to disk work in their own TempDir and mostly confirm results by a second route,
 * such as ::stat or ReadFileBytes, not by asking the tested code again. Failures show as a false
 * return plus errno, or as error() and cause() on the File object, so those are read right after
 * the failing call. The full-disk and permission tests need special surroundings, a small tmpfs
 * mount and a child process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/system/files.h"
#include "tests/platform/test_util.h"

namespace vlm::sys {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFile;

// Follows links, as ::stat does. A failure is recorded without ending the test, and the caller
// then compares against an all-zero struct.
struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// The LL constant makes the product 64 bits wide whatever the width of tv_sec. For example, tv_sec
// 1 and tv_nsec 5 give 1000000005.
std::int64_t Ns(const timespec& ts) {
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

TEST(FileCause, ErrnoTable) {
    // Several errno values share one cause, so a cause cannot be turned back into its errno.
    // ECONNRESET checks the fallback, an error without a row of its own, which must give the
    // generic cause.
    const struct {
        int err;
        int cause;
    } cases[] = {
        {0, kCauseNone},
        {ENOSPC, kCauseDiskFull},
        {EDQUOT, kCauseDiskFull},
        {EACCES, kCauseAccessDenied},
        {EPERM, kCauseAccessDenied},
        {EROFS, kCauseAccessDenied},
        {EEXIST, kCauseAccessDenied},
        {ENOENT, kCauseFileNotFound},
        {ENOTDIR, kCauseBadPath},
        {ENAMETOOLONG, kCauseBadPath},
        {EMFILE, kCauseTooManyOpenFiles},
        {ENFILE, kCauseTooManyOpenFiles},
        {EIO, kCauseHardIO},
        {EBADF, kCauseInvalidFile},
        {ESPIPE, kCauseBadSeek},
        {ECONNRESET, kCauseGeneric},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileCauseFromErrno(c.err), c.cause) << "errno " << c.err;
    }
}

TEST(FileTime, ConvertsAroundTheUnixEpoch) {
    // File times count 100 ns units from the year 1601, and this constant is the count reached at
    // the start of 1970.
    EXPECT_EQ(UnixNsToFileTime(0), 116444736000000000ULL);
    EXPECT_EQ(FileTimeToUnixNs(116444736000000000ULL), 0);
    // Ends in 00, a whole number of 100 ns units, so the round trip is exact. A value ending in 50
    // would lose those last digits.
    const std::int64_t t = 1700000000123456700LL;
    EXPECT_EQ(FileTimeToUnixNs(UnixNsToFileTime(t)), t);
    EXPECT_EQ(FileTimeToUnixNs(UnixNsToFileTime(-1000)), -1000);   // before 1970
    // -150 ns is -1.5 units. Flooring gives -2, while plain integer division would cut toward zero
    // and give -1.
    EXPECT_EQ(UnixNsToFileTime(-150), 116444736000000000ULL - 2);  // floors
    // Count 0 is about -1.16e19 ns from 1970, below the 64-bit minimum of about -9.22e18, so the
    // result stops at INT64_MIN instead of wrapping round.
    EXPECT_EQ(FileTimeToUnixNs(0), INT64_MIN);  // 1601 lies before what nanoseconds hold
}

TEST(Paths, NormalizedAbsolutePath) {
    const std::string cwd = std::filesystem::current_path().string();
    // An empty path stays empty and does not become the working directory, ".." at the root stays
    // at the root, and a trailing slash is dropped. Relative input is joined to the directory read
    // above.
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"/", "/"},
        {"//img///setup.exe", "/img/setup.exe"},
        {"/img/./sub/../setup.exe", "/img/setup.exe"},
        {"/img/sub/", "/img/sub"},
        {"/..", "/"},
        {"rel/x", cwd + "/rel/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizedAbsolutePath(c.in), c.out) << c.in;
    }
}

TEST(GetStatus, ReportsFileAndNormalisedPath) {
    TempDir dir;
    WriteFile(dir.Join("f.bin"), "12345");
    ::chmod(dir.Join("f.bin").c_str(), 0444);
    FileStatus st;
    // Folder() ends in '/', so this path contains "/.//f.bin". It must still open, and fullPath
    // must come back without the extra parts.
    ASSERT_TRUE(GetStatus(dir.Folder() + ".//f.bin", st));
    EXPECT_EQ(st.size, 5u);
    EXPECT_FALSE(st.isDirectory);
    EXPECT_TRUE(st.readOnly);
    EXPECT_EQ(st.fullPath, dir.Folder() + "f.bin");
    EXPECT_EQ(st.mtimeNs, Ns(StatOf(dir.Join("f.bin")).st_mtim));

    // Reuses st from the file query, so isDirectory has to be overwritten, not left at its old
    // false.
    ASSERT_TRUE(GetStatus(dir.Folder(), st));
    EXPECT_TRUE(st.isDirectory);

    // Cleared first, so the ENOENT below can only have been set after this point.
    errno = 0;
    EXPECT_FALSE(GetStatus(dir.Join("missing"), st));
    EXPECT_EQ(errno, ENOENT);
}

TEST(GetStatus, RefusesPathsOf260BytesOrMore) {
    TempDir dir;
    WriteFile(dir.Join("f"), "x");
    // The same file, named by 259 and by 260 bytes (padding with '/').
    std::string name = dir.Folder();
    // With a folder of 30 bytes this adds 228 slashes and "f", and 30 + 228 + 1 = 259. The folder
    // must have at most 258 bytes, or the unsigned subtraction wraps to a huge count.
    name += std::string(259 - name.size() - 1, '/') + "f";
    ASSERT_EQ(name.size(), 259u);
    FileStatus st;
    EXPECT_TRUE(GetStatus(name, st));
    EXPECT_EQ(st.fullPath, dir.Folder() + "f");
    errno = 0;
    // One more leading slash makes 260 bytes. The normalised path would be far shorter, so the
    // limit applies to the text as passed in.
    EXPECT_FALSE(GetStatus("/" + name, st));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(FileClass, WriteReadAndErrors) {
    TempDir dir;
    const std::string path = dir.Join("data.bin");
    File f;
    ASSERT_TRUE(f.Open(path, File::kCreate | File::kWrite | File::kNoFollow));
    const std::string payload(200000, 'q');
    ASSERT_TRUE(f.Write(payload.data(), payload.size()));
    EXPECT_EQ(f.Size(), payload.size());
    EXPECT_TRUE(f.Flush());
    EXPECT_TRUE(f.Close());
    EXPECT_FALSE(f.IsOpen());

    File r;
    ASSERT_TRUE(r.Open(path, File::kRead));
    char buf[7];
    // The system reports EBADF for this write, which the table above maps to kCauseInvalidFile.
    // Reading must still work afterwards.
    EXPECT_FALSE(r.Write("x", 1));  // read-only descriptor
    EXPECT_EQ(r.cause(), kCauseInvalidFile);
    std::size_t total = 0;
    long long n;
    // 200000 is 28571 times 7 plus 3, so the last piece does not fill the buffer and must be
    // counted by n, not by the buffer size. A negative n also ends the loop, which is why n is
    // checked against 0 after it.
    while ((n = r.Read(buf, sizeof buf)) > 0) {
        total += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(total, payload.size());

    EXPECT_FALSE(File().Open(dir.Join("missing"), File::kRead));
    File missing;
    missing.Open(dir.Join("missing"), File::kRead);
    EXPECT_EQ(missing.cause(), kCauseFileNotFound);
    EXPECT_EQ(missing.error(), ENOENT);
}

TEST(FileClass, ExclusiveNeverTruncatesAndNoFollowRefusesLinks) {
    TempDir dir;
    WriteFile(dir.Join("taken.tmp"), "keep me");
    File f;
    // Without kExclusive, creating may reuse an existing file. With it the open must fail before
    // the content is touched, which the read below confirms.
    EXPECT_FALSE(f.Open(dir.Join("taken.tmp"), File::kCreate | File::kWrite | File::kExclusive));
    EXPECT_EQ(f.error(), EEXIST);
    EXPECT_EQ(ReadFileBytes(dir.Join("taken.tmp")), "keep me");

    WriteFile(dir.Join("target"), "outside");
    // The target exists and is writable, so an open that followed the link would succeed and
    // change a file under another name.
    ASSERT_EQ(::symlink(dir.Join("target").c_str(), dir.Join("piece.bin").c_str()), 0);
    EXPECT_FALSE(f.Open(dir.Join("piece.bin"), File::kCreate | File::kWrite | File::kNoFollow));
    EXPECT_EQ(f.error(), ELOOP);
    EXPECT_EQ(ReadFileBytes(dir.Join("target")), "outside");
}

TEST(FileClass, ReadsOnlyRegularFilesAndNeverWaitsOnAFifo) {
    TempDir dir;
    WriteFile(dir.Join("file"), "x");
    ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.Join("folder").c_str(), 0700), 0);
    // For reading, the system itself would open a folder, /dev/null or a non-blocking FIFO without
    // error, so EISDIR and ENXIO in those rows are the File class's own refusals. A non-blocking
    // write open of a FIFO without a reader gets ENXIO from the system.
    struct Case {
        std::string path;
        unsigned mode;
        int error;  // 0: opens
    } cases[] = {
        {dir.Join("file"), File::kRead, 0},
        {dir.Join("fifo"), File::kRead, ENXIO},
        {dir.Join("fifo"), File::kWrite, ENXIO},
        {dir.Join("fifo"), File::kWrite | File::kCreate, ENXIO},
        {dir.Join("folder"), File::kRead, EISDIR},
        {"/dev/null", File::kRead, ENXIO},
        {"/dev/null", File::kWrite, 0},  // a device only root can make, named on purpose
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " mode " + std::to_string(c.mode));
        // An open that waits for the FIFO's other end would never return:
        // opening the other end after the limit releases it, and the test fails.
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            // Returns the predicate's value, so the branch runs only when five seconds pass with
            // done still false. Because done is tested before waiting, a notify that comes early
            // is not lost.
            if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) {
                ADD_FAILURE() << "the open waited";
                ::close(::open(dir.Join("fifo").c_str(), O_RDWR | O_NONBLOCK));
            }
        });
        File file;
        const bool opened = file.Open(c.path, c.mode);
        {
            // done is shared with the watchdog and must change under the mutex. The inner scope
            // unlocks it before the notify, so the woken thread need not wait for it.
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_one();
        // The thread holds references to mutex, cv and done, so it must end before they go out of
        // scope.
        watchdog.join();
        EXPECT_EQ(opened, c.error == 0);
        EXPECT_EQ(file.error(), c.error);
    }
}

TEST(FileClass, ClosesOnExecAndMoves) {
    TempDir dir;
    File f;
    ASSERT_TRUE(f.Open(dir.Join("a"), File::kCreate | File::kWrite));
    // Without this flag, a program started later by exec would inherit the open descriptor.
    EXPECT_TRUE(::fcntl(f.fd(), F_GETFD) & FD_CLOEXEC);
    File moved(std::move(f));
    // The moved-from object must give up the descriptor. If both objects kept it, closing one
    // would break the other.
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(moved.Write("ok", 2));
}

TEST(FileClass, FullDiskGivesCause13) {
    TempDir dir;
    std::string reason;
    if (!test::MountTmpfs(dir.Folder(), "size=64k", reason)) {
        GTEST_SKIP() << reason;
    }
    File f;
    bool wrote = false;
    if (f.Open(dir.Join("big"), File::kCreate | File::kWrite)) {
        // 1 MiB against a 64 KiB file system, so even a write that gets partly through cannot
        // finish.
        const std::string block(1 << 20, 'z');
        wrote = f.Write(block.data(), block.size());
    }
    // Saved before Close, which could change it. The file is closed before unmounting because an
    // open file keeps the mount busy, and the expectations come last so that the mount is gone by
    // then.
    const int cause = f.cause();
    f.Close();
    test::Unmount(dir.Folder());
    EXPECT_FALSE(wrote);
    EXPECT_EQ(cause, kCauseDiskFull);
}

TEST(FileClass, PermissionDeniedGivesCause5) {
    TempDir dir;
    WriteFile(dir.Join("secret"), "x");
    ::chmod(dir.Join("secret").c_str(), 0);
    ::chmod(dir.Folder().c_str(), 0711);  // nobody may pass, not read the file
    // Mode 0 does not stop root, so the open is tried in a child process. The lambda returns the
    // cause as a number and leaves the check to the parent, since a gtest failure recorded in a
    // child would not reach this process.
    const int cause = test::RunInChild(
        [&] {
            File f;
            f.Open(dir.Join("secret"), File::kRead);
            return f.cause();
        },
        true);
    EXPECT_EQ(cause, kCauseAccessDenied);
}

TEST(FileOps, TimesReadOnlyAndDelete) {
    TempDir dir;
    const std::string path = dir.Join("f");
    WriteFile(path, "x");
    const FileTime ft = UnixNsToFileTime(1000000000LL * 1600000000);
    {
        File f;
        ASSERT_TRUE(f.Open(path, File::kReadWrite));
        // With 0 as the first time and ft as the second, both the access and the modification time
        // must read back as ft.
        ASSERT_TRUE(SetOpenFileTimes(f.fd(), 0, ft));
    }
    EXPECT_EQ(Ns(StatOf(path).st_mtim), 1000000000LL * 1600000000);
    EXPECT_EQ(Ns(StatOf(path).st_atim), 1000000000LL * 1600000000);

    ::chmod(path.c_str(), 0444);
    ASSERT_TRUE(ClearReadOnly(path));
    EXPECT_TRUE(StatOf(path).st_mode & S_IWUSR);
    EXPECT_EQ(Ns(StatOf(path).st_mtim), 1000000000LL * 1600000000);  // times kept

    ::chmod(path.c_str(), 0444);
    // Removing a file needs write permission on its folder, not on the file, but a read-only file
    // must not make the helper give up.
    DeleteFileIfExists(path);
    EXPECT_FALSE(Exists(path));
    DeleteFileIfExists(path);  // nothing there: no failure

    // A link is removed itself; its target keeps its permissions.
    WriteFile(dir.Join("target"), "t");
    ::chmod(dir.Join("target").c_str(), 0444);
    ASSERT_EQ(::symlink(dir.Join("target").c_str(), dir.Join("link").c_str()), 0);
    // ::chmod follows links, so a helper that cleared the read-only state by path before deleting
    // would change the target's mode from 0444.
    DeleteFileIfExists(dir.Join("link"));
    EXPECT_FALSE(Exists(dir.Join("link")));
    EXPECT_EQ(StatOf(dir.Join("target")).st_mode & 0777, 0444u);
}

TEST(FileOps, FoldersAndExistence) {
    TempDir dir;
    EXPECT_TRUE(CreateFolder(dir.Join("sub")));
    EXPECT_TRUE(IsDirectory(dir.Join("sub")));
    EXPECT_FALSE(CreateFolder(dir.Join("sub")));
    EXPECT_EQ(errno, EEXIST);
    // Only the last component is created. A parent that does not exist is an error and is not made
    // on the way.
    EXPECT_FALSE(CreateFolder(dir.Join("none/deeper")));
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(::symlink("/nonexistent-target", dir.Join("dangling").c_str()), 0);
    // A link counts as existing even when its target does not, so Exists looks at the entry
    // itself.
    EXPECT_TRUE(Exists(dir.Join("dangling")));
    EXPECT_FALSE(IsDirectory(dir.Join("dangling")));
    EXPECT_FALSE(Exists(""));
}

}  // namespace
}  // namespace vlm::sys
