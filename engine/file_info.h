// The records of one listed file and of its pieces, as parsed from the file
// list and completed by the check of installed files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/files.h"

// CCheckFile::flags
constexpr std::uint16_t kFileInstall = 0x0001;  // must be installed (set by the check)
constexpr std::uint16_t kFileStored = 0x0010;   // stored form (bit 6 of the record's flag byte)
// CDLFileInfo::flags
constexpr std::uint16_t kPieceStored = 0x0010;   // the piece file is the content, not a container
constexpr std::uint16_t kPiecePresent = 0x0020;  // downloaded and verified in the download folder

struct CDLFileInfo {
    std::uint16_t flags = 0;
    std::uint32_t contentCrc = 0;
    std::uint32_t contentSize = 0;
    std::string name;  // relative to the server path; '/' separates its parts
    std::uint32_t transferCrc = 0;
    std::uint32_t transferSize = 0;
    std::string localName;  // file name in the download folder; filled by the check
};

struct CCheckFile {
    std::uint16_t flags = 0;
    std::string name;  // relative to the image folder; '\' or '/' between folders
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    vlm::sys::FileTime creationTime = 0;
    vlm::sys::FileTime writeTime = 0;
    std::vector<CDLFileInfo> pieces;  // in the order in which they are joined
};

namespace vlm::engine {

// A listed file name or installer path stays inside its folder: not empty,
// not absolute, and no "." or ".." component between '\' or '/' separators.
bool IsContainedRelativeName(std::string_view name);
// A piece's local name names a file directly inside the download folder.
bool IsContainedLocalName(std::string_view name);
// The listed name joined to a folder ending in '/', '\' turned into '/'.
std::string JoinListedName(const std::string& folder, std::string_view name);
// The part of serverPath + pieceName after its last '/' (the whole text without one).
std::string PieceLocalName(std::string_view serverPath, std::string_view pieceName);

}  // namespace vlm::engine
