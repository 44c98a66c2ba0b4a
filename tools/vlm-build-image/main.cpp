// vlm-build-image: builds an installer image with no display, through the real
// wizard on the off-screen platform. It keeps its settings file, profile and
// secret key in a private state folder, apart from the user's.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QtGlobal>

#include "app/starter_app.h"
#include "platform/inet/system_proxy.h"
#include "platform/profile/user_profile.h"
#include "platform/protect/keyring.h"
#include "platform/system/system.h"
#include "platform/ui/afx.h"
#include "res/res.h"
#include "settings/download_setting.h"
#include "tools/vlm-build-image/driver.h"
#include "tools/vlm-build-image/options.h"
#include "tools/vlm-build-image/run_state.h"

namespace fs = std::filesystem;
using namespace vlm::build_image;

namespace {

constexpr int kExitBuilt = 0;
constexpr int kExitNotBuilt = 1;
constexpr int kExitBadArguments = 2;

// The user's configuration folder, before the private state replaces it.
std::string UserConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return config;
    }
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::string(home) + "/.config" : std::string();
}

// KDE's proxy settings are read again at each look-up, from the configuration
// folder of the moment: the private one links to the user's file (read only).
// GNOME's reader was started with the user's folders (PrepareSystemProxy).
void ShareDesktopProxySettings(const std::string& desktopConfig, const std::string& privateConfig) {
    const std::string file = desktopConfig + "/kioslaverc";
    std::error_code ec;
    if (!desktopConfig.empty() && fs::exists(file, ec) &&
        !fs::exists(fs::symlink_status(privateConfig + "/kioslaverc", ec))) {
        fs::create_symlink(file, privateConfig + "/kioslaverc", ec);
    }
}

// A Wayland display named relative to the user's runtime folder is found
// there, not in the private one that replaces it.
void KeepWaylandDisplay() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (display != nullptr && display[0] != '\0' && display[0] != '/' && runtime != nullptr) {
        setenv("WAYLAND_DISPLAY", (std::string(runtime) + "/" + display).c_str(), 1);
    }
}

// Points every per-user location of the toolkit and the starter into the state
// folder. Must run before the toolkit starts, which reads them once.
bool EnterState(const StateLayout& s, std::string& error) {
    std::error_code ec;
    for (const std::string& dir : {s.home, s.config, s.data, s.documents, s.runtime}) {
        fs::create_directories(dir, ec);
        if (ec) {
            error = "cannot create " + dir + ": " + ec.message();
            return false;
        }
    }
    // The runtime folder holds the single-instance lock and socket.
    chmod(s.runtime.c_str(), 0700);
    KeepWaylandDisplay();
    setenv("HOME", s.home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", s.config.c_str(), 1);
    setenv("XDG_DATA_HOME", s.data.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", s.runtime.c_str(), 1);
    // Off-screen unless told to show the wizard on a platform of the toolkit
    // (the Wayland test runs it on a headless compositor).
    const char* platform = std::getenv("VLM_BUILD_IMAGE_PLATFORM");
    setenv("QT_QPA_PLATFORM", platform != nullptr && platform[0] != '\0' ? platform : "offscreen",
           1);
    return true;
}

// Save removes a password that it cannot protect rather than write it in the
// clear; reading it back tells whether the given one was kept.
bool PasswordStored(const std::string& password) {
    if (password.empty()) {
        return true;
    }
    CBinaryDownloadSetting stored;
    stored.Load();
    return stored.GetProxyPassword() == password;
}

// Writes what the pages and the install page read: the settings file keys and
// the profile's file-list address. The password goes through the record's Save,
// which stores it only in protected form. A write that the settings refuse ends
// the run: the build would go on with other values than the ones given.
int WriteSettings(const Options& o, std::string& error) {
    CQenStarterApp& app = theApp();
    std::string documents;
    const bool haveDocuments = vlm::sys::DocumentsFolder(documents);
    app.m_strIniPath =
        LocateSettingsFolder(haveDocuments ? &documents : nullptr, vlm::sys::TempFolder()) +
        kSettingsFileName;

    std::string password;
    if (!o.proxyPasswordFile.empty() && !ReadPasswordFile(o.proxyPasswordFile, password, error)) {
        return kExitBadArguments;
    }
    CBinaryDownloadSetting setting;
    setting.SetProxy(o.proxy != ProxyKind::kNone, o.proxy == ProxyKind::kSystem,
                     o.proxy == ProxyKind::kExplicit ? o.proxyHost.c_str() : nullptr, o.proxyPort,
                     o.proxyUser, password);
    setting.SetFetchesAhead(o.fetchesAhead);
    if (!o.downloadFolder.empty()) {
        std::error_code ec;
        fs::create_directories(o.downloadFolder, ec);
        if (!setting.SetDownloadPath(FALSE, o.downloadFolder.c_str())) {
            error = "not usable as download folder (an existing folder on a local disk): " +
                    o.downloadFolder;
            return kExitBadArguments;
        }
    }
    errno = 0;
    bool written = setting.Save() != FALSE;
    written = app.WriteIniString("Main", "InstallPath", o.dest.c_str()) != FALSE && written;
    written = app.WriteIniInt("Main", "BootInstaller", o.bootInstaller ? 1 : 0) != FALSE && written;
    if (!written) {
        error = "cannot write the settings file " + app.m_strIniPath +
                (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
        return kExitNotBuilt;
    }
    if (!PasswordStored(password)) {
        error = "the proxy password could not be stored (see the key folder below " +
                std::string(std::getenv("XDG_DATA_HOME")) + ")";
        return kExitNotBuilt;
    }
    if (!vlm::profile::WriteProfileString(kRegistryKey, kProfileName, "Starter", "url", o.url)) {
        error = "cannot write the profile";
        return kExitNotBuilt;
    }
    return kExitBuilt;
}

// The off-screen platform warns at every window that it cannot pass on size
// hints; that says nothing about the build and would bury its output.
QtMessageHandler g_defaultHandler = nullptr;
void FilterToolkitMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("does not support propagateSizeHints"))) {
        return;
    }
    g_defaultHandler(type, context, text);
}

