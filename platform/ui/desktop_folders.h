// The user's folders as the desktop names them, and where the image is
// proposed by default.
#pragma once

#include <string>

namespace vlm::ui {

// The desktop's download folder (XDG_DOWNLOAD_DIR, e.g. ~/ダウンロード),
// ending in '/'; "" when it is not an existing folder.
std::string DownloadFolder();

// name below programFolder when that folder is the user's own and writable (a
// copy run from where it was unpacked); else below the download folder; else
// below the home folder.
std::string DefaultImageFolder(const std::string& programFolder, const std::string& name);

}  // namespace vlm::ui
