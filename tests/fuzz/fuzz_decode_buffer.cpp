// The container decoder on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) {
        return 0;
    }
    unsigned char* out = nullptr;
    std::uint32_t outSize = 0;
    int result = vlm::engine::DecodeBuffer(size == 0 ? nullptr : data,
                                           static_cast<std::uint32_t>(size), &out, &outSize);
    if (out != nullptr) {
        // Touch every byte handed out: the buffer must hold U bytes.
        volatile unsigned char sink = 0;
        for (std::uint32_t i = 0; i < outSize; i += 4096) {
            sink = sink + out[i];
        }
    } else if (result == vlm::engine::kDecodeOk) {
        __builtin_trap();
    }
    vlm::engine::FreeDecoded(out);

    // With a known decoded size, a container claiming any other is refused
    // before a buffer is handed out.
    const std::uint32_t expected = static_cast<std::uint32_t>(size) * 3u;
    result = vlm::engine::DecodeBuffer(size == 0 ? nullptr : data, static_cast<std::uint32_t>(size),
                                       &out, &outSize, vlm::engine::ExactSize(expected));
    if (out != nullptr && outSize != expected) {
        __builtin_trap();
    }
    vlm::engine::FreeDecoded(out);
    return 0;
}
