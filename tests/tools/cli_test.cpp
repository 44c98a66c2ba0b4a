// The command line of the four programs: help, version, the starter without a
// display, and vlm-publish's words about its arguments and result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include "tests/tools/tool_fixture.h"

namespace vlm::tools_test {
namespace {

using testing::HasSubstr;
using testing::Not;

// No display of any kind, as on a server or in a plain console.
ScopedEnv NoDisplay() {
    // Qt picks its platform from these variables, so QT_QPA_PLATFORM and XDG_SESSION_TYPE are
    // covered along with the display names. The guard is returned by value: a caller has to keep
    // it in a variable, since an unnamed one would be gone at the end of the statement, before any
    // tool ran.
    return ScopedEnv{{"DISPLAY", nullptr},
                     {"WAYLAND_DISPLAY", nullptr},
                     {"WAYLAND_SOCKET", nullptr},
                     {"QT_QPA_PLATFORM", nullptr},
                     {"XDG_SESSION_TYPE", nullptr}};
}

// Runs each program once for its help and once for its version, both without a display, so the
// graphical starter too has to answer these options before it needs one.
TEST(CommandLine, EveryProgramHasHelpAndVersion) {
    struct Case {
        std::string program;
        std::vector<std::string> mentions;  // every option, defaults, an example
    };
    // The fragments are looked for one by one, so the help text may be reworded around them, but a
    // changed option or default, such as 8388608 for the piece size, has to be changed here as
    // well.
    const std::vector<Case> cases = {
        {"vlmstarter", {"--help", "--version", "VLMStarter.ini", "example:"}},
        {"vlm-publish",
         {"--server-path /HOST[:PORT]/PATH/", "http://HOST[:PORT]/PATH/NAME", "--installer",
          "--piece-size", "default 8388608", "--store", "--plain-list", "--list-number",
          "(default 0)", "example:"}},
        {"vlm-serve", {"--port N", "default 0", "example:"}},
        {"vlm-build-image",
         {"--url", "--dest", "--download-folder", "--proxy none|system|HOST:PORT", "--proxy-user",
          "--proxy-password-file", "--retries", "(default: 3)", "--on-low-disk", "(default: stop)",
          "--boot-installer", "--state-dir", "--settings-only", "example:"}},
    };
    TempDir temp;
    const ScopedEnv noDisplay = NoDisplay();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const RunResult help = RunTool(c.program, {"--help"}, temp.path());
        EXPECT_EQ(help.exitCode, 0) << help.stderrText;
        EXPECT_THAT(help.stdoutText, testing::StartsWith("usage: " + c.program));
        for (const std::string& mention : c.mentions) {
            EXPECT_THAT(help.stdoutText, HasSubstr(mention));
        }
        const RunResult version = RunTool(c.program, {"--version"}, temp.path());
        EXPECT_EQ(version.exitCode, 0) << version.stderrText;
        // VLM_VERSION is joined with the literals around it, so it has to be a string literal
        // itself. The comparison is exact: one more word or line on standard output fails.
        EXPECT_EQ(version.stdoutText, c.program + " " VLM_VERSION "\n");
    }
}

TEST(CommandLine, StarterWithoutADisplaySaysSoInOneLine) {
    TempDir temp;
    const std::string runtime = (temp.path() / "runtime").string();
    // A runtime folder of the test's own, so that a starter already running in the user's session
    // has no part in the result.
    fs::create_directories(runtime);
    const ScopedEnv noDisplay = NoDisplay();
    const ScopedEnv ownRuntime{{"XDG_RUNTIME_DIR", runtime.c_str()}};
    // An empty value, single platforms and a list of two, which Qt tries in turn. Each has to end
    // in the same message.
    for (const char* platform : {"", "xcb", "wayland", "wayland;xcb"}) {
        SCOPED_TRACE(platform);
        const ScopedEnv env{{"QT_QPA_PLATFORM", platform}};
        const RunResult run = RunTool("vlmstarter", {}, temp.path());
        EXPECT_EQ(run.exitCode, 1);
        // MatchesRegex compares the whole text and [^\n]* cannot pass a line end, so a second
        // line, such as a message from the toolkit, fails the test.
        EXPECT_THAT(run.stderrText, testing::MatchesRegex("vlmstarter: no display[^\n]*\n"));
    }
    // There is still no display here, so exit code 2 instead of 1 shows that the arguments are
    // checked before the display is looked for.
    const RunResult stray = RunTool("vlmstarter", {"--bogus"}, temp.path());
    EXPECT_EQ(stray.exitCode, 2);
    EXPECT_THAT(stray.stderrText, HasSubstr("--bogus"));
}

// A display named but not there: the toolkit would abort the process.
TEST(CommandLine, StarterWithADisplayThatCannotBeOpenedSaysSoInOneLine) {
    TempDir temp;
    const std::string runtime = (temp.path() / "runtime").string();
    fs::create_directories(runtime);
    // An X display number with no server: nothing listens at its socket.
    int number = 917;
    // Takes the first number without a socket file: if X917 exists, 918 is tried next.
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
        ++number;
    }
    // The cases below keep only the pointer from c_str(), so this string has to outlive the loop.
    const std::string x = ":" + std::to_string(number);
    const ScopedEnv noDisplay = NoDisplay();
    const ScopedEnv ownRuntime{{"XDG_RUNTIME_DIR", runtime.c_str()}};
    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
    };
    // The platform left to the toolkit, each platform by name, and a list in which the second
    // choice fails like the first.
    for (const Case& c : {Case{nullptr, x.c_str(), nullptr}, Case{"xcb", x.c_str(), nullptr},
                          Case{"wayland", nullptr, "wayland-none"},
                          Case{"wayland;xcb", x.c_str(), "wayland-none"}}) {
        SCOPED_TRACE(std::string(c.platform ? c.platform : "(default)"));
        const ScopedEnv env{{"QT_QPA_PLATFORM", c.platform},
                            {"DISPLAY", c.display},
                            {"WAYLAND_DISPLAY", c.wayland}};
        const RunResult run = RunTool("vlmstarter", {}, temp.path());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.stderrText, testing::MatchesRegex("vlmstarter: no display[^\n]*\n"));
    }
}

