// The walk that the destination-folder page and the download-settings dialog
// make over a folder path before they accept it: each missing component is
// created after one question for the whole walk.
#pragma once

#include <string>

namespace vlm::settings {

// Paths this long or longer are never accepted: the file-status query and
// the folder browser of the original hold 259 bytes and a terminator.
inline constexpr std::size_t kMaxPathBytes = 260;

enum class WalkResult {
    kComplete,  // every component exists as a folder now
    kDeclined,  // the user answered No to 10100; nothing was created
    kFailed,    // 10101 or 10102 was shown; the caller stays where it is
};

// Walks folder from the component after its first '/' (so a root such as "/"
// is never looked up). A missing component asks 10100 with the whole folder
// once, then is created (10101 when that fails); a component that exists but
// is not a folder gives 10102 naming it.
WalkResult CreateMissingFolders(const std::string& folder);

}  // namespace vlm::settings
