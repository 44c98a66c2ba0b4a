// vlm-build-image holds a log-off inhibitor while it builds, on a private
// session bus: with stand-ins for the desktop portal and the GNOME session
// manager, and with the real portal (its gtk back-end refuses log-off).
// Without a session bus it leaves no bus daemon behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "tests/e2e/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace vlm::e2e;
using std::chrono::seconds;

// A session bus of its own. Without service folders nothing real is started;
// with them the machine's services (the portal, the keyring) can be activated
// on it, with env added to theirs.
class PrivateBus {
public:
    explicit PrivateBus(const Scratch& scratch, bool activatable = false,
                        const std::vector<std::string>& env = {}) {
        const std::string config = scratch / "bus.conf";
        fs::create_directories(scratch / "bus");
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir="
                              << (scratch / "bus") << "</listen>"
                              << (activatable ? "<standard_session_servicedirs/>" : "")
                              << "<policy context=\"default\"><allow send_destination=\"*\" "
                                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
                                 "own=\"*\"/></policy></busconfig>\n";
        daemon_ = std::make_unique<Child>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--config-file=" + config, "--nofork", "--print-address=1"},
            env);
        if (daemon_->WaitForLine("unix:", seconds(20))) {
            address_ = daemon_->output().substr(0, daemon_->output().find('\n'));
        }
    }
    const std::string& address() const { return address_; }
    std::string Env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

    // Whether name has an owner now.
    bool Owned(const std::string& name) const {
        Child call("/usr/bin/gdbus",
                   {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name},
                   {Env()});
        call.Wait(seconds(20));
        return call.output().find("true") != std::string::npos;
    }

private:
    std::unique_ptr<Child> daemon_;
    std::string address_;
};

std::string FakeServices() {
    return std::string(VLM_SOURCE_DIR) + "/tests/desktop/fake_session_services.py";
}

// Xvfb on a display number of its own choice. Its messages (about numbers
// in use that it skips) are dropped, so that the first line is the number.
class VirtualDisplay {
public:
    VirtualDisplay()
        : xvfb_("/bin/sh", {"-c", "exec /usr/bin/Xvfb -displayfd 1 -nolisten tcp 2>/dev/null"}) {
        if (xvfb_.WaitForLine("", seconds(20))) {
            name_ = ":" + xvfb_.output().substr(0, xvfb_.output().find('\n'));
        }
    }
    // ":N", empty when Xvfb did not start.
    const std::string& name() const { return name_; }
    std::string log() const { return xvfb_.output(); }

private:
    Child xvfb_;
    std::string name_;
};

const char* const kPortalHeld =
    "portal-inhibit flags=1 reason=インストーラーイメージの構築中 handle=(\\S+)";
const char* const kGnomeHeld =
    "gnome-inhibit flags=1 app=\\S+ reason=インストーラーイメージの構築中 cookie=(\\d+)";

// vlm-build-image building the sample with the session bus of bus.
std::unique_ptr<Child> StartBuild(const Scratch& scratch, const Published& published,
                                  const PrivateBus& bus) {
    std::vector<std::string> env = NoProxyEnv();
    env.push_back(bus.Env());
    // A held piece is the page's own transfer, not one fetched ahead.
    const BuildArgs args{published.url,
                         scratch / "image",
                         scratch / "dl",
                         scratch / "state",
                         {"--retries", "0", "--fetches-ahead", "0"}};
    return std::make_unique<Child>(BinDir() + "/vlm-build-image", args.List(), env);
}

