// One HTTP resource into one local file, on a worker thread of its own, with
// what happens reported to a window by messages.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/file_exception.h"
#include "platform/inet/http_get.h"
#include "platform/message/message.h"
#include "platform/message/win_types.h"
#include "platform/system/beneath.h"
#include "platform/system/files.h"

// Notification kinds (wParam). 1 to 3 are sent, the others posted; exactly one
// final kind per started transfer, and kind 7 again when closing the file fails.
enum TransferKind : WPARAM {
    TRANSFER_DONE = 0,             // final; lParam bytes written
    TRANSFER_SIZE = 1,             // sent; lParam Content-Length
    TRANSFER_PROGRESS = 2,         // sent; lParam bytes written so far
    TRANSFER_STARTED = 3,          // sent; success status, data follows
    TRANSFER_STOPPED = 4,          // final; a stop request was seen
    TRANSFER_OPEN_FAILED = 5,      // final; Internet error number
    TRANSFER_CONNECT_FAILED = 6,   // final; HTTP status outside 200-299
    TRANSFER_WRITE_FAILED = 7,     // final; file-error cause
    TRANSFER_READ_FAILED = 8,      // final; Internet error number
    TRANSFER_FAILED = 10,          // final; 0
    TRANSFER_REQUEST_FAILED = 11,  // final; Internet error number
};

// The wParam of a notification: the kind in the low 16 bits and the attempt
// number the owner gave (SetAttempt, 0 when none) above them, so that a late
// message of an attempt that has ended is told apart from the current one's.
constexpr WPARAM TransferNotifyParam(WPARAM kind, WORD attempt) {
    return kind | (static_cast<WPARAM>(attempt) << 16);
}
constexpr WPARAM TransferKindOf(WPARAM wParam) {
    return wParam & 0xFFFF;
}
constexpr WORD TransferAttemptOf(WPARAM wParam) {
    return static_cast<WORD>(wParam >> 16);
}

// What fetches ahead of their turn and the transfers that take them over
// share: one lock and wake-up for all, and the bytes held in hidden files.
struct HiddenHub {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::uint64_t> heldBytes{0};
};

// One piece fetched ahead into a hidden file; guarded by its hub's mutex.
struct HiddenPiece {
    // One range of a piece fetched in parts, each by a session of its own.
    struct Part {
        std::uint32_t first = 0;
        std::uint32_t length = 0;
        bool launched = false;
        bool ended = false;
        bool ok = false;  // exactly its bytes written
        DWORD bytes = 0;  // written so far
        std::uint32_t crc = 0;
    };

    std::uint32_t size = 0;  // the listed size and CRC the file must have
    std::uint32_t crc = 0;
    bool started = false;   // the server answered with success
    long long length = -1;  // its Content-Length, -1 unknown
    DWORD bytes = 0;        // written so far
    bool ended = false;
    bool ok = false;         // ended with exactly the listed bytes; file holds them
    std::uint64_t held = 0;  // this piece's share of heldBytes
    // A piece fetched whole gets its file at the end, one fetched in parts
    // has it from the start.
    std::unique_ptr<vlm::sys::File> file;
    std::atomic<bool> stop{false};  // asks the fetch to stop; a part that fails sets it
    std::vector<Part> parts;        // in order; empty for one fetch of the whole
};

// Ends a piece fetched in parts once none of them runs and either all have
// ended or the piece was stopped: ok when every part holds its bytes and
// their CRC together is the listed one; otherwise its file goes. Called with
// the hub's lock held; nothing happens while a part still runs.
void SettleParts(HiddenHub& hub, HiddenPiece& piece);

class CHTTPBinarySession {
public:
    CHTTPBinarySession();
    // Closes a transfer that is still open, so that no thread outlives the object.
    virtual ~CHTTPBinarySession();
    // Stops the transfer, waits for the worker and closes the file. Owner thread.
    virtual void Close();
    // Asks the transfer to stop and returns at once. Any thread.
    virtual void Cancel();

    void SetNotifyWindow(HWND hwnd, UINT msg);
    void SetReload(BOOL reload);
    // No byte for this long ends the transfer with kind 8; at most (and by
    // default) 120 000 ms.
    void SetReceiveTimeout(DWORD ms);
    // A body slower than bytesPerSecond on average over windowMs ends the
    // transfer as timed out (kind 8 with 12002, TooSlow()); by default
    // 1024 bytes/s over 60 000 ms; 0 bytes/s: no minimum.
    void SetMinimumSpeed(DWORD bytesPerSecond, DWORD windowMs);
    // After the final kind: the server was too slow, its headers not complete
    // within the receive time-out (kind 11 with 12002) or its body below the
    // minimum speed (kind 8 with 12002). The owner treats that as a time-out.
    bool TooSlow() const { return m_bTooSlow; }
    // The number every notification of this transfer carries in its wParam.
    void SetAttempt(WORD attempt);
    // The most bytes the file may get. A Content-Length above it, or a body
    // that would pass it, stops the transfer at once without writing the read
    // that passes it; the final kind is then 0 with the bytes written, and
    // TooLarge() says why.
    void SetMaxSize(DWORD bytes);
    // With a folder, the local path given to Start is a name in that folder
    // (borrowed; it must stay open until Close): whatever stands there is
    // removed and a new file of the user's own is created in its place, so
    // that no existing file, nor a link's target, is ever written.
    void SetTargetFolder(const vlm::sys::FolderHandle* folder);
    // Fetch ahead: Start writes a hidden file of the target folder and tells
    // piece, not a window, what happens; at the end a file with the listed
    // bytes stays in piece->file, anything else goes.
    void SetFetchAhead(std::shared_ptr<HiddenHub> hub, std::shared_ptr<HiddenPiece> piece);
    // Fetch ahead of one part of piece (piece->parts[part]): a Range request,
    // and a 206 answer with exactly that range, whose bytes are written at
    // their place through file, a descriptor of the piece's file.
    void SetFetchAheadPart(std::shared_ptr<HiddenHub> hub, std::shared_ptr<HiddenPiece> piece,
                           std::size_t part, std::unique_ptr<vlm::sys::File> file);
    // Take-over: Start makes the named file as always, then the transfer
    // waits for piece's fetch, sends what a network transfer sends with its
    // values, and links the verified file in under the name. A failed fetch
    // leaves the transfer to the network. Needs a target folder.
    void SetTakeOver(std::shared_ptr<HiddenHub> hub, std::shared_ptr<HiddenPiece> piece);
    // After the final kind: the body was longer than SetMaxSize allowed.
    bool TooLarge() const { return m_bTooLarge; }
    // After Close: the CRC-32 and count of the bytes written to the file since
    // it was created. false when a write or the file's close failed, so that
    // the file may not hold exactly those bytes.
    bool WrittenCrc(std::uint32_t& crc, std::uint64_t& bytes) const;

