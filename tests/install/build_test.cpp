// Whole builds: the real wizard on its install page against the test server
// serving what the publisher made, with the user played by an answerer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "app/wizard.h"
#include "http/binary_session.h"
#include "install/install_messages.h"
#include "platform/message/message.h"
#include "platform/resources/resources.h"
#include "platform/system/system.h"
#include "tests/install/install_fixture.h"

namespace {

namespace fs = std::filesystem;
using installtest::Answerer;
using installtest::kFinishBootIndex;
using installtest::kFinishErrorIndex;
using installtest::kFinishIndex;
using installtest::kWrongPiece;
using installtest::Question;
using installtest::Reply;
using installtest::SourceFile;
using installtest::WhenTrue;
using vlm::test::PatternBytes;

// Two listed files, the first in three pieces.
std::vector<SourceFile> SmallImage() {
    // setup.sh stands first because Publish names the first file as the installer, and the first
    // test expects GetInstallerRelPath to return it. The second file fits in one piece, so a full
    // run asks for 3 + 1 = 4 pieces.
    return {{"setup.sh", PatternBytes(10000)}, {"data/readme.txt", "Velmora\n"}};
}

// Line and ResultKind read the state the last run left in the wizard, so a test calls them before
// it closes the wizard or shows it again.
class Build : public installtest::InstallTest {
protected:
    // The piece index counts from zero, and at() throws when it is past the end. An unknown path
    // records a failure and returns an empty name, so the test goes on instead of stopping here.
    std::string PieceName(const vlm::publish::PublishResult& r, const std::string& path,
                          std::size_t piece) {
        for (const auto& f : r.files) {
            if (f.path == path) {
                return f.entry.pieces.at(piece).name;
            }
        }
        ADD_FAILURE() << "not published: " << path;
        return {};
    }
    std::string Line(int id) { return wizard().m_installPage.GetDlgItemText(id); }
    // Compares each file byte for byte with its source. A difference does not end the loop, so one
    // run reports all the files that are wrong, each by its path.
    void ExpectInstalled(const std::vector<SourceFile>& files) {
        for (const SourceFile& f : files) {
            EXPECT_EQ(installtest::ReadInstalled(Destination(), f.path), f.content) << f.path;
        }
    }
    // A list of one stored file of 300,000 bytes whose only piece is at
    // piecePath on the server (one of its built-in bodies).
    void ServeOnePieceList(const std::string& piecePath) {
        vlm::publish::ListHeader header;
        // The list points at the server's root and not at /files/, because the built-in bodies lie
        // there. RequestsFor and PieceRequests look only under /files/, so they do not see
        // requests for this piece; tests count them in server_.Requests().
        header.serverPath = "/127.0.0.1:" + std::to_string(server_.port()) + "/";
        header.installerPath = "big.bin";
        vlm::publish::ListFile file;
        file.name = "big.bin";
        file.size = 300000;
        file.crc = 0x12345678;
        file.stored = true;
        vlm::publish::ListPiece piece;
        piece.stored = true;
        // A stored piece travels as it is, so its size and CRC are the same before and after the
        // transfer. None of the tests with this list receives exactly the 300,000 listed bytes, so
        // no run depends on the CRC matching a body.
        piece.contentSize = piece.transferSize = 300000;
        piece.contentCrc = piece.transferCrc = 0x12345678;
        piece.name = piecePath;
        file.pieces.push_back(piece);
        ServeList(header, {file});
    }
    int ResultKind() {
        int type = 0, kind = 0, detail = 0;
        wizard().GetInstallResult(type, kind, detail);
        return kind;
    }
    // Lets a second pass within one test start from nothing. Without it the files installed by the
    // pass before would still be there and the build would have nothing to fetch.
    void ClearFolders() {
        for (const char* sub : {"dest", "dl"}) {
            fs::remove_all(work_.Join(sub));
            fs::create_directories(work_.Join(sub));
        }
    }
};

// Both rows run the same published image and differ only in the boot option, which must change the
// finish page and nothing else that is checked here.
TEST_F(Build, FromNothingEndsOnTheFinishPageTheOptionChose) {
    const auto files = SmallImage();
    const auto published = Publish(files);
    struct Row {
        bool boot;
        int page;
    };
    for (const Row& row : {Row{false, kFinishIndex}, Row{true, kFinishBootIndex}}) {
        SCOPED_TRACE(row.boot);
        ClearFolders();
        // Without a policy each question gets the default reply, so an unexpected one is clicked
        // away and shows up in questions() instead of holding the run until the time limit.
        Answerer answerer;
        ASSERT_TRUE(ShowInstallPage(row.boot));
        EXPECT_EQ(WaitForFinish(), row.page);
        EXPECT_TRUE(answerer.questions().empty()) << answerer.questions().front().text;
        ExpectInstalled(files);
        EXPECT_EQ(wizard().m_installPage.GetInstallerRelPath(), "setup.sh");
        EXPECT_EQ(Line(1019), "・ファイル情報の取得 : Done");
        EXPECT_EQ(Line(1020), "・インストール済みのファイルのチェック : Done");
        EXPECT_EQ(Line(1021), "・ファイルのインストール : Done");
        // The count is of files, 2 of 2, and not of the four pieces.
        EXPECT_EQ(Line(1033), "インストール状況 :  2/ 2");
        EXPECT_EQ(wizard().m_installPage.GetDlgItem(1032)->GetPos(), 100);
        EXPECT_EQ(wizard().m_installPage.m_pCore, nullptr);
    }
}

TEST_F(Build, OverTheFinishedImageDownloadsNothing) {
    const auto files = SmallImage();
    Publish(files);
    Answerer answerer;
    ASSERT_TRUE(ShowInstallPage());
    ASSERT_EQ(WaitForFinish(), kFinishIndex);
    // The server's record keeps growing over both runs, so the count after the first run is the
    // base for the second.
    const std::size_t firstRun = PieceRequests();
    EXPECT_EQ(firstRun, 4u);  // three pieces and one

    // This closes the first wizard and builds a new one over the same folders, so only what lies
    // on disk can tell the second run that the files are finished.
    ASSERT_TRUE(ShowInstallPage());
    EXPECT_EQ(WaitForFinish(), kFinishIndex);
    EXPECT_EQ(PieceRequests(), firstRun);
    // Each run fetches the list once, so two runs give two requests while the piece count stays at
    // 4.
    EXPECT_EQ(RequestsFor("install.dat").size(), 2u);
    EXPECT_TRUE(answerer.questions().empty());
    ExpectInstalled(files);
}

TEST_F(Build, AWrongPieceIsAskedAboutAndFetchedFreshAfterRetry) {
    const auto files = SmallImage();
    const auto published = Publish(files);
    // Index 1 is the middle of the three pieces. The one after it, index 2, then shows that the
    // reload headers stop with the retried piece.
    const std::string name = PieceName(published, "setup.sh", 1);
    const std::string good = vlm::test::ReadFileBytes(work_.Join("out/" + name));
    std::string bad = good;
    bad.back() ^= 0x5A;  // same size, other CRC
    server_.SetFile("/files/" + name, bad);
    // Counted at the server: only the page's own attempts (a fetch ahead of the
    // bad piece would be one more request).
    fetchesAhead_ = 0;

    // The policy runs before the button is clicked, so the good body is already on the server when
    // Retry starts the second attempt.
    Answerer answerer([&](const Question& q, int) {
        server_.SetFile("/files/" + name, good);
        return q.retryDialog ? Reply::kRetry : Reply::kOk;
    });
    ASSERT_TRUE(ShowInstallPage());
    EXPECT_EQ(WaitForFinish(), kFinishIndex);
    ASSERT_EQ(answerer.questions().size(), 1u);
    EXPECT_TRUE(answerer.questions()[0].retryDialog);
    EXPECT_EQ(answerer.questions()[0].text, kWrongPiece);

    const auto requests = RequestsFor(name);
    ASSERT_EQ(requests.size(), 2u);
    // The first attempt may be served from a cache. Only the retry has to ask for a fresh copy,
    // since a cached one would bring the same wrong bytes again.
    EXPECT_FALSE(requests[0].HasHeader("Pragma"));
    EXPECT_NE(requests[0].Header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[1].Header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[1].Header("Pragma"), "no-cache");
    // The other pieces were fetched once, without the reload headers.
    EXPECT_FALSE(RequestsFor(PieceName(published, "setup.sh", 2)).at(0).HasHeader("Pragma"));
    ExpectInstalled(files);
}

// The body stays wrong for the whole run. Requests 1 to 9 each end in the wrong-piece question and
// each is answered Retry; after the ninth Retry the page gives up with its closing text, which
// makes ten questions for nine requests.
TEST_F(Build, NineRetriesOfOnePieceEndTheRunWithoutATenthRequest) {
    const auto files = SmallImage();
    const auto published = Publish(files);
    const std::string name = PieceName(published, "setup.sh", 0);
    std::string bad = vlm::test::ReadFileBytes(work_.Join("out/" + name));
    // One flipped bit keeps the size, so only the CRC can tell that the piece is wrong.
    bad.front() ^= 0x01;
    server_.SetFile("/files/" + name, bad);
    fetchesAhead_ = 0;  // the server counts the page's own attempts

    Answerer answerer(
        [](const Question& q, int) { return q.retryDialog ? Reply::kRetry : Reply::kOk; });
    ASSERT_TRUE(ShowInstallPage());
    EXPECT_EQ(WaitForFinish(), kFinishErrorIndex);
    EXPECT_EQ(RequestsFor(name).size(), 9u);
    const auto& questions = answerer.questions();
    ASSERT_EQ(questions.size(), 10u);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(questions[i].text, kWrongPiece) << i;
    }
    EXPECT_EQ(questions[9].text, vlm::ui::LoadStr(10408));
    int type = 0, kind = 0, detail = 0;
    wizard().GetInstallResult(type, kind, detail);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(kind, -285);
}

