// The piece downloads of one listed file: each piece on its own transfer
// thread while the page waits in a nested message pump, then verified by size
// and CRC-32, with the retry questions on failure.
#include <memory>
#include <new>
#include <utility>

#include "engine/checker_core.h"
#include "engine/crc32.h"
#include "engine/notify.h"
#include "engine/piece_check.h"
#include "http/binary_session.h"
#include "install/install_messages.h"
#include "install/install_page.h"
#include "install/install_progress.h"
#include "install/pauses.h"
#include "install/piece_prefetch.h"
#include "platform/message/message.h"
#include "platform/resources/resources.h"
#include "platform/system/beneath.h"
#include "platform/system/files.h"
#include "platform/system/system.h"
#include "platform/text/text.h"
#include "settings/download_setting.h"

namespace {

constexpr int kIdFileAction = 1025;
constexpr UINT kIdsDownloading = 8005;
constexpr UINT kIdsWrongPiece = 11102;
constexpr UINT kIdsUnreadablePiece = 11103;
constexpr UINT kIdsNoConnection = 11104;
constexpr UINT kIdsTransferError = 11105;
constexpr UINT kIdsTimedOut = 11106;

constexpr int kPumpWakeMs = 500;
// The most bytes fetched ahead and not yet taken over.
constexpr std::uint64_t kAheadWindowBytes = 256ull * 1024 * 1024;
// Left free beyond what the disk check asks: it counts bytes, the file system
// allocates blocks, and the engine's temporary files and copies need them.
constexpr std::uint64_t kAheadReserveBytes = 16ull * 1024 * 1024;
constexpr std::uint32_t kSilenceLimitMs = 30u * 60u * 1000u;
constexpr int kMaxAttempts = 9;
constexpr int kTransferRunning = -1;
constexpr int kTransferTimedOut = -2;

// Attempt and piece results.
enum : int {
    kPieceOk = 0,
    kRetryTransfer = 1,
    kRetryReload = 2,
    kPieceNotStarted = 3,
    kPieceSizeWrong = 4,
    kPieceCrcWrong = 5,
    kPieceTimedOut = 12,
    kPieceCancelled = 13,
    kPieceRequestFailed = 14,
};

struct AnswerRow {
    int pieceResult;
    int code;
    bool withDetail;
};

// What the engine is told when a piece cannot be had.
const AnswerRow kPieceAnswers[] = {
    {1, -285, false}, {3, -296, true},   {4, -295, false},  {5, -294, true},
    {6, -293, true},  {7, -292, true},   {8, -291, true},   {9, -290, true},
    {11, -288, true}, {12, -287, false}, {13, -286, false}, {14, -284, true},
};
constexpr int kAnswerUnknownPiece = -296;

void AnswerFor(int pieceResult, int detail, int& code, int& answerDetail) {
    code = kAnswerUnknownPiece;
    answerDetail = 0;
    for (const AnswerRow& row : kPieceAnswers) {
        if (row.pieceResult == pieceResult) {
            code = row.code;
            answerDetail = row.withDetail ? detail : 0;
        }
    }
}

// A deliberate pause that keeps the window painted and responsive. It runs the
// nested pump, which is safe inside a drain: the drain flag makes the timer
// ticks and wake-ups in it do nothing, the wizard's Cancel button is disabled
// between transfers, and Escape only records a cancel request. It ends early
// when the application is quitting.
void PauseWithPump(int ms) {
    const std::uint32_t start = vlm::sys::TickCount();
    CIdleMessageLoop loop;
    for (;;) {
        const std::uint32_t elapsed = ElapsedMs(start, vlm::sys::TickCount());
        if (elapsed >= static_cast<std::uint32_t>(ms) || loop.Run(ms - static_cast<int>(elapsed))) {
            return;
        }
    }
}

// The size of a piece in the held pieces folder; false when nothing is there.
bool PieceSize(const vlm::sys::FolderHandle& folder, const std::string& name, std::uint64_t& size) {
    vlm::sys::EntryStatus status;
    if (!folder.IsOpen() || !vlm::sys::StatEntry(folder, name, status)) {
        return false;
    }
    size = status.size;
    return true;
}

// A piece already on disk, complete and correct. Only a regular file of the
// user's own is read (a FIFO would block this thread); one that another user
// could have planted is never trusted and is fetched again.
bool FoundPieceCorrect(const vlm::sys::FolderHandle& folder, const std::string& name,
                       std::uint32_t size, std::uint32_t crc) {
    CWaitCursor wait;
    return vlm::engine::FoundPieceMatches(folder, name, size, crc, 1);
}

}  // namespace

