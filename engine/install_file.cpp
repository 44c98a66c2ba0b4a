// Stage 3 per file: check of downloaded pieces, the download request, and the
// installation in series of attempts (join, verify, place, clean up).
#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "engine/checker_core.h"
#include "engine/container.h"
#include "engine/piece_check.h"
#include "platform/system/system.h"
#include "platform/text/text.h"

namespace {

constexpr int kNoRecordInstallFile = -97;
constexpr int kNoRecordDownload = -95;
constexpr int kNoRecordProgress = -94;
constexpr int kFirstSeries = 5;
constexpr int kLaterSeries = 6;  // an immediate attempt and five more
constexpr int kPieceCrcAttempts = 5;
constexpr std::size_t kCopyBufferMax = 65535;
constexpr int kTempNameTries = 4096;

// Install codes, one per failing step.
enum InstallCode : int {
    kTempCreate = -400,
    kPieceMissing = -399,
    kDecodedWrite = -391,
    kStoredStatus = -390,
    kStoredSize = -389,
    kStoredRead = -388,
    kStoredCrc = -387,
    kStoredOpen = -386,
    kCopyBuffer = -385,
    kCopyRead = -384,
    kCopyWrite = -383,
    kSubfolderCreate = -378,
    kSubfolderBlocked = -377,
    kPlace = -376,
    kPieceDecode = -371,
    kPieceOpen = -370,
};

// The four codes of one verification: status, size, read, CRC.
struct VerifyCodes {
    int status;
    int size;
    int read;
    int crc;
};
constexpr VerifyCodes kVerifyTemp{-382, -381, -380, -379};
constexpr VerifyCodes kVerifyCopy{-375, -374, -373, -372};

// 75 * (i + 1) / n, halves rounded up.
int JoinProgress(std::size_t i, std::size_t n) {
    return static_cast<int>((150 * (static_cast<std::uint64_t>(i) + 1) + n) / (2 * n));
}

bool SizeMatches(std::uint64_t actual, std::uint32_t listed) {
    return actual == listed;
}

// Verifies the regular file name of dir and leaves it open in file. With
// written, the CRC of the bytes this process wrote to the file is taken
// instead of reading it again; status, size and opening are checked as always.
int VerifyFile(const vlm::sys::FolderHandle& dir, const std::string& name, std::uint32_t size,
               std::uint32_t crc, const VerifyCodes& codes, vlm::sys::File& file, int& detail,
               const CCrc32* written = nullptr) {
    vlm::sys::EntryStatus status;
    if (!vlm::sys::StatEntry(dir, name, status)) {
        return codes.status;
    }
    if (!status.regular || !SizeMatches(status.size, size)) {
        return codes.size;
    }
    CCrc32 sum;
    int error = 0;
    if (!vlm::sys::OpenRegularIn(dir, name, file)) {
        detail = errno;
        return codes.read;
    }
    if (written != nullptr) {
        return written->GetValue() == crc ? 0 : codes.crc;
    }
    if (!sum.CalcOpenFile(file, &error)) {
        detail = error;
        return codes.read;
    }
    return sum.GetValue() == crc ? 0 : codes.crc;
}

// "_gs%08x%08x.tmp"; a name that exists is never reused, the next free one is.
bool CreateTempFile(const vlm::sys::FolderHandle& folder, vlm::sys::File& file, std::string& name) {
    std::uint32_t pid = vlm::sys::ProcessId();
    std::uint32_t tick = vlm::sys::TickCount();
    const unsigned mode = vlm::sys::File::kWrite | vlm::sys::File::kExclusive |
                          vlm::sys::File::kNoFollow | vlm::sys::File::kPrivate;
    for (int i = 0; i < kTempNameTries; ++i, ++tick) {
        name = vlm::text::Format("_gs%08x%08x.tmp", pid, tick);
        if (file.OpenAt(folder.fd(), name, mode)) {
            return true;
        }
        if (file.error() != EEXIST) {
            return false;
        }
    }
    return false;
}

// An attempt's temporary file goes with the attempt, whether it succeeds or not.
class TempFileGuard {
public:
    TempFileGuard(const vlm::sys::FolderHandle& folder, const std::string& name)
        : folder_(folder), name_(name) {}
    ~TempFileGuard() { vlm::sys::RemoveEntry(folder_, name_); }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

private:
    const vlm::sys::FolderHandle& folder_;
    const std::string& name_;
};

}  // namespace

bool CCheckerCore::IsPiecePresent(const CDLFileInfo& piece) {
    if (!vlm::engine::IsContainedLocalName(piece.localName)) {
        return false;  // never opened: the name would leave the download folder
    }
    if (!downloadDir_.IsOpen() && !downloadDir_.Open(downloadFolder)) {
        return false;
    }
    return vlm::engine::FoundPieceMatches(downloadDir_, piece.localName, piece.transferSize,
                                          piece.transferCrc, kPieceCrcAttempts);
}

