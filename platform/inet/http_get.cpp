// One GET over a libcurl easy handle. Its ends are WinINet error numbers,
// which the program's messages show and its callers compare.
#include "platform/inet/http_get.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/inet/connection_cache.h"
#include "platform/inet/system_proxy.h"

namespace vlm::inet {

namespace {

struct CurlMapping {
    CURLcode code;
    std::uint32_t inetError;
};

// The one table: libcurl results to the WinINet numbers users know.
constexpr CurlMapping kCurlToInet[] = {
    {CURLE_OK, kInetOk},
    {CURLE_UNSUPPORTED_PROTOCOL, kErrUnrecognizedScheme},
    {CURLE_FAILED_INIT, kErrInternal},
    {CURLE_URL_MALFORMAT, kErrInvalidUrl},
    {CURLE_NOT_BUILT_IN, kErrInternal},
    {CURLE_COULDNT_RESOLVE_PROXY, kErrNameNotResolved},
    {CURLE_COULDNT_RESOLVE_HOST, kErrNameNotResolved},
    {CURLE_COULDNT_CONNECT, kErrCannotConnect},
    {CURLE_WEIRD_SERVER_REPLY, kErrInvalidServerResponse},
    {CURLE_HTTP2, kErrInvalidServerResponse},
    {CURLE_PARTIAL_FILE, kErrConnectionAborted},
    {CURLE_WRITE_ERROR, kErrOperationCancelled},
    {CURLE_OUT_OF_MEMORY, kErrInternal},
    {CURLE_OPERATION_TIMEDOUT, kErrTimeout},
    {CURLE_ABORTED_BY_CALLBACK, kErrOperationCancelled},
    {CURLE_TOO_MANY_REDIRECTS, kErrRedirectFailed},
    {CURLE_GOT_NOTHING, kErrInvalidServerResponse},
    {CURLE_SEND_ERROR, kErrConnectionAborted},
    {CURLE_RECV_ERROR, kErrConnectionReset},
    {CURLE_BAD_CONTENT_ENCODING, kErrInvalidServerResponse},
    {CURLE_LOGIN_DENIED, kErrLoginFailure},
    {CURLE_PROXY, kErrCannotConnect},
    {CURLE_SSL_CONNECT_ERROR, kErrSecureFailure},
    {CURLE_PEER_FAILED_VERIFICATION, kErrInvalidCa},
    {CURLE_SSL_CERTPROBLEM, kErrSecureFailure},
    {CURLE_SSL_CIPHER, kErrSecureFailure},
    {CURLE_SSL_CACERT_BADFILE, kErrSecureFailure},
    {CURLE_SSL_ISSUER_ERROR, kErrSecureFailure},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, kErrSecureFailure},
    {CURLE_SSL_INVALIDCERTSTATUS, kErrSecureFailure},
    {CURLE_USE_SSL_FAILED, kErrSecureFailure},
    {CURLE_SSL_ENGINE_INITFAILED, kErrSecureFailure},
    {CURLE_SSL_CRL_BADFILE, kErrSecureFailure},
    {CURLE_SSL_SHUTDOWN_FAILED, kErrSecureFailure},
};

struct VerifyMapping {
    long verifyResult;
    std::uint32_t inetError;
};

// OpenSSL's verification results (X509_V_ERR_*) as libcurl reports them. A
// bad chain fails the handshake with OpenSSL's reason. Once OpenSSL has
// accepted the chain, libcurl checks the name itself and, refusing it, leaves
// X509_V_OK (0) or, as libcurl 7.88 does, X509_V_ERR_UNSPECIFIED (1).
constexpr VerifyMapping kVerifyToInet[] = {
    {0, kErrCertNameInvalid},   // X509_V_OK: the name did not match
    {1, kErrCertNameInvalid},   // X509_V_ERR_UNSPECIFIED: the name did not match
    {9, kErrCertDateInvalid},   // X509_V_ERR_CERT_NOT_YET_VALID
    {10, kErrCertDateInvalid},  // X509_V_ERR_CERT_HAS_EXPIRED
    {62, kErrCertNameInvalid},  // X509_V_ERR_HOSTNAME_MISMATCH
    {64, kErrCertNameInvalid},  // X509_V_ERR_IP_ADDRESS_MISMATCH
};

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsSuccess(long status) {
    return status >= 200 && status < 300;
}

using Clock = std::chrono::steady_clock;

// State shared by the libcurl callbacks of one transfer.
struct Transfer {
    CURL* curl = nullptr;
    const Callbacks* callbacks = nullptr;
    bool headersDelivered = false;
    bool stoppedByCallback = false;
    // The receive time-out: no byte for this long ends the transfer, and the
    // headers of a response must come within it.
    Clock::duration silenceLimit{};
    Clock::time_point lastByte = Clock::now();
    Clock::time_point headerWaitStart = Clock::now();
    curl_off_t bodyBytes = 0;
    bool timedOut = false;
    bool tooSlow = false;
    // The minimum speed, checked over windows of speedWindow from the headers on.
    long minBytesPerSecond = 0;
    Clock::duration speedWindow{};
    Clock::time_point windowStart{};
    curl_off_t windowBytes = 0;
    // With gatherReads: the bytes of the current network read, handed over
    // whole when the read is over (libcurl cuts its reads into 16 KiB pieces).
    std::vector<char> gathered;
    std::size_t gatheredSize = 0;
    // A part of the resource: the Range asked for ("first-last") and the
    // Content-Range that must answer it ("bytes first-last/total").
    std::string range;
    std::string rangeAnswer;
    bool wrongRange = false;

