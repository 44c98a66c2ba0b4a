// The transfers over TLS against a real HTTPS server whose certificates are
// made when the tests run, directly and through a real proxy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/binary_session.h"
#include "http/memory_session.h"
#include "http_test_util.h"
#include "platform/inet/http_get.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_tls.h"
#include "tests/support/tinyproxy_fixture.h"

namespace {

using httptest::NotifyWindow;
using httptest::ScopedEnv;
using vlm::test::PatternBytes;
using vlm::test::TestCertificates;
using vlm::test::TestHttpServer;

// The static is built on the first call, so the certificates are made once. The same set then
// gives the server its certificate and the tests their CA file and folder, which have to belong
// together for trust to succeed.
const TestCertificates& Certificates() {
    static const TestCertificates certificates;
    return certificates;
}

struct ListOutcome {
    int result;
    DWORD lastError;
    DWORD size;
};

// The session lives only for this call, so its last error is copied out beside the result. size
// goes in as the buffer's capacity, 16384, and is returned as Download leaves it, which for a
// fetched body of 1,000 bytes is 1000.
ListOutcome FetchList(const std::string& url, DWORD access = 1, const char* proxy = nullptr,
                      const char* user = nullptr, const char* password = nullptr) {
    CHTTPMemorySession session;
    std::vector<unsigned char> buffer(16384);
    DWORD size = 16384;
    const int result = session.Download(url, access, proxy, user, password, buffer.data(), size);
    return {result, session.m_dwLastError, size};
}

// Each test gets a fixture of its own, and so a new server, which lets the tests compare request
// counts with absolute numbers.
class Tls : public ::testing::Test {
protected:
    TestHttpServer server{&Certificates()};
};

// Trust comes from the system, or from SSL_CERT_FILE or SSL_CERT_DIR as the
// curl tool takes them; a certificate nobody trusts is refused.
TEST_F(Tls, TrustFollowsTheCertificateVariables) {
    struct Case {
        const char* file;
        const char* dir;
        int result;
        // In a row with result 0 this holds the expected number of bytes, in the others the
        // expected error code.
        DWORD lastError;
    };
    const std::string file = Certificates().CaFile();
    const std::string dir = Certificates().CaDir();
    const Case cases[] = {
        {nullptr, nullptr, 3, vlm::inet::kErrInvalidCa},
        {file.c_str(), nullptr, 0, 1000},
        {nullptr, dir.c_str(), 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file ? c.file : "-") + " " + (c.dir ? c.dir : "-"));
        // Both variables follow the row for one round, including the one the row leaves null.
        ScopedEnv certFile("SSL_CERT_FILE", c.file);
        ScopedEnv certDir("SSL_CERT_DIR", c.dir);
        const ListOutcome out = FetchList(server.Url("/bytes/1000"));
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(c.result == 0 ? out.size : out.lastError, c.lastError);
    }
}

// What came over TLS is not redirected to plain HTTP.
TEST_F(Tls, RedirectToHttpIsRefused) {
    ScopedEnv certFile("SSL_CERT_FILE", Certificates().CaFile().c_str());
    TestHttpServer plain;
    // The certificate is trusted here, so the failure comes from the redirect and not from the
    // handshake. One request at the TLS server and none at the plain one show that the redirect
    // was received but not followed.
    const ListOutcome out = FetchList(server.Url("/redirect/1?to=" + plain.Url("/bytes/10")));
    EXPECT_EQ(out.result, 3);
    EXPECT_EQ(out.lastError, vlm::inet::kErrUnrecognizedScheme);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(plain.Requests().empty());
}

class TlsProxy : public Tls {
protected:
    vlm::test::Tinyproxy proxy{"alice", "s3cret-pw"};
    ScopedEnv certFile{"SSL_CERT_FILE", Certificates().CaFile().c_str()};
    vlm::test::TempDir dir{"vlm-tls-piece"};
    NotifyWindow wnd;

    void SetUp() override {
        // A proxy that did not start skips the test with its error text instead of failing it.
        if (!proxy.started())
            GTEST_SKIP() << proxy.error();
    }
    // Runs one piece transfer through the proxy to its end. The final notification is awaited
    // before Close, and posted messages are drained before the window's record is read. If no
    // final event was recorded, the made-up kind 99 is returned, so callers compare an ordinary
    // event and never read an empty optional.
    httptest::Event FetchPiece(const char* password) {
        CHTTPBinarySession session;
        session.SetNotifyWindow(wnd.GetSafeHwnd(), httptest::kNotifyMsg);
        CFileException error;
        const std::string hostPort = proxy.HostPort();
        EXPECT_TRUE(session.StartWithProxy(server.Url("/bytes/300000"), dir.Join("piece"), &error,
                                           hostPort.c_str(), "alice", password));
        EXPECT_TRUE(wnd.WaitForFinal());
        session.Close();
        httptest::DrainPosted();
        return wnd.Final().value_or(httptest::Event{99, 0});
    }
};

// The proxy's refusal of the tunnel is its status, as it is for plain HTTP,
// not a connection failure.
TEST_F(TlsProxy, RefusedTunnelIsTheProxysStatus) {
    const std::string hostPort = proxy.HostPort();
    const ListOutcome list =
        FetchList(server.Url("/bytes/1000"), 3, hostPort.c_str(), "alice", "wrong");
    EXPECT_EQ(list.result, 1);
    EXPECT_TRUE(httptest::IsProxyRefusal(list.lastError)) << list.lastError;
    const httptest::Event piece = FetchPiece("wrong");
    EXPECT_EQ(piece.kind, WPARAM{TRANSFER_CONNECT_FAILED});
    EXPECT_TRUE(httptest::IsProxyRefusal(piece.value)) << piece.value;
    // The refusal is the one notification of the whole transfer: nothing about data or completion
    // comes before or after it.
    EXPECT_EQ(wnd.Kinds(), std::vector<WPARAM>{TRANSFER_CONNECT_FAILED});
    // No request reached the origin by either route, so the refused status can only be the
    // proxy's.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(TlsProxy, RightPasswordFetchesThroughTheTunnel) {
    const httptest::Event piece = FetchPiece("s3cret-pw");
    EXPECT_EQ(piece.kind, WPARAM{TRANSFER_DONE}) << proxy.Log();
    EXPECT_EQ(vlm::test::ReadFileBytes(dir.Join("piece")), PatternBytes(300000));
    // The password is meant for the proxy, so it must not travel on through the tunnel.
    EXPECT_FALSE(httptest::OriginSawCredentials(server, "s3cret-pw"));
}

}  // namespace
