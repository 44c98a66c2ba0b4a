// The compressed container that wraps the file list and most pieces:
// "MWC" 0x1A, uncompressed size U, compressed size N, then one zlib stream of N bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

// Decodes a container. *out receives a buffer of *outSize = U bytes whenever
// one was allocated, whatever the result; the caller frees it with FreeDecoded.
int DecodeBuffer(const void* data, std::uint32_t size, unsigned char** out, std::uint32_t* outSize);
// Reads the file whole and decodes it. Result 4 with *osError = errno when it
// cannot be opened, sized or read.
int DecodeFile(const std::string& path, unsigned char** out, std::uint32_t* outSize,
               int* osError = nullptr);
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

// The file's bytes and the decoded bytes of the last DecodeFile that used them.
struct DecodeBuffers {
    ReusedBuffer input;
    ReusedBuffer output;
};

// DecodeFile into buffers that are reused: results as above; *out points into
// buffers.output and stays valid until the buffers' next use.
int DecodeFile(const std::string& path, DecodeBuffers& buffers, const unsigned char** out,
               std::uint32_t* outSize, int* osError = nullptr);

}  // namespace vlm::engine
