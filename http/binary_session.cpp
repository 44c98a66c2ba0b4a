#include "http/binary_session.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "http/http_request.h"
#include "http/url.h"

namespace {

// One network read, written at once and reported at most once. Each report
// is a sent message, a round trip to the window's thread while this one
// waits: reads of up to 1 MiB make that about one report per MiB on a fast
// link, while a slow link still reports every read of more than 4096 bytes.
constexpr std::size_t kReadSize = 1024 * 1024;
// Progress is reported once the total has grown by more than this.
constexpr DWORD kProgressStep = 4096;

DWORD PartBytes(const HiddenPiece& piece) {
    DWORD bytes = 0;
    for (const HiddenPiece::Part& part : piece.parts)
        bytes += part.bytes;
    return bytes;
}

}  // namespace

void SettleParts(HiddenHub& hub, HiddenPiece& piece) {
    if (piece.ended || piece.parts.empty())
        return;
    bool whole = true;
    uLong crc = crc32(0, nullptr, 0);
    for (const HiddenPiece::Part& part : piece.parts) {
        if (part.launched && !part.ended)
            return;  // still writing into the file
        whole = whole && part.ok;
        crc = crc32_combine(crc, part.crc, static_cast<z_off_t>(part.length));
    }
    if (!whole && !piece.stop)
        return;  // parts still to start
    piece.ended = true;
    piece.ok = whole && !piece.stop && crc == piece.crc;
    piece.bytes = PartBytes(piece);
    if (!piece.ok) {
        piece.file.reset();
        hub.heldBytes -= std::exchange(piece.held, 0);
    }
}

CHTTPBinarySession::CHTTPBinarySession() = default;

CHTTPBinarySession::~CHTTPBinarySession() {
    if (m_pThread)
        Close();
}

void CHTTPBinarySession::SetNotifyWindow(HWND hwnd, UINT msg) {
    m_hNotifyWnd = hwnd;
    m_nNotifyMsg = msg;
}

void CHTTPBinarySession::SetReload(BOOL reload) {
    m_bReload = reload;
}

void CHTTPBinarySession::SetReceiveTimeout(DWORD ms) {
    m_dwReceiveTimeout = ms == 0 ? kMaxReceiveTimeoutMs : std::min(ms, kMaxReceiveTimeoutMs);
}

void CHTTPBinarySession::SetMinimumSpeed(DWORD bytesPerSecond, DWORD windowMs) {
    m_dwMinBytesPerSecond = bytesPerSecond;
    m_dwMinSpeedWindowMs = windowMs;
}

void CHTTPBinarySession::SetAttempt(WORD attempt) {
    m_wAttempt = attempt;
}

void CHTTPBinarySession::SetMaxSize(DWORD bytes) {
    m_dwMaxSize = bytes;
}

void CHTTPBinarySession::SetTargetFolder(const vlm::sys::FolderHandle* folder) {
    m_pTargetFolder = folder;
}

void CHTTPBinarySession::SetFetchAhead(std::shared_ptr<HiddenHub> hub,
                                       std::shared_ptr<HiddenPiece> piece) {
    m_pHub = std::move(hub);
    m_pAhead = std::move(piece);
}

void CHTTPBinarySession::SetFetchAheadPart(std::shared_ptr<HiddenHub> hub,
                                           std::shared_ptr<HiddenPiece> piece, std::size_t part,
                                           std::unique_ptr<vlm::sys::File> file) {
    m_nPart = part;
    m_partFirst = piece->parts[part].first;
    m_partLength = piece->parts[part].length;
    m_pPartFile = std::move(file);
    SetFetchAhead(std::move(hub), std::move(piece));
}

void CHTTPBinarySession::SetTakeOver(std::shared_ptr<HiddenHub> hub,
                                     std::shared_ptr<HiddenPiece> piece) {
    m_pHub = std::move(hub);
    m_pTakeOver = std::move(piece);
}

BOOL CHTTPBinarySession::Start(const std::string& url, const std::string& localPath,
                               CFileException* pError) {
    m_dwAccessType = vlm::inet::kAccessDirect;
    m_strProxy.clear();
    m_strProxyUser.clear();
    m_strProxyPassword.clear();
    m_pszProxyUser = m_pszProxyPassword = nullptr;
    return Launch(url, localPath, pError);
}

