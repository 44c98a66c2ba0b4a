#include "engine/writeback.h"

#include <cstdint>
#include <system_error>

namespace vlm::engine {

namespace {

// Files waiting beyond this are left to the final syncfs: each one waiting
// holds a descriptor, and a slow disk must not run the process out of them.
constexpr std::size_t kMaxWaiting = 64;
// The device's cache is flushed once this much has been written since the last flush.
constexpr std::uint64_t kFlushBytes = 16ull << 20;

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

// Every file waiting is started at once, then waited for, and one flush of
// the device's cache follows for all of them: the disk gets the image as
// early as it can, and the final syncfs finds little left to do.
void WritebackStarter::Loop() {
    std::uint64_t unflushed = 0;  // bytes written since the last flush
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return finishing_ || !files_.empty(); });
        if (files_.empty()) {
            return;  // finishing, and nothing left
        }
        std::deque<vlm::sys::File> batch = std::move(files_);
        files_.clear();
        lock.unlock();
        for (vlm::sys::File& file : batch) {
            vlm::sys::StartWriteback(file.fd());
        }
        for (vlm::sys::File& file : batch) {
            vlm::sys::WaitWriteback(file.fd());
            unflushed += file.Size();
        }
        // A flush commits the journal too; small files are left to the syncfs.
        if (unflushed >= kFlushBytes) {
            vlm::sys::SyncData(batch.back().fd());
            unflushed = 0;
        }
        for (vlm::sys::File& file : batch) {
            file.Close();
        }
        batch.clear();
        lock.lock();
    }
}

}  // namespace vlm::engine
