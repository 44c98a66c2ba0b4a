/*
 * Tests whether names stay inside a folder and builds local paths from listed names. Listed names
 * may separate folders with backslashes, which JoinListedName turns into slashes before
 * OpenListedParent walks down from the image folder. The joining functions do not test containment
 * themselves.
 */
#include <cerrno>

#include "engine/file_info.h"
#include "engine/listed_entry.h"

namespace vlm::engine {

bool IsContainedRelativeName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') {
        return false;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        std::string_view part = name.substr(start, end - start);
        // Only whole parts count: "a/../b" is refused at its second part, while "a..b" passes.
        if (part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool IsContainedLocalName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// No separator is added between the two: "img/" with "a\b" gives "img/a/b", but "img" gives
// "imga/b".
std::string JoinListedName(const std::string& folder, std::string_view name) {
    std::string path = folder;
    path.reserve(folder.size() + name.size());
    // UTF-8 multibyte characters never hold the byte 0x5C, so a byte scan is safe.
    for (char c : name) {
        path.push_back(c == '\\' ? '/' : c);
    }
    return path;
}

// The cut comes after joining, so "/data/p" with "x.bin" gives "px.bin".
std::string PieceLocalName(std::string_view serverPath, std::string_view pieceName) {
    std::string joined;
    joined.reserve(serverPath.size() + pieceName.size());
    joined.append(serverPath).append(pieceName);
    std::size_t slash = joined.rfind('/');
    return slash == std::string::npos ? joined : joined.substr(slash + 1);
}

bool OpenListedParent(const vlm::sys::FolderHandle& image, std::string_view name,
                      vlm::sys::FolderHandle& parent, std::string& leaf) {
    if (!image.IsOpen()) {
        errno = ENOENT;
        return false;
    }
    return vlm::sys::OpenParentBeneath(image, JoinListedName({}, name), false, parent, leaf) ==
           vlm::sys::WalkResult::kOk;
}

}  // namespace vlm::engine