BOOL CHTTPBinarySession::StartWithProxy(const std::string& url, const std::string& localPath,
                                        CFileException* pError, const char* proxyServer,
                                        const char* proxyUser, const char* proxyPassword) {
    m_strProxyUser = proxyUser ? proxyUser : "";
    m_strProxyPassword = proxyPassword ? proxyPassword : "";
    m_pszProxyUser = m_pszProxyPassword = nullptr;
    if (!proxyServer) {
        m_dwAccessType = vlm::inet::kAccessPreconfig;
        m_strProxy.clear();
    } else {
        m_dwAccessType = vlm::inet::kAccessProxy;
        m_strProxy = proxyServer;
        // Empty texts count as none.
        if (!m_strProxyUser.empty())
            m_pszProxyUser = m_strProxyUser.c_str();
        if (!m_strProxyPassword.empty())
            m_pszProxyPassword = m_strProxyPassword.c_str();
    }
    return Launch(url, localPath, pError);
}

BOOL CHTTPBinarySession::Launch(const std::string& url, const std::string& localPath,
                                CFileException* pError) {
    if (m_pThread)
        return FALSE;  // one object serves one transfer
    try {
        vlm::http::UrlParts parts;
        if (!vlm::http::SplitUrl(url, parts) || !vlm::http::IsWebScheme(parts.scheme)) {
            return FALSE;
        }
        m_strScheme = parts.scheme;
        m_strServer = parts.host;
        m_strObject = parts.object;
        m_nPort = parts.port;
        m_strAgent = vlm::http::AgentName();

        // Created or truncated from its first byte, never through a link; in
        // a target folder always a new file.
        auto file = std::make_unique<vlm::sys::File>();
        if ((m_pAhead || m_pTakeOver) && m_pTargetFolder == nullptr) {
            return FALSE;
        }
        m_strLocalName = localPath;
        if (IsPart()) {
            if (!m_pPartFile)
                return FALSE;
            file = std::move(m_pPartFile);
        }
        const bool opened =
            IsPart()   ? file->IsOpen()
            : m_pAhead ? vlm::sys::CreateHiddenFileIn(*m_pTargetFolder, *file)
            : m_pTargetFolder != nullptr
                ? vlm::sys::CreateNewFileIn(*m_pTargetFolder, localPath, *file)
                : file->Open(localPath, vlm::sys::File::kCreate | vlm::sys::File::kWrite |
                                            vlm::sys::File::kNoFollow);
        if (!opened) {
            if (pError) {
                pError->m_cause = file->cause();
                pError->m_lOsError = file->error();
                pError->m_strFileName = localPath;
            }
            return FALSE;
        }
        m_pFile = std::move(file);
        m_bStop = false;
        m_pThread = std::make_unique<std::thread>([this] { ThreadProc(); });
        return TRUE;
    } catch (const std::exception&) {  // no memory, or no thread could be made
        std::lock_guard lock(m_csFile);
        if (m_pFile)
            m_pFile->Close();
        m_pFile.reset();
        return FALSE;
    }
}

void CHTTPBinarySession::Cancel() {
    m_bStop = true;
    WakeTakeOver();
}

// A take-over waiting for its fetch sees the stop under the hub's lock.
void CHTTPBinarySession::WakeTakeOver() {
    if (m_pTakeOver) {
        std::lock_guard lock(m_pHub->mutex);
        m_pHub->changed.notify_all();
    }
}

bool CHTTPBinarySession::StopRequested() const {
    return m_bStop || (m_pAhead && m_pAhead->stop);
}

void CHTTPBinarySession::Close() {
    m_bStop = true;
    WakeTakeOver();
    // The worker may be blocked in a sent notification (kinds 1 to 3) to the
    // owner's thread, which is here and dispatches nothing until the join
    // below returns. Releasing the gate first makes that send, and every
    // later one, return at once without an answer, so the worker goes on,
    // sees the stop and ends: the two waits never hold each other.
    m_sendGate.Release();
    if (m_pThread) {
        m_pThread->join();
        m_pThread.reset();
    }
    std::lock_guard lock(m_csFile);
    if (m_pFile) {
        if (!m_pFile->Close())
            m_bWriteFailed = true;  // otherwise of no further use to anyone
        m_pFile.reset();
    }
}

bool CHTTPBinarySession::WrittenCrc(std::uint32_t& crc, std::uint64_t& bytes) const {
    crc = m_nWrittenCrc;
    bytes = m_nWritten;
    return !m_bWriteFailed && !m_pThread;
}

