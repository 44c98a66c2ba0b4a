// Where the install page writes pieces: only new files of its own, through the
// download folder it holds, in the starter's own folder below the chosen one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/wizard.h"
#include "install/install_messages.h"
#include "install/install_page.h"
#include "platform/text/text.h"
#include "tests/install/install_fixture.h"

namespace {

namespace fs = std::filesystem;
using installtest::Answerer;
using installtest::kFinishErrorIndex;
using installtest::kFinishIndex;
using installtest::kInstallPageIndex;
using installtest::Question;
using installtest::Reply;
using installtest::StoredFile;
using installtest::WhenTrue;
using vlm::test::PatternBytes;

class Pieces : public installtest::InstallTest {
protected:
    void ServeFiles(const std::vector<vlm::publish::ListFile>& files) {
        vlm::publish::ListHeader header;
        header.serverPath = "/127.0.0.1:" + std::to_string(server_.port()) + "/";
        header.installerPath = files.front().name;
        ServeList(header, files);
    }
    // Where the pieces of a build in download folder dl are kept.
    static std::string PiecesIn(const std::string& dl) {
        return vlm::text::WithTrailingSlash(dl) + CInstallPage::kPiecesFolderName + "/";
    }
    int ResultKind() {
        int type = 0, kind = 0, detail = 0;
        wizard().GetInstallResult(type, kind, detail);
        return kind;
    }
};

// A hard link planted at a piece's name: the piece is written as a new file,
// and the file the link shares keeps its bytes.
TEST_F(Pieces, AHardLinkAtAPiecesNameKeepsTheLinkedFile) {
    ServeFiles({StoredFile("a.bin", "bytes/1000", 1000)});
    const std::string outside = work_.Join("keep.bin");
    ASSERT_TRUE(vlm::test::WriteFileBytes(outside, "keep me"));
    ASSERT_TRUE(ShowWizard());
    fs::create_directories(PiecesFolder());
    fs::permissions(PiecesFolder(), fs::perms::owner_all);
    ASSERT_EQ(::link(outside.c_str(), (PiecesFolder() + "1000").c_str()), 0);
    Answerer answerer;
    ASSERT_TRUE(wizard().SetActivePage(kInstallPageIndex));
    EXPECT_EQ(WaitForFinish(), kFinishIndex);
    EXPECT_TRUE(answerer.questions().empty()) << answerer.questions().front().text;
    EXPECT_EQ(vlm::test::ReadFileBytes(outside), "keep me");
    EXPECT_EQ(installtest::ReadInstalled(Destination(), "a.bin"), PatternBytes(1000));
}

// The download folder replaced by a link while the build runs: the pieces
// still go where the build began, and the link's target is left alone.
TEST_F(Pieces, ADownloadFolderSwappedForALinkMidBuildLeavesTheTargetAlone) {
    // The first piece sends 2,000 bytes, then the rest only when released.
    ServeFiles(
        {StoredFile("a.bin", "slow/9000/2000", 9000), StoredFile("b.bin", "bytes/1000", 1000)});
    const std::string elsewhere = work_.Join("elsewhere");
    fs::create_directories(elsewhere);
    const std::string planted[] = {elsewhere + "/1000", PiecesIn(elsewhere) + "1000"};
    fs::create_directories(PiecesIn(elsewhere));
    for (const std::string& path : planted) {
        ASSERT_TRUE(vlm::test::WriteFileBytes(path, "keep me"));
    }
    Answerer answerer(
        [](const Question& q, int) { return q.retryDialog ? Reply::kCancel : Reply::kNo; });
    ASSERT_TRUE(ShowInstallPage());
    CInstallPage& page = wizard().m_installPage;
    const std::string dl = work_.Join("dl");
    WhenTrue swap(
        [&] {
            return page.m_pTransfer != nullptr && page.m_bDataStarted && page.m_nFileSize == 9000;
        },
        [&] {
            fs::rename(dl, work_.Join("dl-moved"));
            fs::create_directory_symlink(elsewhere, dl);
            server_.ReleaseSlow();
        });
    EXPECT_EQ(WaitForFinish(), kFinishIndex);
    EXPECT_TRUE(swap.done());
    EXPECT_TRUE(answerer.questions().empty()) << answerer.questions().front().text;
    for (const std::string& path : planted) {
        EXPECT_EQ(vlm::test::ReadFileBytes(path), "keep me") << path;
    }
    EXPECT_EQ(installtest::ReadInstalled(Destination(), "b.bin"), PatternBytes(1000));
}

// A list that names its piece like a file of the user's own in the chosen
// folder touches only the starter's folder below it, whether the piece comes
// or the server refuses it.
TEST_F(Pieces, APieceNamedLikeAUsersFileLeavesThatFileAlone) {
    struct Row {
        bool served;
        int page;
    };
    for (const Row& row : {Row{true, kFinishIndex}, Row{false, kFinishErrorIndex}}) {
        SCOPED_TRACE(row.served);
        fs::remove_all(work_.Join("dl"));
        fs::remove_all(Destination());
        fs::create_directories(work_.Join("dl"));
        const std::string thesis = work_.Join("dl/thesis.pdf");
        ASSERT_TRUE(vlm::test::WriteFileBytes(thesis, "my thesis"));
        server_.SetFile("/files/thesis.pdf", PatternBytes(1000));
        // Nothing is served below "gone/": the server answers 404.
        ServeFiles({StoredFile("thesis.pdf",
                               row.served ? "files/thesis.pdf" : "files/gone/thesis.pdf", 1000)});
        Answerer answerer(
            [](const Question& q, int) { return q.retryDialog ? Reply::kCancel : Reply::kOk; });
        ASSERT_TRUE(ShowInstallPage());
        EXPECT_EQ(WaitForFinish(), row.page);
        EXPECT_EQ(vlm::test::ReadFileBytes(thesis), "my thesis");
        CloseWizard();
    }
}

// The size check of a downloaded piece works in a download folder whose path
// is long: a piece of the wrong size is one of the wrong size (-295).
TEST_F(Pieces, AWrongSizeInALongDownloadPathIsAWrongSize) {
    std::string dl = work_.Join("dl");
    while (dl.size() < 230) {
        dl += "/" + std::string(30, 'd');
    }
    fs::create_directories(dl);
    const std::string name(100, 'p');
    server_.SetFile("/files/" + name, PatternBytes(1000));
    ServeFiles({StoredFile("a.bin", "files/" + name, 2000)});
    Answerer answerer(
        [](const Question& q, int) { return q.retryDialog ? Reply::kCancel : Reply::kOk; });
    ASSERT_TRUE(ShowWizard());
    ASSERT_TRUE(wizard().m_optionPage.m_setting.SetDownloadPath(FALSE, dl.c_str()));
    ASSERT_GT((PiecesIn(dl) + name).size(), 260u);
    ASSERT_TRUE(wizard().SetActivePage(kInstallPageIndex));
    EXPECT_EQ(WaitForFinish(), kFinishErrorIndex);
    EXPECT_EQ(answerer.Texts(),
              (std::vector<std::string>{installtest::kWrongPiece, FormatErrorMessage(1, -295, 0)}));
    EXPECT_EQ(ResultKind(), -295);
}

// A piece that trickles in below the minimum speed ends as timed out, asked
// about with the time-out question, instead of holding the build.
TEST_F(Pieces, APieceBelowTheMinimumSpeedTimesOut) {
    fetchesAhead_ = 0;  // the page's own transfer meets the slow server
    ServeFiles({StoredFile("a.bin", "trickle/4096/50", 4096)});
    Answerer answerer(
        [](const Question& q, int) { return q.retryDialog ? Reply::kCancel : Reply::kOk; });
    ASSERT_TRUE(ShowWizard());
    CBinaryDownloadSetting& setting = wizard().m_optionPage.m_setting;
    setting.m_dwMinBytesPerSecond = 1024;
    setting.m_dwMinSpeedWindowMs = 1000;
    ASSERT_TRUE(wizard().SetActivePage(kInstallPageIndex));
    EXPECT_EQ(WaitForFinish(), kFinishErrorIndex);
    ASSERT_FALSE(answerer.Texts().empty());
    EXPECT_EQ(
        answerer.Texts().front(),
        "ファイルのダウンロードがタイムアウトになりました(-2)。ダウンロードをやり直しますか？");
}

}  // namespace
