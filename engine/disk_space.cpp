// Room for one file on the image drive and the download drive.
#include <memory>
#include <new>

#include "engine/checker_core.h"
#include "platform/system/system.h"
#include "platform/text/text.h"

namespace {
// IsNoRecordCode in engine/checker_core.cpp lists -97 and -96, which end stage 3 at once, but not
// -93.
constexpr int kNoRecordDiskCheck = -97;
constexpr int kNoRecordDiskShort = -96;
constexpr int kNoFreeSpace = -93;
}  // namespace

int CCheckerCore::CheckDiskSpace(std::uint64_t fileSize, std::uint64_t missing,
                                 std::uint64_t largest) {
    if (!Notify(NOTIFY_DISK_CHECK)) {
        return kNoRecordDiskCheck;
    }
    // Cleared before the shortage record is posted, so the code returned at the end cannot be left
    // over from an earlier notification.
    answerCode = 0;
    std::string imageRoot = vlm::text::WithTrailingSlash(vlm::sys::PathRoot(imageFolder));
    std::string downloadRoot = vlm::text::WithTrailingSlash(vlm::sys::PathRoot(downloadFolder));
    CUpdateNotifyDisk shortage;
    bool isShort = false;
    const std::uint64_t held = heldBytes ? heldBytes() : 0;
    // Mount points are compared exactly: on this platform "/mnt/A" and "/mnt/a"
    // are different file systems.
    if (imageRoot == downloadRoot) {
        std::uint64_t available = 0;
        if (imageRoot.empty() || !vlm::sys::FreeSpace(imageRoot, available)) {
            return kNoFreeSpace;
        }
        available += held;
        // With fileSize 100, missing 40 and largest 10 this gives 250, the sum of the two separate
        // needs below: 150 for the download drive and 100 for the image drive.
        std::uint64_t required = 2 * fileSize + missing + largest;
        // Equality counts as short: needing 250 with exactly 250 available is reported.
        if (required >= available) {
            shortage.installDrive.Set(imageRoot, required, available);
            isShort = true;
        }
    } else {
        std::uint64_t imageFree = 0;
        std::uint64_t downloadFree = 0;
        if (imageRoot.empty() || downloadRoot.empty() ||
            !vlm::sys::FreeSpace(imageRoot, imageFree) ||
            !vlm::sys::FreeSpace(downloadRoot, downloadFree)) {
            return kNoFreeSpace;
        }
        downloadFree += held;
        std::uint64_t downloadRequired = missing + fileSize + largest;
        std::uint64_t imageRequired = fileSize;
        // The two drives are tested independently, so one record can carry both shortages.
        if (imageRequired >= imageFree) {
            shortage.installDrive.Set(imageRoot, imageRequired, imageFree);
            isShort = true;
        }
        if (downloadRequired >= downloadFree) {
            shortage.downloadDrive.Set(downloadRoot, downloadRequired, downloadFree);
            isShort = true;
        }
    }
    if (!isShort) {
        return 0;
    }
    auto* record = new (std::nothrow) CUpdateNotifyDisk(shortage);
    if (record != nullptr) {
        record->type = NOTIFY_DISK_SHORT;
        record->code = 0;
    }
    if (!PostRecord(record)) {
        return kNoRecordDiskShort;
    }
    // The answer given to the shortage record decides: 0 reads the same as enough space, and
    // another value goes back to the caller as the code.
    return answerCode;
}