void CHTTPBinarySession::ThreadProc() {
    try {
        if (!m_pTakeOver || !RunTakeOver())
            RunTransfer();
    } catch (...) {  // lack of memory, for example
        if (!m_bFinalPosted)
            PostFinal({TRANSFER_FAILED, 0});
    }
    if (IsPart())
        FinishPart();
    else if (m_pAhead)
        FinishAhead();
    else
        CloseFileAtEnd();
}

void CHTTPBinarySession::SendStart(long long length) {
    if (!m_bStartSent) {
        m_bStartSent = true;
        Notify(TRANSFER_STARTED, 0);
    }
    if (length >= 0 && !m_bSizeSent) {
        m_bSizeSent = true;
        m_llSentLength = length;
        Notify(TRANSFER_SIZE, static_cast<LPARAM>(length));
    }
}

// Follows the fetch ahead with the messages a network transfer would send,
// values included; true when that ended the transfer, false when it is left
// to the network (the fetch failed, or its file could not take the name).
bool CHTTPBinarySession::RunTakeOver() {
    HiddenPiece& piece = *m_pTakeOver;
    std::unique_lock lock(m_pHub->mutex);
    DWORD reported = 0;
    for (;;) {
        if (m_bStop) {
            // The fetch stops too, and what it holds goes.
            piece.stop = true;
            piece.file.reset();
            m_pHub->heldBytes -= std::exchange(piece.held, 0);
            lock.unlock();
            PostFinal({TRANSFER_STOPPED, 0});
            return true;
        }
        if (piece.started && (!m_bStartSent || (piece.length >= 0 && !m_bSizeSent))) {
            const long long length = piece.length;
            lock.unlock();
            SendStart(length);
            lock.lock();
            continue;
        }
        if (piece.bytes > reported && piece.bytes - reported > kProgressStep) {
            reported = piece.bytes;
            lock.unlock();
            Notify(TRANSFER_PROGRESS, static_cast<LPARAM>(reported));
            lock.lock();
            continue;
        }
        if (piece.ended)
            break;
        m_pHub->changed.wait(lock);
    }
    std::unique_ptr<vlm::sys::File> hidden = std::move(piece.file);
    const bool ok = piece.ok && hidden;
    const std::uint64_t held = std::exchange(piece.held, 0);
    lock.unlock();
    if (!ok)
        return false;
    const bool placed = PlaceHidden(*hidden);
    m_pHub->heldBytes -= held;
    if (!placed)
        return m_bFinalPosted;
    m_nWrittenCrc = piece.crc;
    m_nWritten = piece.size;
    m_dwTotal = piece.size;
    if (!hidden->Close())
        m_bWriteFailed = true;  // the page then reads the file again
    PostFinal({TRANSFER_DONE, static_cast<LPARAM>(m_dwTotal)});
    return true;
}

// The empty file made at the start goes, then the verified one takes its
// name (a link, never a rename over what stands there). When the link fails a
// new empty file takes the name again for the network.
bool CHTTPBinarySession::PlaceHidden(vlm::sys::File& hidden) {
    {
        std::lock_guard lock(m_csFile);
        if (m_pFile)
            m_pFile->Close();
        m_pFile.reset();
    }
    vlm::sys::RemoveEntry(*m_pTargetFolder, m_strLocalName);
    if (vlm::sys::LinkHiddenFile(hidden, *m_pTargetFolder, m_strLocalName))
        return true;
    auto file = std::make_unique<vlm::sys::File>();
    if (!vlm::sys::CreateNewFileIn(*m_pTargetFolder, m_strLocalName, *file)) {
        m_bWriteFailed = true;
        PostFinal({TRANSFER_WRITE_FAILED, static_cast<LPARAM>(file->cause())});
        return false;
    }
    std::lock_guard lock(m_csFile);
    m_pFile = std::move(file);
    return false;
}

void CHTTPBinarySession::NoteAhead(WPARAM kind, LPARAM value) {
    std::lock_guard lock(m_pHub->mutex);
    HiddenPiece& piece = *m_pAhead;
    if (kind == TRANSFER_STARTED) {
        piece.started = true;
    } else if (kind == TRANSFER_SIZE) {
        // A part answered with its range of the listed size (Content-Range).
        piece.length = IsPart() ? piece.size : value;
    } else if (kind == TRANSFER_PROGRESS) {
        if (IsPart()) {
            piece.parts[m_nPart].bytes = static_cast<DWORD>(value);
            piece.bytes = PartBytes(piece);
        } else {
            piece.bytes = static_cast<DWORD>(value);
        }
    }
    m_pHub->changed.notify_all();
}

