// Posted and sent messages by handle, from the UI thread and from workers.
#include <QFontMetrics>
#include <QImage>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/message/message.h"
#include "platform/ui/ui_internal.h"
#include "tests/platform_ui/ui_test_support.h"

namespace {

using uitest::WaitFor;

// Keeps application messages instead of acting on them, so that a test can check what arrived, in
// which order and on which thread. Posted and sent messages both end in its WindowProc, and answer
// is what a sender gets back.
class RecordingFrame : public CFrameWnd {
public:
    struct Msg {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        bool onUiThread;
    };
    std::vector<Msg> got;
    LRESULT answer = 0;

    // Messages below WM_APP, such as the WM_COMMAND of the exit test, keep the base class's
    // handling; the others are stored. The vector has no lock and relies on delivery on the UI
    // thread, which onUiThread records so that tests can check it.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg < WM_APP)
            return CFrameWnd::WindowProc(msg, wParam, lParam);
        got.push_back({msg, wParam, lParam, QThread::currentThread() == qApp->thread()});
        return answer;
    }
};

// Waits (without pumping events) until the worker is blocked in its send.
void WaitUntilSenderBlocks() {
    // Pumping events here would deliver the message and answer the sender, so the loop only
    // yields. Once the count leaves zero, the worker is known to be waiting and the test can
    // release the gate or destroy the window under it.
    while (vlm::ui::detail::WaitingSendCount() == 0)
        std::this_thread::yield();
}

using MessagesTestPlain = uitest::UiTest;

// Gives each test a loaded frame and keeps its handle in hwnd. The copy is needed because
// DestroyWindow sets m_hWnd to 0, while several tests go on to use the dead handle.
class MessagesTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(frame.LoadFrame(0));
        hwnd = frame.m_hWnd;
    }
    void TearDown() override {
        // The frame goes before the base class's TearDown, as a test may leave no window behind.
        // Where the test has already destroyed it, this second call just returns FALSE.
        frame.DestroyWindow();
        UiTest::TearDown();
    }
    RecordingFrame frame;
    HWND hwnd = 0;
};

TEST_F(MessagesTest, PostFromWorkerReachesWindowOnUiThread) {
    // The handle is captured by value, so the worker uses no member of the frame. The -3 shows
    // that a negative LPARAM arrives with its sign.
    std::thread worker([h = hwnd] { EXPECT_TRUE(vlm::ui::PostMessage(h, WM_APP + 1, 7, -3)); });
    // Joining before any event is pumped works only because a post returns without waiting for the
    // window.
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return !frame.got.empty(); }));
    ASSERT_EQ(frame.got.size(), 1u);
    EXPECT_EQ(frame.got[0].msg, WM_APP + 1);
    EXPECT_EQ(frame.got[0].wParam, 7u);
    EXPECT_EQ(frame.got[0].lParam, -3);
    EXPECT_TRUE(frame.got[0].onUiThread);
}

TEST_F(MessagesTest, PostedMessagesKeepTheirOrder) {
    std::thread worker([h = hwnd] {
        for (WPARAM i = 0; i < 50; ++i)
            vlm::ui::PostMessage(h, WM_APP + 1, i, 0);
    });
    // After the join all 50 posts are queued, and the wait below then delivers them in one run.
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return frame.got.size() == 50; }));
    for (WPARAM i = 0; i < 50; ++i)
        EXPECT_EQ(frame.got[i].wParam, i);
}

TEST_F(MessagesTest, SendFromWorkerWaitsForTheAnswer) {
    frame.answer = 42;
    // The start value -1 differs from both the answer 42 and the 0 of a failed send, so a result
    // that was never written shows up.
    std::atomic<LRESULT> result{-1};
    std::atomic<bool> done{false};
    std::thread worker([&, h = hwnd] {
        result = vlm::ui::SendMessage(h, WM_APP + 2, 1, 2);
        done = true;
    });
    // The worker stays blocked until the UI thread handles its message, so events must be pumped
    // before the join. Joining first would leave both threads waiting for each other.
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result.load(), 42);
    ASSERT_EQ(frame.got.size(), 1u);
    EXPECT_TRUE(frame.got[0].onUiThread);
}

