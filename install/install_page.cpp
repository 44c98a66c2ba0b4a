// STUB: replaced by the install page implementation.
#include "install/install_page.h"
CInstallPage::CInstallPage() {}
CInstallPage::~CInstallPage() {}
void CInstallPage::OnSetActive() { SetWizardButtons(0); }
int CInstallPage::OnWizardNext() { return m_nNextPage; }
void CInstallPage::GetHeaderIDs(UINT& t, UINT& s) { t = 5003; s = 5013; }
void CInstallPage::ConfirmCancel() {}
void CInstallPage::GetResult(int& type, int& kind, int& detail) const {
    type = m_nResultType;
    kind = m_nResultKind;
    detail = m_nResultDetail;
}
