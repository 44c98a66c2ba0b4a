// Inflating the zlib stream of a container into a buffer of the size it claims.
#pragma once

#include <cstdint>

namespace vlm::engine {

// Inflates with zlib in rounds of 8,196 bytes in and out until out[0, outSize)
// is full or the stream ends: 0, or the failing zlib code. *produced (when
// given) receives the bytes written. A stream that ends early or runs on past
// outSize still gives 0; the caller's checks of size and CRC catch that.
int InflateRounds(const unsigned char* in, std::uint32_t inSize, unsigned char* out,
                  std::uint32_t outSize, std::uint32_t* produced = nullptr);

// The same result as InflateRounds, byte for byte and code for code, but fast:
// a stream that libdeflate decodes completely to exactly outSize bytes is
// taken in one call; anything else is decoded again by InflateRounds.
// One exception: a dynamic block whose header declares more than 286
// literal/length codes or more than 30 distance codes (the header's fields
// allow 288 and 32) is refused by zlib (Z_DATA_ERROR) but decoded by
// libdeflate, so such a stream gives 0 and its decoded bytes here. Telling
// it apart would take a second decoding of every stream; the listed CRC of
// the decoded bytes still decides whether the piece is right.
int InflateStream(const unsigned char* in, std::uint32_t inSize, unsigned char* out,
                  std::uint32_t outSize, std::uint32_t* produced = nullptr);

}  // namespace vlm::engine
