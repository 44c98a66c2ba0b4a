// The compressed container that wraps the file list and most pieces:
// "MWC" 0x1A, uncompressed size U, compressed size N, then one zlib stream of N bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/system/files.h"

namespace vlm::engine {

constexpr std::uint32_t kContainerMagic = 0x1A43574D;  // "MWC" 0x1A, little-endian
constexpr std::uint32_t kContainerHeaderSize = 12;
// Deflate expands at most about 1032:1 (a 258-byte match per two bits); a
// container claiming more than its stream can produce is refused before U
// bytes are reserved, so a hostile server cannot make us reserve up to 4 GiB.
constexpr std::uint64_t kMaxInflateRatio = 1032;
constexpr std::uint64_t kInflateSlack = 1024;

// Results besides zlib's own negative codes.
constexpr int kDecodeOk = 0;
constexpr int kDecodeNoMemory = 2;
constexpr int kDecodeNotContainer = 3;
constexpr int kDecodeFileError = 4;
constexpr int kDecodeBadContainer = 6;

// What the caller knows of the decoded size U: a container claiming a size
// outside [min, max] is refused with result 6 before anything is reserved.
struct SizeClaim {
    std::uint32_t min = 0;
    std::uint32_t max = UINT32_MAX;
};
constexpr SizeClaim ExactSize(std::uint32_t size) {
    return {size, size};
}
// The most a file list can decode to: the list's container is fetched into
// 16384 bytes, and deflate cannot expand that beyond the ratio above.
constexpr std::uint32_t kListBufferBytes = 16384;
constexpr SizeClaim kListClaim{0, kListBufferBytes* kMaxInflateRatio + kInflateSlack};

// Decodes a container. *out receives a buffer of *outSize = U bytes whenever
// one was allocated, whatever the result; the caller frees it with FreeDecoded.
// Bytes past the end of a short stream are zero.
int DecodeBuffer(const void* data, std::uint32_t size, unsigned char** out, std::uint32_t* outSize,
                 SizeClaim claim = {});
void FreeDecoded(unsigned char* data);

// A buffer that only grows, kept from one use to the next: a build of many
// pieces then neither allocates nor faults in fresh memory per piece.
class ReusedBuffer {
public:
    // At least size bytes (the old content is not kept); nullptr without memory.
    unsigned char* Reserve(std::uint64_t size);
    unsigned char* data() const { return data_.get(); }

private:
    std::unique_ptr<unsigned char[]> data_;
    std::uint64_t capacity_ = 0;
};

// The file's bytes and the decoded bytes of the last DecodeOpenFile that used them.
struct DecodeBuffers {
    ReusedBuffer input;
    ReusedBuffer output;
};

// Reads a file already open for reading whole, from its start, and decodes
// it into buffers that are reused: results as DecodeBuffer's, 4 with
// *osError = errno when it cannot be sized or read. *out points into
// buffers.output and stays valid until the buffers' next use.
int DecodeOpenFile(vlm::sys::File& file, DecodeBuffers& buffers, const unsigned char** out,
                   std::uint32_t* outSize, int* osError = nullptr, SizeClaim claim = {});

}  // namespace vlm::engine
