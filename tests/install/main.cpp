// Test program of install/: the private home of every test program with a
// documents folder, a settings file, the toolkit on the off-screen platform and the program's
// resources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/starter_app.h"
#include "platform/resources/resources.h"
#include "platform/ui/afx.h"
#include "res/res.h"

namespace {

// The private home every test program gets, with a documents folder.
std::string MakeHome() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || std::getenv("VLM_TEST_HOME") == nullptr) {
        throw std::runtime_error("no private test home");
    }
    const std::string root = home;
    std::filesystem::create_directories(root + "/Documents");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no keyring or inhibitor of the user's session
    setenv("XDG_DOCUMENTS_DIR", (root + "/Documents").c_str(), 1);
    // The test server is reached directly whatever the machine's proxy is, and
    // only the system's trust counts unless a test names a CA of its own.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        unsetenv(name);
    }
    return root;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // discovery runs without the CTest environment
    const std::string home = MakeHome();
    AfxInitToolkit(argc, argv);
    vlm::res::Register();
    CQenStarterApp& app = theApp();
    app.m_pszAppName = vlm::ui::LoadStr(57344);
    app.SetRegistryKey(kRegistryKey);
    app.m_pszProfileName = kProfileName;
    app.m_strIniPath = home + "/VLMStarter.ini";
    return RUN_ALL_TESTS();
}