// Starts the starter on the given platform and display and waits until it
// marks itself running in its runtime folder.
void ExpectStarterRuns(const char* platform, const char* display) {
    TempDir temp;
    const std::string home = (temp.path() / "home").string();
    const std::string runtime = (temp.path() / "runtime").string();
    fs::create_directories(home);
    fs::create_directories(runtime);
    // Set before env, which names some of the same variables again: the display under test has to
    // be the later setting.
    const ScopedEnv noDisplay = NoDisplay();
    const ScopedEnv env{{"QT_QPA_PLATFORM", platform},
                        {"DISPLAY", display},
                        {"HOME", home.c_str()},
                        {"XDG_CONFIG_HOME", (home + "/.config").c_str()},
                        {"XDG_DATA_HOME", (home + "/.local/share").c_str()},
                        {"XDG_RUNTIME_DIR", runtime.c_str()},
                        {"TMPDIR", temp.path().c_str()}};
    // The running starter marks itself in the runtime folder.
    const int watch = inotify_init1(IN_CLOEXEC);
    // A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
    ASSERT_GE(watch, 0);
    // The watch is in place before the starter is launched, so a mark made at once still leaves an
    // event to be read.
    ASSERT_GE(inotify_add_watch(watch, runtime.c_str(), IN_CREATE), 0);
    Child starter({(BinDir() / "vlmstarter").string()}, temp.path() / "starter.stderr");
    pollfd p{watch, POLLIN, 0};
    // poll gives 1 for an event and 0 after 30 seconds without one. This is an EXPECT so that the
    // starter is still stopped and waited for when no mark comes.
    EXPECT_EQ(poll(&p, 1, 30000), 1) << ReadAll(temp.path() / "starter.stderr");
    close(watch);
    starter.Signal(SIGTERM);
    starter.Wait();
    EXPECT_THAT(ReadAll(temp.path() / "starter.stderr"), Not(HasSubstr("no display")));
}

// Qt's offscreen platform draws into memory, so the starter has to come up although every display
// variable is cleared.
TEST(CommandLine, StarterOffScreenNeedsNoDisplay) {
    ExpectStarterRuns("offscreen", nullptr);
}

TEST(CommandLine, StarterStartsOnARealXDisplay) {
    TempDir temp;
    // Xvfb names the display it took on its standard output once it is ready.
    Child xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp"},
               temp.path() / "xvfb.stderr");
    // Blocks until the server is ready, so no delay or retry is needed before the starter
    // connects.
    const std::string number = xvfb.ReadLine();
    ASSERT_FALSE(number.empty()) << ReadAll(temp.path() / "xvfb.stderr");
    const std::string display = ":" + number;
    // First the toolkit chooses the platform, then it is named. Each call makes its own runtime
    // folder, so the mark of the first run cannot pass for that of the second.
    ExpectStarterRuns(nullptr, display.c_str());
    ExpectStarterRuns("xcb", display.c_str());
}

TEST(CommandLine, PublishCountsItsFilesAndRefusesExtraArguments) {
    TempDir temp;
    WriteAll(temp.path() / "one" / "setup.sh", "#!/bin/sh\n");
    WriteAll(temp.path() / "two" / "setup.sh", "#!/bin/sh\n");
    WriteAll(temp.path() / "two" / "data.bin", "data");
    // The comma belongs to the expected text: it tells "1 file," from "1 files,", so singular and
    // plural are both checked.
    for (const auto& [folder, says] :
         {std::pair{"one", "published 1 file, "}, std::pair{"two", "published 2 files, "}}) {
        const RunResult run =
            RunTool("vlm-publish",
                    {"--server-path", "/127.0.0.1:8080/v/", "--installer", "setup.sh",
                     (temp.path() / folder).string(), (temp.path() / "out" / folder).string()},
                    temp.path());
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_THAT(run.stdoutText, testing::StartsWith(says));
    }
    // Two folders are expected and three are given. The message has to name the one that is too
    // many, and the exit code is that of a usage error.
    const RunResult extra =
        RunTool("vlm-publish",
                {"--server-path", "/127.0.0.1:8080/v/", "--installer", "setup.sh",
                 (temp.path() / "one").string(), (temp.path() / "x").string(), "surplus"},
                temp.path());
    EXPECT_EQ(extra.exitCode, 2);
    EXPECT_THAT(extra.stderrText, HasSubstr("too many arguments: surplus"));
}

}  // namespace
}  // namespace vlm::tools_test
