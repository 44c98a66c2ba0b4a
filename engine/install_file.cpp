// Stage 3 per file: check of downloaded pieces, the download request, and the
// installation in series of attempts (join, verify, place, clean up).
#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "engine/checker_core.h"
#include "engine/container.h"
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

int VerifyFile(const std::string& path, std::uint32_t size, std::uint32_t crc,
               const VerifyCodes& codes, int& detail) {
    vlm::sys::FileStatus status;
    if (!vlm::sys::GetStatus(path, status)) {
        return codes.status;
    }
    if (status.isDirectory || !SizeMatches(status.size, size)) {
        return codes.size;
    }
    CCrc32 sum;
    int error = 0;
    if (!sum.CalcFile(path, &error)) {
        detail = error;
        return codes.read;
    }
    return sum.GetValue() == crc ? 0 : codes.crc;
}

// Creates the folders that hold path, outermost first; the root is never looked up.
int CreateSubfolders(const std::string& path) {
    std::string folder = path.substr(0, path.rfind('/') + 1);
    for (std::size_t pos = folder.find('/', 1); pos != std::string::npos;
         pos = folder.find('/', pos + 1)) {
        std::string prefix = folder.substr(0, pos);
        if (!vlm::sys::Exists(prefix)) {
            if (!vlm::sys::CreateFolder(prefix)) {
                return kSubfolderCreate;
            }
        } else if (!vlm::sys::IsDirectory(prefix)) {
            return kSubfolderBlocked;
        }
    }
    return 0;
}

// "%s_gs%08x%08x.tmp"; a name that exists is never reused, the next free one is.
bool CreateTempFile(const std::string& folder, vlm::sys::File& file, std::string& path) {
    std::uint32_t pid = vlm::sys::ProcessId();
    std::uint32_t tick = vlm::sys::TickCount();
    const unsigned mode = vlm::sys::File::kWrite | vlm::sys::File::kCreate |
                          vlm::sys::File::kExclusive | vlm::sys::File::kNoFollow;
    for (int i = 0; i < kTempNameTries; ++i, ++tick) {
        path = vlm::text::Format("%s_gs%08x%08x.tmp", folder.c_str(), pid, tick);
        if (file.Open(path, mode)) {
            return true;
        }
        if (file.error() != EEXIST) {
            return false;
        }
    }
    return false;
}

}  // namespace

bool CCheckerCore::IsPiecePresent(const CDLFileInfo& piece) {
    if (!vlm::engine::IsContainedLocalName(piece.localName)) {
        return false;  // never opened: the name would leave the download folder
    }
    std::string path = downloadFolder + piece.localName;
    vlm::sys::FileStatus status;
    if (!vlm::sys::GetStatus(path, status) || status.isDirectory ||
        !SizeMatches(status.size, piece.transferSize)) {
        return false;
    }
    for (int attempt = 0; attempt < kPieceCrcAttempts; ++attempt) {
        CCrc32 sum;
        if (sum.CalcFile(path) && sum.GetValue() == piece.transferCrc) {
            return true;
        }
    }
    return false;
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
        int code = InstallAttempt(file, destination, detail);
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

int CCheckerCore::InstallAttempt(CCheckFile& file, const std::string& destination, int& detail) {
    if (!Notify(NOTIFY_FILE_PROGRESS, {}, 1, 0)) {
        return kNoRecordProgress;
    }
    detail = 0;
    vlm::sys::File temp;
    std::string tempPath;
    if (!CreateTempFile(downloadFolder, temp, tempPath)) {
        return kTempCreate;
    }
    // A failed attempt leaves its temporary file and the pieces where they are.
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
    // No fsync here: the file is verified and copied through the page cache, and
    // a crash before it reaches the disk is caught by the next run's check of the
    // image; forcing it out would cost a disk write of every file.
    vlm::sys::SetFileTimes(tempPath, file.creationTime, file.writeTime);
    temp.Close();
    if (!Notify(NOTIFY_FILE_PROGRESS, {}, 1, 80)) {
        return kNoRecordProgress;
    }
    int code = VerifyFile(tempPath, file.size, file.crc, kVerifyTemp, detail);
    if (code == 0) {
        code = CreateSubfolders(destination);
    }
    if (code != 0) {
        return code;
    }
    if (!Notify(NOTIFY_FILE_PROGRESS, {}, 1, 85)) {
        return kNoRecordProgress;
    }
    // Checked again right before writing: the destination stays in the image folder.
    if (!vlm::engine::IsContainedRelativeName(file.name)) {
        detail = EINVAL;
        return kPlace;
    }
    if (!vlm::sys::CopyFileReplace(tempPath, destination)) {
        detail = errno;
        return kPlace;
    }
    if (!Notify(NOTIFY_FILE_PROGRESS, {}, 1, 95)) {
        return kNoRecordProgress;
    }
    code = VerifyFile(destination, file.size, file.crc, kVerifyCopy, detail);
    if (code != 0) {
        return code;
    }
    // The list carries no permissions; the installer must be startable from the image.
    if (destination == vlm::engine::JoinListedName(imageFolder, installerPath)) {
        vlm::sys::MakeExecutable(destination);
    }
    // The verifying reads moved the access time; the listed time is the one to keep.
    vlm::sys::SetFileTimes(destination, file.creationTime, file.writeTime);
    vlm::sys::DeleteFileIfExists(tempPath);
    for (const CDLFileInfo& piece : file.pieces) {
        if (vlm::engine::IsContainedLocalName(piece.localName)) {
            vlm::sys::DeleteFileIfExists(downloadFolder + piece.localName);
        }
    }
    return 0;
}

int CCheckerCore::AppendPiece(const CDLFileInfo& piece, vlm::sys::File& temp, int& detail) {
    if (!vlm::engine::IsContainedLocalName(piece.localName)) {
        return kPieceMissing;  // never opened: the name would leave the download folder
    }
    std::string path = downloadFolder + piece.localName;
    if (!vlm::sys::Exists(path)) {
        return kPieceMissing;
    }
    vlm::sys::DeleteFileIfExists(path + "_.tmp");
    if ((piece.flags & kPieceStored) == 0) {
        const unsigned char* decoded = nullptr;
        std::uint32_t size = 0;
        int error = 0;
        int result = vlm::engine::DecodeFile(path, decodeBuffers, &decoded, &size, &error);
        if (result == vlm::engine::kDecodeOk) {
            if (!temp.Write(decoded, size)) {
                detail = temp.cause();
                return kDecodedWrite;
            }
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
    return CopyStoredPiece(piece, path, temp, detail);
}

int CCheckerCore::CopyStoredPiece(const CDLFileInfo& piece, const std::string& path,
                                  vlm::sys::File& temp, int& detail) {
    vlm::sys::FileStatus status;
    if (!vlm::sys::GetStatus(path, status)) {
        return kStoredStatus;
    }
    if (!SizeMatches(status.size, piece.contentSize)) {
        return kStoredSize;
    }
    CCrc32 sum;
    int error = 0;
    if (!sum.CalcFile(path, &error)) {
        detail = error;
        return kStoredRead;
    }
    if (sum.GetValue() != piece.contentCrc) {
        return kStoredCrc;
    }
    vlm::sys::File in;
    if (!in.Open(path, vlm::sys::File::kRead)) {
        return kStoredOpen;
    }
    std::size_t bufferSize =
        std::max<std::size_t>(1, std::min<std::uint64_t>(status.size, kCopyBufferMax));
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
    }
}
