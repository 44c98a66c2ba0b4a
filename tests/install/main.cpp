// Test program of install/: a private home, profile and settings file for the
// process, the toolkit on the off-screen platform and the program's resources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/starter_app.h"
#include "platform/ui/afx.h"
#include "platform/ui/resources.h"
#include "res/res.h"

namespace {

std::string MakeHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vlm-test-install-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    for (const char* sub : {"config", "data", "cache", "run", "tmp", "Documents"}) {
        std::filesystem::create_directories(pattern + "/" + sub);
    }
    std::filesystem::permissions(pattern + "/run", std::filesystem::perms::owner_all);
    setenv("HOME", pattern.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (pattern + "/run").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (pattern + "/Documents").c_str(), 1);
    setenv("TMPDIR", (pattern + "/tmp").c_str(), 1);
    // The test server is reached directly whatever the machine's proxy is, and
    // only the system's trust counts unless a test names a CA of its own.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        unsetenv(name);
    }
    return pattern;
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
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return result;
}
