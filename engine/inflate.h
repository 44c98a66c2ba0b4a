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
int InflateStream(const unsigned char* in, std::uint32_t inSize, unsigned char* out,
                  std::uint32_t outSize, std::uint32_t* produced = nullptr);

}  // namespace vlm::engine
