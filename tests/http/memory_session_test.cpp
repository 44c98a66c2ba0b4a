// CHTTPMemorySession against a real server and a real proxy.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "http/memory_session.h"
#include "http_test_util.h"
#include "platform/inet/http_get.h"
#include "tests/support/reserved_port.h"
#include "tests/support/test_http_server.h"
#include "tests/support/tinyproxy_fixture.h"

namespace {

using vlm::test::PatternBytes;
using vlm::test::TestHttpServer;

constexpr DWORD kCapacity = 16384;
constexpr DWORD kUntouched = 0x7777;  // m_dwLastError before the call
constexpr unsigned char kFill = 0xEE;

struct Outcome {
    int result;
    DWORD size;
    DWORD lastError;
    std::vector<unsigned char> buffer;
};

Outcome Fetch(const std::string& url, DWORD accessType = 1, const char* proxy = nullptr,
              const char* user = nullptr, const char* password = nullptr) {
    CHTTPMemorySession session;
    session.m_dwLastError = kUntouched;
    Outcome out{0, kCapacity, 0, std::vector<unsigned char>(kCapacity, kFill)};
    out.result =
        session.Download(url, accessType, proxy, user, password, out.buffer.data(), out.size);
    out.lastError = session.m_dwLastError;
    return out;
}

bool StartsWith(const std::vector<unsigned char>& buffer, const std::string& bytes) {
    return bytes.size() <= buffer.size() &&
           std::equal(bytes.begin(), bytes.end(), buffer.begin(),
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

TEST(MemorySession, ResultsAsTheTableSays) {
    TestHttpServer server;
    const vlm::test::ReservedPort closed;  // bound, never listening: refused
    const std::string refused = closed.Url("/");
    struct Case {
        std::string url;
        int result;
        DWORD size;             // afterwards
        DWORD lastError;        // afterwards
        std::size_t bodyBytes;  // PatternBytes expected at the start of the buffer
    };
    const Case cases[] = {
        {server.Url("/bytes/16384"), 0, kCapacity, kUntouched, kCapacity},
        {server.Url("/nolength/16384"), 0, kCapacity, kUntouched, kCapacity},
        {server.Url("/bytes/0"), 0, 0, kUntouched, 0},
        {server.Url("/redirect/3"), 0, 1000, kUntouched, 1000},
        {server.Url("/status/404"), 1, kCapacity, 404, 0},
        {server.Url("/status/500"), 1, kCapacity, 500, 0},
        {server.Url("/bytes/16385"), 2, 16385, kUntouched, 0},
        {refused, 3, kCapacity, vlm::inet::kErrCannotConnect, 0},
        {server.Url("/redirect/11"), 3, kCapacity, vlm::inet::kErrRedirectFailed, 0},
        // A body cut off before its Content-Length is not a complete body.
        {server.Url("/cut/5000/1000"), 3, kCapacity, vlm::inet::kErrConnectionAborted, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const Outcome out = Fetch(c.url);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.size, c.size);
        EXPECT_EQ(out.lastError, c.lastError);
        EXPECT_TRUE(StartsWith(out.buffer, PatternBytes(c.bodyBytes)));
    }
}

// Without a Content-Length the buffer fills up to its capacity and no byte
// further: the call ends with result 5.
TEST(MemorySession, BodyLargerThanTheBufferWithoutLengthNeverOverflows) {
    TestHttpServer server;
    CHTTPMemorySession session;
    std::vector<unsigned char> buffer(kCapacity + 64, kFill);
    DWORD size = kCapacity;
    EXPECT_EQ(session.Download(server.Url("/nolength/100000"), 1, nullptr, nullptr, nullptr,
                               buffer.data(), size),
              5);
    EXPECT_EQ(size, kCapacity);
    for (std::size_t i = kCapacity; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], kFill) << i;
}

// An endless list body ends like any too long one, with a detail that names
// the cause (a stale errno told the user nothing).
TEST(MemorySession, EndlessBodyEndsWithFileTooLarge) {
    TestHttpServer server;
    const Outcome out = Fetch(server.Url("/endless"));
    EXPECT_EQ(out.result, 5);
    EXPECT_EQ(out.lastError, static_cast<DWORD>(EFBIG));
}

// A trickle that would keep the caller waiting for hours meets the deadline
// (shortened here; 120 s by default) with the time-out number.
TEST(MemorySession, TrickleMeetsTheDeadline) {
    TestHttpServer server;
    CHTTPMemorySession session;
    session.SetDeadline(1000);
    std::vector<unsigned char> buffer(kCapacity);
    DWORD size = kCapacity;
    // 60 bytes, one every 100 ms: never finished before the deadline.
    EXPECT_EQ(session.Download(server.Url("/trickle/60/100"), 1, nullptr, nullptr, nullptr,
                               buffer.data(), size),
              3);
    EXPECT_EQ(session.m_dwLastError, vlm::inet::kErrTimeout);
    EXPECT_EQ(size, kCapacity);
}

// Headers that never end, and a body far below the minimum speed, end as
// timed out long before the whole deadline.
TEST(MemorySession, TricklingServerEndsAsTimedOut) {
    TestHttpServer server;
    vlm::test::SlowHeaderServer slowHeaders(50);
    for (const std::string& url : {slowHeaders.Url("/list"), server.Url("/trickle/16000/20")}) {
        SCOPED_TRACE(url);
        CHTTPMemorySession session;
        session.SetReceiveTimeout(1000);
        session.SetMinimumSpeed(1000, 500);
        std::vector<unsigned char> buffer(kCapacity);
        DWORD size = kCapacity;
        EXPECT_EQ(session.Download(url, 1, nullptr, nullptr, nullptr, buffer.data(), size), 3);
        EXPECT_EQ(session.m_dwLastError, vlm::inet::kErrTimeout);
    }
}

// A length above the capacity is refused before any byte is read.
TEST(MemorySession, AnnouncedLengthAboveCapacityReadsNothing) {
    TestHttpServer server;
    const Outcome out = Fetch(server.Url("/bytes/16385"));
    ASSERT_EQ(out.result, 2);
    EXPECT_EQ(std::count(out.buffer.begin(), out.buffer.end(), kFill), kCapacity);
}

TEST(MemorySession, AgentIsTheApplicationTitleAndNoCredentialsWithoutProxyUser) {
    TestHttpServer server;
    ASSERT_EQ(Fetch(server.Url("/headers")).result, 0);
    const auto sent = server.LastRequest("/headers");
    EXPECT_EQ(sent.Header("User-Agent"), httptest::kTitle);
    EXPECT_FALSE(sent.HasHeader("Authorization"));
    EXPECT_EQ(sent.version, "HTTP/1.1");
}

class MemorySessionProxy : public ::testing::Test {
protected:
    TestHttpServer server;
    vlm::test::Tinyproxy proxy{"alice", "s3cret-pw"};
    void SetUp() override {
        if (!proxy.started())
            GTEST_SKIP() << proxy.error();
        server.SetFile("/list.dat", PatternBytes(5000));
    }
};

TEST_F(MemorySessionProxy, ExplicitProxyWithTheRightPassword) {
    const std::string hostPort = proxy.HostPort();
    const Outcome out = Fetch(server.Url("/list.dat"), 3, hostPort.c_str(), "alice", "s3cret-pw");
    ASSERT_EQ(out.result, 0) << proxy.Log();
    EXPECT_EQ(out.size, 5000u);
    EXPECT_TRUE(StartsWith(out.buffer, PatternBytes(5000)));
    EXPECT_TRUE(httptest::CameThroughProxy(server.LastRequest("/list.dat")));
    EXPECT_FALSE(httptest::OriginSawCredentials(server, "s3cret-pw"));
}

TEST_F(MemorySessionProxy, WrongPasswordEndsWithTheProxysRefusal) {
    const std::string hostPort = proxy.HostPort();
    const Outcome out = Fetch(server.Url("/list.dat"), 3, hostPort.c_str(), "alice", "wrong");
    EXPECT_EQ(out.result, 1);
    EXPECT_TRUE(out.lastError == 407 || out.lastError == 401) << out.lastError;
    EXPECT_TRUE(server.Requests().empty());
}

// A named proxy has no bypass list: no_proxy does not send the origin around it.
TEST_F(MemorySessionProxy, ExplicitProxyIgnoresNoProxy) {
    httptest::ScopedEnv noProxy("no_proxy", "127.0.0.1,localhost");
    const std::string hostPort = proxy.HostPort();
    const Outcome out = Fetch(server.Url("/list.dat"), 3, hostPort.c_str(), "alice", "wrong");
    EXPECT_EQ(out.result, 1);
    EXPECT_TRUE(httptest::IsProxyRefusal(out.lastError)) << out.lastError;
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(MemorySessionProxy, SystemSettingsTakeHttpProxyAndDirectIgnoresIt) {
    const std::string env = "http://alice:s3cret-pw@" + proxy.HostPort();
    httptest::ScopedEnv httpProxy("http_proxy", env.c_str());
    ASSERT_EQ(Fetch(server.Url("/list.dat"), 0).result, 0) << proxy.Log();
    EXPECT_TRUE(httptest::CameThroughProxy(server.LastRequest("/list.dat")));

    ASSERT_EQ(Fetch(server.Url("/list.dat"), 1).result, 0);
    EXPECT_FALSE(httptest::CameThroughProxy(server.LastRequest("/list.dat")));
    EXPECT_FALSE(httptest::OriginSawCredentials(server, "s3cret-pw"));
}

}  // namespace
