#include "engine/inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

namespace vlm::engine {
namespace {

constexpr std::uint32_t kRoundBytes = 8196;

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// True when libdeflate decoded the whole stream, checksum included, into
// exactly outSize bytes: then zlib's rounds would give 0 and the same bytes.
bool InflateOneCall(const unsigned char* in, std::uint32_t inSize, unsigned char* out,
                    std::uint32_t outSize) {
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
        libdeflate_alloc_decompressor());
    if (!d) {
        return false;
    }
    // A null length makes any other size a failure (short output).
    return libdeflate_zlib_decompress(d.get(), in, inSize, out, outSize, nullptr) ==
           LIBDEFLATE_SUCCESS;
}

}  // namespace

int InflateRounds(const unsigned char* in, std::uint32_t inSize, unsigned char* out,
                  std::uint32_t outSize, std::uint32_t* produced) {
    if (produced != nullptr) {
        *produced = 0;
    }
    z_stream stream{};
    int result = inflateInit(&stream);
    if (result != Z_OK) {
        return result;
    }
    const unsigned char* inEnd = in + inSize;
    stream.next_in = const_cast<Bytef*>(in);
    stream.next_out = out;
    while (stream.total_out < outSize && result == Z_OK) {
        stream.avail_in = std::min<std::uint32_t>(kRoundBytes, inEnd - stream.next_in);
        stream.avail_out = std::min<std::uint32_t>(
            kRoundBytes, outSize - static_cast<std::uint32_t>(stream.total_out));
        int step = inflate(&stream, Z_NO_FLUSH);
        if (step == Z_STREAM_END) {
            break;
        }
        result = step;  // Z_OK goes on; an error or Z_NEED_DICT ends the loop
    }
    if (produced != nullptr) {
        *produced = static_cast<std::uint32_t>(stream.total_out);
    }
    int end = inflateEnd(&stream);
    return result != Z_OK ? result : end;
}

int InflateStream(const unsigned char* in, std::uint32_t inSize, unsigned char* out,
                  std::uint32_t outSize, std::uint32_t* produced) {
    if (InflateOneCall(in, inSize, out, outSize)) {
        if (produced != nullptr) {
            *produced = outSize;
        }
        return Z_OK;
    }
    return InflateRounds(in, inSize, out, outSize, produced);
}

}  // namespace vlm::engine