TEST_F(MessagesTest, SendOnUiThreadCallsWindowProcDirectly) {
    frame.answer = 9;
    EXPECT_EQ(frame.SendMessage(WM_APP + 3, 5, 6), 9);
    ASSERT_EQ(frame.got.size(), 1u);  // handled before any event was processed
    EXPECT_EQ(frame.got[0].wParam, 5u);
}

// The transfer's Close: the UI thread releases the gate and joins the sender
// without ever pumping the message.
TEST_F(MessagesTest, ReleasedSendReturnsZeroAndIsDropped) {
    frame.answer = 42;
    // Both workers hold a pointer to the gate, so each is joined before it goes out of scope.
    vlm::ui::SendGate gate;
    std::atomic<LRESULT> result{-1};
    std::thread worker(
        [&, h = hwnd] { result = vlm::ui::SendMessage(h, WM_APP + 4, 0, 0, &gate); });
    WaitUntilSenderBlocks();
    // Releasing the gate ends the wait with 0 instead of the frame's 42. The join that follows
    // would hang if the sender still needed the UI thread.
    gate.Release();
    worker.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(gate.IsReleased());
    // Handles whatever is still queued: the abandoned message must not reach the window late.
    uitest::Flush();
    EXPECT_TRUE(frame.got.empty());
    // Later sends on a released gate do not wait at all.
    std::thread later([&, h = hwnd] { result = vlm::ui::SendMessage(h, WM_APP + 4, 0, 0, &gate); });
    // No events are pumped here, so this join returns only if the send gives up at once.
    later.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(MessagesTest, SendToWindowDestroyedMeanwhileReturnsZero) {
    frame.answer = 42;
    std::atomic<LRESULT> result{-1};
    std::thread worker([&, h = hwnd] { result = vlm::ui::SendMessage(h, WM_APP + 5); });
    WaitUntilSenderBlocks();
    frame.DestroyWindow();
    // The send has no gate, so the loss of its window must end the wait. Pumping until no send is
    // waiting lets the join below finish.
    ASSERT_TRUE(WaitFor([] { return vlm::ui::detail::WaitingSendCount() == 0; }));
    worker.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(frame.got.empty());
}

TEST_F(MessagesTest, DeadHandleIsRecognisedAndNeverReused) {
    EXPECT_TRUE(vlm::ui::IsWindow(hwnd));
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), &frame);
    // The post is accepted while the window lives, yet must be dropped after the destruction; the
    // empty list after Flush shows it.
    EXPECT_TRUE(frame.PostMessage(WM_APP + 6));  // still queued when the window goes
    EXPECT_TRUE(frame.DestroyWindow());
    EXPECT_EQ(frame.m_hWnd, 0u);
    EXPECT_FALSE(vlm::ui::IsWindow(hwnd));
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
    EXPECT_FALSE(vlm::ui::PostMessage(hwnd, WM_APP + 7));
    EXPECT_EQ(vlm::ui::SendMessage(hwnd, WM_APP + 7), 0);
    uitest::Flush();
    EXPECT_TRUE(frame.got.empty());
    ASSERT_TRUE(frame.LoadFrame(0));
    // The same frame object gets a new handle, so an old handle kept by a worker cannot reach the
    // new window.
    EXPECT_NE(frame.m_hWnd, hwnd);
    EXPECT_FALSE(frame.DestroyWindow() == FALSE);
    EXPECT_FALSE(frame.DestroyWindow());  // nothing left to destroy
}

