// Test program of the password in the keyring: run inside with-keyring, which
// gives it a private session bus with an unlocked gnome-keyring-daemon.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ui/afx.h"
#include "res/res.h"
#include "tests/settings/test_env.h"

int main(int argc, char** argv) {
    // The private bus of with-keyring, which the shared set-up would drop.
    const std::string bus =
        std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    const std::string home = vlm::test::SetUpUserEnvironment();
    if (bus.empty()) {
        std::fprintf(stderr, "run inside tests/desktop/with-keyring\n");
        return 2;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    AfxInitToolkit(argc, argv);
    vlm::res::Register();
    CWinApp app;
    app.m_pszAppName = vlm::ui::LoadStr(57344);
    const int result = RUN_ALL_TESTS();
    vlm::test::RemoveUserEnvironment(home);
    return result;
}
