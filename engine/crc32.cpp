/*
 * Computes a CRC-32 over memory blocks or a whole file. The file methods feed Update in blocks,
 * and the running value carries over from call to call, so an object used for a second file needs
 * Reset first. After a failed read the value covers just the bytes fed until then.
 */
#include "engine/crc32.h"

#include <libdeflate.h>

#include <cerrno>
#include <memory>
#include <new>

#include "platform/system/files.h"

namespace {
constexpr std::size_t kReadBytes = 65536;
}

void CCrc32::Update(const void* data, long long length) {
    // A negative length would turn into a huge size_t in the cast below.
    if (length <= 0) {
        return;
    }
    // libdeflate keeps the finished (inverted) value between calls; our
    // register is the raw one, so convert on the way in and out.
    register_ = ~libdeflate_crc32(~register_, data, static_cast<std::size_t>(length));
}

bool CCrc32::CalcFile(const std::string& path, int* error) {
    if (error != nullptr) {
        *error = 0;
    }
    vlm::sys::File file;
    if (!file.Open(path, vlm::sys::File::kRead)) {
        if (error != nullptr) {
            *error = file.error();
        }
        return false;
    }
    return CalcOpenFile(file, error);
}

bool CCrc32::CalcOpenFile(vlm::sys::File& file, int* error, const std::atomic<bool>* stop) {
    int ignored = 0;
    int& err = error != nullptr ? *error : ignored;
    err = 0;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kReadBytes]);
    if (!buffer) {
        return false;
    }
    for (;;) {
        // Tested before the first read too, so a stop set early ends the call with nothing read.
        if (stop != nullptr && *stop) {
            err = ECANCELED;
            return false;
        }
        long long got = file.Read(buffer.get(), kReadBytes);
        if (got < 0) {
            err = file.error();
            return false;
        }
        if (got == 0) {
            return true;
        }
        Update(buffer.get(), got);
    }
}
