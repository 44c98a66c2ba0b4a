/*
 * Asks for the destination folder and lets Next through only when its length fits, its drive is
 * fixed and creating missing folders has not failed.
 */
#pragma once

#include <string>

#include "pages/base_page.h"

class CFolderPage : public CBasePage {
public:
    CFolderPage();
    void DoDataExchange(CDataExchange* pDX) override;
    void OnSetActive() override;
    // A failed save of the path is reported but still returns 0.
    int OnWizardNext() override;
    int OnWizardBack() override { return 0; }
    UINT GetTemplateID() override { return 130; }
    void GetHeaderIDs(UINT& title, UINT& subtitle) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    void OnBrowse();
    void UpdateButtons();
    static int GetDriveKind(const std::string& path);

    std::string m_strInstallPath;  // the destination folder
};