std::string CInstallPage::OpenPiecesFolder(const std::string& downloadFolder) {
    m_strPiecesFolder =
        vlm::text::WithTrailingSlash(downloadFolder) + kPiecesFolderName + std::string("/");
    m_piecesFolder.Close();
    // A folder that cannot be had stays closed: the engine finds no piece
    // there, and each transfer's start reports the file error as before.
    if (m_downloadFolder.Open(downloadFolder)) {
        vlm::sys::OpenPrivateFolderIn(m_downloadFolder, kPiecesFolderName, m_piecesFolder);
    }
    return m_strPiecesFolder;
}

void CInstallPage::ClosePiecesFolder() {
    // Once every piece is installed the folder is empty and goes with the
    // run; pieces kept for a later run keep it.
    if (m_piecesFolder.IsOpen()) {
        m_piecesFolder.Close();
        vlm::sys::RemoveEmptyFolderIn(m_downloadFolder, kPiecesFolderName);
    }
    m_downloadFolder.Close();
}

void CInstallPage::StartPrefetch() {
    StopPrefetch();
    const CBinaryDownloadSetting* setting = GetSettings();
    const int count = setting != nullptr ? setting->GetFetchesAhead()
                                         : CBinaryDownloadSetting::kDefaultFetchesAhead;
    if (count <= 0 || !m_piecesFolder.IsOpen() || m_pCore == nullptr) {
        return;
    }
    PrefetchProxy proxy;
    if (setting != nullptr) {
        proxy = {setting->GetProxyMode(), setting->GetProxyServer(), setting->GetProxyUser(),
                 setting->GetProxyPassword()};
    }
    try {
        m_pPrefetch = std::make_unique<CPiecePrefetch>(m_piecesFolder, std::move(proxy), count);
    } catch (const std::exception&) {
        return;  // no memory or no thread: every piece is fetched at its turn
    }
    // The engine may run its disk check after the page has gone; the hub lives on.
    std::shared_ptr<HiddenHub> hub = m_pPrefetch->Hub();
    m_pCore->SetHeldBytes([hub] { return hub->heldBytes.load(); });
}

void CInstallPage::StopPrefetch() {
    if (m_pPrefetch) {
        m_pPrefetch->Stop();
        m_pPrefetch.reset();
    }
}

