/*
 * Runs the real wizard inside the test process against a local server. Files are published, or a
 * hand-made list is encoded, and put on the server under /files/, and the list's address goes into
 * the profile; this has to happen before the install page is activated, which starts the run.
 * WaitForFinish then spins the Qt event loop until a later page is active. Answerer and WhenTrue
 * are timers in that same loop, so they act only while it runs, and the loop of a modal dialog
 * counts too.
 */
#include "tests/install/install_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "app/starter_app.h"
#include "install/install_page.h"
#include "platform/profile/user_profile.h"

namespace installtest {

namespace fs = std::filesystem;

namespace {

constexpr int kPollMs = 5;
constexpr int kRunLimitMs = 120000;  // guards against a hang only

// kDefault has no button of its own and becomes NoButton. QMessageBox::button() finds nothing for
// it, which sends Poll to the box's default button.
QMessageBox::StandardButton BoxButton(Reply reply) {
    switch (reply) {
        case Reply::kOk:
            return QMessageBox::Ok;
        case Reply::kYes:
            return QMessageBox::Yes;
        case Reply::kNo:
            return QMessageBox::No;
        case Reply::kRetry:
            return QMessageBox::Retry;
        case Reply::kCancel:
            return QMessageBox::Cancel;
        case Reply::kDefault:
            break;
    }
    return QMessageBox::NoButton;
}

// The retry question's text: its one label with text (the other shows the icon).
std::string DialogText(QWidget* dialog) {
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            return label->text().toStdString();
        }
    }
    return {};
}

QAbstractButton* ButtonWithText(QWidget* dialog, const QString& text) {
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

}  // namespace

vlm::publish::ListFile StoredFile(const std::string& name, const std::string& piecePath,
                                  std::size_t size) {
    vlm::publish::ListFile file;
    file.name = name;
    file.size = static_cast<std::uint32_t>(size);
    // The CRC is that of PatternBytes(size), so the body served at piecePath has to be the same
    // pattern in the same length, or the page will take the piece for a wrong one.
    file.crc = vlm::publish::Crc32(vlm::test::PatternBytes(size));
    file.stored = true;
    vlm::publish::ListPiece piece;
    piece.stored = true;
    piece.contentSize = piece.transferSize = file.size;
    piece.contentCrc = piece.transferCrc = file.crc;
    piece.name = piecePath;
    file.pieces.push_back(piece);
    return file;
}

Answerer::Answerer(Policy policy) : policy_(std::move(policy)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(kPollMs);
}

std::vector<std::string> Answerer::Texts() const {
    std::vector<std::string> texts;
    for (const Question& q : questions_) {
        texts.push_back(q.text);
    }
    return texts;
}

void Answerer::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == answered_ || !modal->isVisible()) {
        return;
    }
    // Marked before the policy and the click, since both may run the event loop and bring the next
    // tick while this dialog is still open.
    answered_ = modal;
    Question q;
    auto* box = qobject_cast<QMessageBox*>(modal);
    // Any modal window that is not a QMessageBox is taken for the retry question.
    q.retryDialog = box == nullptr;
    if (box != nullptr) {
        q.text = box->text().toStdString();
        // The test for a No button comes first: in a box with neither a No nor a default button,
        // two null pointers would compare equal. The cast gives both sides the same type.
        q.noIsDefault =
            box->button(QMessageBox::No) != nullptr &&
            static_cast<QAbstractButton*>(box->defaultButton()) == box->button(QMessageBox::No);
    } else {
        q.text = DialogText(modal);
    }
    questions_.push_back(q);
    // The question is already in the list, so the index given to the policy is the size less one:
    // 0 for the first.
    const Reply reply =
        policy_ ? policy_(q, static_cast<int>(questions_.size()) - 1) : Reply::kDefault;
    QAbstractButton* button = nullptr;
    if (box != nullptr) {
        button = box->button(BoxButton(reply));
        // The box lacks the wanted button, or the reply was kDefault. The default button is taken,
        // or else the first one.
        if (button == nullptr && !box->buttons().isEmpty()) {
            button = box->defaultButton() != nullptr
                         ? static_cast<QAbstractButton*>(box->defaultButton())
                         : box->buttons().front();
        }
    } else {
        // Only kCancel presses the cancel button here. The other replies, kOk and kDefault among
        // them, press the retry button.
        button = ButtonWithText(modal, reply == Reply::kCancel ? "キャンセル" : "再試行");
    }
    if (button != nullptr) {
        button->click();
    }
}

WhenTrue::WhenTrue(std::function<bool()> pred, std::function<void()> action) {
    QObject::connect(&timer_, &QTimer::timeout, [this, pred, action] {
        if (!done_ && pred()) {
            // Set before the action, which may open a modal dialog and so run the event loop; the
            // action must not start a second time from there.
            done_ = true;
            timer_.stop();
            action();
        }
    });
    timer_.start(kPollMs);
}

BOOL QuietFrame::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (LOWORD(wParam) == ID_APP_EXIT) {
        // TRUE marks the command as handled, so the exit does not reach CMainFrame and the test
        // process goes on after the wizard asks to leave.
        return TRUE;
    }
    return CMainFrame::OnCommand(wParam, lParam);
}

InstallTest::InstallTest() : InstallTest(nullptr) {}

