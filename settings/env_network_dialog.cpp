#include "settings/env_network_dialog.h"

#include "platform/system/system.h"
#include "settings/folder_walk.h"

namespace {

constexpr UINT kTemplateId = 137;
constexpr int kIdFolder = 1000;
constexpr int kIdBrowse = 1001;
constexpr int kIdUseFolder = 1008;
constexpr int kIdUseProxy = 1009;
constexpr int kIdSystemProxy = 1010;
constexpr int kIdExplicitProxy = 1011;
constexpr int kIdAddress = 1012;
constexpr int kIdPort = 1013;
constexpr int kIdUser = 1014;
constexpr int kIdPassword = 1015;
constexpr UINT kBrowseTitle = 6001;

// The message for a folder on a drive that is not fixed; 0 for none.
UINT DriveMessage(int driveType) {
    switch (driveType) {
        case vlm::sys::kDriveUnknown:
        case vlm::sys::kDriveNoRootDir:
            return 10107;
        case vlm::sys::kDriveRemovable:
        case vlm::sys::kDriveCdrom:
            return 10108;
        case vlm::sys::kDriveRamdisk:
            return 10109;
        case vlm::sys::kDriveRemote:
            return 10110;
        default:
            return 0;
    }
}

}  // namespace

CEnvNetworkDialog::CEnvNetworkDialog(CBinaryDownloadSetting* setting, CWnd* parent)
    : CDialog(kTemplateId, parent), m_pSetting(setting) {
    m_bUseProxy = m_pSetting->IsUseProxy();
    if (m_bUseProxy) {
        m_nProxyKind = m_pSetting->IsUseSystemProxy() ? 0 : 1;
    }
    m_pSetting->SplitProxyServer(m_strProxyAddress, m_nPort);
    m_strUser = m_pSetting->GetProxyUser();
    m_bPasswordUnread = m_pSetting->IsPasswordUnread();
    m_strPassword = m_bPasswordUnread ? kUnreadPassword : m_pSetting->GetProxyPassword();
    m_bUseFolder = m_pSetting->GetDownloadFolder(m_strFolder);
    if (!m_bUseFolder) {
        m_strFolder.clear();  // the temporary folder is not shown
    }
}

void CEnvNetworkDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, kIdAddress, m_strProxyAddress);
    DDX_Text(pDX, kIdPassword, m_strPassword);
    DDX_Text(pDX, kIdUser, m_strUser);
    DDX_Text(pDX, kIdPort, m_nPort);
    DDV_MinMaxUInt(pDX, m_nPort, 0, 65535);
    DDX_Check(pDX, kIdUseProxy, m_bUseProxy);
    DDX_Radio(pDX, kIdSystemProxy, m_nProxyKind);
    DDX_Check(pDX, kIdUseFolder, m_bUseFolder);
    DDX_Text(pDX, kIdFolder, m_strFolder);
}

BOOL CEnvNetworkDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    RefreshControls();
    return TRUE;
}

BOOL CEnvNetworkDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
        case kIdUseFolder:
        case kIdUseProxy:
        case kIdSystemProxy:
        case kIdExplicitProxy:
            RefreshControls();
            return TRUE;
        case kIdBrowse:
            OnBrowse();
            return TRUE;
        default:
            return CDialog::OnCommand(wParam, lParam);
    }
}

void CEnvNetworkDialog::RefreshControls() {
    const BOOL useProxy = IsDlgButtonChecked(kIdUseProxy) == BST_CHECKED;
    const BOOL explicitProxy = useProxy && IsDlgButtonChecked(kIdExplicitProxy) == BST_CHECKED;
    const BOOL useFolder = IsDlgButtonChecked(kIdUseFolder) == BST_CHECKED;
    for (int id : {kIdSystemProxy, kIdExplicitProxy}) {
        GetDlgItem(id)->EnableWindow(useProxy);
    }
    for (int id : {kIdAddress, kIdPort, kIdUser, kIdPassword}) {
        GetDlgItem(id)->EnableWindow(explicitProxy);
    }
    for (int id : {kIdFolder, kIdBrowse}) {
        GetDlgItem(id)->EnableWindow(useFolder);
    }
}

void CEnvNetworkDialog::OnBrowse() {
    UpdateData(TRUE);  // the result is ignored: a bad port does not keep the browser closed
    // The edit itself is the initial selection: a failed exchange stops
    // before it reaches the folder member.
    const std::string initial = GetDlgItemText(kIdFolder);
    std::string chosen;
    if (vlm::ui::BrowseForFolder(this, vlm::ui::LoadStr(kBrowseTitle), initial, chosen)) {
        SetDlgItemText(kIdFolder, chosen);
    }
}

void CEnvNetworkDialog::RefuseUnusableDrive() {
    // A folder too long for the status query can never be accepted; it is
    // treated like an invalid drive so that the defaults are used.
    const int type = m_strFolder.size() >= vlm::settings::kMaxPathBytes
                         ? vlm::sys::kDriveNoRootDir
                         : GetPathDriveType(m_strFolder);
    if (type == vlm::sys::kDriveFixed) {
        return;
    }
    if (const UINT message = DriveMessage(type)) {
        AfxMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
    }
    m_bUseFolder = FALSE;
}

void CEnvNetworkDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;  // the exchange has shown its message; the dialog stays open
    }
    if (m_bUseFolder) {
        RefuseUnusableDrive();
    }
    if (m_bUseFolder &&
        vlm::settings::CreateMissingFolders(m_strFolder) == vlm::settings::WalkResult::kFailed) {
        return;  // the record stays as it was
    }
    if (m_bPasswordUnread && m_strPassword == kUnreadPassword) {
        m_pSetting->SetProxyKeepingPassword(m_bUseProxy, m_nProxyKind == 0,
                                            m_strProxyAddress.c_str(), m_nPort, m_strUser);
    } else {
        m_pSetting->SetProxy(m_bUseProxy, m_nProxyKind == 0, m_strProxyAddress.c_str(), m_nPort,
                             m_strUser, m_strPassword);
    }
    m_pSetting->SetDownloadPath(!m_bUseFolder, m_strFolder.c_str());
    EndDialog(IDOK);
}
