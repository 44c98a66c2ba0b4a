// The file-list buffer as the install page sees it: the page fills it with the
// fetched list, the engine reads it after the fill. The application object
// holds it and hands it to the page.
#pragma once

#include <cstdint>

#include "engine/list_source.h"

class IFileListBuffer : public IListBufferSource {
public:
    // One zero-filled block of bytes; false when it cannot be had.
    virtual bool AllocListBuffer(std::uint32_t bytes) = 0;
    virtual bool AppendListBuffer(const void* data, std::uint32_t count) = 0;
};
