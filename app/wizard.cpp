/*
 * Runs the wizard: it creates all pages and the header at the start, shows one page at a time and
 * turns button commands into page changes. Back and Next ask the current page first, and its
 * answer goes through MoveTo to SetActivePage, which swaps the pages and refreshes the header.
 * m_pCurPage is the shared state that the button handlers and the cancel rules depend on. Pages
 * reach each other's data and the buttons through the wizard as their host. OnCreate must have
 * made every page before OnInitDialog can measure and place them.
 */
#include "app/wizard.h"

#include <algorithm>

#include "app/starter_app.h"
#include "install/install_messages.h"
#include "platform/resources/resources.h"

namespace {

constexpr UINT kIdsCancelQuestion = 12000;

}  // namespace

// The array order is the step order, and its indexes are what SetActivePage takes: Next from the
// install page (3) leads to m_finishPage (4), while the last two pages are better reached by
// template ID.
CQenStarterWizard::CQenStarterWizard()
    : CDialog(102, nullptr), m_pages{&m_welcomePage,    &m_folderPage, &m_optionPage,
                                     &m_installPage,    &m_finishPage, &m_finishBootPage,
                                     &m_finishErrorPage} {}

CQenStarterWizard::~CQenStarterWizard() = default;

void CQenStarterWizard::DoDataExchange(CDataExchange*) {}

int CQenStarterWizard::OnCreate() {
    if (CDialog::OnCreate() == -1) {
        return -1;
    }
    // The install page gets its buffer before any page window exists, so it is in place whatever
    // the page does on creation.
    m_installPage.SetListBuffer(GetStarterApp());
    for (CBasePage* page : m_pages) {
        if (!page->CreatePage(this)) {
            return -1;
        }
    }
    // A -1 from here also makes the frame's OnCreate fail, which ends the start with an error
    // message.
    return m_header.CreatePage(this) ? 0 : -1;
}

BOOL CQenStarterWizard::OnInitDialog() {
    CDialog::OnInitDialog();

    CSize size;
    // Finds the widest and the tallest page separately. With pages up to 500 by 300, a header of
    // 480 by 60 and a button row of 490 by 40, size ends as 500 by 360 and the wizard as 500 by
    // 400.
    for (CBasePage* page : m_pages) {
        CRect rc;
        page->GetWindowRect(&rc);
        size.cx = std::max(size.cx, rc.Width());
        size.cy = std::max(size.cy, rc.Height());
    }
    CRect header;
    m_header.GetWindowRect(&header);
    const int h = header.Height();
    size.cx = std::max(size.cx, header.Width());
    size.cy += h;

    // The client area as created from the template is the button row.
    CRect client;
    GetClientRect(&client);
    const int width = std::max(size.cx, client.Width());
    const int height = client.Height() + size.cy;

    m_header.MoveWindow(0, 0, width, h);
    m_header.ShowWindow(SW_SHOW);
    for (CBasePage* page : m_pages) {
        CRect rc;
        page->GetWindowRect(&rc);
        // Narrower pages are centred: a 460 wide page in a 500 wide wizard starts at x = 20.
        page->MoveWindow((width - rc.Width()) / 2, h, rc.Width(), rc.Height());
    }
    // Needs the header window to exist, since showing a page also sets the header texts.
    SetActivePage(0);

    // The buttons keep their distance from the right edge and sit below the tallest page.
    const int dx = width - client.Width();
    for (int id : {IDC_WIZARD_BACK, IDC_WIZARD_NEXT, IDC_WIZARD_FINISH, IDCANCEL}) {
        if (CWnd* button = GetDlgItem(id)) {
            CRect rc;
            button->GetWindowRect(&rc);
            // In the example above, dx is 10 and the buttons move down by 360, the height of the
            // header plus the tallest page.
            button->MoveWindow(rc.left + dx, rc.top + size.cy, rc.Width(), rc.Height());
        }
    }
    // A child dialog without border: its window rectangle is its client rectangle.
    CRect self;
    GetWindowRect(&self);
    MoveWindow(self.left, self.top, width, height);
    return TRUE;
}

