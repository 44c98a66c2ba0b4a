#include "app/frame_pane.h"

namespace {

constexpr int kBoldWeight = 700;

}  // namespace

CFramePane::CFramePane() = default;

CFramePane::~CFramePane() = default;

void CFramePane::DoDataExchange(CDataExchange* pDX) {
    CBasePage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_HEADER_TITLE, m_title);
    DDX_Control(pDX, IDC_HEADER_SUBTITLE, m_subtitle);
}

BOOL CFramePane::OnInitDialog() {
    CBasePage::OnInitDialog();
    CFont base;
    if (m_title.GetFont(&base) && m_fontTitle.CreateFrom(base, kBoldWeight)) {
        m_title.SetFont(&m_fontTitle, TRUE);
    }
    UpdateBackground();
    return TRUE;
}

// The pane is filled with the window colour above a sunken bottom line; the
// statics draw transparently on it.
void CFramePane::UpdateBackground() {
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    if (window != m_clrBrush) {
        m_clrBrush = window;
        SetBackgroundColor(window, TRUE);
    }
}

void CFramePane::SetTexts(const std::string& title, const std::string& subtitle) {
    m_title.SetWindowText(title);
    m_subtitle.SetWindowText(subtitle);
}
