// The standard CRC-32 (ISO-HDLC, IEEE 802.3, zlib) of the file list and the
// pieces: the register is preset to 0xFFFFFFFF and read inverted.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/system/files.h"

class CCrc32 {
public:
    CCrc32() = default;
    virtual ~CCrc32() = default;

    void Reset() { register_ = 0xFFFFFFFFu; }
    // A length of 0 or less changes nothing.
    void Update(const void* data, long long length);
    std::uint32_t GetValue() const { return ~register_; }
    // Feeds the whole file in 64 KiB reads, without resetting first. false on
    // failure, with *error = errno (0 when the read buffer could not be had).
    bool CalcFile(const std::string& path, int* error = nullptr);
    // The same for a file already open for reading, from where it stands;
    // false with *error = ECANCELED once *stop is set between two reads.
    bool CalcOpenFile(vlm::sys::File& file, int* error = nullptr,
                      const std::atomic<bool>* stop = nullptr);

private:
    std::uint32_t register_ = 0xFFFFFFFFu;
};
