// The real main frame and wizard for one test, made after the test's
// settings file is in place (the pages read it when they are constructed).
#pragma once

#include <memory>

#include "app/main_frame.h"
#include "app/starter_app.h"
#include "tests/settings/test_env.h"

namespace vlm::test {

// A frame that counts the exit command instead of leaving the program.
class ExitCountingFrame : public CMainFrame {
public:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (LOWORD(wParam) == ID_APP_EXIT) {
            ++exitCommands;
            return TRUE;
        }
        return CMainFrame::OnCommand(wParam, lParam);
    }
    int exitCommands = 0;
};

class ShownWizard {
public:
    ShownWizard() : frame_(std::make_unique<ExitCountingFrame>()) {
        theApp().m_pMainWnd = frame_.get();
        loaded = frame_->LoadFrame(128, WS_OVERLAPPEDWINDOW) != FALSE;
        if (loaded) {
            frame_->ShowWindow(SW_SHOWNORMAL);
        }
    }
    // Destroyed before queued messages run again, so that an install page made
    // current by a test never starts a build.
    ~ShownWizard() {
        theApp().m_pMainWnd = nullptr;
        frame_->DestroyWindow();
        frame_.reset();
    }
    ShownWizard(const ShownWizard&) = delete;
    ShownWizard& operator=(const ShownWizard&) = delete;

    CQenStarterWizard& wizard() { return frame_->m_wizard; }
    ExitCountingFrame& frame() { return *frame_; }
    bool loaded = false;

private:
    std::unique_ptr<ExitCountingFrame> frame_;
};

inline bool Enabled(CWnd& parent, int id) {
    return parent.GetDlgItem(id)->IsWindowEnabled();
}
inline bool Visible(CWnd& parent, int id) {
    return parent.GetDlgItem(id)->IsWindowVisible();
}

}  // namespace vlm::test
