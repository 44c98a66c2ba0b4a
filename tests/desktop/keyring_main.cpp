// Test program of the password in the keyring: run inside with-keyring, which
// gives it a private session bus with an unlocked gnome-keyring-daemon.
#include <gtest/gtest.h>

#include "platform/ui/afx.h"
#include "res/res.h"
#include "tests/settings/test_env.h"

int main(int argc, char** argv) {
    const std::string home = vlm::test::SetUpUserEnvironment();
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