// Called while the engine waits for this file's answer, so its lists hold
// still. The pieces of this file that are missing after the first come first, then those of
// the following files that are not in the folder with their size. The room
// fetched ahead is what the disk check of this file leaves over.
void CInstallPage::PlanAhead(const CUpdateNotifyDownload& notification) {
    if (!m_pPrefetch || m_pCore == nullptr) {
        return;
    }
    const CCheckFile& current = *notification.file;
    std::vector<PrefetchPiece> wanted;
    unsigned place = 0;  // the file's place in the plan
    auto want = [&](const CDLFileInfo& piece, bool mayStart) {
        wanted.push_back({m_strPiecePrefix + *notification.serverPath + piece.name, piece.localName,
                          piece.transferSize, piece.transferCrc, mayStart, place});
    };
    std::uint64_t missing = 0;
    std::uint64_t largest = 0;
    bool first = true;
    for (const CDLFileInfo& piece : current.pieces) {
        largest = std::max<std::uint64_t>(largest, piece.contentSize);
        if ((piece.flags & kPiecePresent) == 0) {
            missing += piece.transferSize;
            // The first is the page's own transfer, starting now.
            want(piece, !std::exchange(first, false));
        }
    }
    bool following = false;
    for (const CCheckFile* file : m_pCore->installFiles) {
        if (following) {
            ++place;
            for (const CDLFileInfo& piece : file->pieces) {
                std::uint64_t size = 0;
                if (!PieceSize(m_piecesFolder, piece.localName, size) ||
                    size != piece.transferSize) {
                    want(piece, true);
                }
            }
        }
        following = following || file == &current;
    }
    // The check counted the bytes already held as free; with the most it can
    // ask for, the room left over stays free while this file is installed.
    const std::uint64_t required =
        2 * std::uint64_t{current.size} + missing + largest + kAheadReserveBytes;
    std::uint64_t free = 0;
    std::uint64_t budget = 0;
    if (vlm::sys::FreeSpace(vlm::sys::PathRoot(m_strPiecesFolder), free)) {
        const std::uint64_t room = free + m_pPrefetch->Hub()->heldBytes.load();
        budget = room > required ? std::min(room - required, kAheadWindowBytes) : 0;
    }
    m_pPrefetch->Plan(std::move(wanted), budget);
}

void CInstallPage::DownloadPieces(const CUpdateNotifyDownload& notification) {
    if (notification.file == nullptr || notification.serverPath == nullptr ||
        notification.downloadFolder == nullptr) {
        m_pCore->SetAnswer(kAnswerUnknownPiece, 0);
        return;
    }
    const auto& pieces = notification.file->pieces;
    m_nFileDone = 0;
    m_nTotalBytes = 0;
    m_nDoneBytes = 0;
    const int count = static_cast<int>(pieces.size());
    int remaining = count;
    for (const CDLFileInfo& piece : pieces) {
        m_nTotalBytes += piece.transferSize;
        if ((piece.flags & kPiecePresent) != 0) {
            m_nDoneBytes += piece.transferSize;
            --remaining;
        }
    }
    m_nSampleBytes = 0;
    m_nSampleMs = 0;
    m_nLastEstimateTick = vlm::sys::TickCount();
    m_bCancelRequested = false;
    ShowFileCount(remaining, count);
    ShowTotalBytes();
    ShowRemainingTime(true);
    PlanAhead(notification);

    int answer = 0;
    int answerDetail = 0;
    for (const CDLFileInfo& piece : pieces) {
        if ((piece.flags & kPiecePresent) != 0) {
            continue;
        }
        const std::string url = m_strPiecePrefix + *notification.serverPath + piece.name;
        int detail = 0;
        const int r =
            DownloadPiece(url, piece.localName, piece.transferSize, piece.transferCrc, detail);
        if (r != kPieceOk) {
            AnswerFor(r, detail, answer, answerDetail);
            break;
        }
        --remaining;
        ShowFileCount(remaining, count);
        AddDoneBytes(piece.transferSize);
    }
    if (answer == 0) {
        PauseWithPump(kPauseAfterListedFileMs);
        return;
    }
    // The run ends here: nothing more is fetched, and nothing fetched stays.
    StopPrefetch();
    m_pCore->SetAnswer(answer, answerDetail);
}

int CInstallPage::DownloadPiece(const std::string& url, const std::string& localName,
                                std::uint32_t size, std::uint32_t crc, int& detail) {
    const std::size_t slash = url.rfind('/');
    m_strDownloadName = slash == std::string::npos ? url : url.substr(slash + 1);
    SetDlgItemText(kIdFileAction, vlm::text::Format(vlm::ui::LoadStr(kIdsDownloading).c_str(),
                                                    m_strDownloadName.c_str()));
    BeginFile(size);

    if (FoundPieceCorrect(m_piecesFolder, localName, size, crc)) {
        MarkFileComplete();
        PauseWithPump(kPauseAfterPresentPieceMs);
        return kPieceOk;
    }

    int result = kPieceNotStarted;
    bool reload = false;
    for (int attempt = 1;;) {
        const int r = RunTransferAttempt(url, localName, size, crc, reload, detail);
        if (r == kRetryReload) {
            reload = true;  // every further attempt of this piece asks for a fresh copy
        }
        if (r == kRetryTransfer || r == kRetryReload) {
            if (++attempt <= kMaxAttempts) {
                continue;
            }
            result = kRetryTransfer;
        } else if (r <= kPieceRequestFailed) {
            result = r;
        }
        break;
    }
    return result;
}

