// Every kind of window of the program on a real compositor without
// server-side decorations (a headless weston, started by with-weston): shown
// without the toolkit's decoration, with the program's own title bar that
// holds the whole title and exactly the buttons of the window's kind.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/main_frame.h"
#include "app/starter_app.h"
#include "pages/retry_cancel_dialog.h"
#include "platform/ui/afx.h"
#include "res/res.h"

namespace {

// Opens the program's windows on a live Wayland compositor and compares their title bars with the
// buttons expected of each kind. One shared function holds the title bar checks; the tests add
// what closing or maximising does. The fixture supplies a main frame that the compositor already
// shows, and modal windows are inspected from a timer inside their own loop. Exposure arrives
// asynchronously, so every path waits for it before checking. The program stops at once when the
// environment does not name a Wayland display.
constexpr UINT kSettingsDialog = 137;  // the download settings: a system menu, a close box

// The buttons a window's title bar has.
struct Kind {
    bool minimise = false;
    bool maximise = false;
    bool close = false;
    bool closeEnabled = false;
};

// Searches all descendants and returns null when the window has no such button.
QAbstractButton* BarButton(QWidget* window, const char* name) {
    return window->findChild<QAbstractButton*>(QString::fromLatin1(name));
}

// Its ASSERTs leave only this function, so a caller that needs the bar or the window afterwards
// has to check for itself.
void ExpectProgramTitleBar(QWidget* w, const Kind& kind, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->windowHandle(), nullptr);
    // The toolkit's own decoration adds margins around the window's contents.
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(w->windowHandle()->frameMargins(), QMargins());
    // Only direct children count, so a bar belonging to a nested widget cannot pass for the
    // window's own.
    auto* bar = w->findChild<QWidget*>(QStringLiteral("vlm_title_bar"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    // The bar must start at the top left and span the full width; its height is compared with
    // itself, so any height passes.
    EXPECT_EQ(bar->geometry(), QRect(0, 0, w->width(), bar->height()));
    auto* text = bar->findChild<QLabel*>(QStringLiteral("vlm_title_text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), w->windowTitle());
    EXPECT_FALSE(w->windowTitle().isEmpty());
    // The label must be at least as wide as the title drawn on one line in its font.
    EXPECT_GE(text->contentsRect().width(),
              QFontMetrics(text->font()).horizontalAdvance(w->windowTitle()))
        << "the title is clipped";
    const struct {
        const char* name;
        bool present;
    } buttons[] = {{"vlm_title_minimize", kind.minimise},
                   {"vlm_title_maximize", kind.maximise},
                   {"vlm_title_close", kind.close}};
    for (const auto& b : buttons) {
        QAbstractButton* button = BarButton(w, b.name);
        // A button that is missing and one that is hidden both count as absent.
        const bool shown = button != nullptr && button->isVisible();
        EXPECT_EQ(shown, b.present) << b.name;
        if (shown) {
            // Both rectangles are relative to their parents, so this comparison relies on the
            // label and the button sharing one.
            EXPECT_FALSE(text->geometry().intersects(button->geometry())) << b.name;
        }
    }
    // A close button that is expected but missing has already failed in the loop above, so it is
    // skipped here.
    if (QAbstractButton* close = BarButton(w, "vlm_title_close"); kind.close && close) {
        EXPECT_EQ(close->isEnabled(), kind.closeEnabled);
    }
    // The bar is part of the window, which still fits its screen.
    const QSize room = w->screen()->availableGeometry().size();
    // Only sizes are compared, as Wayland does not tell a client where its window is on the
    // screen.
    EXPECT_LE(w->frameGeometry().width(), room.width());
    EXPECT_LE(w->frameGeometry().height(), room.height());
}

// Runs inspect on the modal window that open() brings up, once the
// compositor shows it; inspect answers it.
void WithModal(const std::function<void()>& open, const std::function<void(QWidget*)>& inspect,
               const char* what) {
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // Qt can call a window visible before the compositor has shown it, so the native window
        // must also be exposed.
        if (seen || modal == nullptr || !modal->isVisible() || modal->windowHandle() == nullptr ||
            !modal->windowHandle()->isExposed())
            return;
        seen = true;
        // Stopped before inspect, which may process events itself and would otherwise let further
        // ticks in.
        poll.stop();
        inspect(modal);
    });
    poll.start(10);
    // Blocks until inspect has closed the window; an inspect that leaves it open would hang the
    // test.
    open();
    EXPECT_TRUE(seen) << what;
}

// Without the button the dialog is rejected, so that the test goes on.
void Click(QWidget* window, const char* name) {
    if (QAbstractButton* button = BarButton(window, name)) {
        button->click();
        return;
    }
    ADD_FAILURE() << "no " << name;
    if (auto* dialog = qobject_cast<QDialog*>(window))
        dialog->reject();
}

class WaylandWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(frame_.LoadFrame(128, WS_OVERLAPPEDWINDOW));
        theApp().m_pMainWnd = &frame_;
        frame_.ShowWindow(SW_SHOWNORMAL);
        QWindow* window = frame_.GetWidget()->windowHandle();
        ASSERT_NE(window, nullptr);
        // WaitForMoreEvents sleeps until something arrives instead of spinning.
        while (!window->isExposed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    void TearDown() override {
        theApp().m_pMainWnd = nullptr;
        frame_.DestroyWindow();
    }
    CMainFrame frame_;
};

TEST_F(WaylandWindows, TheMainWindowHasItsTitleAndADisabledCloseBox) {
    QWidget* w = frame_.GetWidget();
    ExpectProgramTitleBar(w, Kind{.close = true, .closeEnabled = false}, "main window");
    // The wizard fills the window below the bar.
    auto* bar = w->findChild<QWidget*>(QStringLiteral("vlm_title_bar"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(bar, nullptr);
    CRect wizard;
    frame_.m_wizard.GetWindowRect(&wizard);
    EXPECT_EQ(frame_.m_wizard.GetWidget()->geometry().top(), bar->height());
    // The window's height must be exactly the bar plus the wizard: no gap and no overlap between
    // them.
    EXPECT_EQ(w->height(), bar->height() + wizard.Height());
    // The window manager's close request, the bar's close path, is ignored.
    w->windowHandle()->close();
    // Gives the close request the chance to take effect before the window is found still visible.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(AfxGetMainWnd(), &frame_);
}

// A window made again with other flags keeps the program's bar, brought up to date.
TEST_F(WaylandWindows, AMainWindowWhoseCloseBoxComesBackKeepsTheProgramsBar) {
    frame_.SetCloseBox(TRUE);
    QWidget* w = frame_.GetWidget();
    // The handle is fetched anew on each pass, because changing the close box can replace the
    // native window.
    while (!w->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ExpectProgramTitleBar(w, Kind{.close = true, .closeEnabled = true}, "main window");
    frame_.SetCloseBox(FALSE);
    while (!w->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ExpectProgramTitleBar(w, Kind{.close = true, .closeEnabled = false}, "main window");
}

TEST_F(WaylandWindows, TheRetryDialogHasNoButtonsInItsBar) {
    CRetryCancelDialog dialog(vlm::ui::LoadStr(11102), &frame_);
    INT_PTR result = 0;
    WithModal([&] { result = dialog.DoModal(); },
              [](QWidget* modal) {
                  ExpectProgramTitleBar(modal, Kind{}, "retry dialog");
                  modal->windowHandle()->close();  // ignored: the dialog has no close box
                  QCoreApplication::processEvents();
                  EXPECT_TRUE(modal->isVisible());
                  // The dialog has no close box to click, so its cancel button ends the modal
                  // loop.
                  for (QAbstractButton* b : modal->findChildren<QAbstractButton*>())
                      if (b->text() == QStringLiteral("キャンセル"))
                          b->click();
              },
              "retry dialog");
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(WaylandWindows, MessageBoxesHaveACloseBoxOnlyWhereTheyHaveAnEscapeAnswer) {
    // Each row pairs a box type with its expected bar and the answer its close box gives. IDOK and
    // IDCANCEL are not 0, so 0 is free to mark a box that must be answered by a button.
    const struct {
        UINT type;
        Kind kind;
        int afterClose;  // 0: the close box is not there
    } cases[] = {
        {MB_YESNO, Kind{}, 0},
        {MB_OK, Kind{.close = true, .closeEnabled = true}, IDOK},
        {MB_OKCANCEL, Kind{.close = true, .closeEnabled = true}, IDCANCEL},
    };
    for (const auto& c : cases) {
        int result = 0;
        WithModal([&] { result = AfxMessageBox(vlm::ui::LoadStr(11101), c.type); },
                  [&](QWidget* modal) {
                      ExpectProgramTitleBar(modal, c.kind, "message box");
                      // For MB_OKCANCEL afterClose is IDCANCEL, so the close box is clicked; for
                      // MB_YESNO it is 0, so the No button is clicked below.
                      if (c.afterClose != 0) {
                          Click(modal, "vlm_title_close");
                          return;
                      }
                      for (QAbstractButton* b : modal->findChildren<QAbstractButton*>())
                          if (b->text().startsWith(QStringLiteral("いいえ")))
                              b->click();
                  },
                  "message box");
        // With afterClose 0 the expected answer is IDNO, from the button clicked in its place.
        EXPECT_EQ(result, c.afterClose != 0 ? c.afterClose : IDNO) << c.type;
    }
}

TEST_F(WaylandWindows, TheSettingsDialogClosesThroughItsCloseBox) {
    // A plain CDialog on the settings template is enough here, since only the bar and the close
    // box are tested.
    CDialog dialog(kSettingsDialog, &frame_);
    INT_PTR result = 0;
    WithModal([&] { result = dialog.DoModal(); },
              [](QWidget* modal) {
                  ExpectProgramTitleBar(modal, Kind{.close = true, .closeEnabled = true},
                                        "settings dialog");
                  Click(modal, "vlm_title_close");
              },
              "settings dialog");
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(WaylandWindows, TheResizableFolderBrowserCanBeMaximised) {
    std::string chosen;
    // Starts as TRUE so that the final check proves the browser itself returned FALSE after being
    // closed.
    BOOL result = TRUE;
    WithModal(
        [&] {
            result = vlm::ui::BrowseForFolder(&frame_, vlm::ui::LoadStr(6000), std::getenv("HOME"),
                                              chosen);
        },
        [](QWidget* modal) {
            ExpectProgramTitleBar(modal,
                                  Kind{.maximise = true, .close = true, .closeEnabled = true},
                                  "folder browser");
            Click(modal, "vlm_title_maximize");
            // No events are processed in between: the click must change the window state that Qt
            // records at once.
            EXPECT_TRUE(modal->windowState().testFlag(Qt::WindowMaximized));
            // The close box has to work while the window is maximised, too.
            Click(modal, "vlm_title_close");
        },
        "folder browser");
    EXPECT_FALSE(result);
}

}  // namespace

int main(int argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // The name must be exactly "wayland"; variants of the platform name are turned away as well.
    if (platform == nullptr || std::string(platform) != "wayland" ||
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::fprintf(stderr, "run inside tests/desktop/with-weston\n");
        // 2 differs from the 1 that failed tests return, so a wrong environment can be told from a
        // failure.
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    AfxInitToolkit(argc, argv);
    vlm::res::Register();
    theApp().m_pszAppName = vlm::ui::LoadStr(57344);
    theApp().m_strIniPath = std::string(std::getenv("HOME")) + "/VLMStarter.ini";
    return RUN_ALL_TESTS();
}
