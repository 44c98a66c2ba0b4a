// Gives the tests a private home before the toolkit starts, so that the
// settings file, the profile and the runtime folder never touch the user's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/starter_app.h"
#include "app_test_support.h"
#include "platform/ui/afx.h"
#include "res/res.h"

namespace {

std::string g_home;

std::string MakeHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vlm-test-app-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    for (const char* sub : {"/config", "/data", "/cache", "/run", "/tmp"}) {
        mkdir((pattern + sub).c_str(), 0700);
    }
    setenv("HOME", pattern.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (pattern + "/run").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no keyring or inhibitor of the user's session
    setenv("TMPDIR", (pattern + "/tmp").c_str(), 1);
    return pattern;
}

}  // namespace

namespace apptest {
const std::string& TestHome() {
    return g_home;
}
}  // namespace apptest

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Test discovery runs without the CTest environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    g_home = MakeHome();
    AfxInitToolkit(argc, argv);
    vlm::res::Register();
    theApp().m_pszAppName = vlm::ui::LoadStr(57344);
    theApp().m_strIniPath = g_home + "/VLMStarter.ini";
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
    return result;
}
