// STUB: replaced by the pages implementation.
#include "pages/finish_pages.h"
void CFinishPage::OnSetActive() { SetWizardButtons(WIZB_FINISH); }
void CFinishPage::GetHeaderIDs(UINT& t, UINT& s) { t = 5004; s = 5014; }
void CFinishBootPage::OnSetActive() { SetWizardButtons(WIZB_FINISH); }
BOOL CFinishBootPage::OnWizardFinish() { return TRUE; }
void CFinishBootPage::GetHeaderIDs(UINT& t, UINT& s) { t = 5004; s = 5014; }
BOOL CFinishBootPage::RunInstaller(const char*) { return FALSE; }
void CFinishErrorPage::OnSetActive() { SetWizardButtons(WIZB_FINISH); }
void CFinishErrorPage::GetHeaderIDs(UINT& t, UINT& s) { t = 5005; s = 5014; }
