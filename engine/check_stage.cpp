// Stage 2: which listed files are missing or differ in the image folder.
#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "engine/checker_core.h"
#include "engine/checker_state.h"
#include "engine/listed_entry.h"

namespace {

constexpr int kNoRecordCheck = -99;
constexpr int kCrcUnreadable = -300;
constexpr int kListUnreadable = -184;
constexpr int kFirstSeries = 5;
constexpr int kLaterSeries = 6;  // an immediate attempt and five more

constexpr int kNameTooLong = -183;

// Linux's limits on the names that installing the file makes: its place in
// the image and its pieces in the download folder (a piece's leftover is only
// ever removed, never made). Asked only of a file to install, so that a
// complete image never fails on a name it does not need.
bool NamesFit(const CCheckFile& file, const std::string& imageFolder,
              const std::string& downloadFolder) {
    if (!vlm::sys::PathLengthFits(imageFolder, vlm::engine::JoinListedName({}, file.name))) {
        return false;
    }
    for (const CDLFileInfo& piece : file.pieces) {
        if (!vlm::sys::PathLengthFits(downloadFolder, piece.localName)) {
            return false;
        }
    }
    return true;
}

// Marks the file for installation; -183 when a name it needs cannot be made.
int MarkForInstall(CCheckFile& file, std::list<CCheckFile*>& installFiles,
                   const std::string& imageFolder, const std::string& downloadFolder) {
    if (!NamesFit(file, imageFolder, downloadFolder)) {
        return kNameTooLong;
    }
    file.flags |= kFileInstall;
    installFiles.push_back(&file);
    return 0;
}

// A few helpers, a window of files and of bytes: enough to keep several
// files in flight, never a share of memory or of the disk that grows with
// the image.
vlm::engine::ReadAheadLimits CheckLimits() {
    vlm::engine::ReadAheadLimits limits;
    const unsigned cores = std::thread::hardware_concurrency();
    limits.threads = cores > 1 ? std::min(4u, cores - 1) : 0;
    limits.files = 16;
    limits.bytes = 512ull << 20;
    limits.smallest = 1 << 20;  // a smaller file's read costs less than handing it over
    return limits;
}

// The listed file's CRC read on a helper, with the same walk and the same
// refusals as the worker's own read; nothing when any step fails, when the
// file changes while it is read, or when the check stops.
AheadCrc CrcAhead(const vlm::sys::FolderHandle& imageDir, const CCheckFile& file,
                  const std::atomic<bool>& stop) {
    vlm::sys::FolderHandle parent;
    std::string leaf;
    vlm::sys::EntryStatus status;
    vlm::sys::File in;
    AheadCrc out;
    if (!vlm::engine::IsContainedRelativeName(file.name) ||
        !vlm::engine::OpenListedParent(imageDir, file.name, parent, leaf) ||
        !vlm::sys::StatEntry(parent, leaf, status) || !status.regular || status.size != file.size ||
        !vlm::sys::OpenRegularIn(parent, leaf, in) || !vlm::sys::GetFileStamp(in, out.stamp)) {
        return {};
    }
    CCrc32 crc;
    vlm::sys::FileStamp after;
    if (!crc.CalcOpenFile(in, nullptr, &stop) || !vlm::sys::GetFileStamp(in, after) ||
        !(after == out.stamp)) {
        return {};
    }
    out.read = true;
    out.crc = crc.GetValue();
    return out;
}

}  // namespace

int CCheckerCore::CheckInstalledFiles() {
    if (!Notify(NOTIFY_CHECK_STAGE, installerPath, 0)) {
        return kNoRecordCheck;
    }
    installFiles.clear();
    // The CRCs of the next files are read on helpers ahead of this loop and
    // taken in list order; the loop itself, its notifications and its retries
    // stay as they are. The helpers end and are joined with this function.
    std::vector<const CCheckFile*> files;
    std::vector<std::uint64_t> sizes;
    for (const auto& file : allFiles) {
        files.push_back(file.get());
        sizes.push_back(file->size);
    }
    CrcReadAhead ahead(
        sizes,
        [this, &files](std::size_t i, const std::atomic<bool>& stop) {
            return CrcAhead(state->imageDir, *files[i], stop);
        },
        CheckLimits());
    std::size_t index = 0;
    for (auto& file : allFiles) {
        int result = CheckOneFile(*file, ahead, index++);
        if (result != 0) {
            return result;
        }
    }
    if (!Notify(NOTIFY_CHECK_STAGE, {}, 1)) {
        return kNoRecordCheck;
    }
    return static_cast<int>(installFiles.size());
}

int CCheckerCore::CheckOneFile(CCheckFile& file, CrcReadAhead& ahead, std::size_t index) {
    if (!Notify(NOTIFY_CHECK_FILE, file.name)) {
        return kNoRecordCheck;
    }
    // The parser refuses such names; checked again because this path is opened.
    if (!vlm::engine::IsContainedRelativeName(file.name)) {
        return kListUnreadable;
    }
    for (CDLFileInfo& piece : file.pieces) {
        piece.localName = vlm::engine::PieceLocalName(serverPath, piece.name);
    }
    // Only a failure to read is tried again; a differing CRC is final. The
    // read-ahead's CRC can stand for the first attempt's read only.
    std::optional<AheadCrc> early = ahead.Take(index);
    int attemptsLeft = kFirstSeries;
    for (;;) {
        bool matches = false;
        int error = 0;
        const bool known = InstalledFileMatches(file, matches, error, early ? &*early : nullptr);
        early.reset();
        if (known) {
            return matches ? 0 : MarkForInstall(file, installFiles, imageFolder, downloadFolder);
        }
        if (--attemptsLeft > 0) {
            continue;
        }
        SetAnswer(0, 0);
        if (!Notify(NOTIFY_CHECK_RETRY, {}, kCrcUnreadable, error)) {
            return kNoRecordCheck;
        }
        if (answerCode != kAnswerRetryCheck) {
            answerDetail = error;
            return kCrcUnreadable;
        }
        attemptsLeft = kLaterSeries;
    }
}

// Whether the image holds the listed file: true with matches set when that is
// known, false with error when the file could not be read. A link, a FIFO or
// a device where the file goes, or a link on the way, does not match and is
// never opened; a folder of the listed size is unreadable (EISDIR), so it
// goes through the retries and the question like any read failure.
bool CCheckerCore::InstalledFileMatches(const CCheckFile& file, bool& matches, int& error,
                                        const AheadCrc* early) {
    matches = false;
    vlm::sys::FolderHandle parent;
    std::string leaf;
    vlm::sys::EntryStatus status;
    if (!vlm::engine::OpenListedParent(state->imageDir, file.name, parent, leaf) ||
        !vlm::sys::StatEntry(parent, leaf, status) || (!status.regular && !status.directory) ||
        status.size != file.size) {
        return true;
    }
    vlm::sys::File in;
    CCrc32 crc;
    if (!vlm::sys::OpenRegularIn(parent, leaf, in)) {
        error = errno;
        return false;
    }
    // The same file, unchanged since a helper read it: its CRC stands.
    vlm::sys::FileStamp stamp;
    if (early != nullptr && early->read && vlm::sys::GetFileStamp(in, stamp) &&
        stamp == early->stamp) {
        matches = early->crc == file.crc;
        return true;
    }
    if (!crc.CalcOpenFile(in, &error)) {
        return false;
    }
    matches = crc.GetValue() == file.crc;
    return true;
}
