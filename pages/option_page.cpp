#include "pages/option_page.h"

#include "platform/text/text.h"
#include "settings/env_network_dialog.h"

namespace {

constexpr int kIdFolder = 1000;
constexpr int kIdChangeSettings = 1007;
constexpr int kIdProxySummary = 1016;
constexpr int kIdBootInstaller = 1017;
constexpr UINT kNextCaption = 5101;

std::string ProxySummary(const CBinaryDownloadSetting& setting) {
    // Only the explicit mode has a server to split and show; a mode outside the two named cases
    // gets text 6012, so there is a summary for every value.
    switch (setting.GetProxyMode()) {
        case PROXY_MODE_NONE:
            return vlm::ui::LoadStr(6011);
        case PROXY_MODE_EXPLICIT: {
            std::string host;
            UINT port = 0;
            setting.SplitProxyServer(host, port);
            // The password is never shown.
            return vlm::text::Format(vlm::ui::LoadStr(6013).c_str(), host.c_str(), port,
                                     setting.GetProxyUser().c_str());
        }
        default:
            return vlm::ui::LoadStr(6012);
    }
}

}  // namespace

COptionPage::COptionPage() {
    m_setting.Load();  // a password in the keyring is read only when needed
    m_bBootInstaller = AfxGetApp()->GetIniInt("Main", "BootInstaller", 1) != 0;
}

void COptionPage::DoDataExchange(CDataExchange* pDX) {
    CBasePage::DoDataExchange(pDX);
    DDX_Check(pDX, kIdBootInstaller, m_bBootInstaller);
}

BOOL COptionPage::OnInitDialog() {
    CBasePage::OnInitDialog();
    UpdateSummary();
    return TRUE;
}

void COptionPage::OnSetActive() {
    UpdateSummary();
    SetWizardButtons(WIZB_BACK | WIZB_NEXT);
    GetHost()->SetNextText(kNextCaption);
}

void COptionPage::GetHeaderIDs(UINT& title, UINT& subtitle) {
    title = 5002;
    subtitle = 5012;
}

BOOL COptionPage::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (LOWORD(wParam) == kIdChangeSettings) {
        OnChangeSettings();
        return TRUE;
    }
    return CBasePage::OnCommand(wParam, lParam);
}

void COptionPage::OnChangeSettings() {
    // The dialog shows whether a password is stored; one in a keyring that
    // does not answer stays stored, shown as such.
    m_setting.LookUpPassword();
    CEnvNetworkDialog dialog(&m_setting, nullptr);
    if (dialog.DoModal() == IDOK) {
        UpdateSummary();
    }
}

void COptionPage::UpdateSummary() {
    std::string folder;
    if (!m_setting.GetDownloadFolder(folder)) {
        folder.clear();  // the temporary folder is named by 6010 instead
    }
    SetDlgItemText(kIdFolder, folder.empty() ? vlm::ui::LoadStr(6010) : folder);
    SetDlgItemText(kIdProxySummary, ProxySummary(m_setting));
}

int COptionPage::OnWizardNext() {
    if (!UpdateData(TRUE)) {
        return -1;
    }
    // The build needs the password now. A keyring that does not answer leaves
    // it empty (the proxy refuses, as with a wrong one) and its reference stored.
    if (m_setting.GetProxyMode() == PROXY_MODE_EXPLICIT) {
        m_setting.LookUpPassword();
    }
    const bool saved = m_setting.Save() != FALSE;
    if (!AfxGetApp()->WriteIniInt("Main", "BootInstaller", m_bBootInstaller ? 1 : 0) || !saved) {
        ReportSettingsNotSaved();
    }
    return 0;
}