// Only a file with exactly the listed bytes is kept for a take-over; any
// other goes with its descriptor and leaves nothing behind.
void CHTTPBinarySession::FinishAhead() {
    std::unique_ptr<vlm::sys::File> file;
    {
        std::lock_guard lock(m_csFile);
        file = std::move(m_pFile);
    }
    HiddenPiece& piece = *m_pAhead;
    bool ok = file && m_aheadKind == TRANSFER_DONE && !m_bTooLarge && !m_bWriteFailed &&
              m_nWritten == piece.size && m_nWrittenCrc == piece.crc;
    std::lock_guard lock(m_pHub->mutex);
    ok = ok && !piece.stop;  // a stopped fetch's file is wanted by nobody
    piece.ended = true;
    piece.ok = ok;
    piece.bytes = m_dwTotal;
    piece.held = m_nWritten;
    if (ok) {
        piece.file = std::move(file);
    } else {
        m_pHub->heldBytes -= m_nWritten;
        piece.held = 0;
    }
    m_pHub->changed.notify_all();
}

// A part that failed stops the others: the piece goes to the network at its turn.
void CHTTPBinarySession::FinishPart() {
    std::unique_ptr<vlm::sys::File> file;
    {
        std::lock_guard lock(m_csFile);
        file = std::move(m_pFile);
    }
    const bool closed = file && file->Close();
    const bool ok = closed && m_aheadKind == TRANSFER_DONE && !m_bTooLarge && !m_bWriteFailed &&
                    m_nWritten == m_partLength;
    std::lock_guard lock(m_pHub->mutex);
    HiddenPiece& piece = *m_pAhead;
    HiddenPiece::Part& part = piece.parts[m_nPart];
    part.ended = true;
    part.ok = ok;
    part.crc = m_nWrittenCrc;
    part.bytes = m_dwTotal;
    if (ok) {
        piece.held += m_nWritten;
    } else {
        m_pHub->heldBytes -= m_nWritten;
        piece.stop = true;
    }
    piece.bytes = PartBytes(piece);
    SettleParts(*m_pHub, piece);
    m_pHub->changed.notify_all();
}

void CHTTPBinarySession::RunTransfer() {
    vlm::http::UrlParts parts{m_strScheme, m_strServer, m_nPort, m_strObject};
    vlm::inet::Request request;
    request.url = vlm::http::JoinUrl(parts);
    request.accessType = m_dwAccessType;
    request.proxy = m_strProxy;
    if (m_dwAccessType == vlm::inet::kAccessProxy) {
        request.proxyUser = m_pszProxyUser ? m_pszProxyUser : "";
        request.proxyPassword = m_pszProxyPassword ? m_pszProxyPassword : "";
    }
    request.reload = m_bReload != FALSE;
    request.userAgent = m_strAgent;
    request.receiveTimeoutMs = static_cast<long>(m_dwReceiveTimeout);
    request.minBytesPerSecond = static_cast<long>(m_dwMinBytesPerSecond);
    request.minSpeedWindowMs = static_cast<long>(m_dwMinSpeedWindowMs);
    request.readSize = kReadSize;
    request.gatherReads = true;
    if (IsPart()) {
        request.rangeFirst = m_partFirst;
        request.rangeLength = m_partLength;
        request.rangeTotal = m_pAhead->size;
    }

    vlm::inet::Callbacks callbacks;
    callbacks.onHeaders = [this](long status, long long length) {
        return OnHeaders(status, length);
    };
    callbacks.onData = [this](const char* data, std::size_t size) { return OnData(data, size); };
    callbacks.stopRequested = [this] { return StopRequested(); };
    const vlm::inet::Result result = vlm::inet::HttpGet(request, callbacks);
    m_bTooSlow = result.tooSlow;
    PostFinal(FinalFor(result));
}

