// Stage 2: which listed files are missing or differ in the image folder.
#include "engine/checker_core.h"

namespace {

constexpr int kNoRecordCheck = -99;
constexpr int kCrcUnreadable = -300;
constexpr int kListUnreadable = -184;
constexpr int kFirstSeries = 5;
constexpr int kLaterSeries = 6;  // an immediate attempt and five more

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
    std::string destination = vlm::engine::JoinListedName(imageFolder, file.name);
    for (CDLFileInfo& piece : file.pieces) {
        piece.localName = vlm::engine::PieceLocalName(serverPath, piece.name);
    }
    vlm::sys::FileStatus status;
    if (!vlm::sys::GetStatus(destination, status) || status.size != file.size) {
        MarkForInstall(file, installFiles);
        return 0;
    }
    // Only a failure to read is tried again; a differing CRC is final.
    int attemptsLeft = kFirstSeries;
    for (;;) {
        CCrc32 crc;
        int error = 0;
        if (crc.CalcFile(destination, &error)) {
            if (crc.GetValue() != file.crc) {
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
