// Whole runs of the engine driven by a drain on the test thread: order of
// notifications, the result message, the check stage and its retries.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <thread>

#include "fixtures.h"

// Armed by a test: the next nothrow allocation fails, as a record that cannot
// be created. Every other allocation goes through the ordinary operator new,
// so that the matching delete stays the ordinary one.
std::atomic<bool> g_failNextNothrowNew{false};

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_failNextNothrowNew.exchange(false)) {
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

constexpr int kPacked = 1 << 16;

std::vector<int> Expected(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(Run, NotificationsComeInTheirOrder) {
    fx::Build build;
    build.Add("in_place.txt", "already here");
    build.Add("sub\\new.bin", std::string(5000, 'n'), 2);
    build.Place("in_place.txt", "already here");
    // Folders without a trailing '/' get one.
    const std::string image = build.image.Folder();
    build.core.SetImageFolder(build.image.path());
    build.Run();

    const std::vector<int> install = {6, 7, 8, 10, 11, 11, 11, 11, 11, 11, 11, 11};
    EXPECT_EQ(build.drain.Types(), Expected({{1, 2, 3, 3, 2, 5}, install, {5, 5}}));
    const auto& seen = build.drain.seen;
    EXPECT_EQ(seen[1].name, "setup.sh");
    EXPECT_EQ(seen[2].name, "in_place.txt");
    EXPECT_EQ(seen[3].name, "sub\\new.bin");
    EXPECT_EQ(seen[4].code, 1);
    EXPECT_EQ(seen[4].name, "");
    EXPECT_EQ(seen[5].code, 0);
    EXPECT_EQ(seen[5].value, 2 * kPacked + 1);
    EXPECT_EQ(seen[6].name, "sub\\new.bin");
    EXPECT_EQ(seen[10].code, 0);
    EXPECT_EQ(seen[10].name, image + "sub/new.bin");
    EXPECT_EQ(seen[seen.size() - 2].code, 2);
    EXPECT_EQ(seen[seen.size() - 2].value, 2 * kPacked + 2);
    EXPECT_EQ(seen.back().code, 1);
    EXPECT_EQ(seen.back().value, 2 * kPacked + 2);

    EXPECT_EQ(build.drain.resultType(), 0);
    EXPECT_EQ(build.drain.resultCode(), 1);
    EXPECT_EQ(build.drain.lParam, 0);
    // Every push woke the page at once.
    EXPECT_EQ(build.drain.wakeUps, static_cast<int>(seen.size()));
    EXPECT_EQ(vlm::test::ReadFileBytes(build.ImagePath("sub\\new.bin")), std::string(5000, 'n'));
}

TEST(Run, EverythingInPlaceFinishesWithCountZeroAndNoInstallStage) {
    fx::Build build;
    build.Add("a.txt", "alpha", 2);
    build.Add("d\\b.txt", "beta");
    build.Add("empty", "");
    build.Place("a.txt", "alpha");
    build.Place("d\\b.txt", "beta");
    build.Place("empty", "");
    build.Run();
    EXPECT_EQ(build.drain.Types(), (std::vector<int>{1, 2, 3, 3, 3, 2}));
    EXPECT_EQ(build.drain.seen[1].name, "setup.sh");
    EXPECT_EQ(build.drain.wParam, 0u);
    EXPECT_EQ(build.drain.lParam, 0);
}

TEST(Run, ThreeOfFiveInstalled) {
    fx::Build build;
    for (int i = 0; i < 5; ++i) {
        build.Add("f" + std::to_string(i), "content " + std::to_string(i), 1 + i % 3, i % 2 == 0);
    }
    build.Place("f1", "content 1");
    build.Place("f3", "content 3");
    build.Place("f4", "content X");  // right size, wrong content: installed again
    build.Run();
    const auto& seen = build.drain.seen;
    auto start = std::find_if(seen.begin(), seen.end(),
                              [](const fx::Seen& s) { return s.type == NOTIFY_INSTALL_STAGE; });
    ASSERT_NE(start, seen.end());
    EXPECT_EQ(start->value, 5 * kPacked + 2);
    EXPECT_EQ(build.drain.resultType(), 0);
    EXPECT_EQ(build.drain.resultCode(), 3);
    EXPECT_EQ(build.drain.CountOf(NOTIFY_INSTALL_FILE), 3);
    EXPECT_EQ(vlm::test::ReadFileBytes(build.ImagePath("f4")), "content 4");
}

TEST(Run, ListFailuresEndTheFirstStage) {
    struct Case {
        const char* what;
        std::optional<std::string> list;
        int answer;
        int code;
        int detail;
    } cases[] = {
        {"fetch failed", std::string("x"), -188, -188, 12029},
        {"empty buffer", std::string(), 0, -185, 0},
        {"cut short", fx::Count(1) + fx::Str("/h/"), 0, -184, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::Build build;
        build.list = c.list;
        if (c.answer != 0) {
            build.drain.Answer(NOTIFY_FETCH_LIST, c.answer, c.detail);
        }
        build.Run();
        EXPECT_EQ(build.drain.Types(), (std::vector<int>{1}));
        EXPECT_EQ(build.drain.resultType(), 1);
        EXPECT_EQ(build.drain.resultCode(), c.code);
        EXPECT_EQ(build.drain.lParam, c.detail);
    }
}

// Counts how often the engine opened a folder that stands where a file should be.
class OpenCounter {
public:
    explicit OpenCounter(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK)) {
        // Closes are watched too: identical events in a row would be merged.
        inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
    }
    ~OpenCounter() { close(fd_); }
    int TakeCount() {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t got = read(fd_, buffer, sizeof(buffer));
            if (got <= 0) {
                return count;
            }
            for (char* p = buffer; p < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                count += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    int fd_;
};

TEST(Run, UnreadableFileIsTriedFiveTimesThenSixAfterEachRetry) {
    fx::Build build;
    // A folder where the file should be: its status matches, every read fails.
    std::string path = build.ImagePath("blocked");
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    fx::File& file = build.Add("blocked", "x");
    file.size = static_cast<std::uint32_t>(st.st_size);
    file.pieces[0].contentSize = file.size;  // the pieces add up
    OpenCounter opens(path);
    std::vector<int> attempts;
    int questions = 0;
    build.drain.On(NOTIFY_CHECK_RETRY, [&](CCheckerCore& core, CUpdateNotify&) {
        attempts.push_back(opens.TakeCount());
        if (++questions < 3) {
            core.SetAnswer(-299, 0);
        }  // the third time no answer: the run ends
    });
    build.Run();
    EXPECT_EQ(attempts, (std::vector<int>{5, 6, 6}));
    const fx::Seen& question = build.drain.seen[3];
    EXPECT_EQ(question.type, NOTIFY_CHECK_RETRY);
    EXPECT_EQ(question.code, -300);
    EXPECT_EQ(question.value, EISDIR);
    EXPECT_EQ(build.drain.Types(), (std::vector<int>{1, 2, 3, 4, 4, 4}));
    // -300 travels as 0xFED4 in the high word and reads back sign-extended.
    EXPECT_EQ(HIWORD(build.drain.wParam), 0xFED4);
    EXPECT_EQ(build.drain.resultType(), 1);
    EXPECT_EQ(build.drain.resultCode(), -300);
    EXPECT_EQ(build.drain.lParam, EISDIR);
}

// The next files' CRCs are read on helpers while the worker waits on the page.
// A file replaced after a helper read it and before the worker's turn is read
// again: its new content counts, not the helper's CRC.
TEST(Run, FileReplacedAfterItsReadAheadIsReadAgain) {
    fx::Build build;
    const std::string content(2 << 20, 'b');  // large enough to be read ahead
    build.Add("a.txt", "alpha");
    build.Add("b.bin", content);
    build.Place("a.txt", "alpha");
    build.Place("b.bin", content);
    const std::string path = build.ImagePath("b.bin");
    const int watch = inotify_init1(0);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_CLOSE_NOWRITE), 0);
    bool helperRead = false;
    build.drain.On(NOTIFY_CHECK_FILE, [&](CCheckerCore&, CUpdateNotify& record) {
        if (std::string(static_cast<CUpdateNotifyText&>(record).name) != "a.txt") {
            return;
        }
        // The worker waits here on file a; a helper may read b meanwhile.
        pollfd ready{watch, POLLIN, 0};
        helperRead = poll(&ready, 1, 10000) == 1;
        const std::string replacement = path + ".new";
        vlm::test::WriteFileBytes(replacement, std::string(content.size(), 'X'));
        ASSERT_EQ(rename(replacement.c_str(), path.c_str()), 0);
    });
    build.Run();
    close(watch);
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_TRUE(helperRead);
    }
    EXPECT_EQ(build.drain.resultType(), 0);
    EXPECT_EQ(build.drain.resultCode(), 1);  // b installed again
    EXPECT_EQ(build.drain.CountOf(NOTIFY_INSTALL_FILE), 1);
    EXPECT_EQ(vlm::test::ReadFileBytes(path), content);
}

}  // namespace

namespace {

TEST(Run, ARecordThatCannotBeMadeEndsTheInstallStageWithoutItsClosingRecord) {
    fx::Build build;
    build.Add("f.bin", "content");
    // Notification 7 follows notification 6 at once: it is the one that fails.
    build.drain.On(NOTIFY_INSTALL_FILE,
                   [](CCheckerCore&, CUpdateNotify&) { g_failNextNothrowNew = true; });
    build.Run();
    g_failNextNothrowNew = false;
    EXPECT_EQ(build.drain.resultType(), 1);
    EXPECT_EQ(build.drain.resultCode(), -97);
    EXPECT_EQ(build.drain.Types(), (std::vector<int>{1, 2, 3, 2, 5, 6}));
}

}  // namespace
