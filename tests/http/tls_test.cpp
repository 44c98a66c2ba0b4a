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
// curl tool takes them; a certificate nobody trusts is refused. Set together,
// both variables are read: the authority may be in either.
TEST_F(Tls, TrustFollowsTheCertificateVariables) {
    struct Case {
        const char* file;
        const char* dir;
        int result;
        DWORD lastError;
    };
    const TestCertificates stranger;  // an authority that signed nothing here
    const vlm::test::TempDir emptyDir{"vlm-tls-empty"};
    const std::string file = Certificates().CaFile();
    const std::string dir = Certificates().CaDir();
    const std::string otherFile = stranger.CaFile();
    const std::string otherDir = stranger.CaDir();
    const Case cases[] = {
        {nullptr, nullptr, 3, vlm::inet::kErrInvalidCa},
        {file.c_str(), nullptr, 0, 1000},
        {nullptr, dir.c_str(), 0, 1000},
        {file.c_str(), dir.c_str(), 0, 1000},
        {file.c_str(), emptyDir.path().c_str(), 0, 1000},
        {otherFile.c_str(), dir.c_str(), 0, 1000},
        {otherFile.c_str(), otherDir.c_str(), 3, vlm::inet::kErrInvalidCa},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file ? c.file : "-") + " " + (c.dir ? c.dir : "-"));
        ScopedEnv certFile("SSL_CERT_FILE", c.file);
        ScopedEnv certDir("SSL_CERT_DIR", c.dir);
        const ListOutcome out = FetchList(server.Url("/bytes/1000"));
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(c.result == 0 ? out.size : out.lastError, c.lastError);
    }
}

// The rule: each variable takes the place of its own system location (the CA
// bundle, the CA folder) and leaves the other as the system has it, so one
// variable adds to the system's trust and both together replace it.
TEST(TrustLocations, EachVariableReplacesItsOwnSystemLocation) {
    vlm::inet::TrustLocations system;
    {
        ScopedEnv certFile("SSL_CERT_FILE", nullptr);
        ScopedEnv certDir("SSL_CERT_DIR", nullptr);
        system = vlm::inet::TrustFromEnvironment();
    }
    ASSERT_FALSE(system.file.empty() && system.dir.empty()) << "libcurl names no system trust";
    struct Case {
        const char* file;
        const char* dir;
        std::string wantFile;
        std::string wantDir;
    };
    const Case cases[] = {
        {"/x/ca.pem", nullptr, "/x/ca.pem", system.dir},
        {nullptr, "/x/certs", system.file, "/x/certs"},
        {"/x/ca.pem", "/x/certs", "/x/ca.pem", "/x/certs"},
        {"", "", system.file, system.dir},  // empty is unset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file ? c.file : "-") + " " + (c.dir ? c.dir : "-"));
        ScopedEnv certFile("SSL_CERT_FILE", c.file);
        ScopedEnv certDir("SSL_CERT_DIR", c.dir);
        const vlm::inet::TrustLocations trust = vlm::inet::TrustFromEnvironment();
        EXPECT_EQ(trust.file, c.wantFile);
        EXPECT_EQ(trust.dir, c.wantDir);
    }
}

// A certificate from a trusted authority that is out of date or made out for
// another host is refused with the number for that reason, not as an unknown
// authority; the list fetch and a piece transfer alike.
TEST(TlsRefusal, CertificateErrorsCarryTheirOwnNumbers) {
    struct Case {
        vlm::test::ServerCertificate kind;
        bool trusted;  // the authority is in SSL_CERT_FILE
        DWORD inetError;
    };
    const Case cases[] = {
        {vlm::test::ServerCertificate::kExpired, true, vlm::inet::kErrCertDateInvalid},
        {vlm::test::ServerCertificate::kNotYetValid, true, vlm::inet::kErrCertDateInvalid},
        {vlm::test::ServerCertificate::kOtherHost, true, vlm::inet::kErrCertNameInvalid},
        {vlm::test::ServerCertificate::kValid, true, 0},
        // An authority nobody trusts is the first reason, whatever else is wrong.
        {vlm::test::ServerCertificate::kOtherHost, false, vlm::inet::kErrInvalidCa},
    };
    vlm::test::TempDir dir{"vlm-tls-refusal"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + (c.trusted ? "" : " untrusted"));
        const TestCertificates certificates(c.kind);
        TestHttpServer server(&certificates);
        const TestCertificates& trust = c.trusted ? certificates : Certificates();
        ScopedEnv certFile("SSL_CERT_FILE", trust.CaFile().c_str());
        ScopedEnv certDir("SSL_CERT_DIR", nullptr);
        const ListOutcome list = FetchList(server.Url("/bytes/1000"));
        EXPECT_EQ(list.result, c.inetError == 0 ? 0 : 3);
        if (c.inetError != 0) {
            EXPECT_EQ(list.lastError, c.inetError);
        }

        NotifyWindow wnd;
        CHTTPBinarySession session;
        session.SetNotifyWindow(wnd.GetSafeHwnd(), httptest::kNotifyMsg);
        CFileException error;
        ASSERT_TRUE(session.Start(server.Url("/bytes/1000"), dir.Join("piece"), &error));
        ASSERT_TRUE(wnd.WaitForFinal());
        session.Close();
        const auto final = wnd.Final();
        if (c.inetError == 0) {
            EXPECT_EQ(TransferKindOf(final->kind), WPARAM{TRANSFER_DONE});
        } else {
            EXPECT_EQ(TransferKindOf(final->kind), WPARAM{TRANSFER_REQUEST_FAILED});
            EXPECT_EQ(final->value, LPARAM(c.inetError));
        }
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
