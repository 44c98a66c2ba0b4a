// STUB: replaced by the pages implementation.
#include "pages/option_page.h"
COptionPage::COptionPage() {}
void COptionPage::DoDataExchange(CDataExchange*) {}
BOOL COptionPage::OnInitDialog() { return CBasePage::OnInitDialog(); }
void COptionPage::OnSetActive() { SetWizardButtons(WIZB_BACK | WIZB_NEXT); }
int COptionPage::OnWizardNext() { return 0; }
void COptionPage::GetHeaderIDs(UINT& t, UINT& s) { t = 5002; s = 5012; }
BOOL COptionPage::OnCommand(WPARAM w, LPARAM l) { return CBasePage::OnCommand(w, l); }
void COptionPage::OnChangeSettings() {}
void COptionPage::UpdateSummary() {}
