// One GET over a libcurl easy handle, mapped onto the WinINet behaviour the
// transfers were written against.
#include "platform/inet/http_get.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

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
    // The receive time-out: no byte for this long ends the transfer.
    Clock::duration silenceLimit{};
    Clock::time_point lastByte = Clock::now();
    curl_off_t bodyBytes = 0;
    bool timedOut = false;
    // With gatherReads: the bytes of the current network read, handed over
    // whole when the read is over (libcurl cuts its reads into 16 KiB pieces).
    std::vector<char> gathered;
    std::size_t gatheredSize = 0;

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

    // The final response's headers, once. false: the caller stops the transfer.
    bool DeliverHeaders() {
        if (headersDelivered)
            return true;
        headersDelivered = true;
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
        return Flush() && !StopRequested() && !Silent(received);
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

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

// The access type decides the proxy; the system settings are the environment's.
void SetProxy(CURL* c, const Request& r) {
    if (r.accessType == kAccessDirect) {
        curl_easy_setopt(c, CURLOPT_PROXY, "");  // "" also ignores http_proxy and friends
    } else if (r.accessType == kAccessProxy) {
        curl_easy_setopt(c, CURLOPT_PROXY, r.proxy.c_str());
        // A named proxy has no bypass list: no_proxy must not send a host around it.
        curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    }
    // Credentials go to the proxy only; the origin server never sees them.
    if (!r.proxyUser.empty() || !r.proxyPassword.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    }
    // A tunnel's "200 Connection established" is not the origin's answer.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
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
    const char* file = std::getenv("SSL_CERT_FILE");
    if (file && *file)
        curl_easy_setopt(c, CURLOPT_CAINFO, file);
    const char* dir = std::getenv("SSL_CERT_DIR");
    if (dir && *dir)
        curl_easy_setopt(c, CURLOPT_CAPATH, dir);
}

curl_slist* ReloadHeaders() {
    curl_slist* list = curl_slist_append(nullptr, "Cache-Control: no-cache");
    return list ? curl_slist_append(list, "Pragma: no-cache") : nullptr;
}

void SetOptions(CURL* c, const Request& r, Transfer& t, curl_slist* headers) {
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // What came over TLS is never redirected to plain HTTP (nor does the
    // Windows platform follow such a redirect by default).
    const bool secure = strncasecmp(r.url.c_str(), "https:", 6) == 0;
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // One connection per request, as HTTP/1.0 has it: a redirect hop sent on a
    // kept-alive connection that the server is just closing fails to send.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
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
    SetProxy(c, r);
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

Result HttpGet(const Request& request, const Callbacks& callbacks) {
    GlobalInit();
    Result result;
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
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
    if (request.gatherReads && request.readSize > 0)
        t.gathered.resize(request.readSize);
    SetOptions(curl.get(), request, t, headers.get());

    t.lastByte = Clock::now();
    CURLcode rc = curl_easy_perform(curl.get());
    // A refused tunnel is reported as the origin's status would be.
    if (rc != CURLE_OK && !t.stoppedByCallback && !t.timedOut && t.TunnelRefusal() != 0)
        rc = t.DeliverHeaders() ? CURLE_OK : CURLE_ABORTED_BY_CALLBACK;
    const bool ended = rc == CURLE_OK || rc == CURLE_PARTIAL_FILE;
    // A response without body bytes: its headers are the final ones now.
    if (ended && !t.stoppedByCallback && !(t.Flush() && t.DeliverHeaders()))
        rc = CURLE_ABORTED_BY_CALLBACK;

    result.status = t.Status();
    result.stopped = t.stoppedByCallback;
    result.cutShort = rc == CURLE_PARTIAL_FILE && !t.stoppedByCallback;
    if (t.stoppedByCallback)
        result.inetError = kErrOperationCancelled;
    else if (t.timedOut)
        result.inetError = kErrTimeout;
    else
        result.inetError = InetErrorFromCurl(rc);
    return result;
}

}  // namespace vlm::inet
