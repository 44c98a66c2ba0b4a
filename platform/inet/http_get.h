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
    kAccessPreconfig = 0,  // the desktop's proxy for the URL (system_proxy.h)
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
    kErrCertDateInvalid = 12037,  // expired or not yet valid
    kErrCertNameInvalid = 12038,  // made out for another host
    kErrInvalidCa = 12045,
    kErrInvalidServerResponse = 12152,
    kErrRedirectFailed = 12156,
    kErrSecureFailure = 12175,
};
// The one table: CURLcode -> WinINet number.
std::uint32_t InetErrorFromCurl(int curlCode);
// A refused server certificate by the reason the TLS library gave
// (CURLINFO_SSL_VERIFYRESULT): its dates, its name, or else its issuer.
std::uint32_t InetErrorFromCertificate(long verifyResult);

struct Request {
    std::string url;  // http:// or https://
    std::uint32_t accessType = kAccessPreconfig;
    std::string proxy;          // host:port, for kAccessProxy
    std::string proxyUser;      // sent to the proxy only
    std::string proxyPassword;  // sent to the proxy only
    bool reload = false;        // Cache-Control: no-cache, Pragma: no-cache
    std::string userAgent;      // the application title
    // No byte for this long ends the transfer, and the response's headers
    // must be complete within it however they trickle in.
    long receiveTimeoutMs = 120000;
    // A body that arrives slower than this on average over minSpeedWindowMs
    // ends as timed out (tooSlow), so that a trickle cannot hold a transfer
    // for hours. 0: no minimum.
    long minBytesPerSecond = 1024;
    long minSpeedWindowMs = 60000;
    long connectTimeoutMs = 60000;  // connection set-up, name look-up included
    long totalTimeoutMs = 0;        // the whole transfer at most this long; 0: no limit
    std::size_t readSize = 0;       // most bytes per onData call; 0: libcurl's default
    // One onData call per network read (up to readSize bytes), not libcurl's
    // 16 KiB pieces: for callers that do work per read, such as reporting it.
    bool gatherReads = false;
    // Only bytes [rangeFirst, rangeFirst + rangeLength) of a resource of
    // rangeTotal bytes; rangeLength 0: the whole resource. A success that is
    // not exactly that part (206 with that Content-Range) ends the transfer
    // before its first byte is delivered, as kErrInvalidServerResponse with
    // wrongRange set.
    std::uint64_t rangeFirst = 0;
    std::uint64_t rangeLength = 0;
    std::uint64_t rangeTotal = 0;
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
    // The server was too slow: its headers did not complete within the
    // receive time-out, or its body stayed below the minimum speed
    // (inetError kErrTimeout).
    bool tooSlow = false;
    // A part was asked for (rangeLength) and the server answered otherwise.
    bool wrongRange = false;
};

// Runs the GET on the calling thread, following up to 10 redirects, over
// HTTP/1.1 with keep-alive, certificate verification on (TrustFromEnvironment).
// Every call of the process shares one connection cache: a connection that
// served a transfer to its end serves the next one to the same place; one
// whose transfer failed or was stopped is closed; a reload gets a fresh
// connection and closes it afterwards. With the desktop's proxy settings
// (kAccessPreconfig), the proxies of its answer are tried in order while a
// connection to them cannot be made (not for an HTTP status). Thread-safe.
Result HttpGet(const Request& request, const Callbacks& callbacks);

// Where server certificates are trusted from, as curl and OpenSSL take the
// variables: SSL_CERT_FILE replaces the system's CA bundle and SSL_CERT_DIR
// its CA folder, each on its own. What a variable does not replace stays the
// system's, so one variable adds to the system's trust and both together
// replace it.
struct TrustLocations {
    std::string file;  // CA bundle; "" when none
    std::string dir;   // folder of hashed CA certificates; "" when none
};
TrustLocations TrustFromEnvironment();

}  // namespace vlm::inet
