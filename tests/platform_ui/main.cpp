#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/ui/afx.h"

// The application object of the test program; its title comes from the string table.
static CWinApp g_testApp;

int main(int argc, char** argv) {
    // Test discovery runs the program without the test environment; the tests
    // always use the off-screen platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The second instance of the activation test: ask the first one and end.
    if (argc == 3 && std::strcmp(argv[1], "--request-activation") == 0) {
        AfxInitToolkit(argc, argv);
        const int code = vlm::ui::RequestActivation(argv[2]) ? 0 : 3;
        AfxTermToolkit();
        return code;
    }
    AfxInitToolkit(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    AfxTermToolkit();
    return result;
}
