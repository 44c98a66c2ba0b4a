// vlm-build-image --proxy system takes the proxy that the user's desktop gives:
// the environment in either case, no_proxy, a PAC file, GNOME's and KDE's settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/reserved_port.h"
#include "tests/support/tinyproxy_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace vlm::e2e;

// Builds the sample image with the proxy setting "system" and gives the proxy in a different way
// in each test: by environment variables, a GNOME keyfile, a KDE settings file or a PAC script.
// The fixture publishes the sample on a local server and prepares the arguments; a test then adds
// its environment and runs the build. A correct image alone does not prove the route, so the
// proxied tests also compare the server's requests with the proxy's log.
constexpr const char* kUser = "velmora";
constexpr const char* kPassword = "s3cretPass42";

class E2eSystemProxy : public ::testing::Test {
protected:
    E2eSystemProxy()
        : server(scratch / "served"),
          published(PublishSample(scratch, SampleImage(), server.port())),
          args{published.url,
               scratch / "image",
               scratch / "downloads",
               scratch / "state",
               {"--proxy", "system"}} {}

    // A private GNOME configuration (the keyfile back-end of GSettings), as a
    // desktop session without dconf would have it. GNOME's default list of
    // hosts to reach directly has 127.0.0.0/8: the tests empty it.
    std::vector<std::string> GnomeSession(const std::string& keyfile) {
        const std::string config = scratch / "desktop/config";
        fs::create_directories(config + "/glib-2.0/settings");
        std::ofstream(config + "/glib-2.0/settings/keyfile") << keyfile;
        // The backend variable makes GSettings read the keyfile, which it looks for below
        // XDG_CONFIG_HOME. HOME is moved as well, so that the settings of whoever runs the test
        // stay out of it.
        return {"DESKTOP_SESSION=gnome", "GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + config,
                "HOME=" + (scratch / "desktop")};
    }

    // A desktop whose proxy comes from a PAC file of the test server whose
    // FindProxyForURL body is `body`.
    std::vector<std::string> PacSession(const std::string& body) {
        std::ofstream(published.served + "/proxy.pac") << "function FindProxyForURL(url, host) {\n"
                                                       << body << "\n}\n";
        return GnomeSession("[system/proxy]\nmode='auto'\nignore-hosts=@as []\nautoconfig-url='" +
                            server.Url("/proxy.pac") + "'\n");
    }

    // Every request of the run came through the proxy: the log from `from` on.
    void ExpectThrough(const vlm::test::Tinyproxy& proxy, std::size_t from = 0) {
        const std::string log = proxy.Log().substr(from);
        // The server's record says what was fetched and the log says what passed the proxy; a path
        // in the first but not in the second went direct. The PAC file is left out because it must
        // be read before the proxy is known.
        for (const std::string& path : server.Requests()) {
            if (path != "/proxy.pac") {
                EXPECT_NE(log.find(server.Url(path)), std::string::npos) << path << "\n" << log;
            }
        }
    }

    // Members are built in this order and each needs the ones before: the server its folder, the
    // published sample the server's port, the arguments the sample's URL. Reordering them would
    // use members not yet built.
    Scratch scratch;
    FolderServer server;
    Published published;
    BuildArgs args;
};

TEST_F(E2eSystemProxy, TakesTheEnvironmentInEitherCase) {
    vlm::test::Tinyproxy proxy(kUser, kPassword);
    ASSERT_TRUE(proxy.started()) << proxy.error();
    const std::string url =
        std::string("http://") + kUser + ":" + kPassword + "@" + proxy.HostPort();
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
        SCOPED_TRACE(name);
        // Without this the second pass could find the first pass's image and match it whatever its
        // own run did.
        fs::remove_all(args.dest);
        server.ClearRequests();
        // The proxy's log keeps growing over both passes, so the check starts from its present
        // length. The server's requests are cleared for the same reason.
        const std::size_t logStart = proxy.Log().size();
        const RunOutcome run = RunBuild(args, {std::string(name) + "=" + url});
        EXPECT_EQ(run.exitCode, 0) << run.output << proxy.Log();
        EXPECT_TRUE(ImageMatches(published.source, args.dest));
        ExpectThrough(proxy, logStart);
        // The password is part of the proxy URL, so printing that URL unmasked would fail here.
        EXPECT_EQ(run.output.find(kPassword), std::string::npos);
    }
}

TEST_F(E2eSystemProxy, NoProxyGoesDirect) {
    // A proxy that answers nobody: only a direct connection can build.
    const vlm::test::ReservedPort closed;
    const std::string dead = closed.Url("");
    for (const char* noProxy : {"no_proxy=127.0.0.1", "NO_PROXY=127.0.0.1", "no_proxy=*",
                                "no_proxy=example.org, 127.0.0.0/8"}) {
        SCOPED_TRACE(noProxy);
        fs::remove_all(args.dest);
        const RunOutcome run = RunBuild(args, {"HTTP_PROXY=" + dead, noProxy});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(ImageMatches(published.source, args.dest));
    }
}