TEST_F(Build, CancelDuringASlowTransferDeletesThePartialPiece) {
    // The slow body: 1,000 bytes at once and the rest only after ReleaseSlow(),
    // which never comes in time.
    ServeOnePieceList("slow/300000/1000");

    // Two texts are expected: the question whether to cancel, which needs Yes, and then the
    // closing message, which gets OK.
    Answerer answerer([](const Question& q, int) {
        return q.text == vlm::ui::LoadStr(11101) ? Reply::kYes : Reply::kOk;
    });
    ASSERT_TRUE(ShowInstallPage());
    // The piece is stored under the last part of its path on the server, so slow/300000/1000
    // becomes a file named 1000.
    const std::string partial = PiecesFolder() + "1000";
    // Starts as false, so the check below also fails if the second watcher has not fired by the
    // end of the run.
    bool cancelWasOff = false;
    auto cancelButton = [this] { return wizard().GetDlgItem(IDCANCEL); };
    // Cancel becomes available once data flows; the partial file is on disk by then.
    WhenTrue press([&] { return cancelButton()->IsWindowEnabled() && fs::exists(partial); },
                   [&] { qobject_cast<QAbstractButton*>(cancelButton()->GetWidget())->click(); });
    WhenTrue offBefore([&] { return wizard().m_installPage.m_pTransfer != nullptr; },
                       [&] { cancelWasOff = !cancelButton()->IsWindowEnabled(); });
    EXPECT_EQ(WaitForFinish(), kFinishErrorIndex);
    EXPECT_TRUE(press.done());
    EXPECT_TRUE(cancelWasOff);
    // The file was there when Cancel was pressed, as the watcher's condition requires, so its
    // absence now shows that the run removed it.
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(answerer.Texts(),
              (std::vector<std::string>{vlm::ui::LoadStr(11101), vlm::ui::LoadStr(10407)}));
    EXPECT_EQ(ResultKind(), -286);
}