TEST(E2eSessionInhibit, HeldWhileTheBuildRunsAndReleasedAtItsEnd) {
    struct Case {
        const char* mode;
        bool cancelled;  // the held piece is cut and the retry question answered Cancel
        const char* held;
        const char* released;
        const char* never;  // a line that must not appear; "" for none
    };
    const Case cases[] = {
        {"portal", false, kPortalHeld, "portal-release ", ""},
        {"portal", true, kPortalHeld, "portal-release ", ""},
        {"gnome", false, kGnomeHeld, "gnome-release cookie=", ""},
        // Refused through the Request: the session manager is asked; nothing
        // is closed on the portal, whose Request is gone.
        {"portal-refusing", false, kGnomeHeld, "gnome-release cookie=", "portal-release "},
        {"portal-refusing", true, kGnomeHeld, "gnome-release cookie=", "portal-release "},
        // No answer in time: the session manager is asked meanwhile; the
        // portal's late grant is the extra one and is given back.
        {"portal-late", false, kGnomeHeld, "gnome-release cookie=", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.cancelled ? " cancelled" : " built"));
        Scratch scratch;
        FolderServer server(scratch / "served");
        const Published published = PublishSample(scratch, SampleImage(), server.port());
        PrivateBus bus(scratch);
        ASSERT_FALSE(bus.address().empty());
        const std::string log = scratch / "inhibit.log";
        Child fake("/usr/bin/python3", {FakeServices(), log, c.mode}, {bus.Env()});
        ASSERT_TRUE(fake.WaitForLine("ready", seconds(20))) << fake.output();

        const std::string piece = PieceNames(published, kManyPieces).front();
        server.HoldAfter(piece, 1000, c.cancelled);
        const auto build = StartBuild(scratch, published, bus);
        ASSERT_TRUE(server.WaitForHeld(seconds(60))) << build->output();
        // A late portal's stand-in is asked for a while before the session manager.
        const std::string held(c.held);
        EXPECT_TRUE(fake.WaitForLine(held.substr(0, held.find(' ')), seconds(30)));

        std::smatch m;
        const std::string during = ReadFile(log);
        ASSERT_TRUE(std::regex_search(during, m, std::regex(c.held))) << during;
        const std::string id = m[1].str();
        EXPECT_EQ(during.find(c.released), std::string::npos) << during;

        server.Release();
        const int code = build->Wait(seconds(120));
        EXPECT_EQ(code == 0, !c.cancelled) << build->output();
        const std::string after = ReadFile(log);
        EXPECT_NE(after.find(c.released + id), std::string::npos) << after;
        if (c.never[0] != '\0') {
            EXPECT_EQ(after.find(c.never), std::string::npos) << after;
        }
        // Every grant of the portal is given back.
        const std::regex granted("portal-response 0 (\\S+)");
        for (auto it = std::sregex_iterator(after.begin(), after.end(), granted);
             it != std::sregex_iterator(); ++it) {
            EXPECT_NE(after.find("portal-release " + (*it)[1].str()), std::string::npos) << after;
        }
        fake.Kill();
    }
}

// A portal that is not running is not started for the inhibitor: its start
// activates the keyring (the Secret portal's back-end), which would then ask
// the user for a keyring password nobody wanted.
TEST(E2eSessionInhibit, NoPortalOrKeyringIsStartedForTheInhibitor) {
    Scratch scratch;
    FolderServer server(scratch / "served");
    const Published published = PublishSample(scratch, SampleImage(), server.port());
    PrivateBus bus(scratch, true);
    ASSERT_FALSE(bus.address().empty());
    ASSERT_FALSE(bus.Owned("org.freedesktop.portal.Desktop"));
    const auto build = StartBuild(scratch, published, bus);
    EXPECT_EQ(build->Wait(seconds(120)), 0) << build->output();
    EXPECT_FALSE(bus.Owned("org.freedesktop.portal.Desktop"));
    EXPECT_FALSE(bus.Owned("org.freedesktop.secrets"));
}

