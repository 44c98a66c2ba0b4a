/*
 * Turns one compressed container, held in memory or in an open file, into its plain bytes. Both
 * ways in check the header against the real size, the deflate limit and the caller's claim, and
 * then inflate the stream into a buffer of the claimed size. The memory variant allocates a block
 * that the caller must free, while the file variant reads and decodes through a pair of reused
 * buffers.
 */
#include "engine/container.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/inflate.h"
#include "platform/system/files.h"

namespace vlm::engine {
namespace {

std::uint32_t ReadLe32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Checks the header; kDecodeOk with the claimed sizes, or the refusal.
int ReadHeader(const unsigned char* bytes, std::uint32_t size, SizeClaim claim,
               std::uint32_t& plainSize, std::uint32_t& packedSize) {
    if (bytes == nullptr || size == 0) {
        return kDecodeBadContainer;
    }
    // The size test comes first because ReadLe32 reads four bytes. Input of 1 to 3 bytes is
    // therefore not a container, while 4 to 11 bytes that start with the magic are a bad one.
    if (size < 4 || ReadLe32(bytes) != kContainerMagic) {
        return kDecodeNotContainer;
    }
    if (size < kContainerHeaderSize) {
        return kDecodeBadContainer;
    }
    plainSize = ReadLe32(bytes + 4);
    packedSize = ReadLe32(bytes + 8);
    // Summed in 64 bits, since a packed size near 4 GiB would wrap in 32. The match must be exact:
    // N = 100 needs an input of 112 bytes, so cut-off and trailing bytes are both refused.
    if (static_cast<std::uint64_t>(packedSize) + kContainerHeaderSize != size) {
        return kDecodeBadContainer;
    }
    // The ratio constant is 64 bits wide, so the product cannot overflow. A stream of 100 bytes
    // may claim at most 100 * 1032 + 1024 = 104224.
    if (plainSize > packedSize * kMaxInflateRatio + kInflateSlack) {
        return kDecodeBadContainer;
    }
    if (plainSize < claim.min || plainSize > claim.max) {
        return kDecodeBadContainer;  // refused before a byte is reserved
    }
    return kDecodeOk;
}

// Inflates the container's stream into out[0, plainSize).
int InflateInto(const unsigned char* bytes, std::uint32_t packedSize, unsigned char* out,
                std::uint32_t plainSize) {
    std::uint32_t produced = 0;
    // With a claim of 10 bytes and 7 produced, the last 3 are zeroed, and the inflate result still
    // goes back unchanged.
    int result = InflateStream(bytes + kContainerHeaderSize, packedSize, out, plainSize, &produced);
    // A short stream leaves the rest of the buffer: never hand out stale heap bytes.
    std::memset(out + produced, 0, plainSize - std::min(produced, plainSize));
    return result;
}

// Reads the open file whole into buffer; kDecodeOk with its size, or the failure.
int ReadOpenFile(vlm::sys::File& file, ReusedBuffer& buffer, std::uint32_t& size, int* osError) {
    std::uint64_t fileSize = file.Size();
    if (fileSize > UINT32_MAX) {
        return kDecodeBadContainer;  // no container is that large
    }
    unsigned char* bytes = buffer.Reserve(fileSize + 1);
    if (bytes == nullptr) {
        return kDecodeNoMemory;
    }
    std::uint64_t done = 0;
    while (done < fileSize) {
        long long got = file.Read(bytes + done, fileSize - done);
        if (got < 0) {
            if (osError != nullptr) {
                *osError = file.error();
            }
            return kDecodeFileError;
        }
        // The file ended before the size taken above. The shorter count goes on to ReadHeader,
        // whose exact size test refuses a truncated container.
        if (got == 0) {
            break;
        }
        done += static_cast<std::uint64_t>(got);
    }
    size = static_cast<std::uint32_t>(done);
    return kDecodeOk;
}

}  // namespace

unsigned char* ReusedBuffer::Reserve(std::uint64_t size) {
    // A request for 0 bytes on a new buffer would otherwise return nullptr, which callers take for
    // lack of memory.
    size = std::max<std::uint64_t>(size, 1);
    if (size > capacity_) {
        data_.reset();  // the old bytes are not kept, so never hold both
        // Zeroed before the allocation, so that after a failure the next call tries again instead
        // of relying on a block that is gone.
        capacity_ = 0;
        data_.reset(new (std::nothrow) unsigned char[size]);
        if (!data_) {
            return nullptr;
        }
        capacity_ = size;
    }
    return data_.get();
}

int DecodeBuffer(const void* data, std::uint32_t size, unsigned char** out, std::uint32_t* outSize,
                 SizeClaim claim) {
    *out = nullptr;
    *outSize = 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint32_t plainSize = 0;
    std::uint32_t packedSize = 0;
    int result = ReadHeader(bytes, size, claim, plainSize, packedSize);
    if (result != kDecodeOk) {
        return result;
    }
    // malloc(0) may give nullptr; one byte keeps "no memory" unambiguous.
    auto* buffer = static_cast<unsigned char*>(std::malloc(std::max<std::uint32_t>(plainSize, 1)));
    if (buffer == nullptr) {
        return kDecodeNoMemory;
    }
    result = InflateInto(bytes, packedSize, buffer, plainSize);
    *out = buffer;
    *outSize = plainSize;
    return result;
}

int DecodeOpenFile(vlm::sys::File& file, DecodeBuffers& buffers, const unsigned char** out,
                   std::uint32_t* outSize, int* osError, SizeClaim claim) {
    if (osError != nullptr) {
        *osError = 0;
    }
    *out = nullptr;
    *outSize = 0;
    std::uint32_t size = 0;
    int result = ReadOpenFile(file, buffers.input, size, osError);
    if (result != kDecodeOk) {
        return result;
    }
    const unsigned char* bytes = buffers.input.data();
    std::uint32_t plainSize = 0;
    std::uint32_t packedSize = 0;
    result = ReadHeader(bytes, size, claim, plainSize, packedSize);
    if (result != kDecodeOk) {
        return result;
    }
    unsigned char* plain = buffers.output.Reserve(plainSize);
    if (plain == nullptr) {
        return kDecodeNoMemory;
    }
    *out = plain;
    *outSize = plainSize;
    return InflateInto(bytes, packedSize, plain, plainSize);
}

// Pairs with the malloc in DecodeBuffer. A null pointer is fine, so a caller may free after any
// result.
void FreeDecoded(unsigned char* data) {
    std::free(data);
}

}  // namespace vlm::engine
