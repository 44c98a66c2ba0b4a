// STUB: replaced by the pages implementation.
#include "pages/folder_page.h"
CFolderPage::CFolderPage() {}
void CFolderPage::DoDataExchange(CDataExchange*) {}
void CFolderPage::OnSetActive() { SetWizardButtons(WIZB_BACK | WIZB_NEXT); }
int CFolderPage::OnWizardNext() { return 0; }
void CFolderPage::GetHeaderIDs(UINT& t, UINT& s) { t = 5001; s = 5011; }
BOOL CFolderPage::OnCommand(WPARAM w, LPARAM l) { return CBasePage::OnCommand(w, l); }
void CFolderPage::OnBrowse() {}
void CFolderPage::UpdateButtons() {}
int CFolderPage::GetDriveKind(const std::string&) { return 3; }