    // A proxy that refused the tunnel answered in the origin's place.
    long TunnelRefusal() const {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &code);
        return code != 0 && !IsSuccess(code) ? code : 0;
    }

    long Status() const {
        if (const long refusal = TunnelRefusal())
            return refusal;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    // A server may ignore the Range and send the whole resource, or another part.
    bool AnswersRange(long status) const {
        if (range.empty() || !IsSuccess(status))
            return true;
        curl_header* header = nullptr;
        return status == 206 &&
               curl_easy_header(curl, "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK &&
               strcasecmp(header->value, rangeAnswer.c_str()) == 0;
    }

    // The final response's headers, once. false: the caller stops the transfer.
    bool DeliverHeaders() {
        if (wrongRange)
            return false;
        if (headersDelivered)
            return true;
        headersDelivered = true;
        if (!AnswersRange(Status())) {
            wrongRange = true;
            return false;
        }
        windowStart = Clock::now();
        windowBytes = bodyBytes;
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (!callbacks->onHeaders || callbacks->onHeaders(Status(), length))
            return true;
        stoppedByCallback = true;
        return false;
    }

    // At the end of a header block only a success status is known to be the
    // final answer: a 3xx may be followed and a 401/407 may be answered with
    // credentials, and libcurl hands the body of neither to the data callback.
    // Those are delivered with their first body byte or at the end instead.
    bool OnHeaderLine(const char* line, std::size_t size) {
        lastByte = Clock::now();
        const bool blankLine = size <= 2 && (size == 0 || line[0] == '\r' || line[0] == '\n');
        if (!blankLine || headersDelivered)
            return true;
        headerWaitStart = lastByte;  // a redirect's next answer has its own time
        return !IsSuccess(Status()) || DeliverHeaders();
    }

    bool Deliver(const char* data, std::size_t size) {
        if (!DeliverHeaders())
            return false;
        if (!callbacks->onData || callbacks->onData(data, size))
            return true;
        stoppedByCallback = true;
        return false;
    }

    bool OnData(const char* data, std::size_t size) {
        if (gathered.empty())
            return Deliver(data, size);
        while (size > 0) {
            const std::size_t n = std::min(size, gathered.size() - gatheredSize);
            std::memcpy(gathered.data() + gatheredSize, data, n);
            gatheredSize += n;
            data += n;
            size -= n;
            if (gatheredSize == gathered.size() && !Flush())
                return false;
        }
        return true;
    }

    // Ends the current read: its bytes go to onData.
    bool Flush() {
        if (gatheredSize == 0)
            return true;
        const std::size_t size = gatheredSize;
        gatheredSize = 0;
        return Deliver(gathered.data(), size);
    }

    // libcurl reports progress after every pass over the socket: a read ends here.
    bool OnProgress(curl_off_t received) {
        return Flush() && !StopRequested() && !Silent(received) && !TooSlow();
    }

    // A server that keeps the transfer alive with a byte now and then: headers
    // that do not end, or a body below the minimum speed.
    bool TooSlow() {
        const Clock::time_point now = Clock::now();
        if (!headersDelivered) {
            tooSlow = now - headerWaitStart > silenceLimit;
        } else if (minBytesPerSecond > 0 && now - windowStart >= speedWindow) {
            const auto windowMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart).count();
            tooSlow = (bodyBytes - windowBytes) * 1000 < minBytesPerSecond * windowMs;
            windowStart = now;
            windowBytes = bodyBytes;
        }
        return tooSlow;
    }

    // libcurl's low-speed rule averages: a steady trickle never trips it.
    // This is the receive time-out as meant, no byte for the whole limit.
    bool Silent(curl_off_t received) {
        const Clock::time_point now = Clock::now();
        if (received != bodyBytes) {
            bodyBytes = received;
            lastByte = now;
        }
        timedOut = now - lastByte > silenceLimit;
        return timedOut;
    }

    bool StopRequested() {
        if (!callbacks->stopRequested || !callbacks->stopRequested())
            return false;
        stoppedByCallback = true;
        return true;
    }
};

std::size_t HeaderCallback(char* line, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return t->OnHeaderLine(line, size * count) ? size * count : 0;
}

std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return t->OnData(data, size * count) ? size * count : 0;
}

