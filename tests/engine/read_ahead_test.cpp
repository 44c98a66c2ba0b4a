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

    void Started(std::size_t index) {
        std::lock_guard lock(mutex);
        started[index] = true;
        worstLead = std::max(worstLead, index + 1 - std::min(index + 1, consumerAt));
        std::uint64_t ahead = 0;
        for (std::size_t k = consumerAt; k < sizes.size(); ++k) {
            ahead += started[k] ? sizes[k] : 0;
        }
        worstBytes = std::max(worstBytes, ahead);
        changed.notify_all();
    }
    // A file the helpers must reach: false when none started it.
    bool WaitForStart(std::size_t index) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return started[index]; });
    }
    void MovingTo(std::size_t index) {
        std::lock_guard lock(mutex);
        consumerAt = index + 1;
    }
};

// Every file is one a helper must take once the consumer reaches it, so each
// result is checked, and the helpers' lead is measured at every start.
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
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        ASSERT_TRUE(tracker.WaitForStart(i)) << i;
        tracker.MovingTo(i);
        EXPECT_EQ(ahead.Take(i), std::optional<std::size_t>(i * 7)) << i;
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
    ASSERT_TRUE(tracker.WaitForStart(1));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(ahead.Take(i).has_value(), i == 1) << i;
    }
    std::lock_guard lock(tracker.mutex);
    EXPECT_EQ(tracker.started, (std::vector<bool>{false, true, false, false}));
}

// A file larger than the byte bound goes ahead when nothing else is ahead,
// and only then: while a smaller one waits to be taken, it stays behind.
TEST(ReadAhead, AFileLargerThanTheByteBoundGoesAheadAlone) {
    const std::vector<std::uint64_t> sizes = {5, 1000, 5};
    Tracker tracker(sizes);
    ReadAheadLimits limits;
    limits.threads = 2;
    limits.bytes = 10;
    ReadAhead<std::size_t> ahead(
        sizes,
        [&](std::size_t i, const std::atomic<bool>&) {
            tracker.Started(i);
            return i + 1;
        },
        limits);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        ASSERT_TRUE(tracker.WaitForStart(i)) << i;
        tracker.MovingTo(i);
        EXPECT_EQ(ahead.Take(i), std::optional<std::size_t>(i + 1)) << i;
        EXPECT_EQ(ahead.Take(i), std::nullopt) << i;  // taken once only
    }
    // Only the large file itself was ever ahead of its bound.
    EXPECT_EQ(tracker.worstBytes, 1000u);
}

TEST(ReadAhead, SkippedFilesAndAnEarlyEndLeaveNothingRunning) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> started(6);
    bool sawStop = false;
    {
        ReadAheadLimits limits;
        limits.threads = 2;
        limits.files = 3;
        ReadAhead<int> ahead(
            std::vector<std::uint64_t>(6, 1),
            [&](std::size_t i, const std::atomic<bool>& stop) {
                {
                    std::lock_guard lock(mutex);
                    started[i] = true;
                }
                changed.notify_all();
                if (i == 4) {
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
        const auto waitForStart = [&](std::size_t i) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(10), [&] { return started[i]; });
        };
        ASSERT_TRUE(waitForStart(0));
        EXPECT_EQ(ahead.Take(0), std::optional<int>(0));
        // 3 is inside the window (files 1 to 3) of the consumer at 1.
        ASSERT_TRUE(waitForStart(3));
        EXPECT_EQ(ahead.Take(3), std::optional<int>(3));  // 1 and 2 skipped
        EXPECT_EQ(ahead.Take(2), std::nullopt);           // behind the consumer: nothing, at once
        ASSERT_TRUE(waitForStart(4));
    }
    EXPECT_TRUE(sawStop);  // the destructor stopped the work under way and joined its helper
}

}  // namespace
