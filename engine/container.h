// The compressed container that wraps the file list and most pieces:
// "MWC" 0x1A, uncompressed size U, compressed size N, then one zlib stream of N bytes.
#pragma once

#include <cstdint>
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

}  // namespace vlm::engine