void CInstallPage::EnableWizardCancel(bool enable) {
    if (IPageHost* host = GetHost()) {
        host->EnableCancel(enable);
    }
}

const CBinaryDownloadSetting* CInstallPage::GetSettings() const {
    IPageHost* host = GetHost();
    return host != nullptr ? &host->GetDownloadSetting() : nullptr;
}

int CInstallPage::RunTransferAttempt(const std::string& url, const std::string& localName,
                                     std::uint32_t size, std::uint32_t crc, bool reload,
                                     int& detail) {
    m_nTransferResult = kTransferRunning;
    m_nTransferDetail = 0;
    m_bDataStarted = false;
    BeginFile(size);
    EnableWizardCancel(false);

    CFileException error;
    error.m_strFileName = m_strPiecesFolder + localName;
    if (!StartTransfer(url, localName, size, crc, reload, error)) {
        // A start that failed left no thread behind, so the session goes without Close.
        delete m_pTransfer;
        m_pTransfer = nullptr;
        error.m_lOsError = -1;
        AfxMessageBox(FormatFileError(error), MB_OK | MB_ICONEXCLAMATION);
        detail = -1;
        return kPieceNotStarted;
    }

    const TransferWait wait = WaitForTransfer();
    if (wait == TransferWait::kPageGone) {
        m_pTransfer->Close();
        delete m_pTransfer;
        m_pTransfer = nullptr;
        detail = -2;
        return kPieceNotStarted;
    }
    EnableWizardCancel(false);
    const TransferOutcome outcome = CloseTransfer(size);
    if (wait == TransferWait::kCancelled) {
        m_nTransferResult = TRANSFER_STOPPED;
    } else if (wait == TransferWait::kTimedOut || outcome.tooSlow) {
        m_nTransferResult = kTransferTimedOut;
    }
    detail = 0;
    return AnswerTransferResult(localName, size, crc, outcome, detail);
}

bool CInstallPage::StartTransfer(const std::string& url, const std::string& localName,
                                 std::uint32_t size, std::uint32_t crc, bool reload,
                                 CFileException& error) {
    m_pTransfer = new (std::nothrow) CHTTPBinarySession;
    if (m_pTransfer == nullptr) {
        return false;
    }
    m_pTransfer->SetNotifyWindow(m_hWnd, WM_TRANSFER_NOTIFY);
    m_pTransfer->SetTargetFolder(&m_piecesFolder);
    m_pTransfer->SetReload(reload);
    if (++m_wTransferAttempt == 0) {
        m_wTransferAttempt = 1;  // 0 is the number of a session that was given none
    }
    m_pTransfer->SetAttempt(m_wTransferAttempt);
    m_pTransfer->SetMaxSize(size);
    // A fetch ahead of this piece, running or done, is taken over by its
    // first attempt; a reload (never a first attempt) asks the network.
    if (m_pPrefetch && !reload) {
        if (auto ahead = m_pPrefetch->Claim({url, localName, size, crc})) {
            m_pTransfer->SetTakeOver(m_pPrefetch->Hub(), ahead);
        }
    }
    m_nLastProgressTick = vlm::sys::TickCount();
    const CBinaryDownloadSetting* setting = GetSettings();
    if (setting != nullptr) {
        m_pTransfer->SetReceiveTimeout(setting->m_dwReceiveTimeoutMs);
        m_pTransfer->SetMinimumSpeed(setting->m_dwMinBytesPerSecond, setting->m_dwMinSpeedWindowMs);
    }
    const int mode = setting != nullptr ? setting->GetProxyMode() : PROXY_MODE_SYSTEM;
    if (mode == PROXY_MODE_NONE) {
        return m_pTransfer->Start(url, localName, &error);
    }
    const char* server = mode == PROXY_MODE_EXPLICIT ? setting->GetProxyServer().c_str() : nullptr;
    return m_pTransfer->StartWithProxy(
        url, localName, &error, server,
        setting != nullptr ? setting->GetProxyUser().c_str() : nullptr,
        setting != nullptr ? setting->GetProxyPassword().c_str() : nullptr);
}

