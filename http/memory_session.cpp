#include "http/memory_session.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "http/http_request.h"

namespace {

// Reads are handed over in pieces of at most this many bytes.
constexpr std::size_t kReadSize = 40960;

// One Download: fills the caller's buffer and decides the result.
struct MemoryTransfer {
    unsigned char* buffer;
    DWORD capacity;
    DWORD total = 0;
    int result = -1;  // decided by a callback, -1 while open
    DWORD detail = 0;
    DWORD announced = 0;

    bool OnHeaders(long status, long long contentLength) {
        if (status != 0 && (status < 200 || status >= 300)) {
            result = CHTTPMemorySession::kHttpStatus;
            detail = static_cast<DWORD>(status);
            return false;
        }
        if (contentLength >= 0 && static_cast<unsigned long long>(contentLength) > capacity) {
            result = CHTTPMemorySession::kTooLarge;
            announced =
                contentLength > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<DWORD>(contentLength);
            return false;
        }
        return true;
    }

    // Straight into the caller's buffer, never past its capacity.
    bool OnData(const char* data, std::size_t size) {
        if (size > capacity - total) {
            result = CHTTPMemorySession::kOtherError;
            detail = static_cast<DWORD>(EFBIG);  // the body is larger than the buffer
            return false;
        }
        std::memcpy(buffer + total, data, size);
        total += static_cast<DWORD>(size);
        return true;
    }
};

}  // namespace

int CHTTPMemorySession::Download(const std::string& url, DWORD accessType, const char* proxyServer,
                                 const char* proxyUser, const char* proxyPassword, void* buffer,
                                 DWORD& size) {
    MemoryTransfer t{static_cast<unsigned char*>(buffer), size};
    vlm::inet::Result r;
    try {
        vlm::inet::Request request =
            vlm::http::MakeRequest(url, accessType, proxyServer, proxyUser, proxyPassword);
        request.readSize = kReadSize;
        request.totalTimeoutMs = static_cast<long>(m_dwDeadlineMs);
        request.receiveTimeoutMs = static_cast<long>(m_dwReceiveTimeoutMs);
        request.minBytesPerSecond = static_cast<long>(m_dwMinBytesPerSecond);
        request.minSpeedWindowMs = static_cast<long>(m_dwMinSpeedWindowMs);
        vlm::inet::Callbacks callbacks;
        callbacks.onHeaders = [&t](long status, long long length) {
            return t.OnHeaders(status, length);
        };
        callbacks.onData = [&t](const char* data, std::size_t n) { return t.OnData(data, n); };
        r = vlm::inet::HttpGet(request, callbacks);
    } catch (const std::bad_alloc&) {
        m_dwLastError = static_cast<DWORD>(ENOMEM);
        return kOtherError;
    }
    switch (t.result) {
        case kHttpStatus:
        case kOtherError:
            m_dwLastError = t.detail;
            return t.result;
        case kTooLarge:
            size = t.announced;
            return kTooLarge;
        default:
            break;
    }
    // A body cut off before its Content-Length is no complete body: it ends as
    // the Internet error "connection aborted", not as a short success.
    if (r.inetError != vlm::inet::kInetOk) {
        m_dwLastError = r.inetError;
        return kInternetError;
    }
    size = t.total;
    return kDone;
}
