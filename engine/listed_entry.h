// The walk from the held image folder to a listed file's entry, shared by
// the check, the read-ahead, the final confirmation and the sync.
#pragma once

#include <string>
#include <string_view>

#include "platform/system/beneath.h"

namespace vlm::engine {

// Opens the folder that holds the listed name below image, links not
// followed, and gives the entry's leaf; false with errno when the image is
// not open (ENOENT) or the walk does not reach the folder.
bool OpenListedParent(const vlm::sys::FolderHandle& image, std::string_view name,
                      vlm::sys::FolderHandle& parent, std::string& leaf);

}  // namespace vlm::engine
