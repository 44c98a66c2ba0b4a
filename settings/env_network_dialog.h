// The download-settings dialog (template 137): download work folder and proxy.
// It edits the record in memory only; the option page saves it later.
#pragma once

#include <string>

#include "platform/ui/afx.h"
#include "settings/download_setting.h"

class CEnvNetworkDialog : public CDialog {
public:
    CEnvNetworkDialog(CBinaryDownloadSetting* setting, CWnd* parent = nullptr);

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    void RefreshControls();
    void OnBrowse();

    std::string m_strProxyAddress;
    std::string m_strPassword;
    std::string m_strUser;
    UINT m_nPort = 0;
    int m_bUseProxy = FALSE;
    int m_nProxyKind = 0;
    int m_bUseFolder = FALSE;
    std::string m_strFolder;
    CBinaryDownloadSetting* m_pSetting;

private:
    // A stored password that could not be read is shown by this stand-in
    // (masked like any password); left as it is, the stored one is kept.
    static constexpr const char* kUnreadPassword =
        "\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2"
        "\x97\x8F";
    bool m_bPasswordUnread = false;

    // Clears m_bUseFolder, with the drive message, when the folder is not on
    // a local fixed drive.
    void RefuseUnusableDrive();
};