InstallTest::InstallTest(const vlm::test::TestCertificates* tls) : server_(tls) {
    fs::create_directories(work_.Join("dest"));
    fs::create_directories(work_.Join("dl"));
}

InstallTest::~InstallTest() {
    // The wizard goes while the server still exists. Slow bodies still held back are then released
    // before the server is destroyed.
    CloseWizard();
    server_.ReleaseSlow();
}

std::string InstallTest::ServerPath() const {
    return "/127.0.0.1:" + std::to_string(server_.port()) + "/files/";
}

void InstallTest::SetListUrl(const std::string& url) {
    vlm::profile::WriteProfileString(kRegistryKey, kProfileName, "Starter", "url", url);
}

// The list of files must not be empty, because the first one becomes the installer. The output
// stays in the out folder, where tests read the original bytes of a piece.
vlm::publish::PublishResult InstallTest::Publish(const std::vector<SourceFile>& files,
                                                 std::uint32_t pieceSize, bool store) {
    const fs::path source = work_.Join("src");
    const fs::path output = work_.Join("out");
    for (const SourceFile& f : files) {
        fs::create_directories((source / f.path).parent_path());
        vlm::test::WriteFileBytes((source / f.path).string(), f.content);
    }
    vlm::publish::PublishOptions options;
    options.source = source;
    options.output = output;
    options.serverPath = ServerPath();
    options.installer = files.front().path;
    options.pieceSize = pieceSize;
    options.store = store;
    vlm::publish::PublishResult result;
    std::string error;
    EXPECT_TRUE(vlm::publish::Publish(options, error, &result)) << error;
    for (const auto& entry : fs::recursive_directory_iterator(output)) {
        if (entry.is_regular_file()) {
            server_.SetFile("/files/" + entry.path().lexically_relative(output).string(),
                            vlm::test::ReadFileBytes(entry.path().string()));
        }
    }
    SetListUrl(server_.Url("/files/install.dat"));
    return result;
}

// Only the list is put on the server. The caller sees to it that the pieces can be fetched at the
// header's serverPath.
void InstallTest::ServeList(const vlm::publish::ListHeader& header,
                            const std::vector<vlm::publish::ListFile>& files) {
    server_.SetFile("/files/install.dat", vlm::publish::EncodeFileList(header, files));
    SetListUrl(server_.Url("/files/install.dat"));
}

bool InstallTest::ShowInstallPage(bool bootInstaller) {
    return ShowWizard(bootInstaller) && wizard().SetActivePage(kInstallPageIndex) != FALSE;
}

bool InstallTest::ShowWizard(bool bootInstaller) {
    CloseWizard();
    frame_ = std::make_unique<QuietFrame>();
    theApp().m_pMainWnd = frame_.get();
    if (!frame_->LoadFrame(128, WS_OVERLAPPEDWINDOW)) {
        return false;
    }
    frame_->ShowWindow(SW_SHOWNORMAL);
    CQenStarterWizard& w = wizard();
    w.m_folderPage.m_strInstallPath = Destination();
    w.m_optionPage.m_setting.m_nProxyMode = PROXY_MODE_NONE;
    w.m_optionPage.m_setting.SetDownloadPath(FALSE, work_.Join("dl").c_str());
    // fetchesAhead_ is read here, so a test has to change it before it shows the wizard.
    w.m_optionPage.m_setting.SetFetchesAhead(fetchesAhead_);
    w.m_optionPage.m_bBootInstaller = bootInstaller ? TRUE : FALSE;
    return true;
}

int InstallTest::WaitForFinish() {
    const bool left = QTest::qWaitFor(
        [this] { return wizard().GetActiveIndex() > kInstallPageIndex; }, kRunLimitMs);
    // The value -1 means that the time limit passed with the install page, or an earlier one,
    // still active.
    return left ? wizard().GetActiveIndex() : -1;
}

// May be called repeatedly; without a frame it does nothing. The application's main window pointer
// is cleared first, so it does not point at a frame that is being destroyed.
void InstallTest::CloseWizard() {
    if (!frame_) {
        return;
    }
    theApp().m_pMainWnd = nullptr;
    frame_->DestroyWindow();
    frame_.reset();
}

std::string InstallTest::DownloadFolder() {
    std::string install;
    std::string download;
    wizard().GetInstallPaths(install, download);
    return download;
}

std::string InstallTest::PiecesFolder() {
    // The folder name is appended directly, so this relies on the download path ending in a slash.
    return DownloadFolder() + CInstallPage::kPiecesFolderName + "/";
}

std::vector<vlm::test::RecordedRequest> InstallTest::RequestsFor(const std::string& name) const {
    std::vector<vlm::test::RecordedRequest> found;
    for (const auto& r : server_.Requests()) {
        if (r.path == "/files/" + name) {
            found.push_back(r);
        }
    }
    return found;
}

std::size_t InstallTest::PieceRequests() const {
    std::size_t count = 0;
    for (const auto& r : server_.Requests()) {
        // Pieces served from the server's root, outside /files/, are not counted.
        if (r.path.starts_with("/files/") && !r.path.ends_with("/install.dat")) {
            ++count;
        }
    }
    return count;
}

std::string ReadInstalled(const std::string& destination, const std::string& path) {
    return vlm::test::ReadFileBytes(destination + path);
}

}  // namespace installtest