void CQenStarterWizard::OnOK() {}

// Also serves Escape pressed inside a page, which CBasePage posts here as IDCANCEL. The install
// page asks in its own way because work may be under way, and the finish pages ignore the request.
void CQenStarterWizard::OnCancel() {
    if (IsInstallPageActive()) {
        m_installPage.ConfirmCancel();
        return;
    }
    if (IsFinishPageActive()) {
        return;
    }
    if (AfxMessageBox(kIdsCancelQuestion, MB_YESNO | MB_ICONEXCLAMATION) == IDYES) {
        PostAppExit();
    }
}

BOOL CQenStarterWizard::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
        case IDC_WIZARD_BACK:
            OnBack();
            return TRUE;
        case IDC_WIZARD_NEXT:
            OnNext();
            return TRUE;
        case IDC_WIZARD_FINISH:
            OnFinish();
            return TRUE;
        default:
            return CDialog::OnCommand(wParam, lParam);
    }
}

void CQenStarterWizard::OnBack() {
    if (m_pCurPage != nullptr) {
        MoveTo(m_pCurPage->OnWizardBack(), -1);
    }
}

void CQenStarterWizard::OnNext() {
    if (m_pCurPage != nullptr) {
        MoveTo(m_pCurPage->OnWizardNext(), +1);
    }
}

void CQenStarterWizard::MoveTo(int r, int step) {
    if (r == -1) {
        return;
    }
    if (r != 0) {
        for (int i = 0; i < kPageCount; ++i) {
            if (m_pages[i]->GetTemplateID() == static_cast<UINT>(r)) {
                SetActivePage(i);
                return;
            }
        }
        return;  // no page has that template: stay
    }
    // Stepping past either end is harmless: -1 or 7 is refused by SetActivePage and the current
    // page stays.
    SetActivePage(GetActiveIndex() + step);
}

void CQenStarterWizard::OnFinish() {
    // A page can return FALSE from OnWizardFinish to keep the wizard open.
    if (m_pCurPage != nullptr && m_pCurPage->OnWizardFinish()) {
        PostAppExit();
    }
}

void CQenStarterWizard::PostAppExit() {
    if (CWnd* main = AfxGetMainWnd()) {
        // Posted, so the button handler returns before the exit begins. The frame ignores close
        // requests, so the exit goes out as a command instead.
        main->PostMessage(WM_COMMAND, ID_APP_EXIT, 0);
    }
}

BOOL CQenStarterWizard::SetActivePage(int index) {
    if (index < 0 || index >= kPageCount) {
        return FALSE;
    }
    CBasePage* page = m_pages[index];
    // Showing the current page again skips hiding it and OnKillActive, but OnSetActive still runs.
    if (m_pCurPage != nullptr && m_pCurPage != page) {
        m_pCurPage->ShowWindow(SW_HIDE);
        m_pCurPage->OnKillActive();
    }
    // While OnSetActive runs, m_pCurPage still names the previous page. Code called from there
    // that asks for the active page gets the old answer.
    page->OnSetActive();
    page->ShowWindow(SW_SHOW);

    UINT title = 0;
    UINT subtitle = 0;
    page->GetHeaderIDs(title, subtitle);
    m_header.SetTexts(title != 0 ? vlm::ui::LoadStr(title) : std::string(),
                      subtitle != 0 ? vlm::ui::LoadStr(subtitle) : std::string());
    m_pCurPage = page;
    return TRUE;
}

