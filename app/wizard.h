// The wizard: header pane on top, one page at a time, and the button row
// Back, Next or Finish, Cancel below the tallest page.
#pragma once

#include <array>
#include <string>

#include "app/frame_pane.h"
#include "install/install_page.h"
#include "pages/base_page.h"
#include "pages/finish_pages.h"
#include "pages/folder_page.h"
#include "pages/option_page.h"
#include "pages/welcome_page.h"
#include "settings/download_setting.h"

// Controls of template 102.
constexpr int IDC_WIZARD_BACK = 1002;
constexpr int IDC_WIZARD_NEXT = 1003;
constexpr int IDC_WIZARD_FINISH = 1006;

class CQenStarterWizard : public CDialog, public IPageHost {
public:
    static constexpr int kPageCount = 7;

    CQenStarterWizard();
    ~CQenStarterWizard() override;

    void DoDataExchange(CDataExchange* pDX) override;
    int OnCreate() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    virtual void OnBack();
    virtual void OnNext();
    virtual void OnFinish();

    BOOL SetActivePage(int index);
    void SetNextText(const std::string& text);

    // The pages' host.
    void SetWizardButtons(DWORD flags) override;
    void SetNextText(UINT stringId) override;
    void PostNext() override;
    void EnableCancel(bool enable) override;
    CBinaryDownloadSetting& GetDownloadSetting() override;
    BOOL GetInstallPaths(std::string& installPath, std::string& downloadFolder) const override;
    void GetInstallerPath(std::string& out) const override;
    BOOL IsBootInstaller() const override;
    std::string GetInstallResultText() const override;

    BOOL IsInstallPageActive() const;
    BOOL IsFinishPageActive() const;
    void GetInstallResult(int& type, int& kind, int& detail) const;

    // Index of the current page, -1 before the first is shown.
    int GetActiveIndex() const;
    CBasePage* GetActivePage() const { return m_pCurPage; }

    CWelcomePage m_welcomePage;
    CFolderPage m_folderPage;
    COptionPage m_optionPage;
    CInstallPage m_installPage;
    CFinishPage m_finishPage;
    CFinishBootPage m_finishBootPage;
    CFinishErrorPage m_finishErrorPage;
    CBasePage* m_pCurPage = nullptr;
    std::array<CBasePage*, kPageCount> m_pages;
    CFramePane m_header;

private:
    // r from OnWizardBack/OnWizardNext: -1 stay, 0 the neighbour at step, else a template ID.
    void MoveTo(int r, int step);
    void PostAppExit();
};
