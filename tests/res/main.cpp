// Test program of res/: the toolkit on the off-screen platform, so that the
// templates can be built into real widgets.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/afx.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // discovery runs without the CTest environment
    testing::InitGoogleTest(&argc, argv);
    AfxInitToolkit(argc, argv);
    const int result = RUN_ALL_TESTS();
    AfxTermToolkit();
    return result;
}
