// The install page's tests: the real wizard in its frame on the off-screen
// platform, a real HTTP server serving what the publisher made, and an
// answerer that plays the user for every question that opens.
#pragma once

#include <gtest/gtest.h>

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_tls.h"
#include "tools/vlm-publish/publisher.h"

namespace installtest {

// The wizard's pages as the tests reach them.
constexpr int kInstallPageIndex = 3;  // template 132
constexpr int kFinishIndex = 4;       // template 133
constexpr int kFinishBootIndex = 5;   // template 134
constexpr int kFinishErrorIndex = 6;  // template 135

// The retry question about a piece that arrived wrong, as the user reads it.
inline const std::string kWrongPiece =
    "ダウンロードしたファイルが正しくありません。\nダウンロードをやり直しますか？";

// A listed file of one stored piece at piecePath of the server, whose bytes
// are PatternBytes(size).
vlm::publish::ListFile StoredFile(const std::string& name, const std::string& piecePath,
                                  std::size_t size);

// What the user presses.
enum class Reply { kDefault, kOk, kYes, kNo, kRetry, kCancel };

struct Question {
    bool retryDialog = false;  // the self-answering retry question, else a message box
    std::string text;
    bool noIsDefault = false;  // message boxes: No is the preselected button
};

// Answers every modal window that opens while it lives, in whichever nested
// loop is running, and records what it was asked.
class Answerer {
public:
    using Policy = std::function<Reply(const Question&, int index)>;
    explicit Answerer(Policy policy = {});
    const std::vector<Question>& questions() const { return questions_; }
    std::vector<std::string> Texts() const;

private:
    void Poll();
    Policy policy_;
    std::vector<Question> questions_;
    QPointer<QWidget> answered_;
    QTimer timer_;
};

// A main frame that records the exit command instead of leaving the program.
class QuietFrame : public CMainFrame {
public:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};

struct SourceFile {
    std::string path;  // relative, '/' between folders
    std::string content;
};

// A temporary work area, the test server and one wizard run.
class InstallTest : public ::testing::Test {
protected:
    InstallTest();
    // The server speaks only TLS with these certificates.
    explicit InstallTest(const vlm::test::TestCertificates* tls);
    ~InstallTest() override;

    // Publishes the files below "/files/" of the server and points the
    // profile's list address at its install.dat.
    vlm::publish::PublishResult Publish(const std::vector<SourceFile>& files,
                                        std::uint32_t pieceSize = 4096, bool store = false);
    // Serves a hand-made list at "/files/install.dat" and points the profile at it.
    void ServeList(const vlm::publish::ListHeader& header,
                   const std::vector<vlm::publish::ListFile>& files);
    void SetListUrl(const std::string& url);
    std::string ServerPath() const;

    // A fresh frame and wizard with the destination, the download folder and
    // no proxy, still on its first page; false when it cannot be made.
    bool ShowWizard(bool bootInstaller = false);
    // The same, made current on the install page, which starts a build.
    bool ShowInstallPage(bool bootInstaller = false);
    // Waits until the wizard has left the install page; the page index then, -1 on a hang.
    int WaitForFinish();
    CQenStarterWizard& wizard() { return frame_->m_wizard; }
    void CloseWizard();

    // Requests the server saw for a path below "/files/".
    std::vector<vlm::test::RecordedRequest> RequestsFor(const std::string& name) const;
    std::size_t PieceRequests() const;  // everything but the list

    std::string Destination() const { return work_.Join("dest/"); }
    std::string DownloadFolder();
    // Where the page keeps the pieces: its own folder below the download folder.
    std::string PiecesFolder();

    // The download settings' fetches ahead for the next wizard.
    int fetchesAhead_ = 6;
    vlm::test::TestHttpServer server_;
    vlm::test::TempDir work_{"vlm-install-test"};
    std::unique_ptr<QuietFrame> frame_;
};

// Runs action once, from a short timer, as soon as pred holds; the timer also
// fires inside the nested loops of a running build.
class WhenTrue {
public:
    WhenTrue(std::function<bool()> pred, std::function<void()> action);
    bool done() const { return done_; }

private:
    QTimer timer_;
    bool done_ = false;
};

// The destination's copy of a published file.
std::string ReadInstalled(const std::string& destination, const std::string& path);

}  // namespace installtest
