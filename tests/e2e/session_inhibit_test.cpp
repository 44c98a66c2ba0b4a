// vlm-build-image holds a log-off inhibitor while it builds, with stand-ins for
// the desktop portal and the GNOME session manager on a private session bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/e2e/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace vlm::e2e;
using std::chrono::seconds;

// A session bus of its own: no service directories, so nothing real is started.
class PrivateBus {
public:
    explicit PrivateBus(const Scratch& scratch) {
        const std::string config = scratch / "bus.conf";
        fs::create_directories(scratch / "bus");
        std::ofstream(config)
            << "<busconfig><type>session</type><listen>unix:dir=" << (scratch / "bus")
            << "</listen><policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n";
        daemon_ = std::make_unique<Child>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--config-file=" + config, "--nofork", "--print-address=1"});
        if (daemon_->WaitForLine("unix:", seconds(20))) {
            address_ = daemon_->output().substr(0, daemon_->output().find('\n'));
        }
    }
    const std::string& address() const { return address_; }

private:
    std::unique_ptr<Child> daemon_;
    std::string address_;
};

std::string FakeServices() {
    return std::string(VLM_SOURCE_DIR) + "/tests/desktop/fake_session_services.py";
}

TEST(E2eSessionInhibit, HeldWhileTheBuildRunsAndReleasedAtItsEnd) {
    struct Case {
        const char* service;
        bool cancelled;  // the held piece is cut and the retry question answered Cancel
        const char* held;
        const char* released;
    };
    const Case cases[] = {
        {"portal", false,
         "portal-inhibit flags=1 reason=インストーラーイメージの構築中 handle=(\\S+)",
         "portal-release "},
        {"portal", true,
         "portal-inhibit flags=1 reason=インストーラーイメージの構築中 handle=(\\S+)",
         "portal-release "},
        {"gnome", false,
         "gnome-inhibit flags=1 app=\\S+ reason=インストーラーイメージの構築中 cookie=(\\d+)",
         "gnome-release cookie="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + (c.cancelled ? " cancelled" : " built"));
        Scratch scratch;
        FolderServer server(scratch / "served");
        const Published published = PublishSample(scratch, SampleImage(), server.port());
        PrivateBus bus(scratch);
        ASSERT_FALSE(bus.address().empty());
        const std::string log = scratch / "inhibit.log";
        const std::string busEnv = "DBUS_SESSION_BUS_ADDRESS=" + bus.address();
        Child fake("/usr/bin/python3", {FakeServices(), log, c.service}, {busEnv});
        ASSERT_TRUE(fake.WaitForLine("ready", seconds(20))) << fake.output();

        const std::string piece = PieceNames(published, kManyPieces).front();
        server.HoldAfter(piece, 1000, c.cancelled);
        BuildArgs args{published.url,
                       scratch / "image",
                       scratch / "dl",
                       scratch / "state",
                       // The held piece is the page's own transfer.
                       {"--retries", "0", "--fetches-ahead", "0"}};
        std::vector<std::string> env = NoProxyEnv();
        env.push_back(busEnv);
        Child build(BinDir() + "/vlm-build-image", args.List(), env);
        ASSERT_TRUE(server.WaitForHeld(seconds(60))) << build.output();

        std::smatch m;
        const std::string during = ReadFile(log);
        ASSERT_TRUE(std::regex_search(during, m, std::regex(c.held))) << during;
        const std::string id = m[1].str();
        EXPECT_EQ(during.find(c.released), std::string::npos) << during;

        server.Release();
        const int code = build.Wait(seconds(120));
        EXPECT_EQ(code == 0, !c.cancelled) << build.output();
        EXPECT_NE(ReadFile(log).find(c.released + id), std::string::npos) << ReadFile(log);
        fake.Kill();
    }
}

}  // namespace