void CQenStarterWizard::SetWizardButtons(DWORD flags) {
    auto button = [this](int id) { return GetDlgItem(id); };
    // Either finish flag swaps Next for Finish; WIZB_DISABLEDFINISH alone shows it greyed out.
    const bool finishShown = (flags & (WIZB_FINISH | WIZB_DISABLEDFINISH)) != 0;
    if (CWnd* back = button(IDC_WIZARD_BACK)) {
        back->EnableWindow((flags & WIZB_BACK) != 0);
    }
    CWnd* next = button(IDC_WIZARD_NEXT);
    CWnd* finish = button(IDC_WIZARD_FINISH);
    if (next != nullptr && finish != nullptr) {
        if (finishShown) {
            next->ShowWindow(SW_HIDE);
            finish->ShowWindow(SW_SHOW);
            finish->EnableWindow((flags & WIZB_FINISH) != 0);
        } else {
            finish->ShowWindow(SW_HIDE);
            next->ShowWindow(SW_SHOW);
            next->EnableWindow((flags & WIZB_NEXT) != 0);
        }
    }
    if (CWnd* cancel = button(IDCANCEL)) {
        // Cancel goes grey once Finish can be pressed or on WIZB_NOCANCEL, but stays usable beside
        // a disabled Finish.
        cancel->EnableWindow((flags & (WIZB_FINISH | WIZB_NOCANCEL)) == 0);
    }
}

void CQenStarterWizard::SetNextText(const std::string& text) {
    SetDlgItemText(IDC_WIZARD_NEXT, text);
}

void CQenStarterWizard::SetNextText(UINT stringId) {
    SetNextText(vlm::ui::LoadStr(stringId));
}

void CQenStarterWizard::PostNext() {
    // Posted rather than called, so a page can ask for Next from inside OnSetActive: the move
    // happens after the current page change has completed.
    PostMessage(WM_COMMAND, IDC_WIZARD_NEXT, 0);
}

void CQenStarterWizard::EnableCancel(bool enable) {
    if (CWnd* cancel = GetDlgItem(IDCANCEL)) {
        cancel->EnableWindow(enable);
    }
}

int CQenStarterWizard::GetActiveIndex() const {
    auto it = std::find(m_pages.begin(), m_pages.end(), m_pCurPage);
    // Before the first page is shown m_pCurPage is null, which is not in the array, hence -1.
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

BOOL CQenStarterWizard::IsInstallPageActive() const {
    return m_pCurPage == &m_installPage;
}

BOOL CQenStarterWizard::IsFinishPageActive() const {
    return m_pCurPage == &m_finishPage || m_pCurPage == &m_finishBootPage ||
           m_pCurPage == &m_finishErrorPage;
}

BOOL CQenStarterWizard::GetInstallPaths(std::string& installPath,
                                        std::string& downloadFolder) const {
    installPath = m_folderPage.m_strInstallPath;
    // The result speaks for the download folder only; installPath is filled in either case.
    return m_optionPage.m_setting.GetDownloadFolder(downloadFolder);
}

void CQenStarterWizard::GetInstallerPath(std::string& out) const {
    out = m_folderPage.m_strInstallPath;
    // An install path of /data/img and a listed name of bin\setup.exe give
    // /data/img/bin/setup.exe, with or without a slash at the end of the path.
    if (out.empty() || out.back() != '/') {
        out += '/';
    }
    // Listed names may separate folders with '\'; on disk it is '/'.
    std::string rel = m_installPage.GetInstallerRelPath();
    std::replace(rel.begin(), rel.end(), '\\', '/');
    out += rel;
}

CBinaryDownloadSetting& CQenStarterWizard::GetDownloadSetting() {
    return m_optionPage.m_setting;
}

BOOL CQenStarterWizard::IsBootInstaller() const {
    return m_optionPage.m_bBootInstaller;
}

void CQenStarterWizard::GetInstallResult(int& type, int& kind, int& detail) const {
    m_installPage.GetResult(type, kind, detail);
}

std::string CQenStarterWizard::GetInstallResultText() const {
    int type = 0;
    int kind = 0;
    int detail = 0;
    GetInstallResult(type, kind, detail);
    return FormatErrorMessage(type, kind, detail);
}
