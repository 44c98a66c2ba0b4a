/*
 * Passes one buffer at a time to a writer thread through a single slot: Write fills it, Loop
 * empties it into the file, and Wait blocks until that is done. While the thread exists, mutex_
 * guards the slot and its flags, and changed_ signals in both directions.
 */
#include "engine/join_writer.h"

#include <system_error>
#include <utility>

namespace vlm::engine {

JoinWriter::JoinWriter(vlm::sys::File& file) : file_(file) {
    try {
        thread_ = std::thread(&JoinWriter::Loop, this);
    } catch (const std::system_error&) {
        // No thread: every write is made in Write itself.
    }
}

JoinWriter::~JoinWriter() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void JoinWriter::Write(const unsigned char* data, std::size_t count) {
    if (!thread_.joinable()) {
        ok_ = file_.Write(data, count);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        data_ = data;
        count_ = count;
        pending_ = true;
    }
    changed_.notify_all();
}

bool JoinWriter::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    // Reading the result resets it to true, so a failure is reported by one Wait only.
    return std::exchange(ok_, true);
}

void JoinWriter::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A write handed over is made even when the end is asked for meanwhile.
        changed_.wait(lock, [this] { return pending_ || ending_; });
        if (!pending_) {
            return;
        }
        const unsigned char* data = data_;
        const std::size_t count = count_;
        lock.unlock();
        // pending_ stays true through this unlocked write, so Wait cannot return while the buffer
        // is still in use.
        const bool ok = file_.Write(data, count);
        lock.lock();
        ok_ = ok;
        pending_ = false;
        changed_.notify_all();
    }
}

}  // namespace vlm::engine
