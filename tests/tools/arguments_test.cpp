// What the programs say about arguments they cannot take: one line naming the
// fault and a pointer to --help, and for vlm-build-image nothing made before
// the arguments are known to make a build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/tools/tool_fixture.h"

namespace vlm::tools_test {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

TEST(Arguments, EachFaultIsOneLineAndAPointerToHelp) {
    TempDir temp;
    const std::string dir = temp.path().string();
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string fault;  // the words the first line must hold
    };
    const std::vector<Case> cases = {
        {"vlm-serve", {dir, "--bogus"}, "unknown option: --bogus"},
        {"vlm-serve", {dir, "--port"}, "--port needs a value"},
        {"vlm-serve", {dir, "--port", "99999"}, "--port takes a number from 0 to 65535"},
        {"vlm-serve", {dir, "--port", "abc"}, "--port takes a number from 0 to 65535"},
        {"vlm-serve", {}, "DIR is required"},
        {"vlm-build-image", {"--bogus"}, "unknown option: --bogus"},
        {"vlm-build-image", {"--url"}, "--url needs a value"},
        {"vlmstarter", {"--bogus"}, "unexpected argument: --bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + testing::PrintToString(c.args));
        const RunResult run = RunTool(c.program, c.args, temp.path());
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.stdoutText, "");
        EXPECT_THAT(run.stderrText,
                    MatchesRegex(c.program + ": [^\n]*\n[^\n]*" + c.program + " --help[^\n]*\n"));
        EXPECT_THAT(run.stderrText.substr(0, run.stderrText.find('\n')), HasSubstr(c.fault));
    }
}

TEST(Arguments, DashHMeansHelpEverywhere) {
    TempDir temp;
    for (const std::string program :
         {"vlmstarter", "vlm-publish", "vlm-serve", "vlm-build-image"}) {
        SCOPED_TRACE(program);
        const RunResult run = RunTool(program, {"-h"}, temp.path());
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_THAT(run.stdoutText, testing::StartsWith("usage: " + program));
        EXPECT_THAT(run.stdoutText, HasSubstr("--help"));
    }
}

// A build-image run whose arguments are refused before anything is made.
class BuildImageRefuses : public testing::Test {
protected:
    RunResult Run(std::vector<std::string> args) {
        return RunTool("vlm-build-image", std::move(args), temp.path());
    }
    void ExpectRefused(const RunResult& run, const std::string& option) {
        EXPECT_EQ(run.exitCode, 2) << run.stdoutText << run.stderrText;
        EXPECT_THAT(run.stderrText, HasSubstr(option));
        EXPECT_THAT(run.stdoutText, testing::Not(HasSubstr("result: built")));
        EXPECT_FALSE(fs::exists(temp.path() / "made")) << "made before the arguments were checked";
        EXPECT_FALSE(fs::exists(stateRoot)) << "state made before the arguments were checked";
    }

    TempDir temp;
    const std::string tmp = (temp.path() / "tmp").string();
    const std::string stateRoot = tmp + "/vlmstarter-" + std::to_string(geteuid());
    const std::string dest = (temp.path() / "made" / "image").string();
    const std::string url = "http://127.0.0.1:9/v/install.dat";
    ScopedEnv env{{"TMPDIR", tmp.c_str()}};

    void SetUp() override { fs::create_directories(tmp); }
};

TEST_F(BuildImageRefuses, UrlsThatAreNotHttpOrHttpsWithAHost) {
    for (const std::string bad :
         {"ftp://127.0.0.1/v/install.dat", "file:///etc/passwd", "not-a-url", "http://",
          "http:///install.dat", "https://:443/install.dat", "gopher://h/x",
          "http://127.0.0.1:99999/install.dat", "http://127.0.0.1/in stall.dat"}) {
        SCOPED_TRACE(bad);
        ExpectRefused(Run({"--url", bad, "--dest", dest}), "--url");
    }
}

// The settings file holds one value per line: a line break inside a value
// would be refused there, and the build would go on with another value.
TEST_F(BuildImageRefuses, ValuesTheSettingsCannotHold) {
    struct Case {
        std::string option;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"--dest", {"--dest", dest + "\r"}},
        {"--dest", {"--dest", dest + "\nx"}},
        {"--download-folder", {"--dest", dest, "--download-folder", dest + "-dl\r"}},
        {"--proxy", {"--dest", dest, "--proxy", "127.0.0.1\r:3128"}},
        {"--proxy", {"--dest", dest, "--proxy", "[::1]:3128"}},
        {"--proxy-user", {"--dest", dest, "--proxy", "127.0.0.1:3128", "--proxy-user", "u\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"--url", url};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ExpectRefused(Run(args), c.option);
    }
}

// A settings file that its writer refuses to replace (over 1 MiB): the tool
// ends with an error instead of going on with what the file holds.
TEST_F(BuildImageRefuses, ARefusedSettingsWriteIsAnError) {
    const fs::path state = temp.path() / "state";
    const fs::path ini = state / "home/Documents/Harrowick/Velmora/VLMStarter.ini";
    WriteAll(ini, "[Main]\nInstallPath=/elsewhere\n" + std::string(1100000, ';') + "\n");
    const RunResult run =
        Run({"--url", url, "--dest", dest, "--state-dir", state.string(), "--settings-only"});
    EXPECT_EQ(run.exitCode, 1) << run.stdoutText;
    EXPECT_THAT(run.stderrText, HasSubstr("VLMStarter.ini"));
    EXPECT_THAT(run.stdoutText, testing::Not(HasSubstr("settings written")));
}

// The password file is read as one short line from a file or a pipe, never
// waited for without end nor read without bound.
TEST_F(BuildImageRefuses, PasswordFilesThatGiveNoShortLine) {
    const fs::path fifo = temp.path() / "no-writer";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path longLine = temp.path() / "long";
    WriteAll(longLine, std::string(5000, 'p') + "\n");
    struct Case {
        std::string file;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {fifo.string(), "no line came within 5 s"},
        {"/dev/zero", "not a regular file or a pipe"},
        {longLine.string(), "its first line is longer than 4096 bytes"},
        {(temp.path() / "missing").string(), "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult run = Run({"--url", url, "--dest", dest, "--proxy", "127.0.0.1:3128",
                                   "--proxy-user", "u", "--proxy-password-file", c.file});
        EXPECT_EQ(run.exitCode, 2) << run.stdoutText;
        EXPECT_THAT(run.stderrText,
                    HasSubstr("cannot read the password file " + c.file + ": " + c.reason));
        EXPECT_FALSE(fs::exists(temp.path() / "made"));
    }
}

TEST_F(BuildImageRefuses, APasswordFromAPipeIsTakenAtItsLineEnd) {
    const fs::path fifo = temp.path() / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path state = temp.path() / "state";
    // The writer keeps the pipe open after its line: the line end is enough.
    Child writer(
        {"/bin/sh", "-c", "exec 3>\"$0\"; printf 'secret\\n' >&3; exec sleep 600", fifo.string()},
        temp.path() / "writer.stderr");
    const RunResult run = Run({"--url", url, "--dest", dest, "--proxy", "127.0.0.1:3128",
                               "--proxy-user", "u", "--proxy-password-file", fifo.string(),
                               "--state-dir", state.string(), "--settings-only"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_THAT(run.stdoutText, HasSubstr("settings written"));
}

}  // namespace
}  // namespace vlm::tools_test
