// Fetches ahead: a build that fetches the next pieces while the engine works
// must look, to the engine and to the page, exactly like one that does not.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "app/wizard.h"
#include "engine/notify.h"
#include "http/binary_session.h"
#include "install/install_messages.h"
#include "install/install_page.h"
#include "platform/resources/resources.h"
#include "tests/install/install_fixture.h"

namespace {

namespace fs = std::filesystem;
using installtest::Answerer;
using installtest::kFinishErrorIndex;
using installtest::kFinishIndex;
using installtest::kInstallPageIndex;
using installtest::kWrongPiece;
using installtest::Question;
using installtest::Reply;
using installtest::SourceFile;
using installtest::WhenTrue;
using vlm::test::PatternBytes;

// Four listed files of 5, 3, 1 and 8 pieces of at most 4096 bytes.
std::vector<SourceFile> FourFiles() {
    return {{"setup.sh", PatternBytes(20000)},
            {"data/a.bin", PatternBytes(9000).substr(7) + "a"},
            {"data/b.txt", "Velmora\n"},
            {"data/c.bin", PatternBytes(30000).substr(3) + "c"}};
}

constexpr std::size_t kMiB = 1 << 20;
constexpr std::uint32_t kLargePiece = 3 * kMiB;

// Two listed files of 3 and 2 stored pieces of 3 MiB: too few pieces to keep
// six fetches busy, so that they are fetched in parts.
std::vector<SourceFile> LargePieceFiles() {
    return {{"setup.sh", PatternBytes(9 * kMiB)},
            {"data/d.bin", PatternBytes(6 * kMiB + 11).substr(11)}};
}

// A request's "bytes=A-B" as its count of bytes; 0 for a whole request.
std::size_t RangeBytes(const vlm::test::RecordedRequest& r) {
    const std::string range = r.Header("Range");
    std::size_t first = 0, last = 0;
    if (std::sscanf(range.c_str(), "bytes=%zu-%zu", &first, &last) != 2) {
        return 0;
    }
    return last - first + 1;
}

using Record = std::tuple<bool, int, int, long long, std::string>;

// What the page acted on, with each run of progress messages as one record
// without its value: their number depends on how the bytes arrived.
std::vector<Record> Collapsed(const std::vector<InstallPageEvent>& events) {
    std::vector<Record> out;
    for (const InstallPageEvent& e : events) {
        const bool progress = !e.fromEngine && e.type == TRANSFER_PROGRESS;
        if (progress && !out.empty() && !std::get<0>(out.back()) &&
            std::get<1>(out.back()) == TRANSFER_PROGRESS) {
            continue;
        }
        out.emplace_back(e.fromEngine, e.type, e.code, progress ? 0 : e.value, e.name);
    }
    return out;
}

class Ahead : public installtest::InstallTest {
protected:
    void ClearFolders() {
        for (const char* sub : {"dest", "dl"}) {
            fs::remove_all(work_.Join(sub));
            fs::create_directories(work_.Join(sub));
        }
    }

    // One build with n fetches ahead; piece requests the server had seen at
    // each listed file's turn go to requestsAtTurn.
    std::vector<InstallPageEvent> RecordRun(int n, int expectedPage,
                                            std::vector<std::size_t>& requestsAtTurn) {
        ClearFolders();
        fetchesAhead_ = n;
        std::vector<InstallPageEvent> events;
        EXPECT_TRUE(ShowWizard());
        wizard().m_installPage.m_eventObserver = [&](const InstallPageEvent& e) {
            events.push_back(e);
            if (e.fromEngine && e.type == NOTIFY_DOWNLOAD) {
                requestsAtTurn.push_back(PieceRequests());
            }
        };
        EXPECT_TRUE(wizard().SetActivePage(kInstallPageIndex));
        EXPECT_EQ(WaitForFinish(), expectedPage);
        wizard().m_installPage.m_eventObserver = nullptr;
        CloseWizard();
        return events;
    }

    int ResultKind() {
        int type = 0, kind = 0, detail = 0;
        wizard().GetInstallResult(type, kind, detail);
        return kind;
    }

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

    void CancelWhileFetchingAhead(std::uint32_t size);

    std::size_t PieceCount(const vlm::publish::PublishResult& r) {
        std::size_t count = 0;
        for (const auto& f : r.files) {
            count += f.entry.pieces.size();
        }
        return count;
    }
};

// Descriptors of this process that lead into the pieces folder: a hidden
// file there shows as "<folder>/#<inode> (deleted)".
std::vector<std::string> OpenFilesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (!ec && target.starts_with(folder)) {
            found.push_back(target);
        }
    }
    return found;
}

