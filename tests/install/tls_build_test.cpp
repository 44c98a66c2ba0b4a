// Whole builds against an HTTPS server whose certificates are made when the
// tests run: trusted through SSL_CERT_FILE, untrusted, and behind a proxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/wizard.h"
#include "install/install_messages.h"
#include "tests/install/install_fixture.h"
#include "tests/support/tinyproxy_fixture.h"

namespace {

using installtest::kFinishErrorIndex;
using installtest::kFinishIndex;
using installtest::SourceFile;
using vlm::test::PatternBytes;
using vlm::test::TestCertificates;

const TestCertificates& Certificates() {
    static const TestCertificates certificates;
    return certificates;
}

// SSL_CERT_FILE for one scope.
class TrustedCa {
public:
    TrustedCa() { ::setenv("SSL_CERT_FILE", Certificates().CaFile().c_str(), 1); }
    ~TrustedCa() { ::unsetenv("SSL_CERT_FILE"); }
};

class TlsBuild : public installtest::InstallTest {
protected:
    TlsBuild() : InstallTest(&Certificates()) {}
    std::vector<SourceFile> files{{"setup.sh", PatternBytes(10000)}, {"readme.txt", "Velmora\n"}};
    int ResultDetail(int& kind) {
        int type = 0, detail = 0;
        wizard().GetInstallResult(type, kind, detail);
        return detail;
    }
};

// The list is https, so its pieces are too: the server speaks nothing else.
TEST_F(TlsBuild, TrustedListBringsItsPiecesOverTls) {
    TrustedCa trust;
    Publish(files);
    installtest::Answerer answerer;
    ASSERT_TRUE(ShowInstallPage());
    EXPECT_EQ(WaitForFinish(), kFinishIndex);
    EXPECT_TRUE(answerer.questions().empty()) << answerer.questions().front().text;
    EXPECT_EQ(wizard().m_installPage.m_strPiecePrefix, "https:/");
    EXPECT_EQ(PieceRequests(), 4u);
    for (const SourceFile& f : files) {
        EXPECT_TRUE(installtest::ReadInstalled(Destination(), f.path) == f.content) << f.path;
    }
}

TEST_F(TlsBuild, UntrustedCertificateEndsWithTheInvalidCaNumber) {
    Publish(files);
    installtest::Answerer answerer;
    ASSERT_TRUE(ShowInstallPage());
    EXPECT_EQ(WaitForFinish(), kFinishErrorIndex);
    EXPECT_EQ(answerer.Texts(),
              std::vector<std::string>{"サーバとの接続に失敗しました(-188:12045)。"
                                       "しばらくしてからもう一度やり直してみてください。"});
    EXPECT_TRUE(server_.Requests().empty());
}

// A proxy that refuses the password for the tunnel: the page reports the
// proxy's status, not a failed connection.
TEST_F(TlsBuild, ProxyRefusingTheTunnelEndsWithItsStatus) {
    TrustedCa trust;
    vlm::test::Tinyproxy proxy("velmora", "rightPassword");
    if (!proxy.started()) {
        GTEST_SKIP() << proxy.error();
    }
    Publish(files);
    installtest::Answerer answerer;
    ASSERT_TRUE(ShowWizard());
    CBinaryDownloadSetting& setting = wizard().m_optionPage.m_setting;
    setting.m_nProxyMode = PROXY_MODE_EXPLICIT;
    setting.m_strProxyServer = proxy.HostPort();
    setting.m_strProxyUser = "velmora";
    setting.m_strProxyPassword = "wrongPassword";
    ASSERT_TRUE(wizard().SetActivePage(3));
    EXPECT_EQ(WaitForFinish(), kFinishErrorIndex);
    int kind = 0;
    const int status = ResultDetail(kind);
    EXPECT_EQ(kind, -188);
    EXPECT_TRUE(status == 407 || status == 401) << status;  // tinyproxy answers 401
    EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
