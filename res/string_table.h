// The whole string table, for code that walks every entry (the tests).
#pragma once

#include <span>

#include "platform/message/win_types.h"

namespace vlm::res {

struct StringEntry {
    UINT id;
    const char* text;  // UTF-8
};

// Every string resource, in ascending ID order.
std::span<const StringEntry> StringTable();

}  // namespace vlm::res
