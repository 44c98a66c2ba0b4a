// Starts the writeback of placed files on a thread of its own. Queuing a
// file's pages for the disk can block in the kernel (a full request queue),
// and the worker need not wait for that: the final syncfs waits for all of it.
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

    // Takes the open file; its writeback starts soon, and then it is closed
    // (at once, with no writeback, while many files are waiting).
    void Add(vlm::sys::File file);
    // Returns once every added file's writeback has started; joins the thread.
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