bool CCheckerCore::OpenPiece(const std::string& localName, vlm::sys::File& file) {
    return vlm::sys::OpenOwnFileIn(downloadDir_, localName, file);
}

int CCheckerCore::PrepareFile(CCheckFile& file) {
    if (!Notify(NOTIFY_VERIFY_DOWNLOADS)) {
        return kNoRecordInstallFile;
    }
    std::uint64_t missing = 0;
    std::uint64_t largest = 0;
    bool someMissing = false;
    for (CDLFileInfo& piece : file.pieces) {
        if (IsPiecePresent(piece)) {
            piece.flags |= kPiecePresent;
        } else {
            piece.flags &= ~kPiecePresent;
            someMissing = true;
            missing += piece.transferSize;
        }
        largest = std::max<std::uint64_t>(largest, piece.contentSize);
    }
    if (someMissing) {
        int result = CheckDiskSpace(file.size, missing, largest);
        if (result != 0) {
            return result;
        }
    }
    answerCode = 0;
    auto* record = new (std::nothrow) CUpdateNotifyDownload;
    if (record != nullptr) {
        record->type = NOTIFY_DOWNLOAD;
        record->file = &file;
        record->serverPath = &serverPath;
        record->downloadFolder = &downloadFolder;
    }
    if (!PostRecord(record)) {
        return kNoRecordDownload;
    }
    return answerCode;
}

int CCheckerCore::InstallFile(CCheckFile& file) {
    SetAnswer(0, 0);
    std::string destination = vlm::engine::JoinListedName(imageFolder, file.name);
    if (!Notify(NOTIFY_FILE_PROGRESS, destination, 0)) {
        return kNoRecordProgress;
    }
    int attemptsLeft = kFirstSeries;
    for (;;) {
        int detail = 0;
        int code = InstallAttempt(file, detail);
        if (code == 0) {
            break;
        }
        if (code == kNoRecordProgress) {
            return code;
        }
        if (--attemptsLeft > 0) {
            continue;
        }
        SetAnswer(0, 0);
        if (!Notify(NOTIFY_INSTALL_RETRY, destination, code, detail)) {
            return kNoRecordProgress;
        }
        if (answerCode != kAnswerRetryInstall) {
            answerDetail = detail;
            return code;
        }
        attemptsLeft = kLaterSeries;
    }
    return Notify(NOTIFY_FILE_PROGRESS, {}, 1, 100) ? 0 : kNoRecordProgress;
}

int CCheckerCore::InstallAttempt(CCheckFile& file, int& detail) {
    if (!Notify(NOTIFY_FILE_PROGRESS, {}, 1, 0)) {
        return kNoRecordProgress;
    }
    detail = 0;
    vlm::sys::File temp;
    std::string tempName;
    if ((!downloadDir_.IsOpen() && !downloadDir_.Open(downloadFolder)) ||
        !CreateTempFile(downloadDir_, temp, tempName)) {
        return kTempCreate;
    }
    // A failed attempt removes its temporary file: leftovers would fill the disk.
    TempFileGuard guard(downloadDir_, tempName);
    tempCrc_.Reset();
    int code = JoinPieces(file, temp, detail);
    if (code != 0) {
        return code;
    }
    // No fsync here: the file is verified and copied through the page cache, and
    // the image is made durable once, before the build reports success.
    vlm::sys::SetOpenFileTimes(temp.fd(), file.creationTime, file.writeTime);
    temp.Close();
    if (!Notify(NOTIFY_FILE_PROGRESS, {}, 1, 80)) {
        return kNoRecordProgress;
    }
    code = PlaceFile(file, tempName, detail);
    if (code != 0) {
        return code;
    }
    for (const CDLFileInfo& piece : file.pieces) {
        if (vlm::engine::IsContainedLocalName(piece.localName)) {
            vlm::sys::RemoveEntry(downloadDir_, piece.localName);
        }
    }
    return 0;
}

int CCheckerCore::JoinPieces(CCheckFile& file, vlm::sys::File& temp, int& detail) {
    const std::size_t n = file.pieces.size();
    for (std::size_t i = 0; i < n; ++i) {
        int code = AppendPiece(file.pieces[i], temp, detail);
        if (code != 0) {
            return code;
        }
        if (!Notify(NOTIFY_FILE_PROGRESS, {}, 1, JoinProgress(i, n))) {
            return kNoRecordProgress;
        }
    }
    return 0;
}

