/*
 * Summarises the folder and proxy, lets a dialog edit m_setting, and saves it with the installer
 * choice on Next.
 */
#pragma once

#include "pages/base_page.h"
#include "settings/download_setting.h"

class COptionPage : public CBasePage {
public:
    COptionPage();
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnSetActive() override;
    int OnWizardNext() override;
    int OnWizardBack() override { return 0; }
    UINT GetTemplateID() override { return 131; }
    void GetHeaderIDs(UINT& title, UINT& subtitle) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    void OnChangeSettings();
    void UpdateSummary();

    CBinaryDownloadSetting m_setting;
    /* Any nonzero stored BootInstaller loads as 1, and so does a missing one. */
    int m_bBootInstaller = TRUE;
};
