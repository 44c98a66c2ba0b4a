// The main window, the folder browser, a message box and the retry dialog on
// a small screen at a high scale factor (VLM_TEST_SCREEN, "1280x800@2" unless
// told): each fits the screen's available area and is placed inside it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/main_frame.h"
#include "app/starter_app.h"
#include "pages/retry_cancel_dialog.h"
#include "platform/ui/afx.h"
#include "res/res.h"

namespace {

// Simulates a small, scaled screen and checks that the program's windows stay within its available
// area. The screen's size and scale come from the environment and go into a configuration file for
// Qt's offscreen platform, which has to exist before the toolkit starts. Each test then gets a
// shown main frame from the fixture. Modal windows block their caller, so a timer running inside
// their modal loop examines and closes them. Sizes are given before scaling: 1280x800 at scale 2
// leaves 640x400 logical units.
struct Screen {
    int width = 1280;
    int height = 800;
    std::string scale = "2";
};

Screen g_screen;

// A null text, or one without both separators, gives the defaults. Sizes that are not numbers make
// std::stoi throw.
Screen ParseScreen(const char* text) {
    Screen s;
    if (text == nullptr)
        return s;
    const std::string t = text;
    const auto x = t.find('x');
    const auto at = t.find('@');
    if (x == std::string::npos || at == std::string::npos)
        return s;
    s.width = std::stoi(t.substr(0, x));
    // The length leaves out both separators: in "1280x800@2" x is 4 and at is 8, so 8 - 4 - 1 = 3
    // characters, "800", are taken.
    s.height = std::stoi(t.substr(x + 1, at - x - 1));
    s.scale = t.substr(at + 1);
    return s;
}

// Checks a window when it shows, then ends its modal loop.
void ExpectInsideScreen(QWidget* w, const char* what) {
    // A failed ASSERT returns from this function only; the caller carries on and can still close
    // the window.
    ASSERT_NE(w, nullptr) << what;
    const QRect area = w->screen()->availableGeometry();
    // The frame includes the window's margins, so a title bar that sticks out fails even when the
    // contents fit.
    const QRect frame = w->frameGeometry();
    EXPECT_TRUE(area.contains(frame))
        << what << ": frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
        << frame.height() << " on an area of " << area.width() << "x" << area.height();
}

// Runs check on the modal window that open() brings up, then closes it with
// the button whose text starts with closeText.
void CheckModal(const std::function<void()>& open, const char* what, const QString& closeText) {
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // The timer keeps ticking after the first find, so seen also stops a second inspection.
        if (seen || modal == nullptr || !modal->isVisible())
            return;
        seen = true;
        ExpectInsideScreen(modal, what);
        for (QAbstractButton* b : modal->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && b->text().startsWith(closeText)) {
                b->click();
                return;
            }
        }
        // With no matching button the dialog is rejected, as open() would otherwise never return.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    });
    // The timer must run before open(), which blocks until the modal window closes.
    poll.start(10);
    open();
    EXPECT_TRUE(seen) << what;
}

class Scaled : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(frame_.LoadFrame(128, WS_OVERLAPPEDWINDOW));
        theApp().m_pMainWnd = &frame_;
        frame_.ShowWindow(SW_SHOWNORMAL);
    }
    void TearDown() override {
        // The application lets go of the frame before its window is destroyed.
        theApp().m_pMainWnd = nullptr;
        frame_.DestroyWindow();
    }
    CMainFrame frame_;
};

TEST_F(Scaled, TheMainWindowIsInsideTheScreen) {
    ExpectInsideScreen(frame_.GetWidget(), "main window");
}

// The toolkit's title bar on Wayland offers maximise on every window.
TEST_F(Scaled, TheFixedMainWindowStaysUnmaximised) {
    QWidget* w = frame_.GetWidget();
    const QRect before = w->frameGeometry();
    w->setWindowState(Qt::WindowMaximized);
    // Handles the events that the state change posted before state and geometry are compared.
    QApplication::processEvents();
    EXPECT_FALSE(w->windowState().testFlag(Qt::WindowMaximized));
    EXPECT_EQ(w->frameGeometry(), before);
}

TEST_F(Scaled, TheFolderBrowserIsInsideTheScreen) {
    std::string chosen;
    CheckModal(
        [&] {
            vlm::ui::BrowseForFolder(&frame_, vlm::ui::LoadStr(6000), std::getenv("HOME"), chosen);
        },
        "folder browser", QStringLiteral("キャンセル"));
}

TEST_F(Scaled, MessageBoxesAreInsideTheScreen) {
    // 83 characters without a space, which word wrap cannot break at a blank.
    const std::string longPath = "/media/" + std::string(60, 'v') + "/VLMDlInstaller/";
    for (UINT id : {10100u, 10405u, 11011u, 11101u}) {
        std::string text = vlm::ui::LoadStr(id);
        text += "\n\n" + longPath;
        CheckModal([&] { AfxMessageBox(text, MB_YESNO | MB_ICONEXCLAMATION); },
                   std::to_string(id).c_str(), QStringLiteral("いいえ"));
    }
}

TEST_F(Scaled, TheRetryDialogIsInsideTheScreen) {
    CRetryCancelDialog dialog(vlm::ui::LoadStr(11102), &frame_);
    CheckModal([&] { dialog.DoModal(); }, "retry dialog", QStringLiteral("キャンセル"));
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    g_screen = ParseScreen(std::getenv("VLM_TEST_SCREEN"));
    // The off-screen platform with one screen of that size, frame margins on.
    const std::string config = std::string(std::getenv("HOME")) + "/screen.json";
    QFile file(QString::fromStdString(config));
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "small",
        "x": 0, "y": 0, "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96,
        "dpr": 1}]})")
                   .arg(g_screen.width)
                   .arg(g_screen.height)
                   .toUtf8());
    // Closing flushes the file, which the platform reads when the toolkit starts.
    file.close();
    // The last argument, 1, replaces a platform inherited from the caller's environment.
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    setenv("QT_SCALE_FACTOR", g_screen.scale.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    AfxInitToolkit(argc, argv);
    vlm::res::Register();
    theApp().m_pszAppName = vlm::ui::LoadStr(57344);
    theApp().m_strIniPath = std::string(std::getenv("HOME")) + "/VLMStarter.ini";
    std::printf("screen %dx%d at scale %s: %dx%d logical\n", g_screen.width, g_screen.height,
                g_screen.scale.c_str(), QGuiApplication::primaryScreen()->geometry().width(),
                QGuiApplication::primaryScreen()->geometry().height());
    return RUN_ALL_TESTS();
}
