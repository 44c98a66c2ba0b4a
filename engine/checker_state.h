// What the engine's stages share behind its public class: the held folders,
// the decode buffers, the writeback thread, the folders already cleaned, and
// the stage-2 read-ahead. Included by the engine's own files only.
#pragma once

#include <cstdint>
#include <set>

#include "engine/checker_core.h"
#include "engine/container.h"
#include "engine/read_ahead.h"
#include "engine/writeback.h"
#include "platform/system/beneath.h"
#include "platform/system/files.h"

struct CCheckerCore::State {
    // Held open for the whole run; "" paths or missing folders stay closed.
    vlm::sys::FolderHandle imageDir;
    vlm::sys::FolderHandle downloadDir;
    // Kept across the pieces and files of one build.
    vlm::engine::DecodeBuffers decodeBuffers;
    // The decoded bytes of the piece being written while the next is decoded.
    vlm::engine::ReusedBuffer spareOutput;
    // Image folders already rid of leftovers in this run.
    std::set<vlm::sys::FileId> cleanedFolders;
    vlm::engine::WritebackStarter writeback;
};

// A listed file's CRC read ahead of the check on a helper thread, with the
// stamp of the file it was read from.
struct AheadCrc {
    bool read = false;
    std::uint32_t crc = 0;
    vlm::sys::FileStamp stamp;
};

class CrcReadAhead : public vlm::engine::ReadAhead<AheadCrc> {
public:
    using ReadAhead::ReadAhead;
};
