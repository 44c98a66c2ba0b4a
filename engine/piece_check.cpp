/*
 * Decides whether a piece on disk can be reused, going from cheap tests to the costly one: type
 * and owner, then folder and size, then a full read for the CRC. The path overload opens the
 * folder and runs the same tests with one try.
 */
#include "engine/piece_check.h"

#include "engine/crc32.h"

namespace vlm::engine {

bool FoundPieceMatches(const vlm::sys::FolderHandle& folder, const std::string& name,
                       std::uint32_t size, std::uint32_t crc, int tries) {
    vlm::sys::EntryStatus status;
    if (!folder.IsOpen() || !vlm::sys::StatEntry(folder, name, status) || status.directory) {
        return false;
    }
    const bool folderIsOurs = vlm::sys::IsWritableOnlyByUser(folder);
    if (!status.regular || status.owner != vlm::sys::EffectiveUserId()) {
        if (folderIsOurs) {
            vlm::sys::RemoveEntry(folder, name);  // the entry only, never what it names
        }
        return false;
    }
    if (!folderIsOurs || status.size != size) {
        return false;
    }
    // Each try reopens and rereads the file with a fresh sum; zero tries gives false.
    for (int attempt = 0; attempt < tries; ++attempt) {
        vlm::sys::File file;
        CCrc32 sum;
        if (vlm::sys::OpenOwnFileIn(folder, name, file) && sum.CalcOpenFile(file) &&
            sum.GetValue() == crc) {
            return true;
        }
    }
    return false;
}

bool FoundPieceMatches(const std::string& path, std::uint32_t size, std::uint32_t crc) {
    const std::size_t slash = path.rfind('/');
    vlm::sys::FolderHandle folder;
    // The slash stays with the folder, so "/a.1" opens "/" and not an empty path.
    if (slash == std::string::npos || !folder.Open(path.substr(0, slash + 1))) {
        return false;
    }
    return FoundPieceMatches(folder, path.substr(slash + 1), size, crc, 1);
}

}  // namespace vlm::engine