TEST_F(Ahead, ARunAheadLooksToEngineAndPageLikeARunWithout) {
    const auto files = FourFiles();
    const auto published = Publish(files);
    const std::size_t pieces = PieceCount(published);
    ASSERT_EQ(pieces, 17u);

    std::vector<std::size_t> turnsWithout;
    const auto without = Collapsed(RecordRun(0, kFinishIndex, turnsWithout));
    const std::size_t requestsWithout = PieceRequests();
    std::vector<std::size_t> turnsAhead;
    const auto ahead = Collapsed(RecordRun(6, kFinishIndex, turnsAhead));
    for (const SourceFile& f : files) {
        EXPECT_EQ(installtest::ReadInstalled(Destination(), f.path), f.content) << f.path;
    }

    EXPECT_EQ(ahead, without);
    // Each piece was fetched once in either run: the page took the fetches over.
    EXPECT_EQ(requestsWithout, pieces);
    EXPECT_EQ(PieceRequests(), 2 * pieces);
    // Without fetches ahead the second file's turn has seen the first file's
    // pieces only; with them, every piece had been asked for by then.
    ASSERT_EQ(turnsWithout.size(), 4u);
    ASSERT_EQ(turnsAhead.size(), 4u);
    EXPECT_EQ(turnsWithout[1], published.files.front().entry.pieces.size());
    EXPECT_EQ(turnsAhead[1] - requestsWithout, pieces);
}

// Pieces fetched in parts over several connections: the engine and the page
// see a run without fetches ahead, and no byte is fetched twice.
TEST_F(Ahead, PiecesFetchedInPartsLookToEngineAndPageLikeARunWithout) {
    const auto files = LargePieceFiles();
    const auto published = Publish(files, kLargePiece, true);
    ASSERT_EQ(PieceCount(published), 5u);
    std::vector<std::size_t> turns;
    const auto without = Collapsed(RecordRun(0, kFinishIndex, turns));
    const std::size_t requestsWithout = server_.Requests().size();
    const auto ahead = Collapsed(RecordRun(6, kFinishIndex, turns));
    EXPECT_EQ(ahead, without);
    for (const SourceFile& f : files) {
        EXPECT_EQ(installtest::ReadInstalled(Destination(), f.path), f.content) << f.path;
    }
    const auto requests = server_.Requests();
    std::size_t parts = 0;
    for (const auto& f : published.files) {
        for (const auto& piece : f.entry.pieces) {
            SCOPED_TRACE(piece.name);
            std::size_t whole = 0, rangeBytes = 0;
            for (std::size_t i = requestsWithout; i < requests.size(); ++i) {
                if (requests[i].path == "/files/" + piece.name) {
                    const std::size_t bytes = RangeBytes(requests[i]);
                    whole += bytes == 0 ? 1 : 0;
                    rangeBytes += bytes;
                    parts += bytes == 0 ? 0 : 1;
                }
            }
            EXPECT_TRUE(whole == 1 ? rangeBytes == 0 : rangeBytes == piece.transferSize)
                << whole << " whole, " << rangeBytes << " bytes in parts";
        }
    }
    EXPECT_GT(parts, 0u);
}

// A piece whose parts fail (a server that will not send ranges) is fetched
// whole by the page's own transfer at its turn, with no question.
TEST_F(Ahead, APieceWhosePartsFailIsFetchedWholeAtItsTurn) {
    const auto files = LargePieceFiles();
    const auto published = Publish(files, kLargePiece, true);
    const std::string name = PieceName(published, "setup.sh", 2);
    server_.RefuseRanges("/files/" + name);
    std::vector<std::size_t> turns;
    const auto without = Collapsed(RecordRun(0, kFinishIndex, turns));
    const std::size_t requestsWithout = RequestsFor(name).size();
    const auto ahead = Collapsed(RecordRun(6, kFinishIndex, turns));
    EXPECT_EQ(ahead, without);
    EXPECT_EQ(installtest::ReadInstalled(Destination(), "setup.sh"), files.front().content);
    const auto requests = RequestsFor(name);
    ASSERT_GT(requests.size(), requestsWithout + 1);
    EXPECT_GT(RangeBytes(requests[requestsWithout]), 0u);
    EXPECT_EQ(RangeBytes(requests.back()), 0u);
}

