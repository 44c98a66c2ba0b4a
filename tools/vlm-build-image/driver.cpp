#include "tools/vlm-build-image/driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <algorithm>
#include <filesystem>

#include "app/main_frame.h"
#include "pages/retry_cancel_dialog.h"
#include "platform/resources/resources.h"

namespace vlm::build_image {
namespace {

using Clock = std::chrono::steady_clock;

// Short, so that the wizard never waits long for its next press or answer.
constexpr int kTickMs = 10;
// Long enough for a queued click to have run and its page to have answered.
constexpr auto kRefusalWait = std::chrono::milliseconds(1500);
constexpr auto kFigureInterval = std::chrono::seconds(2);

constexpr UINT kIdsCreateFolder = 10100;
constexpr UINT kIdsLowDisk[] = {11000, 11001, 11002};
constexpr UINT kIdsInstallerMissing = 10001;
constexpr UINT kIdsDownloading = 8005;  // "%s のダウンロード中"

// Page positions as GetActiveIndex() returns them. Their order matters: pages below the install
// page get Next, and those from kIndexFinish on get Finish.
constexpr int kIndexInstall = 3;
constexpr int kIndexFinish = 4;
constexpr int kIndexFinishBoot = 5;
constexpr int kIndexFinishError = 6;

// The install page's controls (template 132).
constexpr int kStageLines[] = {1019, 1020, 1021};
constexpr int kAction = 1025;
constexpr int kPiecesLeft = 1029;
constexpr int kInstallStatus = 1033;

// One line of output per question or message, whatever its line breaks.
std::string OneLine(std::string text) {
    for (char& c : text) {
        // Each character is replaced by itself, so "\r\n" becomes two spaces.
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

CQenStarterWizard* FindWizard() {
    // Null while there is no main window or it is of another type; Tick() then still answers modal
    // windows but presses nothing.
    auto* frame = dynamic_cast<CMainFrame*>(AfxGetMainWnd());
    return frame ? &frame->m_wizard : nullptr;
}

// Clicks from the event loop, after the current tick has returned.
void QueueClick(QAbstractButton* button) {
    if (button) {
        // Run directly, a click that opens a question would stay inside that question's own event
        // loop, and the tick would not return until it was answered.
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    }
}

QAbstractButton* ButtonOf(CWnd& parent, int id) {
    CWnd* item = parent.GetDlgItem(id);
    // A missing control and one that is not a button both give null, which QueueClick ignores.
    return item ? qobject_cast<QAbstractButton*>(item->GetWidget()) : nullptr;
}

bool Usable(CWnd& parent, int id) {
    CWnd* item = parent.GetDlgItem(id);
    return item && item->IsWindowVisible() && item->IsWindowEnabled();
}

// The window object behind a widget that platform/ui built, if any.
CWnd* WindowOf(QWidget& widget) {
    const QVariant handle = widget.property("vlm_hwnd");
    return handle.isValid() ? CWnd::FromHandlePermanent(static_cast<HWND>(handle.toULongLong()))
                            : nullptr;
}

QMessageBox::StandardButton ButtonFor(Answer answer) {
    switch (answer) {
        case Answer::kOk:
            return QMessageBox::Ok;
        case Answer::kYes:
            return QMessageBox::Yes;
        case Answer::kNo:
            return QMessageBox::No;
        case Answer::kRetry:
            return QMessageBox::Retry;
        case Answer::kCancel:
            return QMessageBox::Cancel;
    }
    // Reached only for a value outside the enumeration; the caller then finds no such button and
    // rejects the box.
    return QMessageBox::NoButton;
}

// The texts a page shows, in the order of its controls.
std::string PageText(CWnd& page) {
    std::string text;
    QWidget* widget = page.GetWidget();
    if (!widget) {
        return text;
    }
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        QString part;
        if (auto* label = qobject_cast<QLabel*>(child)) {
            part = label->text();
        } else if (auto* edit = qobject_cast<QLineEdit*>(child)) {
            part = edit->text();
        }
        // Widgets that are neither label nor line edit leave `part` empty. Skipping blanks keeps
        // doubled separators out of the text.
        if (!part.trimmed().isEmpty()) {
            if (!text.empty()) {
                text += ' ';
            }
            text += OneLine(part.toStdString());
        }
    }
    return text;
}

bool IsExecutableFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Follows symbolic links, so a link to a program counts. A missing file gives false without
    // throwing.
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::is_regular_file(status) &&
           (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

}  // namespace

WizardDriver::WizardDriver(const Options& options, std::FILE* out)
    : options_(options),
      output_(out, IsTerminal(out), [out] { return TerminalColumns(out); }),
      policy_(options.retries, options.onLowDisk) {
    prefixes_.createFolder = FixedPrefix(vlm::ui::LoadStr(kIdsCreateFolder));
    for (UINT id : kIdsLowDisk) {
        prefixes_.lowDisk.push_back(FixedPrefix(vlm::ui::LoadStr(id)));
    }
    installerMissingText_ = vlm::ui::LoadStr(kIdsInstallerMissing);
    const std::string downloading = vlm::ui::LoadStr(kIdsDownloading);
    const std::size_t name = downloading.find("%s");
    downloadingSuffix_ = name == std::string::npos ? downloading : downloading.substr(name + 2);
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &WizardDriver::Tick);
}

void WizardDriver::Start() {
    started_ = Clock::now();
    // Nobody sees the off-screen platform's windows: drawing them would only
    // hold up the thread that the engine and the transfers wait on.
    offScreen_ = QGuiApplication::platformName() == QLatin1String("offscreen");
    qApp->installEventFilter(this);
    timer_.start();
}

// A window shown or a control enabled may be what the wizard waits on (a page,
// a question, its Next button): one tick follows at once instead of on the
// timer, and only one is queued at a time.
bool WizardDriver::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType()) {
        return false;
    }
    switch (event->type()) {
        case QEvent::Paint:
            return offScreen_;
        case QEvent::Show:
        case QEvent::EnabledChange:
            if (!tickQueued_) {
                tickQueued_ = true;
                QMetaObject::invokeMethod(this, &WizardDriver::QueuedTick, Qt::QueuedConnection);
            }
            return false;
        default:
            return false;
    }
}

