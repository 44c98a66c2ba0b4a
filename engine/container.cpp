#include "engine/container.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/system/files.h"

namespace vlm::engine {
namespace {

constexpr std::uint32_t kRoundBytes = 8196;

std::uint32_t ReadLe32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Inflates the stream into out[0, outSize); 0 or the failing zlib code.
// produced receives the number of bytes written.
int InflateRounds(const unsigned char* in, std::uint32_t inSize, unsigned char* out,
                  std::uint32_t outSize, std::uint32_t& produced) {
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
    produced = static_cast<std::uint32_t>(stream.total_out);
    int end = inflateEnd(&stream);
    return result != Z_OK ? result : end;
}

}  // namespace

int DecodeBuffer(const void* data, std::uint32_t size, unsigned char** out, std::uint32_t* outSize,
                 SizeClaim claim) {
    *out = nullptr;
    *outSize = 0;
    if (data == nullptr || size == 0) {
        return kDecodeBadContainer;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size < 4 || ReadLe32(bytes) != kContainerMagic) {
        return kDecodeNotContainer;
    }
    if (size < kContainerHeaderSize) {
        return kDecodeBadContainer;
    }
    std::uint32_t plainSize = ReadLe32(bytes + 4);
    std::uint32_t packedSize = ReadLe32(bytes + 8);
    if (static_cast<std::uint64_t>(packedSize) + kContainerHeaderSize != size) {
        return kDecodeBadContainer;
    }
    if (plainSize > packedSize * kMaxInflateRatio + kInflateSlack) {
        return kDecodeBadContainer;
    }
    if (plainSize < claim.min || plainSize > claim.max) {
        return kDecodeBadContainer;  // refused before a byte is reserved
    }
    // malloc(0) may give nullptr; one byte keeps "no memory" unambiguous.
    auto* buffer = static_cast<unsigned char*>(std::malloc(std::max<std::uint32_t>(plainSize, 1)));
    if (buffer == nullptr) {
        return kDecodeNoMemory;
    }
    std::uint32_t produced = 0;
    int result =
        InflateRounds(bytes + kContainerHeaderSize, packedSize, buffer, plainSize, produced);
    // A short stream leaves the rest of the buffer: never hand out stale heap bytes.
    std::memset(buffer + produced, 0, plainSize - std::min(produced, plainSize));
    *out = buffer;
    *outSize = plainSize;
    return result;
}

int DecodeFile(const std::string& path, unsigned char** out, std::uint32_t* outSize, int* osError,
               SizeClaim claim) {
    if (osError != nullptr) {
        *osError = 0;
    }
    if (out == nullptr || outSize == nullptr) {
        return kDecodeBadContainer;
    }
    *out = nullptr;
    *outSize = 0;
    vlm::sys::File file;
    if (!file.Open(path, vlm::sys::File::kRead)) {
        if (osError != nullptr) {
            *osError = file.error();
        }
        return kDecodeFileError;
    }
    return DecodeOpenFile(file, out, outSize, osError, claim);
}

int DecodeOpenFile(vlm::sys::File& file, unsigned char** out, std::uint32_t* outSize, int* osError,
                   SizeClaim claim) {
    if (osError != nullptr) {
        *osError = 0;
    }
    if (out == nullptr || outSize == nullptr) {
        return kDecodeBadContainer;
    }
    *out = nullptr;
    *outSize = 0;
    std::uint64_t fileSize = file.Size();
    if (fileSize > UINT32_MAX) {
        return kDecodeBadContainer;  // no container is that large
    }
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[fileSize + 1]);
    if (!bytes) {
        return kDecodeNoMemory;
    }
    std::uint64_t done = 0;
    while (done < fileSize) {
        long long got = file.Read(bytes.get() + done, fileSize - done);
        if (got < 0) {
            if (osError != nullptr) {
                *osError = file.error();
            }
            return kDecodeFileError;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return DecodeBuffer(bytes.get(), static_cast<std::uint32_t>(done), out, outSize, claim);
}

void FreeDecoded(unsigned char* data) {
    std::free(data);
}

}  // namespace vlm::engine
