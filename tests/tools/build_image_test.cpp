// What vlm-build-image leaves behind: its private state folder when it is
// stopped by a signal, the state of runs killed before, and the folders that a
// build which failed at its start made for nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>

#include "tests/support/reserved_port.h"
#include "tests/tools/terminal_run.h"
#include "tests/tools/tool_fixture.h"

namespace vlm::tools_test {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr const char* kStatePrefix = "vlm-build-image-";

// A socket on 127.0.0.1 that takes connections into its backlog and never
// answers: a request to it waits until the client gives up.
class SilentListener {
public:
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/install.dat"; }
    // Waits until a client has connected.
    bool WaitForClient(int limitMs) {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, limitMs) == 1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

class BuildImageLeftovers : public testing::Test {
protected:
    // The runs' temporary folder is the test's own; their state goes into
    // the user's private folder inside it.
    BuildImageLeftovers() : env_{{"TMPDIR", tmp.c_str()}} {
        fs::create_directories(stateRoot);
        fs::permissions(stateRoot, fs::perms::owner_all);
    }

    std::vector<std::string> StateFolders() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(stateRoot)) {
            const std::string name = entry.path().filename().string();
            if (name.find(kStatePrefix) != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }
    RunResult FailingRun(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {
            "--url", refused_.Url("/install.dat"), "--dest", dest, "--retries", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTool("vlm-build-image", args, temp.path());
    }

    TempDir temp;
    std::string tmp = (temp.path() / "tmp").string();
    std::string stateRoot = tmp + "/vlmstarter-" + std::to_string(geteuid());
    std::string dest = (temp.path() / "made" / "image").string();

private:
    ScopedEnv env_;
    // Bound and never listening for the fixture's life: every connection is refused.
    const vlm::test::ReservedPort refused_;
};

TEST_F(BuildImageLeftovers, FailedStartLeavesNeitherFoldersNorState) {
    // The destination and the download folder in one new folder.
    const std::string downloads = (temp.path() / "made" / "dl" / "pieces").string();
    const RunResult run = FailingRun({"--download-folder", downloads});
    EXPECT_EQ(run.exitCode, 1) << run.stdoutText << run.stderrText;
    // The failure on standard error, the result line on standard output.
    EXPECT_THAT(run.stderrText, HasSubstr("vlm-build-image: not built: "));
    EXPECT_THAT(run.stdoutText, HasSubstr("result: not built: "));
    EXPECT_FALSE(fs::exists(temp.path() / "made")) << "folders were made for nothing";
    EXPECT_THAT(StateFolders(), testing::IsEmpty());
}

TEST_F(BuildImageLeftovers, FailedBuildKeepsFoldersThatExistedOrHoldFiles) {
    fs::create_directories(dest);
    WriteAll(temp.path() / "dl" / "kept.txt", "a user's file");
    const RunResult run = FailingRun({"--download-folder", (temp.path() / "dl").string()});
    EXPECT_EQ(run.exitCode, 1) << run.stdoutText << run.stderrText;
    EXPECT_TRUE(fs::is_directory(dest));
    EXPECT_EQ(ReadAll(temp.path() / "dl" / "kept.txt"), "a user's file");
}

class BuildImageStopped : public BuildImageLeftovers, public testing::WithParamInterface<int> {};

TEST_P(BuildImageStopped, RemovesItsState) {
    SilentListener server;
    Child run({(BinDir() / "vlm-build-image").string(), "--url", server.Url(), "--dest", dest},
              temp.path() / "run.stderr");
    // Connected: the run has made its state and waits for the file list.
    ASSERT_TRUE(server.WaitForClient(60000)) << ReadAll(temp.path() / "run.stderr");
    EXPECT_EQ(StateFolders().size(), 1u);
    run.Signal(GetParam());
    const int status = run.WaitStatus();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
    EXPECT_THAT(StateFolders(), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, BuildImageStopped, testing::Values(SIGINT, SIGTERM));

TEST_F(BuildImageLeftovers, NextStartRemovesOnlyTheStateOfItsOwnKilledRuns) {
    const fs::path root = stateRoot;
    // A killed run's folder, not held by anyone: removed.
    WriteAll(root / "vlm-build-image-Ab12Cd" / "home" / "settings", "x");
    // One killed between making it and giving it its name: removed.
    WriteAll(root / ".vlm-build-image-Xy34Zw" / "home" / "settings", "x");
    // Ones that live runs hold, named or not yet: kept.
    fs::create_directories(root / "vlm-build-image-Live01");
    const int held = open((root / "vlm-build-image-Live01").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    fs::create_directories(root / ".vlm-build-image-Live02");
    const int heldHidden = open((root / ".vlm-build-image-Live02").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(heldHidden, LOCK_EX | LOCK_NB), 0);
    fs::create_directories(root / "vlm-build-image-Ab.12C");  // not what mkdtemp makes
    // A link to a folder elsewhere, a file, and other names: kept.
    WriteAll(temp.path() / "elsewhere" / "data", "y");
    fs::create_directory_symlink(temp.path() / "elsewhere", root / "vlm-build-image-Link01");
    WriteAll(root / "vlm-build-image-File01", "z");
    fs::create_directories(root / "vlm-build-image-TooLong1");
    fs::create_directories(root / "other-Ab12Cd");
    // Another user's: kept (needs root to make).
    const bool asRoot = geteuid() == 0;
    if (asRoot) {
        fs::create_directories(root / "vlm-build-image-Other1");
        ASSERT_EQ(chown((root / "vlm-build-image-Other1").c_str(), 65534, 65534), 0);
    }

    const RunResult run = FailingRun();
    close(held);
    close(heldHidden);
    EXPECT_EQ(run.exitCode, 1) << run.stderrText;
    std::vector<std::string> kept = {"vlm-build-image-File01",   "vlm-build-image-Link01",
                                     "vlm-build-image-Live01",   ".vlm-build-image-Live02",
                                     "vlm-build-image-TooLong1", "vlm-build-image-Ab.12C"};
    if (asRoot) {
        kept.push_back("vlm-build-image-Other1");
    }
    EXPECT_THAT(StateFolders(), testing::UnorderedElementsAreArray(kept));
    EXPECT_EQ(ReadAll(temp.path() / "elsewhere" / "data"), "y");
    EXPECT_TRUE(fs::exists(root / "other-Ab12Cd"));
}

TEST(BuildImageState, ATemporaryFolderThatCannotBeWrittenIsNamed) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes any folder";
    }
    TempDir temp;
    const fs::path tmp = temp.path() / "read-only-tmp";
    fs::create_directories(tmp);
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_exec);
    const ScopedEnv env{{"TMPDIR", tmp.c_str()}};
    const vlm::test::ReservedPort refused;  // the run must not get as far as a connection
    const RunResult run =
        RunTool("vlm-build-image",
                {"--url", refused.Url("/install.dat"), "--dest", (temp.path() / "img").string()},
                temp.path());
    fs::permissions(tmp, fs::perms::owner_all);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.stderrText, HasSubstr("in " + tmp.string() + ": Permission denied"));
}

TEST(BuildImageOnATerminal, ShowsOneProgressLineInPlace) {
    TempDir temp;
    WriteAll(temp.path() / "source" / "setup.sh", "#!/bin/sh\n");
    WriteAll(temp.path() / "source" / "data" / "noise.bin", std::string(300000, 'v'));
    fs::create_directories(temp.path() / "served");
    Child serve({(BinDir() / "vlm-serve").string(), (temp.path() / "served").string()},
                temp.path() / "serve.stderr");
    const std::string line = serve.ReadLine();
    ASSERT_NE(line.find("127.0.0.1:"), std::string::npos) << line;
    const std::string port = line.substr(line.rfind(':') + 1, line.size() - line.rfind(':') - 2);
    const RunResult publish = RunTool(
        "vlm-publish",
        {"--server-path", "/127.0.0.1:" + port + "/v/", "--installer", "setup.sh", "--piece-size",
         "32768", (temp.path() / "source").string(), (temp.path() / "served" / "v").string()},
        temp.path());
    ASSERT_EQ(publish.exitCode, 0) << publish.stderrText;

    const ScopedEnv env{{"TMPDIR", temp.path().c_str()}};
    TerminalRun run(
        {(BinDir() / "vlm-build-image").string(), "--url",
         "http://127.0.0.1:" + port + "/v/install.dat", "--dest", (temp.path() / "image").string(),
         "--download-folder", (temp.path() / "dl").string()},
        100);
    EXPECT_EQ(run.Wait(), 0) << run.output();
    // The status line is drawn from the start of the line and erased to its end ...
    EXPECT_THAT(run.output(), HasSubstr("\r\xE3\x83\xBB"));  // "\r・", a stage line
    EXPECT_THAT(run.output(), HasSubstr("\x1b[K"));
    // ... in place of the plain lines of figures, while the lasting lines stay.
    EXPECT_THAT(run.output(), Not(HasSubstr("残りダウンロードファイル")));
    EXPECT_THAT(run.output(), HasSubstr("result: built in"));
}

}  // namespace
}  // namespace vlm::tools_test
