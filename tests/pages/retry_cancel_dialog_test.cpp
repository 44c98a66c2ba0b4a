/*
 * Checks the stopwatch and the dialog that asks whether to retry and answers by itself after 61
 * seconds. The FakeClock fixture replaces the tick source with g_now, so a test moves time by
 * assigning to it. RunModal opens the dialog, runs the given callback while it is up and returns
 * the dialog's result.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>

#include "pages/retry_cancel_dialog.h"
#include "tests/settings/test_env.h"

namespace {

using vlm::test::Click;
using vlm::test::RunModal;

std::atomic<std::uint32_t> g_now{0};
std::uint32_t FakeTicks() {
    return g_now.load();
}

// Drives the dialog's clock instead of waiting for it.
class FakeClock : public ::testing::Test {
protected:
    void SetUp() override {
        // Set back before the fake is installed, so that time left over from an earlier test does
        // not count.
        g_now = 0;
        vlm::sys::SetTickSourceForTest(&FakeTicks);
    }
    void TearDown() override { vlm::sys::SetTickSourceForTest(nullptr); }
};

TEST_F(FakeClock, StopwatchCountsAcrossTheWrap) {
    CTickStopwatch watch;
    watch.Clear();
    g_now = 5000000;
    EXPECT_EQ(watch.ElapsedSeconds(), 0u);  // cleared and never started

    g_now = 0xFFFFF000u;  // 4,096 ms before the wrap
    // 0xFFFFFFFF is 4,095 ms after this start and gives 4 whole seconds. At 0x1000 the unsigned
    // difference is still right, 0x2000 or 8,192 ms, and a further 52,808 ms make exactly 61,000.
    watch.Start();
    g_now = 0xFFFFFFFFu;
    EXPECT_EQ(watch.ElapsedSeconds(), 4u);
    g_now = 0x00001000u;  // past the wrap: 8,192 ms in all
    EXPECT_EQ(watch.ElapsedSeconds(), 8u);
    g_now = 0x00001000u + 52808u;
    EXPECT_EQ(watch.ElapsedSeconds(), 61u);
}

TEST_F(FakeClock, AnswersRetryByItselfAtTheFirstTickWith61Seconds) {
    for (std::uint32_t start : {1000u, 0xFFFF0000u}) {
        // Must be set before the dialog opens, since both readings below are measured from it.
        g_now = start;
        CRetryCancelDialog dlg("接続できませんでした");
        bool openAt60 = false;
        const INT_PTR result = RunModal(dlg, [&] {
            // One millisecond short: 60,999 ms are 60 whole seconds, so this tick must leave the
            // dialog open.
            g_now = start + 60999;
            dlg.SendMessage(WM_TIMER, CRetryCancelDialog::kTimerId);
            // The widget is tested for null first because a dialog that closed too early may have
            // none.
            openAt60 = dlg.GetWidget() != nullptr && dlg.GetWidget()->isVisible();
            g_now = start + 61000;
            dlg.SendMessage(WM_TIMER, CRetryCancelDialog::kTimerId);
        });
        EXPECT_TRUE(openAt60) << start;
        EXPECT_EQ(result, IDRETRY) << start;
    }
}

TEST_F(FakeClock, ItsOwnTimerEndsItOnceTheTimeHasPassed) {
    CRetryCancelDialog dlg("message");
    // No WM_TIMER is sent here; the dialog's own timer has to notice that the clock has moved.
    const INT_PTR result = RunModal(dlg, [&] { g_now = 61000; });
    EXPECT_EQ(result, IDRETRY);
}

TEST_F(FakeClock, ShowsTheMessageUnderTheApplicationTitle) {
    CRetryCancelDialog dlg("ダウンロードをやり直しますか？");
    std::string caption, text;
    // Starts as true so that the check fails if the callback never runs.
    bool closable = true;
    const INT_PTR result = RunModal(dlg, [&] {
        // Read while the dialog is up and kept in locals, to be compared after it has closed.
        caption = dlg.GetWindowText();
        text = dlg.GetDlgItemText(1026);
        closable = dlg.GetWidget()->windowFlags().testFlag(Qt::WindowCloseButtonHint);
        Click(dlg, IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(caption, vlm::ui::LoadStr(57344));
    EXPECT_EQ(text, "ダウンロードをやり直しますか？");
    EXPECT_FALSE(closable);
}

struct AnswerCase {
    const char* name;
    std::function<void(CRetryCancelDialog&)> act;
    INT_PTR result;
};

// The clock stands at 0 throughout, so the time-out cannot give the answer before the button or
// key does.
TEST_F(FakeClock, Answers) {
    const AnswerCase cases[] = {
        {"retry button", [](CRetryCancelDialog& d) { Click(d, IDRETRY); }, IDRETRY},
        {"cancel button", [](CRetryCancelDialog& d) { Click(d, IDCANCEL); }, IDCANCEL},
        {"enter", [](CRetryCancelDialog& d) { QTest::keyClick(d.GetWidget(), Qt::Key_Return); },
         IDRETRY},
        {"escape", [](CRetryCancelDialog& d) { QTest::keyClick(d.GetWidget(), Qt::Key_Escape); },
         IDCANCEL},
    };
    for (const auto& c : cases) {
        CRetryCancelDialog dlg("message");
        EXPECT_EQ(RunModal(dlg, [&] { c.act(dlg); }), c.result) << c.name;
    }
}

}  // namespace
