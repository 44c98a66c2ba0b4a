// The header pane above the pages: the application icon, a bold title and a
// subtitle on the window colour, with a 3D line along its bottom.
#pragma once

#include <string>

#include "pages/base_page.h"

constexpr int IDC_HEADER_TITLE = 1004;
constexpr int IDC_HEADER_SUBTITLE = 1005;

class CFramePane : public CBasePage {
public:
    CFramePane();
    ~CFramePane() override;

    UINT GetTemplateID() override { return 136; }
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void SetTexts(const std::string& title, const std::string& subtitle);
    void UpdateBackground();

    COLORREF m_clrBrush = static_cast<COLORREF>(-1);
    CFont m_fontTitle;
    CWnd m_title;
    CWnd m_subtitle;
};
