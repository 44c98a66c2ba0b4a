#include "pages/folder_page.h"

#include "platform/system/beneath.h"
#include "platform/system/system.h"
#include "platform/text/text.h"
#include "platform/ui/desktop_folders.h"
#include "settings/download_setting.h"
#include "settings/folder_walk.h"

namespace {

constexpr int kIdPath = 1000;
constexpr int kIdBrowse = 1001;
constexpr UINT kBrowseTitle = 6000;
constexpr UINT kNextCaption = 5100;
constexpr const char* kDefaultFolderName = "VLMDlInstaller";
constexpr UINT kIdsPathTooLong = 10112;

// The message for a destination on a drive that is not fixed.
UINT DriveMessage(int kind) {
    // OnWizardNext asks only about kinds other than kDriveFixed, so the default serves the kinds
    // without a message of their own.
    switch (kind) {
        case vlm::sys::kDriveRemovable:
        case vlm::sys::kDriveCdrom:
            return 10104;
        case vlm::sys::kDriveRemote:
            return 10106;
        case vlm::sys::kDriveRamdisk:
            return 10105;
        default:
            return 10103;
    }
}

}  // namespace

CFolderPage::CFolderPage() {
    // Beside the program only when that folder is the user's own: an installed
    // copy sits in a system folder, and the image goes to the download folder.
    const std::string fallback =
        vlm::ui::DefaultImageFolder(vlm::sys::ProgramFolder(), kDefaultFolderName);
    m_strInstallPath = AfxGetApp()->GetIniString("Main", "InstallPath", fallback.c_str());
}

void CFolderPage::DoDataExchange(CDataExchange* pDX) {
    CBasePage::DoDataExchange(pDX);
    DDX_Text(pDX, kIdPath, m_strInstallPath);
}

void CFolderPage::OnSetActive() {
    UpdateButtons();
    GetHost()->SetNextText(kNextCaption);
}

void CFolderPage::GetHeaderIDs(UINT& title, UINT& subtitle) {
    title = 5001;
    subtitle = 5011;
}

BOOL CFolderPage::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (LOWORD(wParam) == kIdBrowse) {
        OnBrowse();
        return TRUE;
    }
    return CBasePage::OnCommand(wParam, lParam);
}

void CFolderPage::OnBrowse() {
    // Fetches what was typed so far, so that browsing starts from the current text. The choice
    // goes into the field alone; m_strInstallPath follows at the next UpdateData(TRUE).
    UpdateData(TRUE);
    std::string chosen;
    if (vlm::ui::BrowseForFolder(this, vlm::ui::LoadStr(kBrowseTitle), m_strInstallPath, chosen)) {
        SetDlgItemText(kIdPath, chosen);
    }
    UpdateButtons();
}

void CFolderPage::UpdateButtons() {
    // Reads the field itself, because m_strInstallPath lags behind it after a choice in OnBrowse.
    const bool hasPath = !GetDlgItemText(kIdPath).empty();
    SetWizardButtons(hasPath ? (WIZB_BACK | WIZB_NEXT) : WIZB_BACK);
}

int CFolderPage::GetDriveKind(const std::string& path) {
    return GetPathDriveType(path);
}

int CFolderPage::OnWizardNext() {
    if (!UpdateData(TRUE)) {
        return -1;
    }
    // The system's limits, as the engine applies them to every listed path:
    // each name within NAME_MAX bytes, the whole within PATH_MAX.
    if (!vlm::sys::PathLengthFits("", m_strInstallPath)) {
        AfxMessageBox(kIdsPathTooLong, MB_OK | MB_ICONEXCLAMATION);
        return -1;
    }
    const int kind = GetDriveKind(m_strInstallPath);
    if (kind != vlm::sys::kDriveFixed) {
        AfxMessageBox(DriveMessage(kind), MB_OK | MB_ICONEXCLAMATION);
        return -1;
    }
    if (vlm::settings::CreateMissingFolders(m_strInstallPath) ==
        vlm::settings::WalkResult::kFailed) {
        return -1;
    }
    if (!AfxGetApp()->WriteIniString("Main", "InstallPath", m_strInstallPath.c_str())) {
        ReportSettingsNotSaved();
    }
    return 0;
}
