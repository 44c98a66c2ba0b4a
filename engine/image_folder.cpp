// The two folders of a run: held open from the start, so that a folder removed
// meanwhile makes the next write fail instead of being made again; leftovers of
// earlier runs; and the last word on the image before success is reported.
#include <cerrno>
#include <cstdio>
#include <set>

#include "engine/checker_core.h"
#include "engine/checker_state.h"
#include "engine/listed_entry.h"
#include "platform/system/system.h"

namespace {

constexpr int kImageFileMissing = -375;
constexpr int kImageFileSize = -374;
constexpr int kImageFileShared = -372;
constexpr int kImageNotDurable = -376;

}  // namespace

void CCheckerCore::OpenFolders() {
    state->imageDir.Open(imageFolder);
    state->downloadDir.Open(downloadFolder);
}

bool CCheckerCore::EnsureImageFolder() {
    if (state->imageDir.IsOpen()) {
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
    return state->imageDir.Open(imageFolder);
}

// The list may name its own files like temporary files; those are never leftovers.
std::set<std::string> CCheckerCore::ListedTemporaryNames() const {
    std::set<std::string> names;
    const auto addLeaf = [&names](const std::string& path) {
        const std::string leaf = path.substr(path.find_last_of('/') + 1);
        if (vlm::sys::IsTemporaryName(leaf)) {
            names.insert(leaf);
        }
    };
    for (const auto& file : allFiles) {
        addLeaf(vlm::engine::JoinListedName({}, file->name));
        for (const CDLFileInfo& piece : file->pieces) {
            addLeaf(piece.localName);
        }
    }
    return names;
}

void CCheckerCore::RemoveOwnLeftovers() {
    vlm::sys::RemoveLeftoverTemporaries(state->downloadDir, ListedTemporaryNames());
}

void CCheckerCore::RemoveLeftoversOnce(const vlm::sys::FolderHandle& folder) {
    vlm::sys::FileId id;
    if (vlm::sys::GetFileId(folder.fd(), id) && state->cleanedFolders.insert(id).second) {
        vlm::sys::RemoveLeftoverTemporaries(folder, ListedTemporaryNames());
    }
}

int CCheckerCore::ConfirmImage() {
    // The files went into the held folder: the chosen path must still name it,
    // or the image is not where the user will look for it.
    vlm::sys::FileId held;
    vlm::sys::FileId named;
    if (state->imageDir.IsOpen() && vlm::sys::GetFileId(state->imageDir.fd(), held)) {
        if (!vlm::sys::GetPathId(imageFolder, named)) {
            answerDetail = errno;
            return kImageFileMissing;
        }
        if (!(named == held)) {
            answerDetail = ESTALE;  // another folder under the chosen name
            return kImageFileMissing;
        }
    }
    // Two listed names that are one file there (a name listed twice, a
    // case-insensitive file system) cannot both hold their listed contents.
    // Checked before the sizes: one file under two names has the wrong size
    // under one of them, and that is not what went wrong.
    std::set<vlm::sys::FileId> seen;
    bool sizesMatch = true;
    for (const auto& file : allFiles) {
        vlm::sys::FileId id;
        bool sizeMatches = false;
        if (!FindListedFile(*file, id, sizeMatches)) {
            answerDetail = errno;
            return kImageFileMissing;
        }
        if (!seen.insert(id).second) {
            answerDetail = EEXIST;
            return kImageFileShared;
        }
        sizesMatch = sizesMatch && sizeMatches;
    }
    if (!sizesMatch) {
        answerDetail = 0;
        return kImageFileSize;
    }
    return SyncImage();
}

bool CCheckerCore::FindListedFile(const CCheckFile& file, vlm::sys::FileId& id, bool& sizeMatches) {
    vlm::sys::FolderHandle parent;
    std::string leaf;
    vlm::sys::EntryStatus status;
    errno = ENOENT;
    if (!vlm::engine::OpenListedParent(state->imageDir, file.name, parent, leaf) ||
        !vlm::sys::StatEntry(parent, leaf, status) || !vlm::sys::GetEntryId(parent, leaf, id)) {
        return false;
    }
    sizeMatches = status.regular && status.size == file.size;
    return true;
}

int CCheckerCore::SyncImage() {
    state->writeback.Finish();
    if (!state->imageDir.IsOpen() || vlm::sys::SyncFileSystem(state->imageDir)) {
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
        if (!vlm::engine::OpenListedParent(state->imageDir, file->name, parent, leaf) ||
            !vlm::sys::OpenRegularIn(parent, leaf, installed) || !installed.Flush() ||
            !vlm::sys::SyncFolder(parent)) {
            answerDetail = installed.error() != 0 ? installed.error() : errno;
            return kImageNotDurable;
        }
    }
    return 0;
}
