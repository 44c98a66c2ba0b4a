/*
 * Enables only Next on activation and supplies the header texts.
 */
#include "pages/welcome_page.h"

void CWelcomePage::OnSetActive() {
    SetWizardButtons(WIZB_NEXT);
}

void CWelcomePage::GetHeaderIDs(UINT& title, UINT& subtitle) {
    title = 5000;
    subtitle = 5010;
}
