// The file-list stage after the fetch: container removal and parsing, then the
// local names that the check stage derives from what was parsed.
#include <cstddef>
#include <cstdint>

#include "engine/checker_core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) {
        return 0;
    }
    CCheckerCore core;
    int result = ParseListBytes(data, static_cast<std::uint32_t>(size), core);
    if (result != 0) {
        return 0;
    }
    for (const auto& file : core.allFiles) {
        (void)vlm::engine::JoinListedName("/image/", file->name);
        for (const CDLFileInfo& piece : file->pieces) {
            std::string local = vlm::engine::PieceLocalName(core.serverPath, piece.name);
            if (!piece.name.empty() && !vlm::engine::IsContainedLocalName(local)) {
                __builtin_trap();  // the parser must have refused this list
            }
        }
        if (!vlm::engine::IsContainedRelativeName(file->name)) {
            __builtin_trap();
        }
    }
    return 0;
}