// A value without a scheme is an HTTP proxy, as libcurl, curl and wget take it.
TEST_F(E2eSystemProxy, ProxyVariableWithoutSchemeIsAnHttpProxy) {
    vlm::test::Tinyproxy proxy("", "");
    ASSERT_TRUE(proxy.started()) << proxy.error();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy"}) {
        SCOPED_TRACE(name);
        fs::remove_all(args.dest);
        server.ClearRequests();
        const std::size_t logStart = proxy.Log().size();
        const RunOutcome run = RunBuild(args, {std::string(name) + "=" + proxy.HostPort()});
        EXPECT_EQ(run.exitCode, 0) << run.output << proxy.Log();
        EXPECT_TRUE(ImageMatches(published.source, args.dest));
        ExpectThrough(proxy, logStart);
    }
}

TEST_F(E2eSystemProxy, TakesGnomesManualProxyWithItsCredentials) {
    vlm::test::Tinyproxy proxy(kUser, kPassword);
    ASSERT_TRUE(proxy.started()) << proxy.error();
    // Values are in GVariant text form: strings in quotes, the port bare, and @as giving the empty
    // list its type, which it could not show by itself.
    const auto env = GnomeSession(
        "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n"
        "[system/proxy/http]\nhost='127.0.0.1'\nport=" +
        std::to_string(proxy.port()) +
        "\nuse-authentication=true\n"
        "authentication-user='" +
        kUser + "'\nauthentication-password='" + kPassword + "'\n");
    const RunOutcome run = RunBuild(args, env);
    EXPECT_EQ(run.exitCode, 0) << run.output << proxy.Log();
    EXPECT_TRUE(ImageMatches(published.source, args.dest));
    ExpectThrough(proxy);
}

// no_proxy overrules the desktop's proxy as it overrules any proxy for libcurl.
TEST_F(E2eSystemProxy, NoProxyOverrulesTheDesktopsProxy) {
    const vlm::test::ReservedPort closed;
    const std::string dead = std::to_string(closed.port());
    auto env = GnomeSession(
        "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n"
        "[system/proxy/http]\nhost='127.0.0.1'\nport=" +
        dead + "\n");
    env.push_back("no_proxy=*");
    const RunOutcome run = RunBuild(args, env);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(ImageMatches(published.source, args.dest));
}

TEST_F(E2eSystemProxy, TakesKdesManualProxy) {
    vlm::test::Tinyproxy proxy("", "");  // KDE keeps proxy credentials in its wallet, not here
    ASSERT_TRUE(proxy.started()) << proxy.error();
    const std::string config = scratch / "desktop/config";
    fs::create_directories(config);
    std::ofstream(config + "/kioslaverc")
        << "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 " << proxy.port()
        << "\nNoProxyFor=\n";
    const RunOutcome run = RunBuild(args, {"KDE_FULL_SESSION=true", "XDG_CONFIG_HOME=" + config,
                                           "HOME=" + (scratch / "desktop")});
    EXPECT_EQ(run.exitCode, 0) << run.output << proxy.Log();
    EXPECT_TRUE(ImageMatches(published.source, args.dest));
    ExpectThrough(proxy);
}

TEST_F(E2eSystemProxy, TakesTheProxyOfAPacFile) {
    vlm::test::Tinyproxy proxy("", "");
    ASSERT_TRUE(proxy.started()) << proxy.error();
    const auto env = PacSession("  if (shExpMatch(url, \"*/files/*\")) return \"PROXY " +
                                proxy.HostPort() + "\";\n  return \"DIRECT\";");
    const RunOutcome run = RunBuild(args, env);
    EXPECT_EQ(run.exitCode, 0) << run.output << proxy.Log();
    EXPECT_TRUE(ImageMatches(published.source, args.dest));
    EXPECT_GE(server.Count("/proxy.pac"), 1);
    ExpectThrough(proxy);
}

}  // namespace

namespace {

// A PAC answer with fall-backs: a proxy that cannot be reached is passed over
// for the next one, as browsers do.
TEST_F(E2eSystemProxy, FollowsThePacFallBacksWhenAProxyCannotBeReached) {
    vlm::test::Tinyproxy proxy("", "");
    ASSERT_TRUE(proxy.started()) << proxy.error();
    const vlm::test::ReservedPort closed;
    const std::string dead = "127.0.0.1:" + std::to_string(closed.port());
    const auto env =
        PacSession("  return \"PROXY " + dead + "; PROXY " + proxy.HostPort() + "; DIRECT\";");
    const RunOutcome run = RunBuild(args, env);
    EXPECT_EQ(run.exitCode, 0) << run.output << proxy.Log();
    EXPECT_TRUE(ImageMatches(published.source, args.dest));
    ExpectThrough(proxy);
}

// A proxy's HTTP answer is its answer: a refusal does not send the build
// around it to the next entry.
TEST_F(E2eSystemProxy, PacFallBackIsNotTakenForAProxysRefusal) {
    vlm::test::Tinyproxy proxy(kUser, kPassword);  // the run brings no credentials
    ASSERT_TRUE(proxy.started()) << proxy.error();
    const auto env = PacSession("  return \"PROXY " + proxy.HostPort() + "; DIRECT\";");
    const RunOutcome run = RunBuild(args, env);
    EXPECT_NE(run.exitCode, 0) << run.output;
    for (const std::string& path : server.Requests()) {
        EXPECT_EQ(path, "/proxy.pac");  // nothing came directly
    }
}

}  // namespace
