// Stage 3 per file: check of downloaded pieces, the download request, and the
// installation in series of attempts (join, verify, place, clean up).
#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "engine/checker_core.h"
#include "engine/checker_state.h"
#include "engine/container.h"
#include "engine/join_writer.h"
#include "engine/piece_check.h"
#include "platform/system/placement.h"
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
// Not codes: the file is to be copied into place, not renamed; the piece is
// not a container and is taken as it is.
constexpr int kMustCopy = 1;
constexpr int kHandleAsStored = 2;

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

// The first steps of a verification: the regular file name of dir has the
// listed size and opens; it is left open in file.
int OpenForVerification(const vlm::sys::FolderHandle& dir, const std::string& name,
                        std::uint32_t size, const VerifyCodes& codes, vlm::sys::File& file,
                        int& detail) {
    vlm::sys::EntryStatus status;
    if (!vlm::sys::StatEntry(dir, name, status)) {
        return codes.status;
    }
    if (!status.regular || !SizeMatches(status.size, size)) {
        return codes.size;
    }
    if (!vlm::sys::OpenRegularIn(dir, name, file)) {
        detail = errno;
        return codes.read;
    }
    return 0;
}

// Verifies the file by reading it, and leaves it open in file.
int VerifyFile(const vlm::sys::FolderHandle& dir, const std::string& name, std::uint32_t size,
               std::uint32_t crc, const VerifyCodes& codes, vlm::sys::File& file, int& detail) {
    int code = OpenForVerification(dir, name, size, codes, file, detail);
    if (code != 0) {
        return code;
    }
    CCrc32 sum;
    int error = 0;
    if (!sum.CalcOpenFile(file, &error)) {
        detail = error;
        return codes.read;
    }
    return sum.GetValue() == crc ? 0 : codes.crc;
}

// Verifies a file that this process wrote whole: the CRC of the bytes written
// stands for reading it again; status, size and opening are checked as always.
int VerifyWrittenFile(const vlm::sys::FolderHandle& dir, const std::string& name,
                      std::uint32_t size, std::uint32_t crc, const CCrc32& written,
                      const VerifyCodes& codes, vlm::sys::File& file, int& detail) {
    int code = OpenForVerification(dir, name, size, codes, file, detail);
    if (code != 0) {
        return code;
    }
    return written.GetValue() == crc ? 0 : codes.crc;
}

// The mode and times a placed file has; set before it takes its real name,
// and after the last read of it, which would move its access time.
void SetPlacedAttributes(int fd, const CCheckFile& file, bool executable) {
    vlm::sys::SetOpenFileMode(fd, vlm::sys::NewFileMode(executable));
    vlm::sys::SetOpenFileTimes(fd, file.creationTime, file.writeTime);
}

}  // namespace

bool CCheckerCore::IsPiecePresent(const CDLFileInfo& piece) {
    if (!vlm::engine::IsContainedLocalName(piece.localName)) {
        return false;  // never opened: the name would leave the download folder
    }
    if (!state->downloadDir.IsOpen() && !state->downloadDir.Open(downloadFolder)) {
        return false;
    }
    return vlm::engine::FoundPieceMatches(state->downloadDir, piece.localName, piece.transferSize,
                                          piece.transferCrc, kPieceCrcAttempts);
}

bool CCheckerCore::OpenPiece(const std::string& localName, vlm::sys::File& file) {
    return vlm::sys::OpenOwnFileIn(state->downloadDir, localName, file);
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
    // Removed when the attempt ends, unless it was placed: leftovers would fill the disk.
    vlm::sys::TemporaryFile temp;
    if ((!state->downloadDir.IsOpen() && !state->downloadDir.Open(downloadFolder)) ||
        !temp.Create(state->downloadDir, vlm::sys::ProcessId(), vlm::sys::TickCount())) {
        return kTempCreate;
    }
    CCrc32 written;
    int code = JoinPieces(file, temp.file(), written, detail);
    if (code != 0) {
        return code;
    }
    // No fsync here: the image is made durable once, before the build reports
    // success. A failed close can be the only report of a lost write.
    if (!temp.file().Close()) {
        detail = temp.file().cause();
        return kDecodedWrite;
    }
    if (!Notify(NOTIFY_FILE_PROGRESS, {}, 1, 80)) {
        return kNoRecordProgress;
    }
    code = PlaceFile(file, temp, written, detail);
    if (code != 0) {
        return code;
    }
    for (const CDLFileInfo& piece : file.pieces) {
        if (vlm::engine::IsContainedLocalName(piece.localName)) {
            vlm::sys::RemoveEntry(state->downloadDir, piece.localName);
        }
    }
    return 0;
}