int XferInfoCallback(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->OnProgress(received) ? 0 : 1;
}

struct SlistDeleter {
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

// The ways to the server, tried in order: one, or the desktop's list ("" is a
// direct connection). Credentials in the desktop's proxy URL take the place of
// the request's.
std::vector<SystemProxy> RoutesFor(const Request& r) {
    if (r.accessType == kAccessDirect)
        return {SystemProxy{}};
    if (r.accessType == kAccessProxy)
        return {SystemProxy{r.proxy, r.proxyUser, r.proxyPassword}};
    std::vector<SystemProxy> routes = SystemProxiesFor(r.url);
    if (routes.empty())
        routes.emplace_back();  // direct
    for (SystemProxy& route : routes) {
        if (route.user.empty() && route.password.empty()) {
            route.user = r.proxyUser;
            route.password = r.proxyPassword;
        }
    }
    return routes;
}

// libcurl's own reading of http_proxy and no_proxy is switched off: "" is a
// direct connection, and a named proxy has no bypass list.
void SetProxy(CURL* c, const SystemProxy& route) {
    curl_easy_setopt(c, CURLOPT_PROXY, route.proxy.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    // Credentials go to the proxy only; the origin server never sees them.
    if (!route.proxy.empty() && (!route.user.empty() || !route.password.empty())) {
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, route.user.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, route.password.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    }
    // A tunnel's "200 Connection established" is not the origin's answer.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

// Where a kept connection of this transfer can serve again: the origin and
// the route with its credentials (a proxy may have authenticated the
// connection itself), the password only as a hash.
std::string PlaceOf(const Request& r, const SystemProxy& route) {
    const std::size_t hostStart = r.url.find("://");
    const std::size_t pathStart =
        hostStart == std::string::npos ? std::string::npos : r.url.find('/', hostStart + 3);
    return r.url.substr(0, pathStart) + " " + route.proxy + " " + route.user + " " +
           std::to_string(std::hash<std::string>{}(route.password));
}

// The receive time-out is the progress callback's (Transfer::Silent).
void SetTimeouts(CURL* c, const Request& r) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, r.connectTimeoutMs);
    if (r.totalTimeoutMs > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, r.totalTimeoutMs);
}

// Debian's libcurl reads neither variable; the curl tool does, and so does
// this program, so that a private or a company's inspecting CA can be trusted.
void SetTrust(CURL* c) {
    const TrustLocations trust = TrustFromEnvironment();
    curl_easy_setopt(c, CURLOPT_CAINFO, trust.file.empty() ? nullptr : trust.file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, trust.dir.empty() ? nullptr : trust.dir.c_str());
}

curl_slist* ReloadHeaders() {
    curl_slist* list = curl_slist_append(nullptr, "Cache-Control: no-cache");
    return list ? curl_slist_append(list, "Pragma: no-cache") : nullptr;
}

void SetOptions(CURL* c, const Request& r, const SystemProxy& route, Transfer& t,
                curl_slist* headers) {
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // What came over TLS is never redirected to plain HTTP: anyone on the way
    // could then change the list or the pieces unseen.
    const bool secure = strncasecmp(r.url.c_str(), "https:", 6) == 0;
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // A fresh copy comes over a fresh connection, which serves nothing after it.
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, r.reload ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, r.reload ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    SetTrust(c);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for look-ups
    if (!r.userAgent.empty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, r.userAgent.c_str());
    if (headers)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (r.readSize > 0)
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(r.readSize));
    // A kept handle keeps its options: a whole resource clears the last range.
    curl_easy_setopt(c, CURLOPT_RANGE, t.range.empty() ? nullptr : t.range.c_str());
    SetProxy(c, route);
    SetTimeouts(c, r);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Called at least once a second, also while no data arrives.
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, XferInfoCallback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace

std::uint32_t InetErrorFromCurl(int curlCode) {
    for (const auto& m : kCurlToInet) {
        if (m.code == curlCode)
            return m.inetError;
    }
    return kErrInternal;
}

std::uint32_t InetErrorFromCertificate(long verifyResult) {
    for (const auto& m : kVerifyToInet) {
        if (m.verifyResult == verifyResult)
            return m.inetError;
    }
    return kErrInvalidCa;
}

TrustLocations TrustFromEnvironment() {
    GlobalInit();
    TrustLocations trust;
    // libcurl's built-in places are the system's trust.
    if (std::unique_ptr<CURL, EasyDeleter> probe{curl_easy_init()}) {
        char* file = nullptr;
        char* dir = nullptr;
        curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &file);
        curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &dir);
        trust.file = file ? file : "";
        trust.dir = dir ? dir : "";
    }
    const char* file = std::getenv("SSL_CERT_FILE");
    if (file && *file)
        trust.file = file;
    const char* dir = std::getenv("SSL_CERT_DIR");
    if (dir && *dir)
        trust.dir = dir;
    return trust;
}

