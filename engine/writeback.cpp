#include "engine/writeback.h"

#include <system_error>

namespace vlm::engine {

namespace {

// Files waiting beyond this are left to the final syncfs: each one waiting
// holds a descriptor, and a slow disk must not run the process out of them.
constexpr std::size_t kMaxWaiting = 64;

}  // namespace

void WritebackStarter::Add(vlm::sys::File file) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) {
            finishing_ = false;
            try {
                thread_ = std::thread(&WritebackStarter::Loop, this);
            } catch (const std::system_error&) {
                vlm::sys::StartWriteback(file.fd());  // no thread: here, as before
                return;
            }
        }
        if (files_.size() >= kMaxWaiting) {
            return;  // closed here; the syncfs writes it all the same
        }
        files_.push_back(std::move(file));
    }
    wake_.notify_one();
}

void WritebackStarter::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) {
            return;
        }
        finishing_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void WritebackStarter::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return finishing_ || !files_.empty(); });
        if (files_.empty()) {
            return;  // finishing, and nothing left
        }
        vlm::sys::File file = std::move(files_.front());
        files_.pop_front();
        lock.unlock();
        vlm::sys::StartWriteback(file.fd());
        file.Close();
        lock.lock();
    }
}

}  // namespace vlm::engine
