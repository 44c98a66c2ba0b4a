// The fixed-size main window: its client area is exactly the wizard.
#pragma once

#include "app/wizard.h"
#include "platform/ui/afx.h"

class CMainFrame : public CFrameWnd {
public:
    CMainFrame();
    ~CMainFrame() override;

    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW,
                   CWnd* parent = nullptr) override;
    int OnCreate() override;
    BOOL OnQueryEndSession() override;
    void OnClose() override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    CQenStarterWizard m_wizard;
};
