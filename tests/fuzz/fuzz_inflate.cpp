// The fast inflate against zlib's own rounds on arbitrary streams: the same
// result code, the same count and the same bytes, save the one exception that
// engine/inflate.h states (a dynamic block declaring more codes than zlib takes).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/inflate.h"

namespace {

// Whether zlib refuses the stream for declaring too many length or distance
// codes, the case libdeflate decodes.
bool ZlibRefusesTheCodeCount(const std::uint8_t* data, std::size_t size, std::uint32_t outSize) {
    std::vector<unsigned char> out(outSize == 0 ? 1 : outSize);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = outSize;
    const int result = inflate(&stream, Z_FINISH);
    const bool tooMany = result == Z_DATA_ERROR && stream.msg != nullptr &&
                         std::strcmp(stream.msg, "too many length or distance symbols") == 0;
    inflateEnd(&stream);
    return tooMany;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > (1u << 20)) {
        return 0;
    }
    // The first two bytes give the decoded size, up to 64 KiB.
    const std::uint32_t outSize = data[0] | (static_cast<std::uint32_t>(data[1]) << 8);
    data += 2;
    size -= 2;
    const auto inSize = static_cast<std::uint32_t>(size);
    std::vector<unsigned char> rounds(outSize + 1);
    std::vector<unsigned char> fast(outSize + 1);
    std::uint32_t roundsMade = 0;
    std::uint32_t fastMade = 0;
    const int roundsResult =
        vlm::engine::InflateRounds(data, inSize, rounds.data(), outSize, &roundsMade);
    const int fastResult =
        vlm::engine::InflateStream(data, inSize, fast.data(), outSize, &fastMade);
    if (roundsResult == fastResult && roundsMade == fastMade &&
        std::memcmp(rounds.data(), fast.data(), roundsMade) == 0) {
        return 0;
    }
    if (fastResult == Z_OK && roundsResult == Z_DATA_ERROR &&
        ZlibRefusesTheCodeCount(data, size, outSize)) {
        return 0;  // the stated exception
    }
    __builtin_trap();
}
