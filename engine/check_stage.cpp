// Stage 2: which listed files are missing or differ in the image folder.
#include "engine/checker_core.h"

namespace {

constexpr int kNoRecordCheck = -99;
constexpr int kCrcUnreadable = -300;
constexpr int kListUnreadable = -184;
constexpr int kFirstSeries = 5;
constexpr int kLaterSeries = 6;  // an immediate attempt and five more

constexpr int kNameTooLong = -183;

// Linux's limits on every path the file will need: its place in the image,
// its pieces and their leftovers in the download folder.
bool NamesFit(const CCheckFile& file, const std::string& imageFolder,
              const std::string& downloadFolder) {
    if (!vlm::sys::PathLengthFits(imageFolder, vlm::engine::JoinListedName({}, file.name))) {
        return false;
    }
    for (const CDLFileInfo& piece : file.pieces) {
        if (!vlm::sys::PathLengthFits(downloadFolder, piece.localName + "_.tmp")) {
            return false;
        }
    }
    return true;
}

void MarkForInstall(CCheckFile& file, std::list<CCheckFile*>& installFiles) {
    file.flags |= kFileInstall;
    installFiles.push_back(&file);
}

}  // namespace

int CCheckerCore::CheckInstalledFiles() {
    if (!Notify(NOTIFY_CHECK_STAGE, installerPath, 0)) {
        return kNoRecordCheck;
    }
    installFiles.clear();
    for (auto& file : allFiles) {
        int result = CheckOneFile(*file);
        if (result != 0) {
            return result;
        }
    }
    if (!Notify(NOTIFY_CHECK_STAGE, {}, 1)) {
        return kNoRecordCheck;
    }
    return static_cast<int>(installFiles.size());
}

int CCheckerCore::CheckOneFile(CCheckFile& file) {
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
    if (!NamesFit(file, imageFolder, downloadFolder)) {
        return kNameTooLong;
    }
    // Only a failure to read is tried again; a differing CRC is final.
    int attemptsLeft = kFirstSeries;
    for (;;) {
        bool matches = false;
        int error = 0;
        if (InstalledFileMatches(file, matches, error)) {
            if (!matches) {
                MarkForInstall(file, installFiles);
            }
            return 0;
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
// never opened; a folder of the listed size is unreadable, as it always was.
bool CCheckerCore::InstalledFileMatches(const CCheckFile& file, bool& matches, int& error) {
    matches = false;
    vlm::sys::FolderHandle parent;
    std::string leaf;
    vlm::sys::EntryStatus status;
    const std::string rel = vlm::engine::JoinListedName({}, file.name);
    if (!imageDir_.IsOpen() ||
        vlm::sys::OpenParentBeneath(imageDir_, rel, false, parent, leaf) !=
            vlm::sys::WalkResult::kOk ||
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
    if (!crc.CalcOpenFile(in, &error)) {
        return false;
    }
    matches = crc.GetValue() == file.crc;
    return true;
}