// Each piece is read and decoded while the one before it is written; its
// code, and the progress after it, still come in the pieces' order.
int CCheckerCore::JoinPieces(CCheckFile& file, vlm::sys::File& temp, CCrc32& written, int& detail) {
    const std::size_t n = file.pieces.size();
    vlm::engine::JoinWriter writer(temp);
    std::size_t writing = n;  // the piece whose write is on its way; n: none
    auto settle = [&]() -> int {
        if (writing == n) {
            return 0;
        }
        const std::size_t i = std::exchange(writing, n);
        if (!writer.Wait()) {
            detail = temp.cause();
            return kDecodedWrite;
        }
        return Notify(NOTIFY_FILE_PROGRESS, {}, 1, JoinProgress(i, n)) ? 0 : kNoRecordProgress;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* decoded = nullptr;
        std::uint32_t size = 0;
        int pieceDetail = 0;
        int code = DecodePiece(file.pieces[i], decoded, size, pieceDetail);
        int earlier = settle();
        if (earlier != 0) {
            return earlier;  // the piece before failed first
        }
        detail = pieceDetail;
        if (code == kHandleAsStored) {
            code = CopyStoredPiece(file.pieces[i], temp, written, detail);
            if (code == 0 && !Notify(NOTIFY_FILE_PROGRESS, {}, 1, JoinProgress(i, n))) {
                code = kNoRecordProgress;
            }
        }
        if (code != 0) {
            return code;
        }
        if (decoded != nullptr) {
            written.Update(decoded, size);
            writer.Write(decoded, size);
            writing = i;
            // The next piece is decoded into the other buffer.
            std::swap(state->decodeBuffers.output, state->spareOutput);
        }
    }
    return settle();
}

