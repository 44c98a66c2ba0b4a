#include "pages/finish_pages.h"

#include "platform/system/files.h"
#include "platform/system/system.h"

namespace {

constexpr int kIdInstallerPath = 1000;
constexpr int kIdErrorText = 1035;
constexpr UINT kTitleDone = 5004;
constexpr UINT kTitleStarterDone = 5005;
constexpr UINT kSubtitleBlank = 5014;
constexpr UINT kMessageNoInstaller = 10001;

}  // namespace

namespace vlm::pages {

BOOL StartInstallerAndWait(const std::string& path) {
    // Not the status query of 260 bytes: the folder page takes folders up to
    // the system's own limits.
    const std::string fullPath = vlm::sys::NormalizedAbsolutePath(path);
    if (!vlm::sys::Exists(fullPath)) {
        AfxMessageBox(kMessageNoInstaller, MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    // The window keeps painting and answering the desktop while the installer
    // runs, but takes no input: a second Finish would start a second installer.
    CWnd* frame = AfxGetMainWnd();
    const bool wasEnabled = frame != nullptr && frame->IsWindowEnabled();
    const HWND frameHandle = frame != nullptr ? frame->GetSafeHwnd() : HWND{};
    if (wasEnabled) {
        frame->EnableWindow(FALSE);
    }
    bool ran = false;
    // The full path is one argument of its own, so no quoting is needed.
    vlm::ui::RunWithPump([&] { ran = vlm::sys::RunAndWait(fullPath); });
    frame = AfxGetMainWnd();  // the same frame, unless it went meanwhile
    if (wasEnabled && frame != nullptr && frame->GetSafeHwnd() == frameHandle) {
        frame->EnableWindow(TRUE);
    }
    return ran ? TRUE : FALSE;
}

}  // namespace vlm::pages

void CFinishPage::OnSetActive() {
    std::string path;
    GetHost()->GetInstallerPath(path);
    SetDlgItemText(kIdInstallerPath, path);
    SetWizardButtons(WIZB_FINISH);
}

void CFinishPage::GetHeaderIDs(UINT& title, UINT& subtitle) {
    title = kTitleDone;
    subtitle = kSubtitleBlank;
}

void CFinishBootPage::OnSetActive() {
    SetWizardButtons(WIZB_FINISH);
}

BOOL CFinishBootPage::OnWizardFinish() {
    RunInstaller(nullptr);
    return TRUE;  // the program ends whether or not the installer ran
}

void CFinishBootPage::GetHeaderIDs(UINT& title, UINT& subtitle) {
    title = kTitleDone;
    subtitle = kSubtitleBlank;
}

BOOL CFinishBootPage::RunInstaller(const char* /*parameters*/) {
    // Parameters are never passed by this program; the installer gets none.
    std::string path;
    GetHost()->GetInstallerPath(path);
    return vlm::pages::StartInstallerAndWait(path);
}

void CFinishErrorPage::OnSetActive() {
    SetWizardButtons(WIZB_FINISH);
    SetDlgItemText(kIdErrorText, GetHost()->GetInstallResultText());
}

void CFinishErrorPage::GetHeaderIDs(UINT& title, UINT& subtitle) {
    title = kTitleStarterDone;
    subtitle = kSubtitleBlank;
}
