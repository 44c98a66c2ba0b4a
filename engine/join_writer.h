// Writes the decoded pieces of one file on a thread of its own, so that the
// next piece is read and decoded while the last one goes to the file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "platform/system/files.h"

namespace vlm::engine {

class JoinWriter {
public:
    // file: borrowed; nothing else touches it until Wait has returned.
    explicit JoinWriter(vlm::sys::File& file);
    ~JoinWriter();  // waits for the write on its way, then ends the thread
    JoinWriter(const JoinWriter&) = delete;
    JoinWriter& operator=(const JoinWriter&) = delete;

    // Hands count bytes over; they stay untouched until Wait returns. Only
    // with no write on its way. Without a thread of its own it writes here.
    void Write(const unsigned char* data, std::size_t count);
    // Waits for the write handed over: false when it failed, with the file's
    // cause() and error() set. true when none was.
    bool Wait();

private:
    void Loop();

    vlm::sys::File& file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const unsigned char* data_ = nullptr;
    std::size_t count_ = 0;
    bool pending_ = false;
    bool ok_ = true;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace vlm::engine
