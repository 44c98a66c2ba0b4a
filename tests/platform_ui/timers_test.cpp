// Timers with the original identifiers, as WM_TIMER or to a timer procedure.
#include <algorithm>
#include <vector>

#include "platform/ui/ui_internal.h"
#include "tests/platform_ui/ui_test_support.h"

namespace {

using uitest::WaitFor;

constexpr UINT_PTR kDrainTimer = 0x20050104;
constexpr UINT_PTR kAnimTimer = 0x20050105;
constexpr UINT_PTR kRetryTimer = 0x20031208;

struct ProcCall {
    HWND hwnd;
    UINT msg;
    UINT_PTR id;
};
// A timer procedure is a plain function without an object to store into, so its calls go to this
// global. SetUp clears it, or calls from one test would count in the next.
std::vector<ProcCall> g_procCalls;
void RecordProc(HWND hwnd, UINT msg, UINT_PTR id, DWORD) {
    g_procCalls.push_back({hwnd, msg, id});
}

// Logs the ticks that arrive through OnTimer, and can kill a timer from within its own tick.
// killOnTick stays 0 in tests that do not use this; no timer here has that identifier.
class TimerFrame : public CFrameWnd {
public:
    std::vector<UINT_PTR> ticks;
    UINT_PTR killOnTick = 0;
    void OnTimer(UINT_PTR id) override {
        ticks.push_back(id);
        if (id == killOnTick)
            KillTimer(id);
    }
    int Count(UINT_PTR id) const {
        return static_cast<int>(std::count(ticks.begin(), ticks.end(), id));
    }
};

class TimersTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        g_procCalls.clear();
        ASSERT_TRUE(frame.LoadFrame(0));
    }
    void TearDown() override {
        frame.DestroyWindow();
        UiTest::TearDown();
    }
    TimerFrame frame;
};

TEST_F(TimersTest, TimersFireWithTheirIdentifiers) {
    EXPECT_EQ(frame.SetTimer(kAnimTimer, 5), kAnimTimer);
    EXPECT_EQ(frame.SetTimer(kDrainTimer, 5, RecordProc), kDrainTimer);
    // Two ticks on each path show that both timers repeat rather than fire once.
    ASSERT_TRUE(WaitFor([&] { return frame.Count(kAnimTimer) >= 2 && g_procCalls.size() >= 2; }));
    EXPECT_EQ(frame.Count(kDrainTimer), 0) << "a timer with a procedure never arrives as WM_TIMER";
    for (const ProcCall& c : g_procCalls) {
        EXPECT_EQ(c.hwnd, frame.m_hWnd);
        EXPECT_EQ(c.msg, WM_TIMER);
        EXPECT_EQ(c.id, kDrainTimer);
    }
    EXPECT_TRUE(frame.KillTimer(kAnimTimer));
    EXPECT_TRUE(frame.KillTimer(kDrainTimer));
    // The first kill removed the timer, so a second one finds nothing and returns FALSE.
    EXPECT_FALSE(frame.KillTimer(kDrainTimer));
}

TEST_F(TimersTest, SettingAnExistingIdentifierReplacesTheTimer) {
    frame.SetTimer(kRetryTimer, 5, RecordProc);
    // No event is processed between the two calls, so the first timer has no chance to fire. Had
    // it survived beside the second, RecordProc would be called during the wait.
    frame.SetTimer(kRetryTimer, 5);  // now without a procedure
    ASSERT_TRUE(WaitFor([&] { return frame.Count(kRetryTimer) >= 2; }));
    EXPECT_TRUE(g_procCalls.empty());
    frame.KillTimer(kRetryTimer);
}

TEST_F(TimersTest, TimerKilledInItsOwnTickStops) {
    frame.killOnTick = kRetryTimer;
    frame.SetTimer(kRetryTimer, 1);
    frame.SetTimer(kAnimTimer, 2);  // the clock the test waits on
    // Five ticks of the 2 ms timer leave the 1 ms timer time to fire again if the kill inside
    // OnTimer had not worked.
    ASSERT_TRUE(WaitFor([&] { return frame.Count(kAnimTimer) >= 5; }));
    EXPECT_EQ(frame.Count(kRetryTimer), 1);
    frame.KillTimer(kAnimTimer);
}

TEST_F(TimersTest, TimersDieWithTheWindow) {
    frame.SetTimer(kDrainTimer, 5, RecordProc);
    frame.SetTimer(kAnimTimer, 5);
    // Saved before destruction clears m_hWnd; the two FALSE results below show that no timer is
    // still registered under the old handle.
    const HWND old = frame.m_hWnd;
    frame.DestroyWindow();
    EXPECT_FALSE(vlm::ui::detail::KillWindowTimer(old, kDrainTimer));
    EXPECT_FALSE(vlm::ui::detail::KillWindowTimer(old, kAnimTimer));
    EXPECT_EQ(frame.SetTimer(kAnimTimer, 5), 0u) << "no timer without a window";
}

}  // namespace
