// One HTTP resource into a buffer the caller owns and sizes, on the calling
// thread: no thread, no progress, no cancel, but a deadline for the whole of it.
#pragma once

#include <string>

#include "platform/message/win_types.h"

class CHTTPMemorySession {
public:
    // Results of Download.
    enum : int {
        kDone = 0,           // body read completely; size = bytes received
        kHttpStatus = 1,     // status outside 200-299; m_dwLastError = status
        kTooLarge = 2,       // Content-Length above the capacity; size = that length
        kInternetError = 3,  // m_dwLastError = the Internet error number
        kFileError = 4,      // m_dwLastError = errno (a memory transfer has no file)
        kOtherError = 5,     // m_dwLastError EFBIG: body above the capacity without
                             // Content-Length; ENOMEM: no memory
    };

    // The whole download, from the request to the last byte, takes at most this
    // long; then it ends with the Internet error 12002 (time-out).
    static constexpr DWORD kDefaultDeadlineMs = 120000;

    CHTTPMemorySession() = default;
    virtual ~CHTTPMemorySession() = default;

    // accessType 0 system proxy settings, 1 direct, 3 proxyServer ("host:port").
    // proxyUser and proxyPassword, when given, go to the proxy only. size: in,
    // the capacity of buffer; out, as the result says (unchanged otherwise).
    int Download(const std::string& url, DWORD accessType, const char* proxyServer,
                 const char* proxyUser, const char* proxyPassword, void* buffer, DWORD& size);

    // A deadline other than the default, for the next downloads.
    void SetDeadline(DWORD ms) { m_dwDeadlineMs = ms; }
    // Limits other than inet::Request's defaults, for the next downloads: the
    // headers complete within receiveMs, and the body comes at bytesPerSecond
    // at least, on average over windowMs; otherwise the Internet error 12002.
    void SetReceiveTimeout(DWORD ms) { m_dwReceiveTimeoutMs = ms; }
    void SetMinimumSpeed(DWORD bytesPerSecond, DWORD windowMs) {
        m_dwMinBytesPerSecond = bytesPerSecond;
        m_dwMinSpeedWindowMs = windowMs;
    }

    DWORD m_dwLastError = 0;

private:
    DWORD m_dwDeadlineMs = kDefaultDeadlineMs;
    DWORD m_dwReceiveTimeoutMs = 120000;
    DWORD m_dwMinBytesPerSecond = 1024;
    DWORD m_dwMinSpeedWindowMs = 60000;
};