    // Without any proxy. false (nothing posted) for a URL that is not http or
    // https, or when the local file cannot be created; pError then has the cause.
    BOOL Start(const std::string& url, const std::string& localPath, CFileException* pError);
    // proxyServer null: the system's proxy settings; otherwise "host:port",
    // with proxyUser and proxyPassword sent to that proxy only.
    BOOL StartWithProxy(const std::string& url, const std::string& localPath,
                        CFileException* pError, const char* proxyServer, const char* proxyUser,
                        const char* proxyPassword);

    static constexpr DWORD kMaxReceiveTimeoutMs = 120000;

private:
    struct Final {
        WPARAM kind;
        LPARAM value;
    };

    BOOL Launch(const std::string& url, const std::string& localPath, CFileException* pError);
    void ThreadProc();
    void RunTransfer();
    bool OnHeaders(long status, long long contentLength);
    bool OnData(const char* data, std::size_t size);
    bool StopTooLarge();
    Final FinalFor(const vlm::inet::Result& r) const;
    void Notify(WPARAM kind, LPARAM value);
    void Post(WPARAM kind, LPARAM value);
    void PostFinal(Final final);
    void CloseFileAtEnd();
    bool StopRequested() const;
    void WakeTakeOver();
    void NoteAhead(WPARAM kind, LPARAM value);
    void FinishAhead();
    void FinishPart();
    bool IsPart() const { return m_partLength > 0; }
    bool RunTakeOver();
    void SendStart(long long length);
    bool PlaceHidden(vlm::sys::File& hidden);

    std::unique_ptr<std::thread> m_pThread;
    std::unique_ptr<vlm::sys::File> m_pFile;
    const vlm::sys::FolderHandle* m_pTargetFolder = nullptr;
    std::mutex m_csFile;
    std::string m_strLocalName;
    std::shared_ptr<HiddenHub> m_pHub;
    std::shared_ptr<HiddenPiece> m_pAhead;
    std::shared_ptr<HiddenPiece> m_pTakeOver;
    // A part of m_pAhead: its index and range, and its file until Start.
    std::size_t m_nPart = 0;
    std::uint32_t m_partFirst = 0;
    std::uint32_t m_partLength = 0;
    std::unique_ptr<vlm::sys::File> m_pPartFile;
    // Worker only: kinds 3 and 1 already sent for a take-over, so that its
    // network fallback does not send them twice.
    bool m_bStartSent = false;
    bool m_bSizeSent = false;
    long long m_llSentLength = -1;
    WPARAM m_aheadKind = TRANSFER_FAILED;
    std::string m_strServer;
    std::string m_strObject;
    std::string m_strScheme;
    WORD m_nPort = 0;
    DWORD m_dwAccessType = 0;
    std::string m_strProxy;
    std::string m_strProxyUser;
    std::string m_strProxyPassword;
    const char* m_pszProxyUser = nullptr;
    const char* m_pszProxyPassword = nullptr;
    std::string m_strAgent;
    DWORD m_dwReceiveTimeout = kMaxReceiveTimeoutMs;
    DWORD m_dwMinBytesPerSecond = 1024;
    DWORD m_dwMinSpeedWindowMs = 60000;
    DWORD m_dwMaxSize = 0xFFFFFFFF;  // what m_dwTotal can count
    WORD m_wAttempt = 0;
    DWORD m_dwTotal = 0;
    DWORD m_dwReported = 0;
    HWND m_hNotifyWnd = 0;
    UINT m_nNotifyMsg = 0;
    BOOL m_bReload = FALSE;
    std::atomic<bool> m_bStop{false};
    // Sent notifications wait on this gate; Close releases it (see Close).
    vlm::ui::SendGate m_sendGate;

    // Worker only: the final kind a callback decided, and what was seen.
    bool m_bFinalDecided = false;
    Final m_final{TRANSFER_FAILED, 0};
    bool m_bFinalPosted = false;
    bool m_bHeadersSeen = false;
    // Written by the worker before its final post, read by the owner after Close.
    bool m_bTooLarge = false;
    bool m_bTooSlow = false;
    // Every byte written to the file, as CRC-32 (finished form) and count.
    std::uint32_t m_nWrittenCrc = 0;
    std::uint64_t m_nWritten = 0;
    bool m_bWriteFailed = false;
};