// A server that sends more than the listed size cannot fill the disk: the
// transfer stops, what was written goes, and the page asks as for a piece of
// the wrong size, fetching a fresh copy on Retry.
TEST_F(Build, APieceLongerThanListedIsCutOffRemovedAndAskedAbout) {
    for (const char* path : {"huge/3221225472", "endless"}) {
        SCOPED_TRACE(path);
        ClearFolders();
        // Both passes share one server record, and these pieces lie outside /files/, so the
        // requests of a pass are counted from here.
        const std::size_t before = server_.Requests().size();
        ServeOnePieceList(path);
        fetchesAhead_ = 0;  // the server counts the page's own attempts
        const std::string localName = fs::path(path).filename().string();
        // Filled at each question, so it shows that the partial file is already gone when the user
        // is asked and not only when the run has ended.
        std::vector<bool> partialLeft;
        Answerer answerer([&](const Question& q, int index) {
            partialLeft.push_back(fs::exists(PiecesFolder() + localName));
            // Index 0 is the first wrong-piece question and gets Retry, index 1 is the second and
            // gets Cancel. The closing message at index 2 gets Cancel too; if its box has no such
            // button, the Answerer falls back to the default one.
            return q.retryDialog && index == 0 ? Reply::kRetry : Reply::kCancel;
        });
        ASSERT_TRUE(ShowInstallPage());
        EXPECT_EQ(WaitForFinish(), kFinishErrorIndex);
        EXPECT_EQ(answerer.Texts(), (std::vector<std::string>{kWrongPiece, kWrongPiece,
                                                              FormatErrorMessage(1, -295, 0)}));
        EXPECT_EQ(partialLeft, (std::vector<bool>{false, false, false}));
        EXPECT_EQ(ResultKind(), -295);
        const auto requests = server_.Requests();
        ASSERT_EQ(requests.size() - before, 3u);  // the list and two attempts
        EXPECT_EQ(requests.back().Header("Pragma"), "no-cache");
        CloseWizard();
    }
}

