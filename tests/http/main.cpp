// A private home, no proxy from the caller's environment, the toolkit on the
// off-screen platform, and the application title in the string table.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "http_test_util.h"
#include "platform/resources/resources.h"
#include "platform/ui/afx.h"

namespace {

const char* TestStrings(UINT id) {
    return id == 57344 ? httptest::kTitle : nullptr;
}

std::string MakeHome() {
    std::string root = (std::filesystem::temp_directory_path() / "vlm-test-http-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr)
        return "";
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string folder = root + "/" + name;
        ::mkdir(folder.c_str(), 0700);
        ::setenv(name, folder.c_str(), 1);
    }
    return root;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // test discovery runs without CTest's env
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
          "no_proxy", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        ::unsetenv(name);
    }
    const std::string home = MakeHome();
    if (home.empty())
        return 2;
    AfxInitToolkit(argc, argv);
    vlm::ui::SetResourceProviders(TestStrings, nullptr, nullptr);
    const int rc = RUN_ALL_TESTS();
    AfxTermToolkit();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}
