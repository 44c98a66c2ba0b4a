// vlm-build-image --settings-only with a proxy password: it is stored in
// protected form, or the tool fails; it never reports success without it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/e2e/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace vlm::e2e;

// Runs the tool once for each starting state of the key folder and checks which of two outcomes
// follows. Where the password can be stored, the run exits with 0, the settings file has a
// protected entry, and the key is a regular file open to its owner only. Where it cannot, the run
// fails and its output mentions the password. In both outcomes the plain password must be absent
// from the settings file.
TEST(E2eSettingsOnly, StoresTheProxyPasswordOrFails) {
    struct Case {
        const char* name;
        // Called with a key folder that exists and is empty, before the tool starts.
        std::function<void(const std::string& keyFolder)> prepare;
        bool stored;
    };
    const Case cases[] = {
        {"fresh state", [](const std::string&) {}, true},
        {"key readable by others",
         [](const std::string& folder) {
             std::ofstream(folder + "/protect.key") << std::string(32, 'k');
             ::chmod((folder + "/protect.key").c_str(), 0644);
         },
         true},
        {"key is a link",
         [](const std::string& folder) {
             std::ofstream(folder + "/elsewhere") << std::string(32, 'k');
             fs::create_symlink(folder + "/elsewhere", folder + "/protect.key");
         },
         true},
        {"key of the wrong size",
         [](const std::string& folder) { std::ofstream(folder + "/protect.key") << "short"; },
         true},
        // The key folder cannot be a folder: the password has nowhere to go.
        {"key folder is a file",
         [](const std::string& folder) {
             // The folder was created just before, so it has to go before a file can take its
             // name.
             fs::remove_all(folder);
             std::ofstream(folder) << "not a folder";
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const std::string state = scratch / "state";
        const std::string keyFolder = state + "/home/.local/share/Harrowick/Velmora";
        fs::create_directories(keyFolder);
        c.prepare(keyFolder);
        std::ofstream(scratch / "pw") << "pass word\n";
        // No server is started for this URL, so the run has to succeed without fetching anything.
        Child child(BinDir() + "/vlm-build-image",
                    {"--url", "http://127.0.0.1:9/install.dat", "--dest", scratch / "image",
                     "--proxy", "127.0.0.1:3128", "--proxy-user", "user", "--proxy-password-file",
                     scratch / "pw", "--state-dir", state, "--settings-only"},
                    NoProxyEnv());
        const int code = child.Wait(std::chrono::seconds(60));
        const std::string ini =
            ReadFile(state + "/home/Documents/Harrowick/Velmora/VLMStarter.ini");
        if (c.stored) {
            EXPECT_EQ(code, 0) << child.output();
            EXPECT_NE(ini.find("ProxyPasswd=dp1:"), std::string::npos) << ini;
            // lstat looks at the link itself where stat would follow it, so a key that is still a
            // symbolic link fails the regular-file check.
            struct stat st {};
            ASSERT_EQ(::lstat((keyFolder + "/protect.key").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            EXPECT_NE(code, 0) << child.output();
            // A bare failure is not enough: the user must be told that the password is the reason.
            EXPECT_NE(child.output().find("password"), std::string::npos) << child.output();
            EXPECT_EQ(child.output().find("settings written"), std::string::npos);
        }
        EXPECT_EQ(ini.find("pass word"), std::string::npos);
    }
}

}  // namespace
