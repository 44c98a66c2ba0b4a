/*
 * Tests the parts that depend on the surroundings of the process: temporary and runtime folders,
 * the session bus, the tick source, the single-instance marker and starting programs. Most cases
 * set environment variables through ScopedEnv for one scope and compare the result with paths
 * built from a TempDir. The temporary folder tests put something unsuitable under the expected
 * name and require a different private folder. The marker test forks, because it needs a second
 * live process, and uses pipes to fix the order of events. The launch tests use small shell
 * scripts that write down how they were called.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/system/files.h"
#include "platform/system/system.h"
#include "tests/platform/test_util.h"

namespace vlm::sys {
namespace {

using test::ReadFileBytes;
using test::ScopedEnv;
using test::TempDir;
using test::WriteFile;

std::string Uid() {
    return std::to_string(::geteuid());
}

// Requires a real folder, owned by this user, with mode exactly 0700. Pass the path without a
// trailing slash: with one, lstat would follow a link and a link to a private folder would pass.
// That is why callers cut the last character.
bool IsPrivateRealFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 0777) == 0700;
}

TEST(TempFolder, PrivateFolderInsideTmpdirEvenWhenShared) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Folder().c_str(), 01777), 0);  // as /tmp: anyone may write
    // Together with the folder's own slash the value ends in three, and the result must still
    // contain just one.
    ScopedEnv tmpdir("TMPDIR", dir.Folder() + "//");
    EXPECT_EQ(TempFolder(), dir.Folder() + "vlmstarter-" + Uid() + "/");
    EXPECT_TRUE(IsPrivateRealFolder(dir.Folder() + "vlmstarter-" + Uid()));
}

TEST(TempFolder, NeverUsesAFolderOthersCanWrite) {
    TempDir base;
    const std::string named = base.Folder() + "vlmstarter-" + Uid();
    ASSERT_EQ(::mkdir(named.c_str(), 0700), 0);
    // mkdir filters its mode through the umask, so chmod is needed to really give write permission
    // to others.
    ASSERT_EQ(::chmod(named.c_str(), 0777), 0);
    const std::string folder = PrivateTempFolderIn(base.Folder());
    EXPECT_NE(folder, named + "/");
    // An empty result also fails here: size() - 1 wraps to the largest value, substr returns "",
    // and lstat fails on that.
    EXPECT_TRUE(IsPrivateRealFolder(folder.substr(0, folder.size() - 1))) << folder;
}

TEST(TempFolder, PrivateFolderWhenTmpdirIsNoFolder) {
    TempDir dir;
    WriteFile(dir.Join("file"), "x");
    // Unset, a plain file, a relative path and a path that does not exist. None is a usable
    // folder, so each must fall back to /tmp.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>(dir.Join("file")),
          std::optional<std::string>("relative"),
          std::optional<std::string>(dir.Join("missing"))}) {
        ScopedEnv tmpdir("TMPDIR", value);
        const std::string folder = TempFolder();
        // Only the start is compared, because /tmp is shared and the plain name may be taken
        // there, in which case a suffix follows.
        EXPECT_TRUE(folder.starts_with("/tmp/vlmstarter-" + Uid())) << folder;
        EXPECT_TRUE(folder.ends_with("/"));
        EXPECT_TRUE(IsPrivateRealFolder(folder.substr(0, folder.size() - 1))) << folder;
    }
}

TEST(TempFolder, CreatesPrivateFolder0700) {
    TempDir base;
    const std::string folder = PrivateTempFolderIn(base.Folder());
    EXPECT_EQ(folder, base.Folder() + "vlmstarter-" + Uid() + "/");
    EXPECT_TRUE(IsPrivateRealFolder(base.Folder() + "vlmstarter-" + Uid()));
    EXPECT_EQ(PrivateTempFolderIn(base.Folder()), folder);  // found again, not remade
}

TEST(TempFolder, NeverUsesALinkInItsPlace) {
    TempDir base;
    TempDir other;
    const std::string name = base.Folder() + "vlmstarter-" + Uid();
    ASSERT_EQ(::symlink(other.Folder().c_str(), name.c_str()), 0);
    const std::string folder = PrivateTempFolderIn(base.Folder());
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder, name + "/");
    // When the plain name is held by something unsuitable, the replacement keeps the name and adds
    // "-" with a suffix.
    EXPECT_TRUE(folder.starts_with(name + "-")) << folder;
    EXPECT_TRUE(IsPrivateRealFolder(folder.substr(0, folder.size() - 1)));
    EXPECT_EQ(PrivateTempFolderIn(base.Folder()), folder);  // the same one for the run
}

// A later run finds the folder that an earlier one took instead of the held
// name, rather than making (and leaving) a fresh one each time.
TEST(TempFolder, ATakenNameGivesTheSameFolderAtEveryRun) {
    TempDir base;
    TempDir other;
    const std::string name = base.Folder() + "vlmstarter-" + Uid();
    ASSERT_EQ(::symlink(other.Folder().c_str(), name.c_str()), 0);
    ASSERT_EQ(::mkdir((name + "-1").c_str(), 0700), 0);  // an earlier run's
    EXPECT_EQ(PrivateTempFolderIn(base.Folder()), name + "-1/");
    std::size_t entries = 0;
    // Two entries are expected, the link and the "-1" folder made above. A third would mean the
    // existing folder had not been reused.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(base.Folder())) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "a new folder was made";
}

TEST(TempFolder, AFolderThatCannotBeWrittenGivesItsReason) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes any folder";
    }
    TempDir base;
    // The owner may list and enter the folder but not create anything in it, so neither the plain
    // name nor a suffixed one can be made.
    ASSERT_EQ(::chmod(base.Folder().c_str(), 0500), 0);
    errno = 0;
    EXPECT_EQ(PrivateTempFolderIn(base.Folder()), "");
    EXPECT_EQ(errno, EACCES);
    ::chmod(base.Folder().c_str(), 0700);
}

TEST(TempFolder, NeverUsesAnotherUsersFolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    TempDir base;
    const std::string name = base.Folder() + "vlmstarter-" + Uid();
    ASSERT_EQ(::mkdir(name.c_str(), 0777), 0);
    // Root could use this folder in spite of its owner, so it must be turned down by comparing the
    // owner, not by a failed access.
    ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    const std::string folder = PrivateTempFolderIn(base.Folder());
    EXPECT_NE(folder, name + "/");
    EXPECT_TRUE(IsPrivateRealFolder(folder.substr(0, folder.size() - 1))) << folder;
}

// A listening-free Unix socket at path; -1 when it cannot be made.
int BindSocket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Leaves room for the final zero byte: addr starts zeroed and copy() adds none, so the longest
    // accepted path is one byte shorter than sun_path.
    if (path.size() >= sizeof(addr.sun_path))
        return -1;
    path.copy(addr.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind alone creates the socket's file, so no listen is needed. The file stays after the
    // descriptor is closed, and on success the caller must close the descriptor.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SessionBus, ConfiguredByTheAddressElseByASocketInTheRuntimeFolder) {
    TempDir withSocket;
    const int fd = BindSocket(withSocket.Folder() + "bus");
    ASSERT_GE(fd, 0) << withSocket.Folder();
    TempDir withFile;
    WriteFile(withFile.Folder() + "bus", "");
    // nullopt leaves the variable unset, which differs from an empty value: an unset address lets
    // the runtime folder decide, an empty one means no bus.
    struct Case {
        std::optional<std::string> address;
        std::optional<std::string> runtime;
        bool configured;
    };
    // The first row names a socket that does not exist and still counts as configured, so a set
    // address is taken as it is, without trying to connect.
    const Case cases[] = {
        {"unix:path=/nonexistent/bus", std::nullopt, true},
        {"", withSocket.Folder(), false},  // set but empty: no bus, whatever the folder has
        {std::nullopt, withSocket.Folder(), true},
        {std::nullopt, withFile.Folder(), false},  // not a socket
        {std::nullopt, "relative/", false},
        {std::nullopt, "", false},
        {std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(SessionBusConfigured(), c.configured)
            << c.address.value_or("(unset)") << " " << c.runtime.value_or("(unset)");
    }
    ::close(fd);
}

TEST(Folders, RuntimeNetworkShortcutsProgramAndDocuments) {
    TempDir dir;
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Folder());
        EXPECT_EQ(RuntimeFolder(), dir.Folder());
        std::string net;
        ASSERT_TRUE(NetworkShortcutsFolder(net));
        EXPECT_EQ(net, dir.Folder() + "gvfs/");
    }
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
        // Without a runtime folder, the private temporary folder takes its place, so TMPDIR is set
        // to make the result predictable. Network shortcuts have no such fallback and must report
        // false.
        ScopedEnv tmpdir("TMPDIR", dir.Folder());
        EXPECT_EQ(RuntimeFolder(), dir.Folder() + "vlmstarter-" + Uid() + "/");
        std::string net = "unchanged";
        EXPECT_FALSE(NetworkShortcutsFolder(net));
    }
    const std::string program = ProgramFolder();
    EXPECT_TRUE(program.ends_with("/"));
    // Ties the test to its executable's name: the program must be built as test_platform, or this
    // fails.
    EXPECT_TRUE(std::filesystem::exists(program + "test_platform")) << program;

    // Both variables are redirected so that settings of the real user or of other tests cannot
    // move the documents folder. Neither folder is created here, so the expected path is the plain
    // default under HOME.
    ScopedEnv home("HOME", dir.Folder() + "home");
    ScopedEnv config("XDG_CONFIG_HOME", dir.Folder() + "config");
    std::string docs;
    ASSERT_TRUE(DocumentsFolder(docs));
    EXPECT_EQ(docs, dir.Folder() + "home/Documents/");
}

// 16 below 2^32, close to where a 32-bit counter wraps to 0.
std::uint32_t FixedTick() {
    return 0xFFFFFFF0u;
}

TEST(TickCount, TestSourceReplacesTheClock) {
    SetTickSourceForTest(&FixedTick);
    EXPECT_EQ(TickCount(), 0xFFFFFFF0u);
    // The source is shared by the whole process, so the real clock must be put back or later tests
    // would see a frozen time.
    SetTickSourceForTest(nullptr);
    EXPECT_NE(TickCount(), 0xFFFFFFF0u);
    EXPECT_EQ(ProcessId(), static_cast<std::uint32_t>(::getpid()));
}

TEST(InstanceMarker, SecondProcessFindsTheFirst) {
    const std::string name = "Velmora Dl Starter Mutex";
    // One pipe for each direction: the child reports that it holds the marker, and the parent
    // later tells it to end. Index 0 is the reading end, index 1 the writing end.
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    EXPECT_FALSE(InstanceMarker::IsHeldElsewhere(name));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child must leave through _exit. Returning would run the remaining tests a second
        // time and let main delete the folders the parent still uses.
        InstanceMarker first;
        const char held = first.Create(name) ? '1' : '0';
        char go = 0;
        // After reporting, the child blocks in read, so the marker stays held until the parent
        // sends its byte.
        if (::write(toParent[1], &held, 1) != 1 || ::read(toChild[0], &go, 1) != 1) {
            ::_exit(2);
        }
        ::_exit(0);  // ending the process releases the marker
    }
    char held = 0;
    // Waits for the child's report. Without it the parent could ask before the marker was taken.
    ASSERT_EQ(::read(toParent[0], &held, 1), 1);
    ASSERT_EQ(held, '1');
    EXPECT_TRUE(InstanceMarker::IsHeldElsewhere(name));
    InstanceMarker second;
    EXPECT_FALSE(second.Create(name));
    EXPECT_FALSE(second.IsHeld());
    EXPECT_TRUE(InstanceMarker::IsHeldElsewhere(name));  // asking did not take it away

    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    // Once waitpid returns, the child has ended and its marker is released, so the checks below do
    // not race with it.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) {
        ::close(fd);
    }
    EXPECT_FALSE(InstanceMarker::IsHeldElsewhere(name));
    // The same object that failed before must work now, so a refused Create may leave nothing
    // behind that blocks a retry.
    EXPECT_TRUE(second.Create(name));
    EXPECT_TRUE(std::filesystem::exists(RuntimeFolder() + "Velmora_Dl_Starter_Mutex.lock"));
    second.Close();
    EXPECT_FALSE(InstanceMarker::IsHeldElsewhere(name));
}

TEST(InstanceMarker, NameStaysInsideTheRuntimeFolder) {
    InstanceMarker marker;
    ASSERT_TRUE(marker.Create("../out side"));
    // The slash and the space each become '_' while dots are kept, so "../out side" turns into the
    // single file name ".._out_side.lock" and cannot lead out of the folder.
    EXPECT_TRUE(std::filesystem::exists(RuntimeFolder() + ".._out_side.lock"));
}

class RunAndWaitTest : public testing::Test {
protected:
    // The space in "my image" is deliberate: a launcher that split its command at spaces would
    // pass the wrong arguments.
    void SetUp() override {
        ASSERT_TRUE(CreateFolder(dir_.Join("my image")));
        ASSERT_TRUE(CreateFolder(dir_.Join("bin")));
        // A stand-in for the desktop's opener that records its arguments.
        MakeScript(dir_.Join("bin/xdg-open"),
                   "printf '%s|%s' \"$#\" \"$1\" > '" + dir_.Folder() + "opened'\n");
    }
    // The body becomes a shell script with mode 0755, set by chmod so that the umask does not
    // matter. Callers put paths in single quotes, so a path must not contain one.
    void MakeScript(const std::string& path, const std::string& body) {
        WriteFile(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
    }
    TempDir dir_;
};

TEST_F(RunAndWaitTest, StartsAnExecutableDirectlyAndWaits) {
    const std::string setup = dir_.Join("my image/set up.sh");
    // The record is written last, so it exists only if the wait lasted to the end.
    MakeScript(setup, "printf '%s|%s' \"$#\" \"$0\" > '" + dir_.Folder() + "ran'\n");
    ASSERT_TRUE(RunAndWait(setup));
    // "$#" is the number of arguments and "$0" the script's path, so the record shows a start
    // without arguments under the full path, space included.
    EXPECT_EQ(ReadFileBytes(dir_.Join("ran")), "0|" + setup);
    EXPECT_FALSE(std::filesystem::exists(dir_.Join("opened")));
}

TEST_F(RunAndWaitTest, HandsOtherFilesToTheOpenerAsOneArgument) {
    const std::string installer = dir_.Join("my image/setup.exe");
    WriteFile(installer, "MZ");
    // The recording script comes first in PATH, so it is found before a real xdg-open on the
    // machine.
    ScopedEnv path("PATH", dir_.Folder() + "bin:/usr/bin:/bin");
    ASSERT_TRUE(RunAndWait(dir_.Folder() + "my image/./setup.exe"));
    // The leading 1 proves that the path arrived as one argument in spite of its space, and the
    // "./" from the call is gone, so the opener receives the normalised path.
    EXPECT_EQ(ReadFileBytes(dir_.Join("opened")), "1|" + installer);
}

TEST_F(RunAndWaitTest, FalseWhenNothingCanStart) {
    WriteFile(dir_.Join("my image/setup.exe"), "MZ");
    TempDir emptyBin;
    // PATH holds one empty folder, so no opener can be found and the call must report that instead
    // of claiming success.
    ScopedEnv path("PATH", emptyBin.Folder());
    EXPECT_FALSE(RunAndWait(dir_.Join("my image/setup.exe")));
    EXPECT_FALSE(RunAndWait(""));
}

}  // namespace
}  // namespace vlm::sys
