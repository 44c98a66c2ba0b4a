// The questions the install page asks inside a drain, and the Cancel question.
#include "engine/checker_core.h"
#include "engine/notify.h"
#include "install/install_messages.h"
#include "install/install_page.h"
#include "pages/retry_cancel_dialog.h"
#include "platform/resources/resources.h"
#include "platform/text/text.h"

namespace {

constexpr UINT kIdsCheckRetry = 11003;
constexpr UINT kIdsCancelQuestion = 11101;
constexpr int kAnswerCheckGiveUp = -298;
constexpr int kAnswerDiskDeclined = -297;
constexpr int kAnswerInstallGiveUp = -367;

}  // namespace

// Needs a live m_pCore, as the other engine questions here do. Anything but Retry counts as giving
// up.
void CInstallPage::AskCheckRetry(const CUpdateNotifyText& record) {
    const std::string text =
        vlm::text::Format(vlm::ui::LoadStr(kIdsCheckRetry).c_str(), record.code, record.value);
    const bool retry = AfxMessageBox(text, MB_RETRYCANCEL | MB_ICONEXCLAMATION) == IDRETRY;
    m_pCore->SetAnswer(retry ? kAnswerRetryCheck : kAnswerCheckGiveUp, 0);
}

void CInstallPage::AskDiskShort(const CUpdateNotifyDisk& record) {
    const int answer =
        AfxMessageBox(FormatDiskShort(record), MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
    // Only an explicit Yes goes on with too little space.
    if (answer != IDYES) {
        // Yes sets no answer at all; only a refusal is reported to the engine.
        m_pCore->SetAnswer(kAnswerDiskDeclined, 0);
    }
}

void CInstallPage::AskInstallRetry(const CUpdateNotifyText& record) {
    // With no file name there is nothing to ask about, so the engine is told to retry without a
    // message box.
    if (record.name[0] == '\0') {
        m_pCore->SetAnswer(kAnswerRetryInstall, 0);
        return;
    }
    const std::string text = FormatInstallRetry(record.code, record.value, record.name);
    const bool retry = AfxMessageBox(text, MB_RETRYCANCEL | MB_ICONEXCLAMATION) == IDRETRY;
    m_pCore->SetAnswer(retry ? kAnswerRetryInstall : kAnswerInstallGiveUp, 0);
}

// Used by the piece downloads, which turn the result into an attempt result instead of answering
// the engine here.
bool CInstallPage::AskRetry(const std::string& text) {
    CRetryCancelDialog dialog(text, this);
    return dialog.DoModal() == IDRETRY;
}

bool CInstallPage::AskRetryId(UINT stringId) {
    return AskRetry(vlm::ui::LoadStr(stringId));
}

// Only records the wish: the wait loop in RunTransferAttempt polls the flag and cancels the
// session itself. After a Yes the question is not asked again until DownloadPieces clears the flag
// for the next listed file.
void CInstallPage::ConfirmCancel() {
    if (m_bCancelRequested) {
        return;
    }
    if (AfxMessageBox(kIdsCancelQuestion, MB_YESNO | MB_ICONEXCLAMATION) == IDYES) {
        m_bCancelRequested = true;
    }
}