// A piece fetched ahead that fails its check is asked about when the page's
// own transfer of it runs, at its file's turn, with the question and end code
// of a run without fetches ahead.
TEST_F(Ahead, AFailedFetchAheadIsAskedAboutAtItsFilesTurn) {
    const auto files = FourFiles();
    const auto published = Publish(files);
    const std::string name = PieceName(published, "data/c.bin", 2);
    std::string bad = vlm::test::ReadFileBytes(work_.Join("out/" + name));
    bad.back() ^= 0x5A;  // same size, other CRC
    server_.SetFile("/files/" + name, bad);
    // Files are installed in the list's order.
    int badTurn = 0;
    for (std::size_t i = 0; i < published.files.size(); ++i) {
        if (published.files[i].path == "data/c.bin") {
            badTurn = static_cast<int>(i) + 1;
        }
    }
    ASSERT_GT(badTurn, 1);

    for (int n : {0, 6}) {
        SCOPED_TRACE(n);
        int turn = 0;
        std::vector<int> askedAtTurn;
        std::size_t badRequestsAtLastTurn = 0;
        Answerer answerer([&](const Question&, int) {
            askedAtTurn.push_back(turn);
            return Reply::kCancel;
        });
        ClearFolders();
        fetchesAhead_ = n;
        const std::size_t before = RequestsFor(name).size();
        ASSERT_TRUE(ShowWizard());
        wizard().m_installPage.m_eventObserver = [&](const InstallPageEvent& e) {
            if (e.fromEngine && e.type == NOTIFY_DOWNLOAD && ++turn == badTurn) {
                badRequestsAtLastTurn = RequestsFor(name).size() - before;
            }
        };
        ASSERT_TRUE(wizard().SetActivePage(kInstallPageIndex));
        EXPECT_EQ(WaitForFinish(), kFinishErrorIndex);
        EXPECT_EQ(answerer.Texts(),
                  (std::vector<std::string>{kWrongPiece, FormatErrorMessage(1, -294, 0)}));
        EXPECT_EQ(askedAtTurn, (std::vector<int>{badTurn, badTurn}));
        // With fetches ahead the bad piece had been fetched once before its
        // turn, and that failure was not asked about then.
        EXPECT_EQ(badRequestsAtLastTurn, n == 0 ? 0u : 1u);
        EXPECT_EQ(ResultKind(), -294);
        wizard().m_installPage.m_eventObserver = nullptr;
        CloseWizard();
    }
}

// Both pieces' bodies send 1,000 bytes and then wait for a release that never
// comes; the second is fetched ahead, in parts where it is large enough.
void Ahead::CancelWhileFetchingAhead(std::uint32_t size) {
    ClearFolders();
    vlm::publish::ListHeader header;
    header.serverPath = "/127.0.0.1:" + std::to_string(server_.port()) + "/";
    header.installerPath = "a.bin";
    const std::string sz = std::to_string(size);
    auto slowFile = [size](const char* name, const std::string& piecePath) {
        vlm::publish::ListFile file;
        file.name = name;
        file.size = size;
        file.crc = 0x12345678;
        file.stored = true;
        vlm::publish::ListPiece piece;
        piece.stored = true;
        piece.contentSize = piece.transferSize = size;
        piece.contentCrc = piece.transferCrc = 0x12345678;
        piece.name = piecePath;
        file.pieces.push_back(piece);
        return file;
    };
    ServeList(header, {slowFile("a.bin", "slow/" + sz + "/1000"),
                       slowFile("b.bin", "slow/" + sz + "/1001")});
    const std::string ahead = "slow/" + sz + "/1001";
    auto requests = [&] {
        std::size_t count = 0;
        for (const auto& r : server_.Requests()) {
            count += r.path == "/" + ahead ? 1 : 0;
        }
        return count;
    };
    // Parts: a hidden file of the piece, and its parts asked for.
    const std::size_t fetches = size > 2 * kMiB ? 2 : 1;  // parts of at least 1 MiB

    Answerer answerer([](const Question& q, int) {
        return q.text == vlm::ui::LoadStr(11101) ? Reply::kYes : Reply::kOk;
    });
    ASSERT_TRUE(ShowInstallPage());
    const std::string folder = PiecesFolder();
    auto cancelButton = [this] { return wizard().GetDlgItem(IDCANCEL); };
    bool hiddenWhileFetching = false;
    WhenTrue press(
        [&] {
            bool hidden = false;
            for (const std::string& target : OpenFilesIn(folder)) {
                hidden = hidden || target.ends_with(" (deleted)");
            }
            return cancelButton()->IsWindowEnabled() && requests() == fetches && hidden;
        },
        [&] {
            // The fetch ahead writes its file without a name.
            hiddenWhileFetching = !fs::exists(folder + "1001");
            qobject_cast<QAbstractButton*>(cancelButton()->GetWidget())->click();
        });
    EXPECT_EQ(WaitForFinish(), kFinishErrorIndex);
    EXPECT_TRUE(press.done());
    EXPECT_TRUE(hiddenWhileFetching);
    EXPECT_EQ(ResultKind(), -286);
    EXPECT_FALSE(fs::exists(folder + "1000"));
    EXPECT_FALSE(fs::exists(folder + "1001"));
    EXPECT_EQ(OpenFilesIn(folder), std::vector<std::string>{});
    CloseWizard();
}

// Cancel while a piece of the next file is being fetched ahead stops that
// fetch too, whole or in parts: neither a named partial piece nor a hidden
// file is left.
TEST_F(Ahead, CancelDuringFetchesAheadLeavesNoPartialPiece) {
    for (const std::uint32_t size : {300000u, 3000000u}) {
        SCOPED_TRACE(size);
        CancelWhileFetchingAhead(size);
    }
}

}  // namespace
