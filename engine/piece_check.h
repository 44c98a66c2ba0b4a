// Whether a piece found in the download folder can be used without fetching
// it again. Shared by the engine's check of downloaded pieces and the install
// page's check before a download.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system/beneath.h"

namespace vlm::engine {

// True for a regular file of the user's own, in a folder that no one else can
// write, with the listed size and CRC-32 (read up to `tries` times). CRC-32
// proves nothing against a forger, so a piece that another user could have
// planted is never trusted; it is removed where that is safe (a special file
// or someone else's file in the user's own folder) and so fetched again.
bool FoundPieceMatches(const vlm::sys::FolderHandle& folder, const std::string& name,
                       std::uint32_t size, std::uint32_t crc, int tries);
// The same for the piece's full path.
bool FoundPieceMatches(const std::string& path, std::uint32_t size, std::uint32_t crc);

}  // namespace vlm::engine