bool CHTTPBinarySession::OnHeaders(long status, long long contentLength) {
    m_bHeadersSeen = true;
    // An unknown status (0) counts as success.
    if (status != 0 && (status < 200 || status >= 300)) {
        m_bFinalDecided = true;
        m_final = {TRANSFER_CONNECT_FAILED, static_cast<LPARAM>(status)};
        return false;
    }
    m_dwTotal = 0;
    m_dwReported = 0;
    if (contentLength > static_cast<long long>(m_dwMaxSize))
        return StopTooLarge();
    if (!m_bStartSent)
        Notify(TRANSFER_STARTED, 0);
    if (StopRequested()) {
        m_bFinalDecided = true;
        m_final = {TRANSFER_STOPPED, 0};
        return false;
    }
    if (contentLength >= 0 && !(m_bSizeSent && contentLength == m_llSentLength))
        Notify(TRANSFER_SIZE, static_cast<LPARAM>(contentLength));
    return true;
}

// A server that sends more than the piece can hold must not fill the disk.
bool CHTTPBinarySession::StopTooLarge() {
    m_bTooLarge = true;
    m_bFinalDecided = true;
    m_final = {TRANSFER_DONE, static_cast<LPARAM>(m_dwTotal)};
    return false;
}

bool CHTTPBinarySession::OnData(const char* data, std::size_t size) {
    // A stop seen after a read: the bytes of that read are not written.
    if (StopRequested()) {
        m_bFinalDecided = true;
        m_final = {TRANSFER_STOPPED, 0};
        return false;
    }
    if (size > m_dwMaxSize - m_dwTotal)
        return StopTooLarge();
    const bool written = IsPart() ? m_pFile->WriteAt(m_partFirst + m_dwTotal, data, size)
                                  : m_pFile->Write(data, size);
    if (!written) {
        m_bWriteFailed = true;
        m_bFinalDecided = true;
        m_final = {TRANSFER_WRITE_FAILED, m_pFile->cause()};
        return false;
    }
    m_nWrittenCrc = libdeflate_crc32(m_nWrittenCrc, data, size);
    m_nWritten += size;
    if (m_pAhead)
        m_pHub->heldBytes += size;
    m_dwTotal += static_cast<DWORD>(size);
    if (m_dwTotal - m_dwReported > kProgressStep) {
        Notify(TRANSFER_PROGRESS, static_cast<LPARAM>(m_dwTotal));
        m_dwReported = m_dwTotal;
    }
    return true;
}

CHTTPBinarySession::Final CHTTPBinarySession::FinalFor(const vlm::inet::Result& r) const {
    if (m_bFinalDecided)
        return m_final;
    if (r.stopped)
        return {TRANSFER_STOPPED, 0};
    if (r.notStarted)
        return {TRANSFER_OPEN_FAILED, static_cast<LPARAM>(r.inetError)};
    // The end of the data, also a body shorter than its Content-Length (the
    // caller checks the size); a stop request still wins.
    if (r.inetError == vlm::inet::kInetOk || r.cutShort) {
        if (StopRequested())
            return {TRANSFER_STOPPED, 0};
        return {TRANSFER_DONE, static_cast<LPARAM>(m_dwTotal)};
    }
    // Name look-up, connection, sending and waiting for the answer belong to
    // sending the request; after the headers, every failure is one of reading.
    if (!m_bHeadersSeen)
        return {TRANSFER_REQUEST_FAILED, static_cast<LPARAM>(r.inetError)};
    return {TRANSFER_READ_FAILED, static_cast<LPARAM>(r.inetError)};
}

void CHTTPBinarySession::Notify(WPARAM kind, LPARAM value) {
    if (m_pAhead) {
        NoteAhead(kind, value);
        return;
    }
    if (m_hNotifyWnd)
        vlm::ui::SendMessage(m_hNotifyWnd, m_nNotifyMsg, TransferNotifyParam(kind, m_wAttempt),
                             value, &m_sendGate);
}

void CHTTPBinarySession::Post(WPARAM kind, LPARAM value) {
    if (m_hNotifyWnd)
        vlm::ui::PostMessage(m_hNotifyWnd, m_nNotifyMsg, TransferNotifyParam(kind, m_wAttempt),
                             value);
}

void CHTTPBinarySession::PostFinal(Final final) {
    m_bFinalPosted = true;
    m_aheadKind = final.kind;
    Post(final.kind, final.value);
}

void CHTTPBinarySession::CloseFileAtEnd() {
    std::lock_guard lock(m_csFile);
    if (!m_pFile)
        return;
    if (!m_pFile->Close()) {
        m_bWriteFailed = true;
        Post(TRANSFER_WRITE_FAILED, m_pFile->cause());
    }
    m_pFile.reset();
}