void WizardDriver::QueuedTick() {
    tickQueued_ = false;
    Tick();
}

void WizardDriver::Tick() {
    CQenStarterWizard* wizard = FindWizard();
    // Progress first, so that what led to a question is printed before it.
    if (wizard) {
        WatchProgress(*wizard);
    }
    // The order matters: no page button is pressed while a modal window is open. After a failure
    // questions are still answered, so that the event loop can end, but the wizard is not moved
    // on.
    if (AnswerModal() || !wizard || !failure_.empty()) {
        return;
    }
    PressButtons(*wizard);
}

bool WizardDriver::AnswerModal() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
        return false;
    }
    if (modal == answered_) {
        return true;  // the queued answer has not closed it yet
    }
    // Remembered before answering, since ticks go on while the queued click waits. Without it the
    // same question would be decided and printed again.
    answered_ = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        AnswerMessageBox(*box);
    } else {
        AnswerDialog(*modal);
    }
    return true;
}

// One more tick right after the queued click, so that the page or question it
// leads to is handled at once (inside the question's own loop if it opens one).
void WizardDriver::TickSoon() {
    QMetaObject::invokeMethod(this, &WizardDriver::Tick, Qt::QueuedConnection);
}

void WizardDriver::AnswerMessageBox(QMessageBox& box) {
    const std::string text = box.text().toStdString();
    Question question = Question::kMessage;
    // Yes is looked for first, as such boxes differ only by their text and need classifying. A box
    // with neither Yes nor Retry is treated as a plain message.
    if (box.button(QMessageBox::Yes)) {
        question = ClassifyYesNo(text, prefixes_);
    } else if (box.button(QMessageBox::Retry)) {
        question = Question::kRetry;
    }
    if (text == installerMissingText_) {
        // Kept for Finish(), which then reports failure if the installer was meant to run, even
        // though the image was built.
        installerMissing_ = true;
    }
    const Answer answer = policy_.Decide(question, text);
    Print((question == Question::kMessage ? "message: " : "question: ") + OneLine(text) + " -> " +
          AnswerName(answer));
    if (QAbstractButton* button = box.button(ButtonFor(answer))) {
        QueueClick(button);
    } else {
        // The box may lack the button that the policy chose. Rejecting it keeps the build from
        // waiting forever on an open question.
        QMetaObject::invokeMethod(&box, &QDialog::reject, Qt::QueuedConnection);
    }
    TickSoon();
}