// A late message of an attempt that has ended (the second kind 7 when closing
// its file fails) leaves the running attempt alone.
TEST_F(Build, ALateMessageOfAnEndedAttemptDoesNotEndTheNextOne) {
    vlm::publish::ListHeader header;
    header.serverPath = "/127.0.0.1:" + std::to_string(server_.port()) + "/";
    header.installerPath = "a.bin";
    // The second piece sends 2,000 bytes, then the rest only when released.
    ServeList(header, {installtest::StoredFile("a.bin", "bytes/1000", 1000),
                       installtest::StoredFile("b.bin", "slow/9000/2000", 9000)});
    Answerer answerer;
    ASSERT_TRUE(ShowInstallPage());
    CInstallPage& page = wizard().m_installPage;
    std::thread late;
    WhenTrue inject(
        [&] {
            // A size of 9,000 identifies b.bin, the second piece. With its data begun and the rest
            // held back by the server, that attempt cannot finish before the late message arrives.
            return page.m_pTransfer != nullptr && page.m_bDataStarted && page.m_nFileSize == 9000;
        },
        [&] {
            // As the first piece's session posts it after its final kind.
            const WPARAM ended =
                TransferNotifyParam(TRANSFER_WRITE_FAILED, WORD(page.m_wTransferAttempt - 1));
            // SendMessage returns when the page has handled the message, and only then is the rest
            // of b.bin released, so the message is sure to meet a running attempt. It is sent from
            // a thread of its own, which leaves the page's event loop free. The window handle is
            // read before the thread starts.
            late = std::thread([this, ended, hwnd = page.GetSafeHwnd()] {
                vlm::ui::SendMessage(hwnd, WM_TRANSFER_NOTIFY, ended, vlm::sys::kCauseDiskFull);
                server_.ReleaseSlow();
            });
        });
    const int finish = WaitForFinish();
    // The thread is joined before the checks, since destroying a joinable std::thread ends the
    // process. It is not joinable if the watcher did not fire.
    if (late.joinable()) {
        late.join();
    }
    EXPECT_TRUE(inject.done());
    EXPECT_EQ(finish, kFinishIndex);
    EXPECT_TRUE(answerer.questions().empty()) << answerer.questions().front().text;
    EXPECT_TRUE(installtest::ReadInstalled(Destination(), "b.bin") == PatternBytes(9000));
}

TEST_F(Build, APieceCorrectOnDiskIsNotFetchedAgain) {
    const std::string good = PatternBytes(5000);
    std::string damaged = good;
    // One changed bit in byte 100 leaves the size at 5,000, so the page has to compare the CRC to
    // notice the damage.
    damaged[100] ^= 0x20;
    server_.SetFile("/files/p.bin", good);
    // Only the wizard is shown and the install page is not activated, so no run is under way while
    // the test calls DownloadPiece itself.
    ASSERT_TRUE(ShowWizard());
    CInstallPage& page = wizard().m_installPage;
    struct Row {
        const char* name;
        std::string onDisk;
        std::size_t requests;
    };
    const Row rows[] = {{"correct", good, 0}, {"damaged", damaged, 1}};
    std::size_t before = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = work_.Join(std::string("dl/") + row.name);
        vlm::test::WriteFileBytes(path, row.onDisk);
        // No run has prepared the folder for the pieces, so the test opens it before the call.
        ASSERT_TRUE(page.m_piecesFolder.Open(work_.Join("dl")));
        int detail = 0;
        EXPECT_EQ(page.DownloadPiece(server_.Url("/files/p.bin"), row.name, 5000,
                                     vlm::publish::Crc32(good), detail),
                  0);
        // Both rows ask for the same address, so only the requests added by this row count: 0 for
        // the correct file, 1 for the damaged one.
        EXPECT_EQ(RequestsFor("p.bin").size() - before, row.requests);
        before = RequestsFor("p.bin").size();
        EXPECT_EQ(vlm::test::ReadFileBytes(path), good);
        // The bar has to reach 100 in both rows, also when nothing was transferred.
        EXPECT_EQ(page.GetDlgItem(1018)->GetPos(), 100);
        // The line shows the name from the address, p.bin, and not the local name of the row.
        EXPECT_EQ(page.GetDlgItemText(1025), "p.bin のダウンロード中");
    }
}

