// Linked into every test program (tests/CMakeLists.txt). Before anything of
// the program runs, HOME and the XDG folders (configuration, data, cache,
// runtime at mode 0700) and TMPDIR are pointed into one fresh folder, so that
// nothing a test does reaches the real home, the shared runtime folder or the
// shared temporary folder: the toolkit's file dialog writes QtProject.conf
// below XDG_CONFIG_HOME, and the toolkit makes a runtime folder in /tmp when
// XDG_RUNTIME_DIR is unset. The folder goes when the program ends.
//
// A test program that a test starts again (a second instance, for one)
// inherits its parent's folder, so that both meet in one runtime folder.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kMarker = "VLM_TEST_HOME";

// Plain storage: the folder is removed at exit, after the program's own static
// objects (a std::string here would already be gone by then).
char g_root[4096] = {};
pid_t g_owner = 0;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "test environment: %s\n", what.c_str());
    std::_Exit(2);
}

bool InheritedFromATest() {
    const char* marker = ::getenv(kMarker);
    const char* home = ::getenv("HOME");
    return marker != nullptr && home != nullptr && *marker != '\0' && std::string(marker) == home;
}

void RemoveRoot() {
    if (::getpid() == g_owner) {
        std::error_code ec;
        std::filesystem::remove_all(g_root, ec);
    }
}

// Runs before the program's own static objects are made.
__attribute__((constructor(101))) void EnterPrivateHome() {
    if (InheritedFromATest()) {
        return;
    }
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::temp_directory_path(ec);
    std::string pattern = (ec ? std::string("/tmp") : parent.string()) + "/vlm-test-home-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        Fail("cannot create " + pattern);
    }
    if (pattern.size() >= sizeof g_root) {
        Fail("temporary folder path too long: " + pattern);
    }
    pattern.copy(g_root, pattern.size());
    g_owner = ::getpid();
    std::atexit(RemoveRoot);
    const struct {
        const char* variable;
        const char* folder;
    } kFolders[] = {
        {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
        {"XDG_RUNTIME_DIR", "run"},    {"TMPDIR", "tmp"},
    };
    for (const auto& f : kFolders) {
        const std::string folder = pattern + "/" + f.folder;
        if (::mkdir(folder.c_str(), 0700) != 0) {
            Fail("cannot create " + folder);
        }
        ::setenv(f.variable, folder.c_str(), 1);
    }
    ::setenv("HOME", g_root, 1);
    ::setenv(kMarker, g_root, 1);
}

}  // namespace
