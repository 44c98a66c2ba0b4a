// The two folders of a run: held open from the start, so that a folder removed
// meanwhile makes the next write fail instead of being made again; leftovers of
// earlier runs; and the last word on the image before success is reported.
#include <cerrno>
#include <cstdio>

#include "engine/checker_core.h"
#include "platform/system/system.h"

namespace {

constexpr int kImageFileMissing = -375;
constexpr int kImageFileSize = -374;
constexpr int kImageNotDurable = -376;

// "_gs" + 8 + 8 lower-case hexadecimal digits + ".tmp": the temporary files'
// names (engine/install_file.cpp); pid receives the first eight digits.
bool IsOwnTempName(const std::string& name, std::uint32_t& pid) {
    constexpr std::size_t kLength = 3 + 16 + 4;
    if (name.size() != kLength || !name.starts_with("_gs") || !name.ends_with(".tmp")) {
        return false;
    }
    for (std::size_t i = 3; i < 19; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return std::sscanf(name.c_str() + 3, "%8x", &pid) == 1;
}

}  // namespace

void CCheckerCore::OpenFolders() {
    imageDir_.Open(imageFolder);
    downloadDir_.Open(downloadFolder);
}

bool CCheckerCore::EnsureImageFolder() {
    if (imageDir_.IsOpen()) {
        return true;
    }
    // The chosen folder and its ancestors are the user's own path, so they are
    // made the ordinary way; only what lies below it is walked by descriptor.
    for (std::size_t pos = imageFolder.find('/', 1); pos != std::string::npos;
         pos = imageFolder.find('/', pos + 1)) {
        const std::string prefix = imageFolder.substr(0, pos);
        if (!vlm::sys::IsDirectory(prefix) && !vlm::sys::CreateFolder(prefix) && errno != EEXIST) {
            return false;
        }
    }
    return imageDir_.Open(imageFolder);
}

void CCheckerCore::RemoveOwnLeftovers() {
    std::vector<std::string> names;
    if (!downloadDir_.IsOpen() || !vlm::sys::ListEntries(downloadDir_, names)) {
        return;
    }
    const std::uint32_t self = vlm::sys::ProcessId();
    for (const std::string& name : names) {
        std::uint32_t pid = 0;
        vlm::sys::EntryStatus status;
        if (!IsOwnTempName(name, pid) || !vlm::sys::StatEntry(downloadDir_, name, status) ||
            !status.regular || status.owner != vlm::sys::EffectiveUserId()) {
            continue;
        }
        // A running build (another session sharing the folder) keeps its own.
        if (pid != self && vlm::sys::ProcessIsRunning(pid)) {
            continue;
        }
        vlm::sys::RemoveEntry(downloadDir_, name);
    }
}

int CCheckerCore::ConfirmImage() {
    for (const auto& file : allFiles) {
        vlm::sys::FolderHandle parent;
        std::string leaf;
        vlm::sys::EntryStatus status;
        const std::string rel = vlm::engine::JoinListedName({}, file->name);
        errno = ENOENT;
        if (!imageDir_.IsOpen() ||
            vlm::sys::OpenParentBeneath(imageDir_, rel, false, parent, leaf) !=
                vlm::sys::WalkResult::kOk ||
            !vlm::sys::StatEntry(parent, leaf, status)) {
            answerDetail = errno;
            return kImageFileMissing;
        }
        if (!status.regular || status.size != file->size) {
            answerDetail = 0;
            return kImageFileSize;
        }
    }
    return SyncImage();
}

int CCheckerCore::SyncImage() {
    if (!imageDir_.IsOpen() || vlm::sys::SyncFileSystem(imageDir_)) {
        return 0;
    }
    if (errno != ENOSYS) {
        answerDetail = errno;
        return kImageNotDurable;
    }
    // No syncfs here: each installed file and the folder that holds it.
    for (const CCheckFile* file : installFiles) {
        vlm::sys::FolderHandle parent;
        std::string leaf;
        vlm::sys::File installed;
        const std::string rel = vlm::engine::JoinListedName({}, file->name);
        if (vlm::sys::OpenParentBeneath(imageDir_, rel, false, parent, leaf) !=
                vlm::sys::WalkResult::kOk ||
            !vlm::sys::OpenRegularIn(parent, leaf, installed) || !installed.Flush() ||
            !vlm::sys::SyncFolder(parent)) {
            answerDetail = installed.error() != 0 ? installed.error() : errno;
            return kImageNotDurable;
        }
    }
    return 0;
}