// Verifies the temporary file, then puts it in its place in the image: every
// folder on the way is walked from the held image folder, none through a
// link, and whatever entry is at the destination (a link, a FIFO, a wrong
// file) is replaced in one rename, never opened. The real name holds the old
// entry or the whole verified file with its times and mode, never a part.
int CCheckerCore::PlaceFile(CCheckFile& file, vlm::sys::TemporaryFile& temp, const CCrc32& written,
                            int& detail) {
    vlm::sys::File joined;
    // The temporary file holds exactly the bytes written to it (every write is
    // whole or fails the attempt), so their CRC is the file's.
    int code = VerifyWrittenFile(state->downloadDir, temp.name(), file.size, file.crc, written,
                                 kVerifyTemp, joined, detail);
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
    switch (vlm::sys::OpenParentBeneath(state->imageDir, rel, true, parent, leaf)) {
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
    RemoveLeftoversOnce(parent);
    // The list carries no permissions; the installer must be startable from the image.
    const bool executable = rel == vlm::engine::JoinListedName({}, installerPath);
    vlm::sys::File placed;
    code = MoveIntoPlace(file, temp, written, parent, leaf, executable, placed, detail);
    if (code == kMustCopy) {
        code = CopyIntoPlace(file, joined, parent, leaf, executable, placed, detail);
    }
    if (code != 0) {
        return code;
    }
    if (!Notify(NOTIFY_FILE_PROGRESS, {}, 1, 95)) {
        return kNoRecordProgress;
    }
    // What stands under the real name is the verified file itself.
    vlm::sys::FileId standing;
    vlm::sys::FileId verified;
    if (!vlm::sys::GetEntryId(parent, leaf, standing) ||
        !vlm::sys::GetFileId(placed.fd(), verified) || !(standing == verified)) {
        return kVerifyCopy.status;
    }
    // The image is made durable before the end; its writing starts now, beside
    // the next files' work, instead of all of it in that last wait.
    state->writeback.Add(std::move(placed));
    return 0;
}

// Where the download folder shares the destination's file system: the
// temporary file, verified, renamed over the destination. kMustCopy when it
// lies elsewhere. The file placed is the one this attempt wrote whole, so the
// CRC of the bytes written stands for reading it back, as for the temporary
// file; a copy, by contrast, is read back.
int CCheckerCore::MoveIntoPlace(const CCheckFile& file, vlm::sys::TemporaryFile& temp,
                                const CCrc32& written, const vlm::sys::FolderHandle& parent,
                                const std::string& leaf, bool executable, vlm::sys::File& placed,
                                int& detail) {
    vlm::sys::FileId folder;
    vlm::sys::FileId download;
    if (!vlm::sys::GetFileId(parent.fd(), folder) ||
        !vlm::sys::GetFileId(state->downloadDir.fd(), download) ||
        folder.device != download.device) {
        return kMustCopy;
    }
    int code = VerifyWrittenFile(state->downloadDir, temp.name(), file.size, file.crc, written,
                                 kVerifyCopy, placed, detail);
    if (code != 0) {
        return code;
    }
    SetPlacedAttributes(placed.fd(), file, executable);
    if (temp.PlaceAt(parent, leaf)) {
        return 0;
    }
    if (errno == EXDEV) {
        return kMustCopy;  // one file system seen through two mounts
    }
    detail = errno;
    return kPlace;
}

// Elsewhere: a copy under a temporary name in the destination's own folder,
// verified, then renamed over the destination. A failed attempt leaves
// nothing there.
int CCheckerCore::CopyIntoPlace(const CCheckFile& file, vlm::sys::File& joined,
                                const vlm::sys::FolderHandle& parent, const std::string& leaf,
                                bool executable, vlm::sys::File& placed, int& detail) {
    vlm::sys::TemporaryFile copy;
    if (!copy.Create(parent, vlm::sys::ProcessId(), vlm::sys::TickCount()) ||
        !vlm::sys::CopyForPlacement(joined.fd(), copy.file().fd(), file.size)) {
        detail = errno;
        return kPlace;
    }
    if (!copy.file().Close()) {
        detail = copy.file().error();
        return kPlace;
    }
    int code = VerifyFile(parent, copy.name(), file.size, file.crc, kVerifyCopy, placed, detail);
    if (code != 0) {
        return code;
    }
    SetPlacedAttributes(placed.fd(), file, executable);
    if (!copy.PlaceAt(parent, leaf)) {
        detail = errno;
        return kPlace;
    }
    return 0;
}

// Decodes a piece into the decode buffers: 0 with decoded and size set,
// kHandleAsStored for a piece that is not a container, or the piece's code.
int CCheckerCore::DecodePiece(const CDLFileInfo& piece, const unsigned char*& decoded,
                              std::uint32_t& size, int& detail) {
    vlm::sys::EntryStatus status;
    if (!vlm::engine::IsContainedLocalName(piece.localName) ||
        !vlm::sys::StatEntry(state->downloadDir, piece.localName, status)) {
        return kPieceMissing;  // a name that would leave the folder is never opened
    }
    vlm::sys::RemoveEntry(state->downloadDir, piece.localName + "_.tmp");
    if ((piece.flags & kPieceStored) != 0) {
        return kHandleAsStored;
    }
    vlm::sys::File in;
    if (!OpenPiece(piece.localName, in)) {
        detail = errno;
        return kPieceOpen;
    }
    int error = 0;
    // A header that claims another size than the list's is refused before
    // anything is reserved: a forged claim could ask for gigabytes.
    int result = vlm::engine::DecodeOpenFile(in, state->decodeBuffers, &decoded, &size, &error,
                                             vlm::engine::ExactSize(piece.contentSize));
    if (result == vlm::engine::kDecodeOk) {
        return 0;
    }
    decoded = nullptr;
    if (result == vlm::engine::kDecodeFileError) {
        detail = error;
        return kPieceOpen;
    }
    if (result != vlm::engine::kDecodeNotContainer) {
        detail = result;
        return kPieceDecode;
    }
    return kHandleAsStored;  // its own steps, from the status on
}

// A stored piece's steps in their order: status (-390), size (-389), the
// read for its CRC (-388 with errno, also when it cannot be opened), CRC
// (-387), open for copying (-386), then the copy.
int CCheckerCore::CopyStoredPiece(const CDLFileInfo& piece, vlm::sys::File& temp, CCrc32& written,
                                  int& detail) {
    vlm::sys::EntryStatus status;
    if (!vlm::sys::StatEntry(state->downloadDir, piece.localName, status)) {
        return kStoredStatus;
    }
    if (!SizeMatches(status.size, piece.contentSize)) {
        return kStoredSize;
    }
    vlm::sys::File in;
    CCrc32 sum;
    int error = 0;
    if (!OpenPiece(piece.localName, in)) {
        detail = errno;
        return kStoredRead;
    }
    if (!sum.CalcOpenFile(in, &error)) {
        detail = error;
        return kStoredRead;
    }
    if (sum.GetValue() != piece.contentCrc) {
        return kStoredCrc;
    }
    // The same open file is copied: what was checked is what goes in.
    const std::uint64_t size = in.Size();
    if (!in.Rewind() || !SizeMatches(size, piece.contentSize)) {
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
        written.Update(buffer.get(), got);
    }
}
