// The application's tests run in the private home that every test program
// gets (HOME, XDG_* and TMPDIR point into it before main), so the settings
// file, the profile and the runtime folder never touch the user's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/starter_app.h"
#include "app_test_support.h"
#include "platform/ui/afx.h"
#include "res/res.h"

namespace {

std::string g_home;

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
    const char* home = std::getenv("HOME");
    g_home = home != nullptr ? home : "";
    if (g_home.empty() || std::getenv("VLM_TEST_HOME") == nullptr) {
        return 2;  // never against a real home
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no keyring or inhibitor of the user's session
    AfxInitToolkit(argc, argv);
    vlm::res::Register();
    theApp().m_pszAppName = vlm::ui::LoadStr(57344);
    theApp().m_strIniPath = g_home + "/VLMStarter.ini";
    return RUN_ALL_TESTS();
}