int RunWizard(int argc, char** argv, const Options& options) {
    auto driver = std::make_unique<WizardDriver>(options, stdout);
    driver->Start();
    AfxWinMain(argc, argv);
    const int code = driver->Finish();
    driver.reset();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    std::string error;
    if (!ParseArguments(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "vlm-build-image: %s\n(vlm-build-image --help tells more)\n",
                     error.c_str());
        return kExitBadArguments;
    }
    if (options.help || options.version) {
        std::printf("%s", options.help ? (std::string(kUsage) + kHelp).c_str() : kVersion);
        return kExitBuilt;
    }
    // The private state below hides the user's HOME and XDG folders; the
    // desktop's proxy settings are read from them first.
    std::string desktopConfig;
    if (options.proxy == ProxyKind::kSystem) {
        vlm::inet::PrepareSystemProxy();
        desktopConfig = UserConfigFolder();
    }
    OwnStateFolder ownState;
    std::string stateDir;
    if (options.stateDir.empty()) {
        const std::string parent = vlm::sys::TempFolder();
        if (parent.empty()) {
            const int reason = errno;
            std::fprintf(stderr,
                         "vlm-build-image: cannot make a private temporary folder in %s: %s\n",
                         vlm::sys::TempFolderBase().c_str(), std::strerror(reason));
            return kExitNotBuilt;
        }
        RemoveKilledRunsState(parent);
        if (!ownState.Make(parent, error)) {
            std::fprintf(stderr, "vlm-build-image: %s\n", error.c_str());
            return kExitNotBuilt;
        }
        stateDir = ownState.path();
    } else {
        stateDir = fs::absolute(options.stateDir).string();
    }
    // A stop signal takes the private state with it.
    std::unique_ptr<RemoveOnSignal> removeOnSignal;
    if (!ownState.path().empty()) {
        removeOnSignal = std::make_unique<RemoveOnSignal>(ownState.path());
    }
    if (!EnterState(LayoutOf(stateDir), error)) {
        std::fprintf(stderr, "vlm-build-image: %s\n", error.c_str());
        return kExitNotBuilt;
    }
    ShareDesktopProxySettings(desktopConfig, LayoutOf(stateDir).config);
    // Made by this run when missing; taken away again when it fails and they
    // are still empty, so that a failed start leaves no trace.
    std::vector<std::string> madeFolders = MissingFolders(options.dest);
    if (!options.downloadFolder.empty()) {
        const std::vector<std::string> more = MissingFolders(options.downloadFolder);
        madeFolders.insert(madeFolders.end(), more.begin(), more.end());
    }

    // Its settings live in a passing private folder: the password stays with
    // them (key-file protection), never in the user's keyring.
    vlm::protect::SetKeyringEnabled(false);
    g_defaultHandler = qInstallMessageHandler(FilterToolkitMessages);
    vlm::res::Register();
    theApp();                    // the one application object, before the toolkit looks for it
    static int toolkitArgc = 1;  // the toolkit keeps a reference to it
    AfxInitToolkit(toolkitArgc, argv);
    int code = kExitNotBuilt;
    if ((code = WriteSettings(options, error)) != kExitBuilt) {
        std::fprintf(stderr, "vlm-build-image: %s\n", error.c_str());
    } else if (options.settingsOnly) {
        std::printf("settings written to %s\n", theApp().m_strIniPath.c_str());
        code = kExitBuilt;
    } else {
        code = RunWizard(toolkitArgc, argv, options);
    }
    AfxTermToolkit();
    if (code != kExitBuilt) {
        RemoveEmptyFolders(madeFolders);
    }
    removeOnSignal.reset();
    ownState.Remove();
    return code;
}
