// One HTTP GET over a libcurl easy handle, with callbacks: the WinINet role.
// Results are the WinINet error numbers, so users see the same numbers everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vlm::inet {

// Access types of the Internet session.
enum AccessType : std::uint32_t {
    kAccessPreconfig = 0,  // system settings: http_proxy, https_proxy, no_proxy
    kAccessDirect = 1,     // no proxy at all
    kAccessProxy = 3,      // the named proxy host:port
};

// WinINet error numbers that a transfer can end with.
enum InetError : std::uint32_t {
    kInetOk = 0,
    kErrOutOfHandles = 12001,
    kErrTimeout = 12002,
    kErrExtended = 12003,
    kErrInternal = 12004,
    kErrInvalidUrl = 12005,
    kErrUnrecognizedScheme = 12006,
    kErrNameNotResolved = 12007,
    kErrLoginFailure = 12015,
    kErrOperationCancelled = 12017,
    kErrCannotConnect = 12029,
    kErrConnectionAborted = 12030,
    kErrConnectionReset = 12031,
    kErrInvalidCa = 12045,
    kErrInvalidServerResponse = 12152,
    kErrRedirectFailed = 12156,
    kErrSecureFailure = 12175,
};
// The one table: CURLcode -> WinINet number.
std::uint32_t InetErrorFromCurl(int curlCode);

struct Request {
    std::string url;  // http:// or https://
    std::uint32_t accessType = kAccessPreconfig;
    std::string proxy;               // host:port, for kAccessProxy
    std::string proxyUser;           // sent to the proxy only
    std::string proxyPassword;       // sent to the proxy only
    bool reload = false;             // Cache-Control: no-cache, Pragma: no-cache
    std::string userAgent;           // the application title
    long receiveTimeoutMs = 120000;  // no byte for this long ends the transfer
    long connectTimeoutMs = 60000;   // connection set-up, name look-up included
    long totalTimeoutMs = 0;         // the whole transfer at most this long; 0: no limit
    std::size_t readSize = 0;        // most bytes per onData call; 0: libcurl's default
    // One onData call per network read (up to readSize bytes), not libcurl's
    // 16 KiB pieces: for callers that do work per read, such as reporting it.
    bool gatherReads = false;
};

struct Callbacks {
    // After the final response's headers: status (0 when unknown) and
    // Content-Length (-1 when not announced). Return false to stop. A proxy's
    // refusal of a tunnel (CONNECT) comes here as that status, as an origin's would.
    std::function<bool(long status, long long contentLength)> onHeaders;
    // Body bytes as they arrive. Return false to stop (no further data).
    std::function<bool(const char* data, std::size_t size)> onData;
    // Polled at least every second, also while no data arrives. true stops.
    std::function<bool()> stopRequested;
};

struct Result {
    // 0: the transfer ran to its end (check status); otherwise the WinINet number.
    std::uint32_t inetError = 0;
    bool stopped = false;  // a callback stopped it
    long status = 0;       // HTTP status of the final response, 0 when none
    // The connection ended before the announced Content-Length; inetError is
    // then kErrConnectionAborted. Each caller decides whether that is an end.
    bool cutShort = false;
    // No transfer handle could be made: nothing was sent (inetError kErrInternal).
    bool notStarted = false;
};

// Runs the GET on the calling thread, following up to 10 redirects, HTTP/1.0,
// certificate verification on (the system's trust, plus SSL_CERT_FILE and
// SSL_CERT_DIR when set). Thread-safe (one easy handle per call).
Result HttpGet(const Request& request, const Callbacks& callbacks);

}  // namespace vlm::inet
