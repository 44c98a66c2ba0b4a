// Base of every wizard page: a child dialog with the page hooks the wizard asks.
#pragma once

#include "pages/page_host.h"
#include "platform/ui/afx.h"

class CBasePage : public CDialog {
public:
    CBasePage();
    ~CBasePage() override;

    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;      // nothing: Enter never closes a page
    void OnCancel() override;  // posts WM_COMMAND IDCANCEL to the wizard

    // Page hooks
    virtual void OnSetActive();
    virtual void OnKillActive();
    virtual int OnWizardBack();  // 0 previous, -1 stay, else a template ID
    virtual int OnWizardNext();  // 0 following, -1 stay, else a template ID
    virtual BOOL OnWizardFinish();
    virtual UINT GetTemplateID();
    virtual void GetHeaderIDs(UINT& title, UINT& subtitle);

    BOOL CreatePage(CWnd* parent);
    // The wizard that holds the page; null for a page on its own.
    IPageHost* GetHost() const;
    void SetWizardButtons(DWORD flags);

protected:
    // Tells the user that the settings file did not take the page's values;
    // the run goes on with them, the next start will not have them.
    void ReportSettingsNotSaved();
};
