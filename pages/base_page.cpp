#include "pages/base_page.h"

#include "platform/resources/resources.h"
#include "platform/text/text.h"

namespace {

constexpr UINT kIdsSettingsNotSaved = 10111;

}  // namespace

CBasePage::CBasePage() : CDialog(0, nullptr) {}

CBasePage::~CBasePage() = default;

void CBasePage::DoDataExchange(CDataExchange*) {}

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

BOOL CBasePage::CreatePage(CWnd* parent) {
    return Create(GetTemplateID(), parent);
}

IPageHost* CBasePage::GetHost() const {
    return dynamic_cast<IPageHost*>(GetParent());
}

void CBasePage::SetWizardButtons(DWORD flags) {
    if (IPageHost* host = GetHost()) {
        host->SetWizardButtons(flags);
    }
}

void CBasePage::ReportSettingsNotSaved() {
    const std::string text = vlm::text::Format(vlm::ui::LoadStr(kIdsSettingsNotSaved).c_str(),
                                               AfxGetApp()->m_strIniPath.c_str());
    AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
}
