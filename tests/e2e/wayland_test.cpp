// The wizard on Wayland: a headless weston, the starter's window on it, and a
// whole build by the wizard on the Wayland platform.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <utility>

#include "tests/e2e/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace vlm::e2e;
using std::chrono::seconds;

constexpr const char* kWeston = "/usr/bin/weston";
// What the toolkit sends when it names the main window on the compositor.
constexpr const char* kMainWindowTitle = ".set_title(\"『Velmora ダウンロード版』スターター";

// weston with its headless back-end in a private runtime folder.
class HeadlessWeston {
public:
    explicit HeadlessWeston(const Scratch& scratch) : runtime_(scratch / "run") {
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        weston_ = std::make_unique<Child>(
            kWeston,
            std::vector<std::string>{"--backend=headless-backend.so", "--socket=vlm-e2e",
                                     "--idle-time=0", "--no-config"},
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_,
                                     "WAYLAND_DISPLAY=", "DISPLAY="});
        // The shell is started once the compositor listens on its socket.
        struct stat st {};
        ready_ = weston_->WaitForLine("weston-desktop-shell", seconds(30)) &&
                 ::stat(Socket().c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
    bool ready() const { return ready_; }
    std::string log() const { return weston_->output(); }
    std::string Socket() const { return runtime_ + "/vlm-e2e"; }
    const std::string& runtime() const { return runtime_; }

private:
    std::string runtime_;
    std::unique_ptr<Child> weston_;
    bool ready_ = false;
};

// A user of this display: private folders, the Wayland platform, no X11.
std::vector<std::string> WaylandUser(const Scratch& scratch, const HeadlessWeston& weston) {
    const std::string home = scratch / "home";
    fs::create_directories(home + "/Documents");
    std::vector<std::string> env = NoProxyEnv();
    for (const std::string& e : std::vector<std::string>{
             "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
             "XDG_DATA_HOME=" + home + "/.local/share", "XDG_RUNTIME_DIR=" + weston.runtime(),
             "WAYLAND_DISPLAY=vlm-e2e", "QT_QPA_PLATFORM=wayland",
             "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=",
             // The wizard draws into shared memory. Without this, the toolkit's EGL
             // integration loads Mesa's software driver, which leaks and is unloaded
             // before the leak check, so that no suppression can name it.
             "__EGL_VENDOR_LIBRARY_FILENAMES=" + scratch / "no-egl-vendor.json"}) {
        env.push_back(e);
    }
    return env;
}

TEST(E2eWayland, TheWizardBuildsAnImageOnAHeadlessCompositor) {
    ASSERT_TRUE(fs::exists(kWeston)) << "scripts/setup installs weston";
    Scratch scratch;
    HeadlessWeston weston(scratch);
    ASSERT_TRUE(weston.ready()) << weston.log();
    FolderServer server(scratch / "served");
    const Published published = PublishSample(scratch, SampleImage(), server.port());

    std::vector<std::string> env = WaylandUser(scratch, weston);
    env.push_back("VLM_BUILD_IMAGE_PLATFORM=wayland");
    env.push_back("WAYLAND_DEBUG=client");  // the protocol shows the windows it made
    BuildArgs args;
    auto run = [&](const std::string& suffix) {
        args = {published.url,
                scratch / ("image" + suffix),
                scratch / ("dl" + suffix),
                scratch / ("state" + suffix),
                {}};
        Child build(BinDir() + "/vlm-build-image", args.List(), env);
        const int code = build.Wait(seconds(180));
        return std::make_pair(code, build.output());
    };
    auto [code, output] = run("");
    // The toolkit's Wayland client (6.4) can destroy a window's frame callback
    // on two threads at once when a window closes as its frame is answered;
    // libwayland then aborts. That race is the toolkit's, fixed after 6.4.
    if (code != 0 && output.find("wl_proxy_unref: Assertion") != std::string::npos) {
        std::tie(code, output) = run("-again");
    }
    EXPECT_EQ(code, 0) << output.substr(output.size() > 4000 ? output.size() - 4000 : 0);
    EXPECT_TRUE(ImageMatches(published.source, args.dest));
    EXPECT_NE(output.find(kMainWindowTitle), std::string::npos);
}

TEST(E2eWayland, TheStarterShowsItsWindowAndASecondStartEndsAtOnce) {
    ASSERT_TRUE(fs::exists(kWeston)) << "scripts/setup installs weston";
    Scratch scratch;
    HeadlessWeston weston(scratch);
    ASSERT_TRUE(weston.ready()) << weston.log();
    std::vector<std::string> env = WaylandUser(scratch, weston);
    std::vector<std::string> traced = env;
    traced.push_back("WAYLAND_DEBUG=client");

    Child first(BinDir() + "/vlmstarter", {}, traced);
    ASSERT_TRUE(first.WaitForLine(kMainWindowTitle, seconds(60))) << first.output();
    Child second(BinDir() + "/vlmstarter", {}, env);
    EXPECT_EQ(second.Wait(seconds(30)), 0) << second.output();
    EXPECT_TRUE(first.Running());
    first.Kill();
}

}  // namespace