TEST_F(Build, ADeclinedConnectionQuestionEndsWithTheServersStatus) {
    // The server's status travels through to the user: 404 stands in the retry question and again
    // as the detail of the closing message, there under the code -292.
    ServeOnePieceList("status/404");
    Answerer answerer(
        [](const Question& q, int) { return q.retryDialog ? Reply::kCancel : Reply::kOk; });
    ASSERT_TRUE(ShowInstallPage());
    EXPECT_EQ(WaitForFinish(), kFinishErrorIndex);
    EXPECT_EQ(
        answerer.Texts(),
        (std::vector<std::string>{
            "ファイルのダウンロード先に接続できませんでした(6:404)。ダウンロードをやり直しますか？",
            FormatErrorMessage(1, -292, 404)}));
    EXPECT_EQ(ResultKind(), -292);
}

// The tick source is a plain function pointer that can carry no state, so the time is a global. It
// is atomic because the reader may be on another thread.
std::atomic<std::uint32_t> g_fakeNow{0};
std::uint32_t FakeTicks() {
    return g_fakeNow.load();
}

TEST_F(Build, ThirtyMinutesWithoutDataAsksTheTimeoutQuestion) {
    ServeOnePieceList("stall/300000/1000");
    // The fake clock starts at the real one's value, so changing the source makes no jump by
    // itself. The only jump is the later one of 30 * 60 * 1000 + 1 = 1,800,001 ms, one past the
    // limit.
    g_fakeNow = vlm::sys::TickCount();
    vlm::sys::SetTickSourceForTest(&FakeTicks);
    Answerer answerer(
        [](const Question& q, int) { return q.retryDialog ? Reply::kCancel : Reply::kOk; });
    ASSERT_TRUE(ShowInstallPage());
    // Once data has begun, the clock jumps past the limit with no notification since.
    WhenTrue stall([this] { return wizard().m_installPage.m_bDataStarted; },
                   [] { g_fakeNow += 30u * 60u * 1000u + 1; });
    const int page = WaitForFinish();
    // The tick source is shared by the whole process, so the real clock comes back before the
    // checks and the tests that follow.
    vlm::sys::SetTickSourceForTest(nullptr);
    EXPECT_EQ(page, kFinishErrorIndex);
    EXPECT_EQ(
        answerer.Texts(),
        (std::vector<std::string>{
            "ファイルのダウンロードがタイムアウトになりました(-2)。ダウンロードをやり直しますか？",
            FormatErrorMessage(1, -287, 0)}));
    EXPECT_EQ(ResultKind(), -287);
}

TEST_F(Build, AMissingListEndsOnTheErrorPageWithTheServersStatus) {
    // The profile's value counts without the white space around it.
    SetListUrl(" \t" + server_.Url("/files/nothing/install.dat") + "　 ");
    Answerer answerer;
    ASSERT_TRUE(ShowInstallPage());
    EXPECT_EQ(WaitForFinish(), kFinishErrorIndex);
    const std::string text =
        "サーバとの接続に失敗しました(-188:404)。しばらくしてからもう一度やり直してみてください。";
    EXPECT_EQ(answerer.Texts(), std::vector<std::string>{text});
    // The error page repeats the text of the message box, so the reason can still be read after
    // the box is closed.
    EXPECT_EQ(wizard().m_finishErrorPage.GetDlgItemText(1035), text);
    // The fetch blocked the animation: its line keeps the first frame.
    EXPECT_EQ(Line(1019), "・ファイル情報を取得中 ");
    // Without a list there are no pieces to ask for. PieceRequests leaves out paths ending in
    // /install.dat, so the failed request for the list does not count here.
    EXPECT_EQ(PieceRequests(), 0u);
    EXPECT_EQ(RequestsFor("nothing/install.dat").size(), 1u);
}

}  // namespace
