// Writes placed files to the disk on a thread of its own, each as soon as it
// is placed: queuing a file's pages can block in the kernel (a full request
// queue), and waiting for them to reach the disk takes the device's time; the
// worker need not wait for either. The final syncfs still decides.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/system/files.h"

namespace vlm::engine {

class WritebackStarter {
public:
    WritebackStarter() = default;
    ~WritebackStarter() { Finish(); }
    WritebackStarter(const WritebackStarter&) = delete;
    WritebackStarter& operator=(const WritebackStarter&) = delete;

    // Takes the open file; it is written soon, waited for, and then closed
    // (at once, left to the syncfs, while many files are waiting).
    void Add(vlm::sys::File file);
    // Returns once every added file has been written; joins the thread.
    void Finish();

private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<vlm::sys::File> files_;
    bool finishing_ = false;
    std::thread thread_;
};

}  // namespace vlm::engine