TEST_F(MessagesTest, ExitCommandDestroysTheMainWindowAndPostsQuit) {
    // The frame must be the main window for its destruction to post the quit request. The pointer
    // is cleared along with it, as AfxGetMainWnd shows.
    AfxGetApp()->m_pMainWnd = &frame;
    frame.PostMessage(WM_COMMAND, ID_APP_EXIT, 0);
    ASSERT_TRUE(WaitFor([&] { return !vlm::ui::IsWindow(hwnd); }));
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
    EXPECT_TRUE(vlm::ui::detail::QuitPending());
    // Run uses up the pending request and returns its exit code 0, so none is left for the next
    // test.
    EXPECT_EQ(AfxGetApp()->Run(), 0);  // the loop sees the request at once
    EXPECT_FALSE(vlm::ui::detail::QuitPending());
}

}  // namespace

namespace {

// Counts close requests and can swallow them. The base OnClose destroys the window, so leaving it
// out keeps the frame open.
class ClosingFrame : public CFrameWnd {
public:
    int closes = 0;
    bool ignoreClose = false;
    void OnClose() override {
        ++closes;
        if (!ignoreClose)
            CFrameWnd::OnClose();
    }
};

TEST_F(MessagesTestPlain, WindowManagerCloseGoesThroughOnClose) {
    ClosingFrame frame;
    ASSERT_TRUE(frame.LoadFrame(0, WS_CLIPCHILDREN | WS_SYSMENU));
    frame.ShowWindow(SW_SHOW);
    QWidget* w = frame.GetWidget();
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    // Qt hides a shown widget when its window flags change, so the frame has to be shown again for
    // the visibility check below to hold.
    frame.SetCloseBox(FALSE);
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(w->isVisible()) << "changing the close box keeps the window shown";

    frame.ignoreClose = true;
    w->close();
    EXPECT_EQ(frame.closes, 1);
    EXPECT_TRUE(frame.IsWindowVisible()) << "a frame that ignores the request stays";
    frame.ignoreClose = false;
    // Saved before the close, because the destruction resets m_hWnd.
    const HWND h = frame.m_hWnd;
    w->close();
    EXPECT_EQ(frame.closes, 2);
    EXPECT_FALSE(vlm::ui::IsWindow(h));
}

TEST_F(MessagesTestPlain, HeaderBackgroundHasFillAndSunkenBottomLine) {
    CFrameWnd frame;
    ASSERT_TRUE(frame.LoadFrame(0));
    frame.SetClientSize(60, 20);
    const COLORREF white = 0x00FFFFFF;
    frame.SetBackgroundColor(white, TRUE);
    const QImage img = frame.GetWidget()->grab().toImage();
    // A COLORREF holds red in the lowest byte, then green, then blue: red 1, green 2, blue 3 gives
    // 0x00030201.
    auto ref = [](QColor c) {
        return static_cast<COLORREF>(c.red() | (c.green() << 8) | (c.blue() << 16));
    };
    // The client area is 20 pixels high, so row 5 lies in the fill, and rows 18 and 19 are the
    // last two: shadow above highlight.
    EXPECT_EQ(ref(img.pixelColor(30, 5)), white);
    EXPECT_EQ(ref(img.pixelColor(30, 18)), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(ref(img.pixelColor(30, 19)), GetSysColor(COLOR_BTNHIGHLIGHT));
    frame.DestroyWindow();
}

// Where the program draws the title bar (the wayland platform) the width
// holds the whole bold title beside the bar's three buttons.
TEST(MessageBoxTitle, FitsTheProgramsOwnTitleBar) {
    const QString title = QString::fromUtf8("『Velmora ダウンロード版』スターター Ver.1.0");
    const QFont font = vlm::ui::detail::MakeFont("MS UI Gothic", 9);
    QFont bold = font;
    bold.setBold(true);
    const int width = vlm::ui::detail::TitleBarWidth(title, font, true);
    EXPECT_GE(width, vlm::ui::detail::OwnTitleBarWidth(title, font));
    // Strictly wider than the bold text alone, as the buttons need room too.
    EXPECT_GT(vlm::ui::detail::OwnTitleBarWidth(title, font),
              QFontMetrics(bold).horizontalAdvance(title));
    EXPECT_GE(width, vlm::ui::detail::TitleBarWidth(title, font, false));
}

}  // namespace
