/*
 * Supplies neutral defaults for a wizard page, so a derived page overrides just the steps it
 * needs, and passes button requests and Escape up to the parent.
 */
#include "app/base_page.h"

#include "app/wizard.h"

CBasePage::CBasePage() : CDialog(0, nullptr) {}

CBasePage::~CBasePage() = default;

void CBasePage::DoDataExchange(CDataExchange*) {}

// Left empty so that Enter does not reach CDialog::OnOK, which would end the dialog.
void CBasePage::OnOK() {}

// Escape in a page is the wizard's Cancel.
void CBasePage::OnCancel() {
    if (CWnd* parent = GetParent()) {
        parent->PostMessage(WM_COMMAND, IDCANCEL, 0);
    }
}

void CBasePage::OnSetActive() {}

void CBasePage::OnKillActive() {}

int CBasePage::OnWizardBack() {
    return 0;
}

int CBasePage::OnWizardNext() {
    return 0;
}

BOOL CBasePage::OnWizardFinish() {
    return TRUE;
}

UINT CBasePage::GetTemplateID() {
    return 0;
}

void CBasePage::GetHeaderIDs(UINT& title, UINT& subtitle) {
    title = 0;
    subtitle = 0;
}

// The default template ID is 0, so a page must override GetTemplateID before this can work.
BOOL CBasePage::CreatePage(CWnd* parent) {
    return Create(GetTemplateID(), parent);
}

CQenStarterWizard* CBasePage::GetWizard() const {
    return dynamic_cast<CQenStarterWizard*>(GetParent());
}

void CBasePage::SetWizardButtons(DWORD flags) {
    if (CQenStarterWizard* wizard = GetWizard()) {
        wizard->SetWizardButtons(flags);
    }
}