CInstallPage::TransferWait CInstallPage::WaitForTransfer() {
    CIdleMessageLoop loop;
    TransferWait stop = TransferWait::kEnded;  // what this page asked of the session, if anything
    bool cancelShown = false;
    do {
        const BOOL quitting = loop.Run(kPumpWakeMs);
        if (!vlm::ui::IsWindow(m_hWnd) || quitting) {
            return TransferWait::kPageGone;
        }
        if (stop == TransferWait::kEnded) {
            if (m_bCancelRequested) {
                m_pTransfer->Cancel();
                stop = TransferWait::kCancelled;
            } else if (m_bDataStarted &&
                       ElapsedMs(m_nLastProgressTick, vlm::sys::TickCount()) > kSilenceLimitMs) {
                m_pTransfer->Cancel();
                stop = TransferWait::kTimedOut;
            }
        }
        if (!cancelShown && m_bDataStarted) {
            EnableWizardCancel(true);
            cancelShown = true;
        }
    } while (m_nTransferResult == kTransferRunning);
    return stop;
}

CInstallPage::TransferOutcome CInstallPage::CloseTransfer(std::uint32_t size) {
    m_pTransfer->Close();
    TransferOutcome outcome;
    outcome.tooLarge = m_pTransfer->TooLarge();
    // A server that trickles its headers or its body holds the build no longer
    // than one that falls silent.
    outcome.tooSlow = m_pTransfer->TooSlow();
    std::uint64_t written = 0;
    outcome.crcKnown = m_pTransfer->WrittenCrc(outcome.writtenCrc, written) && written == size;
    delete m_pTransfer;
    m_pTransfer = nullptr;
    return outcome;
}

int CInstallPage::AnswerTransferResult(const std::string& localName, std::uint32_t size,
                                       std::uint32_t crc, const TransferOutcome& outcome,
                                       int& detail) {
    if (m_nTransferResult == TRANSFER_DONE && outcome.tooLarge) {
        return AnswerTooLarge(localName);
    }
    if (m_nTransferResult == TRANSFER_DONE) {
        return VerifyDownloadedPiece(localName, size, crc,
                                     outcome.crcKnown ? &outcome.writtenCrc : nullptr, detail);
    }
    if (m_nTransferResult == TRANSFER_STOPPED) {
        // The partial piece goes; finished pieces stay for the next run.
        vlm::sys::RemoveEntry(m_piecesFolder, localName);
        return kPieceCancelled;
    }
    return AnswerTransferEnd(detail);
}

