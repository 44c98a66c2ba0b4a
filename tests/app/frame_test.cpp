// The main frame: fixed size equal to the wizard, no window buttons, close
// requests ignored, session end refused during the build, the exit command.
#include <gtest/gtest.h>

#include <QWidget>

#include "app/starter_app.h"
#include "app_test_support.h"
#include "platform/message/message.h"

using apptest::ProcessQueued;
using apptest::ShownFrame;

class Frame : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(shown.loaded); }
    ShownFrame shown;
};

TEST_F(Frame, ClientAreaIsExactlyTheWizardAndCannotBeResized) {
    CRect client;
    shown.frame().GetClientRect(&client);
    CRect wizard;
    shown.wizard().GetWindowRect(&wizard);
    EXPECT_EQ(client.Width(), wizard.Width());
    EXPECT_EQ(client.Height(), wizard.Height());
    EXPECT_EQ(wizard.left, 0);
    EXPECT_EQ(wizard.top, 0);

    QWidget* widget = shown.frame().GetWidget();
    EXPECT_EQ(widget->minimumSize(), widget->maximumSize());
    const Qt::WindowFlags flags = widget->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
}

TEST_F(Frame, CreatedWithTheFixedStyleAndClassAndTitle) {
    const CREATESTRUCT& cs = shown.frame().CreateParams();
    EXPECT_EQ(cs.style, WS_CLIPCHILDREN | WS_SYSMENU);
    EXPECT_EQ(cs.dwExStyle & WS_EX_CLIENTEDGE, 0u);
    EXPECT_EQ(cs.lpszClass, "Velmora Dl Starter MainFrame");
    EXPECT_EQ(shown.frame().GetWindowText(), "『Velmora ダウンロード版』スターター Ver.1.0");
}

TEST_F(Frame, CloseRequestFromTheWindowManagerIsIgnored) {
    EXPECT_FALSE(shown.frame().GetWidget()->close());
    ProcessQueued();
    EXPECT_TRUE(vlm::ui::IsWindow(shown.frame().m_hWnd));
    EXPECT_TRUE(shown.frame().IsWindowVisible());
}

TEST_F(Frame, SessionEndIsRefusedOnlyWhileTheInstallPageIsCurrent) {
    CQenStarterWizard& w = shown.wizard();
    for (int index : {0, 1, 2, 4, 5, 6}) {
        ASSERT_TRUE(w.SetActivePage(index));
        EXPECT_TRUE(vlm::ui::SimulateQueryEndSession()) << "page " << index;
    }
    // The real activation; the frame is gone before its queued start message runs.
    ASSERT_TRUE(w.SetActivePage(3));
    EXPECT_FALSE(vlm::ui::SimulateQueryEndSession());
    EXPECT_FALSE(shown.frame().OnQueryEndSession());
}

TEST_F(Frame, ExitCommandDestroysTheWindow) {
    const HWND frame = shown.frame().m_hWnd;
    const HWND wizard = shown.wizard().m_hWnd;
    shown.frame().CMainFrame::OnCommand(ID_APP_EXIT, 0);
    ProcessQueued();
    EXPECT_FALSE(vlm::ui::IsWindow(frame));
    EXPECT_FALSE(vlm::ui::IsWindow(wizard));
    // The end of the main window asks the message loop to end.
    EXPECT_TRUE(apptest::RunAppUntilQuit());
}
