// The program's own title bar, made here on the off-screen platform, where
// windows otherwise keep the window manager's: the client area below it, the
// window wide enough for the whole title, the buttons of the window's kind.
#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include "platform/ui/ui_internal.h"
#include "tests/platform_ui/ui_test_support.h"

namespace {

using vlm::ui::detail::InstallTitleBar;
using vlm::ui::detail::TitleBarHeight;

using TitleBarTest = uitest::UiTest;

// Goes by width and height because a CRect's right and bottom lie just outside the area, while
// QRect's lie inside. A CRect of 0, 0, 400, 200 becomes a QRect 400 wide whose right() is 399.
QRect Rect(const CRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

// A missing button counts as not shown. The frames checked with this are never shown themselves,
// so isVisible() would be false for their children; isHidden() tells the button's own state.
bool Shown(QWidget* window, const char* name) {
    auto* b = window->findChild<QAbstractButton*>(QString::fromLatin1(name));
    return b != nullptr && !b->isHidden();
}

TEST_F(TitleBarTest, OnlyTheWaylandPlatformGetsIt) {
    EXPECT_FALSE(vlm::ui::detail::DrawsOwnTitleBars());
    CFrameWnd frame;
    ASSERT_TRUE(frame.LoadFrame(0, WS_OVERLAPPEDWINDOW));
    frame.SetClientSize(300, 200);
    // Showing the frame must not add a bar here, which is why the other tests call InstallTitleBar
    // themselves.
    frame.ShowWindow(SW_SHOWNORMAL);
    QWidget* w = frame.GetWidget();
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(TitleBarHeight(w), 0);
    EXPECT_EQ(w->size(), QSize(300, 200));
    frame.DestroyWindow();
}

// The frame's contents and its client coordinates start below the bar.
TEST_F(TitleBarTest, TheClientAreaStartsBelowTheBar) {
    CFrameWnd frame;
    ASSERT_TRUE(frame.LoadFrame(0, WS_CAPTION | WS_SYSMENU));
    frame.SetWindowText("short");
    frame.SetClientSize(400, 200);
    // The frame's widget owns the child as its Qt parent; the wrapper is bound to it only so that
    // CWnd calls can be tested on it.
    auto* child = new QWidget(frame.GetWidget());
    child->setGeometry(0, 0, 400, 200);
    CWnd wrapper;
    WndAccess::Bind(&wrapper, child);
    InstallTitleBar(frame.GetWidget());
    const int bar = TitleBarHeight(frame.GetWidget());
    ASSERT_GT(bar, 0);
    EXPECT_TRUE(frame.GetWidget()->windowFlags().testFlag(Qt::FramelessWindowHint));
    // Contents already there move down by the bar's height and the window grows by as much. With a
    // bar of 24, the child would lie at y 24 and the window would be 224 high, while the client
    // size stays 400 by 200.
    EXPECT_EQ(child->geometry(), QRect(0, bar, 400, 200));
    EXPECT_EQ(frame.GetWidget()->size(), QSize(400, 200 + bar));
    CRect client;
    frame.GetClientRect(&client);
    EXPECT_EQ(Rect(client), QRect(0, 0, 400, 200));
    CRect rc;
    wrapper.GetWindowRect(&rc);
    // The rectangle is expected without the bar's offset, although the child lies below the bar in
    // the widget.
    EXPECT_EQ(Rect(rc), QRect(0, 0, 400, 200));
    wrapper.MoveWindow(10, 20, 100, 50);
    // MoveWindow takes client coordinates, so y 20 becomes 20 + bar in the widget.
    EXPECT_EQ(child->geometry(), QRect(10, 20 + bar, 100, 50));
    frame.SetClientSize(300, 150);
    frame.GetClientRect(&client);
    EXPECT_EQ(Rect(client), QRect(0, 0, 300, 150));
    // Made once: a second show leaves the contents where they are.
    InstallTitleBar(frame.GetWidget());
    // A second bar would change the height or push the child down to 20 + 2 * bar.
    EXPECT_EQ(TitleBarHeight(frame.GetWidget()), bar);
    EXPECT_EQ(child->geometry(), QRect(10, 20 + bar, 100, 50));
    frame.DestroyWindow();
}

TEST_F(TitleBarTest, AWindowNarrowerThanItsTitleIsWidened) {
    CFrameWnd frame;
    ASSERT_TRUE(frame.LoadFrame(0, WS_CAPTION | WS_SYSMENU));
    frame.SetWindowText(uitest::kAppTitle);
    frame.SetClientSize(60, 40);
    QWidget* w = frame.GetWidget();
    InstallTitleBar(w);
    auto* text = w->findChild<QLabel*>(QStringLiteral("vlm_title_text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QString::fromUtf8(uitest::kAppTitle));
    // The label must hold its whole text in its own font, or the title would be cut off.
    EXPECT_GE(text->width(), QFontMetrics(text->font()).horizontalAdvance(text->text()));
    EXPECT_GT(w->width(), 60);
    EXPECT_EQ(w->minimumSize(), w->maximumSize());  // still fixed
    // An upper bound as well: the window grows no wider than the title and its buttons call for.
    EXPECT_LE(w->width(), vlm::ui::detail::OwnTitleBarWidth(text->text(), w->font()));
    frame.DestroyWindow();
}

// Each frame style's buttons; close greyed where the system menu has none.
TEST_F(TitleBarTest, TheButtonsFollowTheWindowsKind) {
    // Without WS_SYSMENU there is no close button at all, while SetCloseBox(FALSE) leaves it shown
    // but disabled. The last row has a sizing border without the minimise and maximise boxes: it
    // gets resize edges but neither button.
    const struct {
        DWORD style;
        bool closeBox;
        bool minimise, maximise, close, closeEnabled;
    } cases[] = {
        {WS_CAPTION | WS_SYSMENU, false, false, false, true, false},
        {WS_CAPTION | WS_SYSMENU, true, false, false, true, true},
        {WS_CAPTION, true, false, false, false, false},
        {WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, true, true, false, true, true},
        {WS_OVERLAPPEDWINDOW, true, true, true, true, true},
        {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, true, false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        CFrameWnd frame;
        ASSERT_TRUE(frame.LoadFrame(0, c.style));
        frame.SetClientSize(300, 200);
        // Changed before the bar is made, so InstallTitleBar has to take over the state it finds.
        if (!c.closeBox)
            frame.SetCloseBox(FALSE);
        QWidget* w = frame.GetWidget();
        InstallTitleBar(w);
        EXPECT_EQ(Shown(w, "vlm_title_minimize"), c.minimise);
        EXPECT_EQ(Shown(w, "vlm_title_maximize"), c.maximise);
        EXPECT_EQ(Shown(w, "vlm_title_close"), c.close);
        // The button may not exist for a frame without WS_SYSMENU, so its enabled state is checked
        // only when it is found.
        if (auto* close = w->findChild<QAbstractButton*>(QStringLiteral("vlm_title_close"))) {
            EXPECT_EQ(close->isEnabled(), c.closeEnabled);
        }
        // Edges may exist and be hidden, so one that is not hidden decides; only WS_THICKFRAME may
        // bring that about.
        bool edges = false;
        for (QWidget* edge : w->findChildren<QWidget*>(QStringLiteral("vlm_resize_edge")))
            edges = edges || !edge->isHidden();
        EXPECT_EQ(edges, (c.style & WS_THICKFRAME) != 0);
        frame.DestroyWindow();
    }
}

}  // namespace
