// Test program of pages/: the real wizard in its frame on the off-screen
// platform, with a private home and a settings file per test.
#include <gtest/gtest.h>

#include "app/starter_app.h"
#include "platform/ui/afx.h"
#include "res/res.h"
#include "tests/settings/test_env.h"

int main(int argc, char** argv) {
    const std::string home = vlm::test::SetUpUserEnvironment();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // discovery runs without the CTest environment
    testing::InitGoogleTest(&argc, argv);
    AfxInitToolkit(argc, argv);
    vlm::res::Register();
    theApp().m_pszAppName = vlm::ui::LoadStr(57344);
    const int result = RUN_ALL_TESTS();
    vlm::test::RemoveUserEnvironment(home);
    return result;
}