// written: the CRC of the bytes the transfer wrote to the file it created,
// when that was the listed size and every write and the close succeeded. A
// file of that size on disk then holds those bytes, so it is not read again.
int CInstallPage::VerifyDownloadedPiece(const std::string& localName, std::uint32_t size,
                                        std::uint32_t crc, const std::uint32_t* written,
                                        int& detail) {
    for (;;) {
        std::uint64_t onDisk = 0;
        const bool known = PieceSize(m_piecesFolder, localName, onDisk);
        if (known && onDisk != size) {
            return AskRetryId(kIdsWrongPiece) ? kRetryReload : kPieceSizeWrong;
        }
        if (written != nullptr && known) {
            if (*written == crc) {
                return kPieceOk;
            }
            return AskRetryId(kIdsWrongPiece) ? kRetryReload : kPieceCrcWrong;
        }
        vlm::sys::File file;
        CCrc32 calc;
        int error = 0;
        bool read = vlm::sys::OpenOwnFileIn(m_piecesFolder, localName, file);
        if (!read) {
            error = errno;
        } else {
            read = calc.CalcOpenFile(file, &error);
        }
        if (read) {
            if (calc.GetValue() == crc) {
                return kPieceOk;
            }
            return AskRetryId(kIdsWrongPiece) ? kRetryReload : kPieceCrcWrong;
        }
        if (!AskRetryId(kIdsUnreadablePiece)) {
            detail = error;
            return kPieceCrcWrong;
        }
    }
}

// A body longer than the listed size was cut off: what was written goes, and
// the piece is treated as one of the wrong size.
int CInstallPage::AnswerTooLarge(const std::string& localName) {
    vlm::sys::RemoveEntry(m_piecesFolder, localName);
    return AskRetryId(kIdsWrongPiece) ? kRetryReload : kPieceSizeWrong;
}

// The question for a transfer that ended in failure, and the attempt result of its answer.
int CInstallPage::AnswerTransferEnd(int& detail) {
    const int kind = m_nTransferResult;
    UINT question = 0;
    switch (kind) {
        case TRANSFER_OPEN_FAILED:
        case TRANSFER_CONNECT_FAILED:
        case TRANSFER_REQUEST_FAILED:
            question = kIdsNoConnection;
            break;
        case TRANSFER_WRITE_FAILED:
        case TRANSFER_READ_FAILED:
        case TRANSFER_FAILED:
            question = kIdsTransferError;
            break;
        case kTransferTimedOut:
            return AskRetry(vlm::text::Format(vlm::ui::LoadStr(kIdsTimedOut).c_str(), kind))
                       ? kRetryTransfer
                       : kPieceTimedOut;
        default:
            return kPieceNotStarted;
    }
    const std::string text =
        vlm::text::Format(vlm::ui::LoadStr(question).c_str(), kind, m_nTransferDetail);
    if (AskRetry(text)) {
        return kRetryTransfer;
    }
    detail = m_nTransferDetail;
    return kind == TRANSFER_REQUEST_FAILED ? kPieceRequestFailed : kind + 1;
}

LRESULT CInstallPage::OnTransferNotify(WPARAM wParam, LPARAM value) {
    // A late notification of an attempt that has ended changes nothing: a
    // second kind 7 from closing the file must not end the next attempt.
    if (m_pTransfer == nullptr || TransferAttemptOf(wParam) != m_wTransferAttempt) {
        return 0;
    }
    const WPARAM kind = TransferKindOf(wParam);
    if (m_eventObserver) {
        m_eventObserver({false, static_cast<int>(kind), 0, static_cast<long long>(value), {}});
    }
    const std::uint32_t now = vlm::sys::TickCount();
    const auto bytes = static_cast<std::uint32_t>(value);
    switch (kind) {
        case TRANSFER_SIZE:
            SetFileSize(bytes);
            return 0;
        case TRANSFER_STARTED:
            m_bDataStarted = true;
            m_nLastProgressTick = now;
            return 0;
        case TRANSFER_DONE:
        case TRANSFER_PROGRESS: {
            SetFileDone(bytes);
            std::uint32_t delta = 0;
            if (bytes > m_nFileHigh) {
                delta = bytes - m_nFileHigh;
                m_nFileHigh = bytes;
            }
            AddTransferSample(delta, ElapsedMs(m_nLastProgressTick, now),
                              kind == TRANSFER_PROGRESS);
            m_nLastProgressTick = now;
            if (kind == TRANSFER_PROGRESS) {
                return 0;
            }
            break;
        }
        default:
            break;
    }
    m_nTransferResult = static_cast<int>(kind);
    m_nTransferDetail = static_cast<int>(value);
    return 0;
}
