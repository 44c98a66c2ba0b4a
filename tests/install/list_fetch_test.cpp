// The window while the file list is fetched: the fetch must not freeze it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "app/wizard.h"
#include "platform/resources/resources.h"
#include "tests/install/install_fixture.h"

namespace {

using installtest::Answerer;
using installtest::kFinishErrorIndex;
using installtest::WhenTrue;

constexpr int kIdLineFetch = 1019;

class ListFetch : public installtest::InstallTest {};

// The server sends the list's first bytes and holds the rest until the test
// has looked at the window from a timer: a timer can only fire if the UI
// thread keeps turning the event loop during the fetch.
TEST_F(ListFetch, WindowKeepsTurningAndLineShowsTheBoldRunningText) {
    const std::string path = "/slow/10000/100";
    SetListUrl(server_.Url(path));
    std::mutex mutex;
    std::condition_variable seenChanged;
    bool seen = false;
    bool releasedByTimer = false;
    // Releases the body when the timer has looked, or after a bound, so that a
    // frozen window fails the test instead of hanging it.
    std::thread releaser([&] {
        std::unique_lock lock(mutex);
        releasedByTimer =
            seenChanged.wait_for(lock, std::chrono::seconds(20), [&] { return seen; });
        lock.unlock();
        server_.ReleaseSlow();
    });

    Answerer answerer;  // the list is not a list: one message at the end
    ASSERT_TRUE(ShowInstallPage());
    CInstallPage& page = wizard().m_installPage;
    std::string line;
    bool bold = false;
    bool buttonsOff = false;
    WhenTrue look([&] { return !server_.LastRequest(path).path.empty(); },
                  [&] {
                      line = page.GetDlgItemText(kIdLineFetch);
                      bold = page.GetDlgItem(kIdLineFetch)->GetWidget()->font().bold();
                      buttonsOff = !wizard().GetDlgItem(IDC_WIZARD_BACK)->IsWindowEnabled() &&
                                   !wizard().GetDlgItem(IDC_WIZARD_NEXT)->IsWindowEnabled() &&
                                   !wizard().GetDlgItem(IDCANCEL)->IsWindowEnabled();
                      std::lock_guard lock(mutex);
                      seen = true;
                      seenChanged.notify_all();
                  });
    const int finish = WaitForFinish();
    releaser.join();

    EXPECT_TRUE(releasedByTimer) << "no timer fired while the list was fetched";
    EXPECT_TRUE(line.starts_with(vlm::ui::LoadStr(7001) + " ")) << line;
    EXPECT_TRUE(bold);
    EXPECT_TRUE(buttonsOff);
    EXPECT_EQ(finish, kFinishErrorIndex);
    EXPECT_EQ(answerer.questions().size(), 1u);
}

}  // namespace
