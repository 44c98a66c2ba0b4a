#include "app/main_frame.h"

#include "app/starter_app.h"

namespace {

constexpr DWORD kFrameStyle = WS_CLIPCHILDREN | WS_SYSMENU;
constexpr DWORD kFwsAddToTitle = 0x8000;
constexpr UINT kWizardTemplate = 102;
constexpr UINT kIdsAppTitle = 57344;

}  // namespace

CMainFrame::CMainFrame() = default;

CMainFrame::~CMainFrame() = default;

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CFrameWnd::PreCreateWindow(cs)) {
        return FALSE;
    }
    // No sizing border, no minimise or maximise box: the window is the wizard's size.
    cs.style = kFrameStyle;
    cs.dwExStyle &= ~WS_EX_CLIENTEDGE;
    cs.lpszClass = kMainFrameClassName;
    return TRUE;
}

int CMainFrame::OnCreate() {
    if (CFrameWnd::OnCreate() == -1) {
        return -1;
    }
    return m_wizard.Create(kWizardTemplate, this) ? 0 : -1;
}

BOOL CMainFrame::LoadFrame(UINT resourceId, DWORD style, CWnd* parent) {
    if (!CFrameWnd::LoadFrame(resourceId, style & ~kFwsAddToTitle, parent)) {
        return FALSE;
    }
    SetWindowText(vlm::ui::LoadStr(kIdsAppTitle));
    // The system menu keeps only Move: no close box either.
    SetCloseBox(FALSE);
    CRect wizard;
    m_wizard.GetWindowRect(&wizard);
    SetClientSize(wizard.Width(), wizard.Height());
    CenterWindow();
    return TRUE;
}

BOOL CMainFrame::OnQueryEndSession() {
    // Logging off in the middle of the image build would leave it half made.
    if (m_wizard.IsInstallPageActive()) {
        return FALSE;
    }
    return CFrameWnd::OnQueryEndSession();
}

// The program is left through the wizard's buttons only.
void CMainFrame::OnClose() {}

LRESULT CMainFrame::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_ERASEBKGND:
            return TRUE;  // the wizard covers the client area
        case WM_SETFOCUS:
            m_wizard.SetFocus();
            return 0;
        default:
            return CFrameWnd::WindowProc(msg, wParam, lParam);
    }
}
