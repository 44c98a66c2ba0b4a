// Where the engine's first stage takes the file-list bytes from: the
// application's file-list buffer, which the install page fills on the
// user-interface thread before it releases the worker.
#pragma once

#include <cstdint>

class IListBufferSource {
public:
    virtual ~IListBufferSource() = default;
    // The block, nullptr when there is none.
    virtual const unsigned char* GetListBuffer() const = 0;
    // capacity false: bytes appended since the last allocation; true: the block's size.
    virtual std::uint32_t GetListBufferSize(bool capacity) const = 0;
};
