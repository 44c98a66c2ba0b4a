// The read-ahead hands results over in order, stays within its window of
// files and bytes, and its helpers end when it goes.
#include "engine/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using vlm::engine::ReadAhead;
using vlm::engine::ReadAheadLimits;

// What the helpers started, against where the consumer is. The consumer
// moves on before it asks, so these figures never exceed the object's own.
struct Tracker {
    explicit Tracker(std::vector<std::uint64_t> s) : sizes(std::move(s)), started(sizes.size()) {}
    const std::vector<std::uint64_t> sizes;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> started;
    std::size_t consumerAt = 0;
    std::size_t worstLead = 0;
    std::uint64_t worstBytes = 0;
    int jobs = 0;

    void Started(std::size_t index) {
        std::lock_guard lock(mutex);
        started[index] = true;
        ++jobs;
        worstLead = std::max(worstLead, index + 1 - std::min(index + 1, consumerAt));
        std::uint64_t ahead = 0;
        for (std::size_t k = consumerAt; k < sizes.size(); ++k) {
            ahead += started[k] ? sizes[k] : 0;
        }
        worstBytes = std::max(worstBytes, ahead);
        changed.notify_all();
    }
    bool WaitForJobs(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return jobs >= n; });
    }
    void MovingTo(std::size_t index) {
        std::lock_guard lock(mutex);
        consumerAt = index + 1;
    }
};

TEST(ReadAhead, ResultsComeInOrderWithinTheWindow) {
    const std::vector<std::uint64_t> sizes = {100, 100, 300, 50, 50, 50, 50, 100, 100, 10};
    Tracker tracker(sizes);
    ReadAheadLimits limits;
    limits.threads = 3;
    limits.files = 4;
    limits.bytes = 400;
    ReadAhead<std::size_t> ahead(
        sizes,
        [&](std::size_t i, const std::atomic<bool>&) {
            tracker.Started(i);
            return i * 7;
        },
        limits);
    // The first two files fit the byte bound; the third would not, yet.
    ASSERT_TRUE(tracker.WaitForJobs(2));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        tracker.MovingTo(i);
        const std::optional<std::size_t> result = ahead.Take(i);
        if (result) {
            EXPECT_EQ(*result, i * 7);
        }
    }
    EXPECT_LE(tracker.worstLead, limits.files);
    EXPECT_LE(tracker.worstBytes, limits.bytes);
}

TEST(ReadAhead, SmallFilesAreLeftToTheWorker) {
    const std::vector<std::uint64_t> sizes = {10, 5000, 10, 20};
    Tracker tracker(sizes);
    ReadAheadLimits limits;
    limits.threads = 2;
    limits.smallest = 1000;
    ReadAhead<std::size_t> ahead(
        sizes,
        [&](std::size_t i, const std::atomic<bool>&) {
            tracker.Started(i);
            return i;
        },
        limits);
    ASSERT_TRUE(tracker.WaitForJobs(1));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(ahead.Take(i).has_value(), i == 1) << i;
    }
    std::lock_guard lock(tracker.mutex);
    EXPECT_EQ(tracker.started, (std::vector<bool>{false, true, false, false}));
}

TEST(ReadAhead, OneFileLargerThanTheByteBoundStillGoesAhead) {
    ReadAheadLimits limits;
    limits.threads = 1;
    limits.bytes = 10;
    std::atomic<int> jobs{0};
    ReadAhead<int> ahead(
        {1000}, [&](std::size_t, const std::atomic<bool>&) { return ++jobs; }, limits);
    const std::optional<int> result = ahead.Take(0);
    // The helper may not have reached it before the worker asked; if it had, it did it once.
    EXPECT_TRUE(!result || *result == 1);
    EXPECT_EQ(ahead.Take(0), std::nullopt);  // taken once only
}

TEST(ReadAhead, SkippedFilesAndAnEarlyEndLeaveNothingRunning) {
    std::mutex mutex;
    std::condition_variable changed;
    bool onFour = false;
    bool sawStop = false;
    {
        ReadAheadLimits limits;
        limits.threads = 2;
        limits.files = 3;
        ReadAhead<int> ahead(
            std::vector<std::uint64_t>(6, 1),
            [&](std::size_t i, const std::atomic<bool>& stop) {
                if (i == 4) {
                    {
                        std::lock_guard lock(mutex);
                        onFour = true;
                    }
                    changed.notify_all();
                    // Works until told to stop: the end of the object must tell it.
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (!stop && std::chrono::steady_clock::now() < limit) {
                        std::this_thread::yield();
                    }
                    std::lock_guard lock(mutex);
                    sawStop = stop.load();
                }
                return static_cast<int>(i);
            },
            limits);
        const std::optional<int> first = ahead.Take(0);
        EXPECT_TRUE(!first || *first == 0);
        const std::optional<int> third = ahead.Take(3);  // 1 and 2 skipped
        EXPECT_TRUE(!third || *third == 3);
        EXPECT_EQ(ahead.Take(2), std::nullopt);  // behind the consumer: nothing, at once
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return onFour; }));
    }
    EXPECT_TRUE(sawStop);  // the destructor stopped the work under way and joined its helper
}

}  // namespace
