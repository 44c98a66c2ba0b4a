// The libcurl layer against a real server: how the final response is told
// apart, what goes on the wire, and which Internet numbers failures get.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_test_util.h"
#include "platform/inet/http_get.h"
#include "platform/inet/system_proxy.h"
#include "tests/support/reserved_port.h"
#include "tests/support/test_http_server.h"

namespace {

using vlm::inet::Callbacks;
using vlm::inet::HttpGet;
using vlm::inet::Request;
using vlm::inet::Result;
using vlm::test::TestHttpServer;

struct Seen {
    std::vector<long> headerStatuses;
    std::string body;
    bool dataBeforeHeaders = false;
};

Callbacks Recording(Seen& seen) {
    Callbacks cb;
    cb.onHeaders = [&seen](long status, long long) {
        seen.headerStatuses.push_back(status);
        return true;
    };
    cb.onData = [&seen](const char* data, std::size_t size) {
        if (seen.headerStatuses.empty())
            seen.dataBeforeHeaders = true;
        seen.body.append(data, size);
        return true;
    };
    return cb;
}

Request Direct(const std::string& url) {
    Request r;
    r.url = url;
    r.accessType = vlm::inet::kAccessDirect;
    return r;
}

TEST(HttpGet, FinalResponseOnlyReachesTheCallbacks) {
    TestHttpServer server;
    struct Case {
        const char* path;
        long status;
        std::size_t bodySize;
    };
    const Case cases[] = {
        {"/bytes/3000", 200, 3000},
        {"/bytes/0", 200, 0},
        {"/redirect/10", 200, 1000},  // ten redirects are followed
        {"/redirect/2?to=/status/404", 404, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Seen seen;
        const Result r = HttpGet(Direct(server.Url(c.path)), Recording(seen));
        EXPECT_EQ(r.inetError, 0u);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(seen.headerStatuses, std::vector<long>{c.status});
        EXPECT_FALSE(seen.dataBeforeHeaders);
        EXPECT_EQ(seen.body.size(), c.bodySize);
    }
}

TEST(HttpGet, FailuresCarryTheInternetNumbers) {
    TestHttpServer server;
    const vlm::test::ReservedPort closed;  // bound, never listening: refused
    const std::string refused = closed.Url("/");
    struct Case {
        std::string url;
        long receiveTimeoutMs;
        std::uint32_t inetError;
        bool cutShort;
    };
    const Case cases[] = {
        {refused, 120000, vlm::inet::kErrCannotConnect, false},
        {"http://vlm-no-such-host.invalid/", 120000, vlm::inet::kErrNameNotResolved, false},
        {server.Url("/redirect/11"), 120000, vlm::inet::kErrRedirectFailed, false},
        {server.Url("/stall/5000/0"), 1000, vlm::inet::kErrTimeout, false},
        {server.Url("/cut/5000/100"), 120000, vlm::inet::kErrConnectionAborted, true},
        {"gopher://127.0.0.1/", 120000, vlm::inet::kErrUnrecognizedScheme, false},
        {"http://[bad/", 120000, vlm::inet::kErrInvalidUrl, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Seen seen;
        Request request = Direct(c.url);
        request.receiveTimeoutMs = c.receiveTimeoutMs;
        const Result r = HttpGet(request, Recording(seen));
        EXPECT_EQ(r.inetError, c.inetError);
        EXPECT_EQ(r.cutShort, c.cutShort);
        EXPECT_FALSE(r.stopped);
    }
}

TEST(HttpGet, RequestCarriesVersionAgentAndReloadHeaders) {
    TestHttpServer server;
    for (bool reload : {false, true}) {
        Seen seen;
        Request request = Direct(server.Url("/headers"));
        request.reload = reload;
        request.userAgent = "Agent 1";
        ASSERT_EQ(HttpGet(request, Recording(seen)).inetError, 0u);
        const auto sent = server.LastRequest("/headers");
        EXPECT_EQ(sent.version, "HTTP/1.1");
        EXPECT_EQ(sent.Header("User-Agent"), "Agent 1");
        EXPECT_EQ(sent.Header("Cache-Control"), reload ? "no-cache" : "");
        EXPECT_EQ(sent.Header("Pragma"), reload ? "no-cache" : "");
    }
}

// Nothing arrives, yet the stop is seen: the progress callback runs while
// the transfer waits (the receive time-out would only end it after 120 s).
TEST(HttpGet, StopIsSeenWhileNoDataArrives) {
    TestHttpServer server;
    Seen seen;
    Callbacks cb = Recording(seen);
    bool stop = false;
    cb.onData = [&](const char*, std::size_t) {
        stop = true;  // ask for the stop once the first bytes are in
        return true;
    };
    cb.stopRequested = [&] { return stop; };
    const Result r = HttpGet(Direct(server.Url("/stall/100000/10")), cb);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.inetError, vlm::inet::kErrOperationCancelled);
}

TEST(HttpGet, CallbackRefusalStopsTheTransfer) {
    TestHttpServer server;
    Callbacks cb;
    int dataCalls = 0;
    cb.onHeaders = [](long, long long) { return false; };
    cb.onData = [&](const char*, std::size_t) {
        ++dataCalls;
        return true;
    };
    const Result r = HttpGet(Direct(server.Url("/bytes/200000")), cb);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(dataCalls, 0);
}

// A part of a resource is delivered only when the server answers with
// exactly that part; a kept connection then serves a whole resource whole.
TEST(HttpGet, ARangeIsDeliveredOnlyAsTheVeryPartAskedFor) {
    TestHttpServer server;
    const std::string whole = vlm::test::PatternBytes(1000);
    vlm::test::FixedAnswerServer ignoring("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" +
                                          whole);
    struct Case {
        std::string url;
        std::uint64_t first, length, total;
        bool answered;
    };
    const Case cases[] = {
        {server.Url("/bytes/1000"), 100, 200, 1000, true},
        {server.Url("/bytes/1000"), 0, 1000, 1000, true},
        {server.Url("/bytes/1000"), 900, 100, 1000, true},
        {server.Url("/bytes/1000"), 100, 200, 999, false},  // another resource than listed
        {ignoring.Url("/piece"), 100, 200, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " " + std::to_string(c.first));
        Seen seen;
        Request request = Direct(c.url);
        request.rangeFirst = c.first;
        request.rangeLength = c.length;
        request.rangeTotal = c.total;
        const Result result = HttpGet(request, Recording(seen));
        if (c.url.starts_with(server.Url("/"))) {
            EXPECT_EQ(
                server.LastRequest("/bytes/1000").Header("Range"),
                "bytes=" + std::to_string(c.first) + "-" + std::to_string(c.first + c.length - 1));
        }
        if (c.answered) {
            EXPECT_EQ(result.inetError, 0u);
            EXPECT_EQ(result.status, 206);
            EXPECT_EQ(seen.body, whole.substr(c.first, c.length));
        } else {
            EXPECT_TRUE(result.wrongRange);
            EXPECT_EQ(result.inetError, vlm::inet::kErrInvalidServerResponse);
            EXPECT_TRUE(seen.headerStatuses.empty());
            EXPECT_TRUE(seen.body.empty());
        }
        Seen after;
        ASSERT_EQ(HttpGet(Direct(server.Url("/bytes/1000")), Recording(after)).inetError, 0u);
        EXPECT_EQ(after.body, whole);
        EXPECT_FALSE(server.LastRequest("/bytes/1000").HasHeader("Range"));
    }
}

// The transfers of a process share their connections: one kept-alive
// connection serves piece after piece.
TEST(HttpGetConnections, OneConnectionServesSequentialTransfers) {
    TestHttpServer server;
    for (int i = 0; i < 6; ++i) {
        Seen seen;
        ASSERT_EQ(HttpGet(Direct(server.Url("/bytes/200000")), Recording(seen)).inetError, 0u);
        EXPECT_EQ(seen.body.size(), 200000u);
    }
    EXPECT_EQ(server.Requests().size(), 6u);
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

// Every connection of transfers in flight at once survives the gap before
// the next round, also more of them than libcurl keeps by default (5).
TEST(HttpGetConnections, CacheKeepsEveryConnectionInFlight) {
    constexpr int kInFlight = 8;
    TestHttpServer server;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::mutex mutex;
        std::condition_variable allThere;
        int arrived = 0;
        bool together = true;
        std::vector<std::uint32_t> errors(kInFlight, 1);
        std::vector<std::thread> threads;
        for (int i = 0; i < kInFlight; ++i) {
            threads.emplace_back([&, i] {
                Callbacks cb;
                // Each transfer holds its connection until all are under way.
                cb.onHeaders = [&](long, long long) {
                    std::unique_lock lock(mutex);
                    ++arrived;
                    allThere.notify_all();
                    together = allThere.wait_for(lock, std::chrono::seconds(30), [&] {
                        return arrived == kInFlight;
                    }) && together;
                    return true;
                };
                errors[i] = HttpGet(Direct(server.Url("/bytes/50000")), cb).inetError;
            });
        }
        for (std::thread& t : threads)
            t.join();
        EXPECT_TRUE(together);
        for (std::uint32_t e : errors)
            EXPECT_EQ(e, 0u);
    }
    EXPECT_EQ(server.Requests().size(), 3u * kInFlight);
    EXPECT_EQ(server.ConnectionCount(), std::size_t{kInFlight});
}

// A reload asks for a fresh copy on a fresh connection, and its connection
// serves nothing after it.
TEST(HttpGetConnections, ReloadNeverReusesAConnection) {
    TestHttpServer server;
    for (bool reload : {false, true, false, true, false}) {
        Seen seen;
        Request request = Direct(server.Url(reload ? "/headers" : "/bytes/1000"));
        request.reload = reload;
        ASSERT_EQ(HttpGet(request, Recording(seen)).inetError, 0u);
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    for (const auto& reloaded : requests) {
        if (reloaded.path != "/headers")
            continue;
        EXPECT_EQ(reloaded.Header("Cache-Control"), "no-cache");
        for (const auto& other : requests) {
            if (&other != &reloaded) {
                EXPECT_NE(other.remotePort, reloaded.remotePort);
            }
        }
    }
    EXPECT_EQ(server.ConnectionCount(), 3u);  // the three plain ones share one
}

// What ends in failure or by a stop leaves no connection for the next transfer.
TEST(HttpGetConnections, FailedOrStoppedTransferGivesNoConnectionBack) {
    TestHttpServer server;
    struct Case {
        const char* path;
        bool stopInData;
    };
    const Case cases[] = {
        {"/status/404", false},    // an error status, its body read
        {"/bytes/0?e=1", false},   // refused by onHeaders below
        {"/bytes/300000", true},   // stopped in the middle of the body
        {"/cut/5000/100", false},  // cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Seen seen;
        ASSERT_EQ(HttpGet(Direct(server.Url("/bytes/1000")), Recording(seen)).inetError, 0u);
        Callbacks cb = Recording(seen);
        cb.onHeaders = [&c](long, long long) { return std::string(c.path) != "/bytes/0?e=1"; };
        if (c.stopInData)
            cb.onData = [](const char*, std::size_t) { return false; };
        const Result failed = HttpGet(Direct(server.Url(c.path)), cb);
        EXPECT_TRUE(failed.inetError != 0 || failed.status != 200);
        ASSERT_EQ(HttpGet(Direct(server.Url("/bytes/1000")), Recording(seen)).inetError, 0u);
        const auto requests = server.Requests();
        ASSERT_GE(requests.size(), 3u);
        const auto& failedOne = requests[requests.size() - 2];
        EXPECT_NE(requests.back().remotePort, failedOne.remotePort);
    }
}

}  // namespace

namespace {

// What the desktop's proxy URLs become for libcurl: credentials apart, for the proxy only.
TEST(SystemProxyUrl, SplitsCredentialsOffAndRefusesWhatLibcurlCannotUse) {
    struct Case {
        const char* text;
        bool usable;
        const char* proxy;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"http://127.0.0.1:3128", true, "http://127.0.0.1:3128", "", ""},
        {"http://al%40ice:p%3Ass@proxy.example:8080", true, "http://proxy.example:8080", "al@ice",
         "p:ss"},
        {"socks://127.0.0.1:1080", true, "socks5://127.0.0.1:1080", "", ""},
        {"socks5h://[::1]:1080", true, "socks5h://[::1]:1080", "", ""},
        {"https://u@proxy.example", true, "https://proxy.example", "u", ""},
        {"direct://", false, "", "", ""},
        {"ftp://proxy.example:21", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const Case& c : cases) {
        vlm::inet::SystemProxy out;
        EXPECT_EQ(vlm::inet::ParseProxyUrl(c.text, out), c.usable) << c.text;
        if (c.usable) {
            EXPECT_EQ(out.proxy, c.proxy) << c.text;
            EXPECT_EQ(out.user, c.user) << c.text;
            EXPECT_EQ(out.password, c.password) << c.text;
        }
    }
}

}  // namespace

namespace {

// The proxy variables mean what they mean to libcurl, curl and wget.
TEST(EnvironmentProxy, FollowsCurlsConventions) {
    struct Case {
        const char* url;
        std::vector<std::pair<const char*, const char*>> env;
        bool named;         // the environment decides
        const char* proxy;  // "" direct
        const char* user;
    };
    const Case cases[] = {
        {"http://h.example/", {}, false, "", ""},
        {"http://h.example/", {{"no_proxy", "*"}}, true, "", ""},
        {"http://h.example/", {{"no_proxy", "x.org"}}, false, "", ""},
        {"http://h.example/",
         {{"http_proxy", "127.0.0.1:3128"}},
         true,
         "http://127.0.0.1:3128",
         ""},
        {"http://h.example/",
         {{"HTTP_PROXY", "http://al:pw@10.0.0.1:8080"}},
         true,
         "http://10.0.0.1:8080",
         "al"},
        {"http://h.example/",
         {{"http_proxy", "a.example:1"}, {"HTTP_PROXY", "b.example:2"}},
         true,
         "http://a.example:1",
         ""},
        {"https://h.example/", {{"https_proxy", "s.example:1"}}, true, "http://s.example:1", ""},
        {"https://h.example/",
         {{"HTTPS_PROXY", "socks5h://s.example:1"}},
         true,
         "socks5h://s.example:1",
         ""},
        // Each scheme has its own variable: http_proxy is not for https.
        {"https://h.example/", {{"http_proxy", "a.example:1"}}, true, "", ""},
        {"http://h.example/", {{"https_proxy", "s.example:1"}}, true, "", ""},
        {"https://h.example/", {{"all_proxy", "p.example:1"}}, true, "http://p.example:1", ""},
        {"http://h.example/",
         {{"ALL_PROXY", "p.example:1"}, {"http_proxy", "q.example:2"}},
         true,
         "http://q.example:2",
         ""},
        // no_proxy: every host, names with the hosts below them, addresses and ranges.
        {"http://h.example/", {{"http_proxy", "p.example:1"}, {"no_proxy", "*"}}, true, "", ""},
        {"http://www.h.example/",
         {{"http_proxy", "p.example:1"}, {"NO_PROXY", ".h.example"}},
         true,
         "",
         ""},
        {"http://h.example/",
         {{"http_proxy", "p.example:1"}, {"no_proxy", "x.org, h.example"}},
         true,
         "",
         ""},
        {"http://noth.example/",
         {{"http_proxy", "p.example:1"}, {"no_proxy", "h.example"}},
         true,
         "http://p.example:1",
         ""},
        {"http://10.1.2.3:8/",
         {{"http_proxy", "p.example:1"}, {"no_proxy", "x.org,10.0.0.0/8"}},
         true,
         "",
         ""},
        {"http://11.1.2.3/",
         {{"http_proxy", "p.example:1"}, {"no_proxy", "10.0.0.0/8"}},
         true,
         "http://p.example:1",
         ""},
        {"http://[::1]:8/", {{"http_proxy", "p.example:1"}, {"no_proxy", "::1"}}, true, "", ""},
    };
    const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<httptest::ScopedEnv>> env;
        std::string trace = c.url;
        for (const char* name : names) {
            const char* value = nullptr;
            for (const auto& [key, v] : c.env) {
                if (std::string(key) == name)
                    value = v;
            }
            env.push_back(std::make_unique<httptest::ScopedEnv>(name, value));
            if (value)
                trace += std::string(" ") + name + "=" + value;
        }
        SCOPED_TRACE(trace);
        vlm::inet::SystemProxy out;
        EXPECT_EQ(vlm::inet::EnvironmentProxyFor(c.url, out), c.named);
        EXPECT_EQ(out.proxy, c.proxy);
        EXPECT_EQ(out.user, c.user);
    }
}

}  // namespace
