// STUB: replaced by the pages implementation.
#include "pages/welcome_page.h"
void CWelcomePage::OnSetActive() { SetWizardButtons(WIZB_NEXT); }
void CWelcomePage::GetHeaderIDs(UINT& t, UINT& s) { t = 5000; s = 5010; }
