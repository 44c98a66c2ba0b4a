#pragma once

#include <string>

#include "app/base_page.h"

constexpr UINT WM_INSTALL_START = WM_APP + 0x101;
constexpr UINT WM_CHECKER_DONE = WM_APP + 0x201;
constexpr UINT WM_TRANSFER_NOTIFY = WM_APP + 0x301;

class CCheckerCore;

class CInstallPage : public CBasePage {
public:
    CInstallPage();
    ~CInstallPage() override;
    void OnSetActive() override;
    int OnWizardNext() override;
    UINT GetTemplateID() override { return 132; }
    void GetHeaderIDs(UINT& title, UINT& subtitle) override;

    void ConfirmCancel();
    const std::string& GetInstallerRelPath() const { return m_strInstallerPath; }
    void GetResult(int& type, int& kind, int& detail) const;

    CCheckerCore* m_pCore = nullptr;
    int m_nNextPage = 0;
    int m_nResultType = 0;
    int m_nResultKind = 0;
    int m_nResultDetail = 0;
    std::string m_strInstallerPath;
};