void WizardDriver::AnswerDialog(QWidget& modal) {
    // WindowOf() gives null for a plain Qt dialog, and the cast passes that on, so such a dialog
    // falls through to the general case below.
    if (auto* retry = dynamic_cast<CRetryCancelDialog*>(WindowOf(modal))) {
        const Answer answer = policy_.Decide(Question::kRetry, retry->m_strMessage);
        Print("question: " + OneLine(retry->m_strMessage) + " -> " + AnswerName(answer));
        QueueClick(ButtonOf(*retry, answer == Answer::kRetry ? IDRETRY : IDCANCEL));
        TickSoon();
        return;
    }
    // Nothing in an unattended build opens other dialogs; leave them as Escape would.
    Print("dialog: " + OneLine(modal.windowTitle().toStdString()) + " -> closed");
    // Only a QDialog has reject(), which is queued so that the dialog ends after this tick has
    // returned; another kind of modal widget is simply closed.
    if (auto* dialog = qobject_cast<QDialog*>(&modal)) {
        QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    } else {
        modal.close();
    }
}

void WizardDriver::PressButtons(CQenStarterWizard& wizard) {
    const int index = wizard.GetActiveIndex();
    if (index < 0 || index == kIndexInstall) {
        return;  // the install page moves on by itself
    }
    // finishIndex_ is negative until the first finish page, so its text is read and printed once,
    // before Finish is pressed and the page may go away.
    if (index >= kIndexFinish && finishIndex_ < 0) {
        OnFinishPage(wizard, index);
    }
    const int button = index >= kIndexFinish ? IDC_WIZARD_FINISH : IDC_WIZARD_NEXT;
    // Each page is pressed once. Page 2 pressed at 10.0 s and still active at 11.4 s is left
    // alone; at 11.6 s the wait of 1.5 s is over and the run fails. Finish pages are exempt, since
    // no page follows them.
    if (index == pressedIndex_) {
        // Still here after a press: the page refused, and its message was printed.
        if (Clock::now() - pressedAt_ > kRefusalWait && index < kIndexFinish) {
            Fail("the wizard stayed on page " + std::to_string(index));
        }
        return;
    }
    // A hidden or disabled button is not recorded as pressed, so the next tick tries again.
    if (!Usable(wizard, button)) {
        return;
    }
    pressedIndex_ = index;
    pressedAt_ = Clock::now();
    QueueClick(ButtonOf(wizard, button));
    TickSoon();
}

void WizardDriver::OnFinishPage(CQenStarterWizard& wizard, int index) {
    finishIndex_ = index;
    endText_ = PageText(*wizard.GetActivePage());
    Print("finish: " + endText_);
    if (index == kIndexFinishBoot) {
        std::string installer;
        wizard.GetInstallerPath(installer);
        // Checked here, before Finish is pressed; Finish() later uses the result to decide whether
        // the installer could have run.
        installerExecutable_ = IsExecutableFile(installer);
        Print("installer: " + installer + (installerExecutable_ ? "" : " (not executable)"));
    }
    if (index == kIndexFinishError) {
        CWnd* error = wizard.GetActivePage()->GetDlgItem(1035);
        // Replaces the whole page text with the error control's text alone, which Finish() then
        // prints as the reason.
        endText_ = error ? OneLine(error->GetWindowText()) : std::string();
    }
}

void WizardDriver::WatchProgress(CQenStarterWizard& wizard) {
    if (wizard.GetActiveIndex() < kIndexInstall) {
        return;
    }
    CInstallPage& page = wizard.m_installPage;
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        const std::string line = WithoutAnimation(page.GetDlgItemText(kStageLines[i]));
        if (line != stages_[i]) {
            stages_[i] = line;
            if (!output_.terminal()) {
                Print(line);
            }
        }
    }
    const std::string action = page.GetDlgItemText(kAction);
    if (action != action_) {
        action_ = action;
        policy_.NoteProgress();
    }
    CountReceived(page);
    if (output_.terminal()) {
        ShowStatus(page);
    } else {
        PrintFigures(page, action);
    }
}