// Verifies the temporary file, then puts a copy in its place in the image:
// every folder on the way is walked from the held image folder, none through a
// link, and whatever entry is at the destination (a link, a FIFO, a wrong file)
// is replaced, never opened.
int CCheckerCore::PlaceFile(CCheckFile& file, const std::string& tempName, int& detail) {
    vlm::sys::File joined;
    // The temporary file holds exactly the bytes written to it (every write is
    // whole or fails the attempt), so their CRC is the file's.
    int code = VerifyFile(downloadDir_, tempName, file.size, file.crc, kVerifyTemp, joined, detail,
                          &tempCrc_);
    if (code != 0) {
        return code;
    }
    // Checked again right before writing: the destination stays in the image folder.
    if (!vlm::engine::IsContainedRelativeName(file.name)) {
        detail = EINVAL;
        return kPlace;
    }
    if (!EnsureImageFolder()) {
        return kSubfolderCreate;
    }
    vlm::sys::FolderHandle parent;
    std::string leaf;
    const std::string rel = vlm::engine::JoinListedName({}, file.name);
    switch (vlm::sys::OpenParentBeneath(imageDir_, rel, true, parent, leaf)) {
        case vlm::sys::WalkResult::kOk:
            break;
        case vlm::sys::WalkResult::kBlocked:
            return kSubfolderBlocked;
        default:
            return kSubfolderCreate;
    }
    if (!Notify(NOTIFY_FILE_PROGRESS, {}, 1, 85)) {
        return kNoRecordProgress;
    }
    if (!vlm::sys::ReplaceWithCopy(joined, parent, leaf)) {
        detail = errno;
        return kPlace;
    }
    if (!Notify(NOTIFY_FILE_PROGRESS, {}, 1, 95)) {
        return kNoRecordProgress;
    }
    vlm::sys::File placed;
    code = VerifyFile(parent, leaf, file.size, file.crc, kVerifyCopy, placed, detail);
    if (code != 0) {
        return code;
    }
    // The list carries no permissions; the installer must be startable from the image.
    if (rel == vlm::engine::JoinListedName({}, installerPath)) {
        vlm::sys::MakeOpenFileExecutable(placed.fd());
    }
    // The verifying reads moved the access time; the listed time is the one to keep.
    vlm::sys::SetOpenFileTimes(placed.fd(), file.creationTime, file.writeTime);
    // The image is made durable before the end; its writing starts now, beside the
    // next files' work, instead of all of it in that last wait.
    vlm::sys::StartWriteback(placed.fd());
    return 0;
}

int CCheckerCore::AppendPiece(const CDLFileInfo& piece, vlm::sys::File& temp, int& detail) {
    vlm::sys::EntryStatus status;
    if (!vlm::engine::IsContainedLocalName(piece.localName) ||
        !vlm::sys::StatEntry(downloadDir_, piece.localName, status)) {
        return kPieceMissing;  // a name that would leave the folder is never opened
    }
    vlm::sys::RemoveEntry(downloadDir_, piece.localName + "_.tmp");
    vlm::sys::File in;
    const bool opened = OpenPiece(piece.localName, in);
    if ((piece.flags & kPieceStored) == 0) {
        if (!opened) {
            detail = errno;
            return kPieceOpen;
        }
        const unsigned char* decoded = nullptr;
        std::uint32_t size = 0;
        int error = 0;
        // A header that claims another size than the list's is refused before
        // anything is reserved: a forged claim could ask for gigabytes.
        int result = vlm::engine::DecodeOpenFile(in, decodeBuffers, &decoded, &size, &error,
                                                 vlm::engine::ExactSize(piece.contentSize));
        if (result == vlm::engine::kDecodeOk) {
            if (!temp.Write(decoded, size)) {
                detail = temp.cause();
                return kDecodedWrite;
            }
            tempCrc_.Update(decoded, size);
            return 0;
        }
        if (result == vlm::engine::kDecodeFileError) {
            detail = error;
            return kPieceOpen;
        }
        if (result != vlm::engine::kDecodeNotContainer) {
            detail = result;
            return kPieceDecode;
        }
    }
    if (!opened) {
        return kStoredOpen;
    }
    return CopyStoredPiece(piece, in, temp, detail);
}

int CCheckerCore::CopyStoredPiece(const CDLFileInfo& piece, vlm::sys::File& in,
                                  vlm::sys::File& temp, int& detail) {
    const std::uint64_t size = in.Size();
    if (!SizeMatches(size, piece.contentSize)) {
        return kStoredSize;
    }
    CCrc32 sum;
    int error = 0;
    if (!in.Rewind() || !sum.CalcOpenFile(in, &error)) {
        detail = error != 0 ? error : errno;
        return kStoredRead;
    }
    if (sum.GetValue() != piece.contentCrc) {
        return kStoredCrc;
    }
    if (!in.Rewind()) {
        return kStoredOpen;
    }
    std::size_t bufferSize =
        std::max<std::size_t>(1, std::min<std::uint64_t>(size, kCopyBufferMax));
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[bufferSize]);
    if (!buffer) {
        return kCopyBuffer;
    }
    for (;;) {
        long long got = in.Read(buffer.get(), bufferSize);
        if (got < 0) {
            detail = in.cause();
            return kCopyRead;
        }
        if (got == 0) {
            return 0;
        }
        if (!temp.Write(buffer.get(), static_cast<std::size_t>(got))) {
            detail = temp.cause();
            return kCopyWrite;
        }
        tempCrc_.Update(buffer.get(), got);
    }
}
