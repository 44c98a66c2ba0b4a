// Work on the next listed files done on a few helper threads ahead of the
// worker, handed over strictly in list order. The window ahead of the worker
// is bounded in files and in bytes, so nothing grows with the image. Every
// helper is joined by the object that started it.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace vlm::engine {

struct ReadAheadLimits {
    unsigned threads = 3;
    std::size_t files = 8;               // taken or not, at most this far ahead
    std::uint64_t bytes = 512ull << 20;  // in flight or waiting; one file may exceed it
    std::uint64_t smallest = 0;  // smaller files are left to the worker: not worth a hand-over
};

template <class Result>
class ReadAhead {
public:
    // job(i, stop) does the work of file i; it should give up early once stop is set.
    using Job = std::function<Result(std::size_t, const std::atomic<bool>&)>;

    ReadAhead(std::vector<std::uint64_t> sizes, Job job, ReadAheadLimits limits)
        : sizes_(std::move(sizes)), job_(std::move(job)), limits_(limits), slots_(sizes_.size()) {
        // No more helpers than files worth handing over.
        const auto worth = static_cast<std::size_t>(
            std::count_if(sizes_.begin(), sizes_.end(),
                          [this](std::uint64_t size) { return size >= limits_.smallest; }));
        const auto threads = static_cast<unsigned>(std::min<std::size_t>(limits_.threads, worth));
        for (unsigned t = 0; t < threads; ++t) {
            try {
                threads_.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
                break;  // fewer helpers, or none: the worker does the rest itself
            }
        }
    }

    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopFlag_ = true;  // a file under way is given up, not finished
        work_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The result of file index once a helper has it (waiting while one works
    // on it); nothing when no helper took the file. Indexes go up only.
    std::optional<Result> Take(std::size_t index) {
        std::unique_lock lock(mutex_);
        if (index < taken_ || index >= slots_.size()) {
            return std::nullopt;
        }
        // Files skipped over are no longer wanted.
        for (std::size_t j = taken_; j < index; ++j) {
            Drop(j);
        }
        taken_ = index + 1;
        if (next_ < taken_) {
            next_ = taken_;  // never dispatched: the worker does those itself
        }
        Slot& slot = slots_[index];
        done_.wait(lock, [&] { return slot.state != State::kRunning; });
        std::optional<Result> result;
        if (slot.state == State::kDone) {
            result = std::move(slot.result);
            bytesAhead_ -= sizes_[index];
        }
        slot.state = State::kTaken;
        lock.unlock();
        work_.notify_all();  // the window moved on: idle helpers may take the next files
        return result;
    }

private:
    enum class State { kWaiting, kRunning, kDone, kTaken };
    struct Slot {
        State state = State::kWaiting;
        bool dropped = false;  // skipped while a helper worked on it
        Result result{};
    };

    void Drop(std::size_t j) {
        Slot& slot = slots_[j];
        if (slot.state == State::kDone) {
            bytesAhead_ -= sizes_[j];
            slot.state = State::kTaken;
        } else if (slot.state == State::kRunning) {
            slot.dropped = true;
        } else {
            slot.state = State::kTaken;
        }
    }

    // Moves next_ past the files left to the worker.
    void SkipSmall() {
        while (next_ < slots_.size() && sizes_[next_] < limits_.smallest) {
            ++next_;
        }
    }

    bool CanDispatch() {
        SkipSmall();
        if (next_ >= slots_.size() || next_ >= taken_ + limits_.files) {
            return false;
        }
        return bytesAhead_ == 0 || bytesAhead_ + sizes_[next_] <= limits_.bytes;
    }

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return stop_ || CanDispatch(); });
            if (stop_) {
                return;
            }
            const std::size_t index = next_++;
            slots_[index].state = State::kRunning;
            bytesAhead_ += sizes_[index];
            lock.unlock();
            Result result = job_(index, stopFlag_);
            lock.lock();
            Slot& slot = slots_[index];
            if (slot.dropped) {
                bytesAhead_ -= sizes_[index];
                slot.state = State::kTaken;
            } else {
                slot.result = std::move(result);
                slot.state = State::kDone;
            }
            done_.notify_one();  // the worker is the only one waiting for results
        }
    }

    const std::vector<std::uint64_t> sizes_;
    const Job job_;
    const ReadAheadLimits limits_;
    std::mutex mutex_;
    std::condition_variable work_;  // helpers wait for a file to take
    std::condition_variable done_;  // the worker waits for a file's result
    std::vector<Slot> slots_;
    std::size_t next_ = 0;   // the next file a helper takes
    std::size_t taken_ = 0;  // files before this one are the worker's
    std::uint64_t bytesAhead_ = 0;
    bool stop_ = false;
    std::atomic<bool> stopFlag_{false};
    std::vector<std::thread> threads_;
};

}  // namespace vlm::engine