// The bytes that transfers really received: the page adds up what each
// transfer progress message brings (its remaining-time samples), from 0 for
// each listed file.
void WizardDriver::CountReceived(const CInstallPage& page) {
    if (page.m_nSampleBytes < pageSampleBytes_ || page.m_nTotalBytes != pageTotalBytes_) {
        pageSampleBytes_ = 0;
        pageTotalBytes_ = page.m_nTotalBytes;
    }
    received_ += page.m_nSampleBytes - pageSampleBytes_;
    pageSampleBytes_ = page.m_nSampleBytes;
    speed_.Add(std::chrono::duration<double>(Clock::now() - started_).count(), received_);
}

// While pieces are fetched: the bytes of the listed file's pieces, counting the
// running transfer's bytes as its progress messages bring them.
bool WizardDriver::Downloading(const CInstallPage& page, DownloadFigures& figures) const {
    if (page.m_nTotalBytes == 0 || !action_.ends_with(downloadingSuffix_)) {
        return false;
    }
    figures.total = page.m_nTotalBytes;
    figures.done = page.m_nDoneBytes + (page.m_pTransfer ? page.m_nFileDone : 0);
    figures.done = std::min(figures.done, figures.total);
    figures.bytesPerSecond = speed_.BytesPerSecond();
    return true;
}

// Plain lines: the action when it changes, the figures every few seconds.
void WizardDriver::PrintFigures(CInstallPage& page, const std::string& action) {
    if (action != printedAction_) {
        printedAction_ = action;
        if (!action.empty()) {
            Print("  " + action + " | " + page.GetDlgItemText(kPiecesLeft) + " | " +
                  page.GetDlgItemText(kInstallStatus));
        }
        return;
    }
    DownloadFigures figures;
    if (!Downloading(page, figures)) {
        return;
    }
    const std::string text = FiguresText(figures);
    if (text != figures_ && Clock::now() - figuresAt_ >= kFigureInterval) {
        figures_ = text;
        figuresAt_ = Clock::now();
        Print("    " + text);
    }
}

// The terminal's one line: done/total, speed and time left while pieces are
// fetched, then the listed file's name; else the stage and the page's action;
// as far as it fits.
void WizardDriver::ShowStatus(CInstallPage& page) {
    std::string stage;
    for (const std::string& line : stages_) {
        if (!line.empty()) {
            stage = line;  // the last one shown is the current stage
        }
    }
    DownloadFigures figures;
    const bool downloading = Downloading(page, figures);
    // While fetching, the listed file says more than the name of its piece.
    const std::string& name =
        downloading && !page.m_strCurrentName.empty() ? page.m_strCurrentName : action_;
    output_.Status(StatusText(downloading ? &figures : nullptr, stage, name));
}

void WizardDriver::Fail(const std::string& why) {
    failure_ = why;
    output_.Error(Stamp() + "stopped: " + why);
    AfxPostQuitMessage(1);
}

int WizardDriver::Finish() {
    timer_.stop();
    qApp->removeEventFilter(this);
    output_.EndStatus();
    const bool built = finishIndex_ == kIndexFinish || finishIndex_ == kIndexFinishBoot;
    if (!built) {
        if (failure_.empty() && finishIndex_ < 0) {
            failure_ = "the wizard ended before a finish page";
        }
        const std::string why = endText_.empty() ? failure_ : endText_;
        Print("result: not built: " + why);
        // Also where a script looks for failures, whatever it does with the transcript.
        output_.Error("vlm-build-image: not built: " + why);
        return 1;
    }
    if (options_.bootInstaller && (!installerExecutable_ || installerMissing_)) {
        Print("result: built in " + options_.dest + ", but the installer could not be started");
        output_.Error("vlm-build-image: the installer could not be started");
        return 1;
    }
    Print("result: built in " + options_.dest +
          (options_.bootInstaller ? "; the installer ran and ended" : ""));
    return 0;
}

void WizardDriver::Print(const std::string& line) {
    output_.Line(Stamp() + line);
}

// "[   12.345] ": the seconds since the start, as every line begins.
std::string WizardDriver::Stamp() const {
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    char text[32];
    std::snprintf(text, sizeof text, "[%9.3f] ", seconds);
    return text;
}

}  // namespace vlm::build_image
