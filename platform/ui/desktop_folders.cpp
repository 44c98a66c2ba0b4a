#include "platform/ui/desktop_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QStandardPaths>

#include "platform/text/text.h"

namespace vlm::ui {

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HomeFolder() {
    return text::WithTrailingSlash(QDir::homePath().toStdString());
}

// The user owns the folder and may write it. Root owns the system's folders
// too (an installed copy sits in one), so for root only the home folder and
// what is below it count as his own.
bool IsUsersOwnFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ::access(folder.c_str(), W_OK) != 0) {
        return false;
    }
    return ::geteuid() != 0 || text::WithTrailingSlash(folder).starts_with(HomeFolder());
}

}  // namespace

std::string DownloadFolder() {
    const std::string folder =
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
    return IsFolder(folder) ? text::WithTrailingSlash(folder) : std::string();
}

std::string DefaultImageFolder(const std::string& programFolder, const std::string& name) {
    if (IsUsersOwnFolder(programFolder)) {
        return text::WithTrailingSlash(programFolder) + name;
    }
    const std::string downloads = DownloadFolder();
    return (downloads.empty() ? HomeFolder() : downloads) + name;
}

}  // namespace vlm::ui