// The real portal with its gtk back-end (on a virtual X display, which the
// back-end needs) refuses log-off through the Request's Response; the session
// manager holds the inhibitor instead.
TEST(E2eSessionInhibit, TheRealPortalRefusesAndTheSessionManagerHolds) {
    if (!fs::exists("/usr/libexec/xdg-desktop-portal") ||
        !fs::exists("/usr/libexec/xdg-desktop-portal-gtk") || !fs::exists("/usr/bin/Xvfb")) {
        GTEST_SKIP() << "xdg-desktop-portal, its gtk back-end or Xvfb is not installed";
    }
    Scratch scratch;
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << display.log();
    PrivateBus bus(scratch, true, {"DISPLAY=" + display.name()});
    ASSERT_FALSE(bus.address().empty());
    Child start("/usr/bin/gdbus",
                {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.StartServiceByName",
                 "org.freedesktop.portal.Desktop", "0"},
                {bus.Env()});
    ASSERT_EQ(start.Wait(seconds(60)), 0) << start.output();
    ASSERT_TRUE(bus.Owned("org.freedesktop.portal.Desktop"));

    FolderServer server(scratch / "served");
    const Published published = PublishSample(scratch, SampleImage(), server.port());
    const std::string log = scratch / "inhibit.log";
    Child fake("/usr/bin/python3", {FakeServices(), log, "gnome"}, {bus.Env()});
    ASSERT_TRUE(fake.WaitForLine("ready", seconds(20))) << fake.output();
    server.HoldAfter(PieceNames(published, kManyPieces).front(), 1000, false);
    const auto build = StartBuild(scratch, published, bus);
    ASSERT_TRUE(server.WaitForHeld(seconds(60))) << build->output();
    EXPECT_TRUE(fake.WaitForLine("gnome-inhibit", seconds(30)));
    std::smatch m;
    const std::string during = ReadFile(log);
    ASSERT_TRUE(std::regex_search(during, m, std::regex(kGnomeHeld))) << during;
    server.Release();
    EXPECT_EQ(build->Wait(seconds(120)), 0) << build->output();
    EXPECT_NE(ReadFile(log).find("gnome-release cookie=" + m[1].str()), std::string::npos)
        << ReadFile(log);
    fake.Kill();
}

// The processes whose environment holds entry.
std::set<pid_t> ProcessesWith(const std::string& entry) {
    std::set<pid_t> found;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(e.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(in, variable, '\0')) {
            if (variable == entry) {
                found.insert(static_cast<pid_t>(std::stoi(name)));
                break;
            }
        }
    }
    return found;
}

// With no session bus on an X display, libdbus would autolaunch one (the
// toolkit's accessibility bridge asks for it) through dbus-launch, whose
// daemon outlives the program. Nothing the build starts may stay behind.
TEST(E2eSessionBus, NoBusDaemonOutlivesABuildWithoutASessionBus) {
    if (!fs::exists("/usr/bin/dbus-launch") || !fs::exists("/usr/bin/Xvfb")) {
        GTEST_SKIP() << "dbus-launch (dbus-x11) or Xvfb is not installed";
    }
    Scratch scratch;
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << display.log();
    FolderServer server(scratch / "served");
    const Published published = PublishSample(scratch, SampleImage(), server.port());
    // Every process the build starts inherits the marker.
    const std::string marker = "VLM_E2E_RUN=" + scratch.path();
    std::vector<std::string> env = NoProxyEnv();
    for (const std::string& e : {"DISPLAY=" + display.name(), std::string("WAYLAND_DISPLAY="),
                                 std::string("VLM_BUILD_IMAGE_PLATFORM=xcb"), marker}) {
        env.push_back(e);
    }
    const BuildArgs args{published.url, scratch / "image", scratch / "dl", scratch / "state", {}};
    Child build(BinDir() + "/vlm-build-image", args.List(), env);
    EXPECT_EQ(build.Wait(seconds(180)), 0) << build.output();
    const std::set<pid_t> left = ProcessesWith(marker);
    for (const pid_t pid : left) {
        ::kill(pid, SIGTERM);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the build are still running";
}

}  // namespace
