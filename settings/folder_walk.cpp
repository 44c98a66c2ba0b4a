/*
 * Makes each component of a path after its first '/' an existing folder. CreateMissingFolders cuts
 * the path into growing prefixes and passes them to VisitComponent, which asks, creates or
 * reports; the first refusal or failure ends the walk. Folders created before a failure stay on
 * disk.
 */
#include "settings/folder_walk.h"

#include "platform/system/files.h"
#include "platform/text/text.h"
#include "platform/ui/afx.h"

namespace vlm::settings {

namespace {

enum class StepResult { kNext, kDeclined, kFailed };

StepResult VisitComponent(const std::string& folder, const std::string& prefix, bool& asked) {
    if (!vlm::sys::Exists(prefix)) {
        if (!asked) {
            const std::string question =
                vlm::text::Format(vlm::ui::LoadStr(10100).c_str(), folder.c_str());
            if (AfxMessageBox(question, MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
                return StepResult::kDeclined;
            }
            // Creation needs this set, so a No can only come before the first folder is made.
            asked = true;
        }
        if (!vlm::sys::CreateFolder(prefix)) {
            AfxMessageBox(10101, MB_OK | MB_ICONSTOP);
            return StepResult::kFailed;
        }
        return StepResult::kNext;
    }
    if (!vlm::sys::IsDirectory(prefix)) {
        AfxMessageBox(vlm::text::Format(vlm::ui::LoadStr(10102).c_str(), prefix.c_str()),
                      MB_OK | MB_ICONSTOP);
        return StepResult::kFailed;
    }
    return StepResult::kNext;
}

}  // namespace

WalkResult CreateMissingFolders(const std::string& folder) {
    // UTF-8 never has 0x2F inside a multibyte character, so a byte scan for
    // '/' splits only at real separators.
    const std::size_t first = folder.find('/');
    // An empty path, one without '/', or one whose first '/' is its last byte completes with
    // nothing checked on disk.
    if (first == std::string::npos || first + 1 >= folder.size()) {
        return WalkResult::kComplete;
    }
    bool asked = false;
    // Position size() counts as a separator, so the last component is visited too: "/a/b" gives
    // "/a" at 2 and "/a/b" at 4.
    for (std::size_t pos = first + 1; pos <= folder.size(); ++pos) {
        if (pos < folder.size() && folder[pos] != '/') {
            continue;
        }
        const StepResult step = VisitComponent(folder, folder.substr(0, pos), asked);
        if (step == StepResult::kDeclined) {
            return WalkResult::kDeclined;
        }
        if (step == StepResult::kFailed) {
            return WalkResult::kFailed;
        }
        if (pos + 1 >= folder.size()) {
            break;  // the end, or a final '/' with nothing after it
        }
    }
    return WalkResult::kComplete;
}

}  // namespace vlm::settings