namespace {

// The WinINet number of a transfer's end.
std::uint32_t InetErrorOf(const Transfer& t, CURLcode rc) {
    if (t.wrongRange)
        return kErrInvalidServerResponse;
    if (t.stoppedByCallback)
        return kErrOperationCancelled;
    if (t.timedOut || t.tooSlow)
        return kErrTimeout;
    if (rc == CURLE_PEER_FAILED_VERIFICATION) {
        long verify = 0;
        curl_easy_getinfo(t.curl, CURLINFO_SSL_VERIFYRESULT, &verify);
        return InetErrorFromCertificate(verify);
    }
    return InetErrorFromCurl(rc);
}

// No connection to the route could be made: the next route may have one.
bool ConnectionFailed(const Transfer& t, CURLcode rc) {
    if (t.headersDelivered || t.stoppedByCallback || t.timedOut || t.tooSlow ||
        t.TunnelRefusal() != 0)
        return false;
    curl_off_t connected = 0;
    curl_easy_getinfo(t.curl, CURLINFO_CONNECT_TIME_T, &connected);
    return rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY ||
           rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_PROXY ||
           (rc == CURLE_OPERATION_TIMEDOUT && connected == 0);
}

// One GET over one route. connectFailed: no connection could be made.
Result GetOver(const Request& request, const SystemProxy& route, const Callbacks& callbacks,
               bool& connectFailed) {
    Result result;
    ConnectionCache& cache = ConnectionCache::Process();
    const std::string place = PlaceOf(request, route);
    EasyHandle curl = request.reload ? cache.Fresh() : cache.Take(place);
    std::unique_ptr<curl_slist, SlistDeleter> headers(request.reload ? ReloadHeaders() : nullptr);
    if (!curl || (request.reload && !headers)) {
        result.inetError = kErrInternal;
        result.notStarted = true;
        return result;
    }
    Transfer t;
    t.curl = curl.get();
    t.callbacks = &callbacks;
    t.silenceLimit = std::chrono::milliseconds(std::max(1L, request.receiveTimeoutMs));
    t.minBytesPerSecond = std::max(0L, request.minBytesPerSecond);
    t.speedWindow = std::chrono::milliseconds(std::max(1L, request.minSpeedWindowMs));
    if (request.gatherReads && request.readSize > 0)
        t.gathered.resize(request.readSize);
    if (request.rangeLength > 0) {
        const std::string last = std::to_string(request.rangeFirst + request.rangeLength - 1);
        t.range = std::to_string(request.rangeFirst) + "-" + last;
        t.rangeAnswer = "bytes " + t.range + "/" + std::to_string(request.rangeTotal);
    }
    SetOptions(curl.get(), request, route, t, headers.get());

    t.lastByte = t.headerWaitStart = Clock::now();
    CURLcode rc = curl_easy_perform(curl.get());
    // A refused tunnel is reported as the origin's status would be.
    if (rc != CURLE_OK && !t.stoppedByCallback && !t.timedOut && !t.tooSlow &&
        t.TunnelRefusal() != 0)
        rc = t.DeliverHeaders() ? CURLE_OK : CURLE_ABORTED_BY_CALLBACK;
    const bool ended = rc == CURLE_OK || rc == CURLE_PARTIAL_FILE;
    // A response without body bytes: its headers are the final ones now.
    if (ended && !t.stoppedByCallback && !(t.Flush() && t.DeliverHeaders()))
        rc = CURLE_ABORTED_BY_CALLBACK;

    connectFailed = ConnectionFailed(t, rc);
    result.status = t.Status();
    result.stopped = t.stoppedByCallback;
    result.cutShort = rc == CURLE_PARTIAL_FILE && !t.stoppedByCallback;
    result.tooSlow = t.tooSlow;
    result.wrongRange = t.wrongRange;
    result.inetError = InetErrorOf(t, rc);
    // Only a connection whose transfer ran cleanly to its end serves again.
    const bool clean = rc == CURLE_OK && result.inetError == kInetOk && IsSuccess(result.status) &&
                       !request.reload && !t.StopRequested();
    if (clean)
        cache.Give(place, std::move(curl));
    return result;
}

}  // namespace

Result HttpGet(const Request& request, const Callbacks& callbacks) {
    GlobalInit();
    const std::vector<SystemProxy> routes = RoutesFor(request);
    Result result;
    for (const SystemProxy& route : routes) {
        bool connectFailed = false;
        result = GetOver(request, route, callbacks, connectFailed);
        if (!connectFailed || (callbacks.stopRequested && callbacks.stopRequested()))
            break;
    }
    return result;
}

}  // namespace vlm::inet
