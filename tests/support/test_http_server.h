// A real HTTP server on 127.0.0.1 with an ephemeral port, for tests that
// talk HTTP, or HTTPS with certificates made at test time. Every request is
// recorded with its headers. Built-in paths:
//
//   /status/N          status N with a short body ("/status/404", "/status/500")
//   /bytes/N           N bytes of PatternBytes(N) with Content-Length
//   /nolength/N        the same bytes, no Content-Length (the end is the close)
//   /slow/N/M          Content-Length N; M bytes at once, the rest after ReleaseSlow()
//   /stall/N/M         Content-Length N; M bytes, then nothing until the server stops
//   /cut/N/M           Content-Length N; M bytes, then the connection is closed
//   /huge/N            Content-Length N (any size); bytes until the client goes
//   /endless           no Content-Length; bytes until the client goes
//   /trickle/N/M       Content-Length N; one byte every M milliseconds
//   /redirect/K?to=P   K redirects (302) in a row, then to P (default /bytes/1000)
//   /headers           200 "ok"; use Requests() to see what was sent
//   any other path     a file given with SetFile, otherwise 404
//
// Connections are kept alive for up to 1000 requests, so that a client's reuse
// of them shows in ConnectionCount().
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vlm::test {

class TestCertificates;

// Deterministic bytes that differ from position to position.
std::string PatternBytes(std::size_t size);

struct RecordedRequest {
    std::string method;
    std::string path;                                 // without the query
    std::string version;                              // "HTTP/1.0", "HTTP/1.1"
    std::multimap<std::string, std::string> headers;  // names as sent
    int remotePort = 0;                               // the client's end: one per connection

    // The value of a header, compared case-insensitively by name; "" when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

class TestHttpServer {
public:
    // Listening when constructed; throws when it cannot bind. With certificates
    // it speaks only TLS, with the server certificate of tls.
    explicit TestHttpServer(const TestCertificates* tls = nullptr);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path, "https://" with TLS.
    std::string Url(const std::string& path) const;

    // Serves body at path (exact match) with Content-Length.
    void SetFile(const std::string& path, std::string body);
    // Requests for path that ask for a range get 500; whole ones its file.
    void RefuseRanges(const std::string& path);
    // Lets every waiting and later /slow body send its rest.
    void ReleaseSlow();

    std::vector<RecordedRequest> Requests() const;
    // The last request for path; an empty record when none came.
    RecordedRequest LastRequest(const std::string& path) const;
    // How many connections the recorded requests came over.
    std::size_t ConnectionCount() const;

    // For handlers of a test's own. Add them before the first request.
    httplib::Server& server() { return *server_; }

private:
    void AddHandlers();
    void AddBodyHandlers();
    void AddHostileHandlers();
    void AddFileHandler();
    // Waits until pred() or the server stops; true when pred() holds.
    template <class Pred>
    bool WaitFor(Pred pred);
    // Waits ms or until the server stops; true when it still runs.
    bool Pause(int ms);
    void ShutDownAcceptedSockets() const;

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    std::atomic<bool> listenEnded_{false};

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    bool stopping_ = false;
    std::map<std::string, std::string> files_;
    std::set<std::string> refuseRanges_;
    std::vector<RecordedRequest> requests_;
};

// A server on 127.0.0.1 whose answer never ends its headers: after the status
// line it sends one header line every everyMs milliseconds, until the client
// goes or the server stops. What a plain HTTP server library cannot send.
class SlowHeaderServer {
public:
    explicit SlowHeaderServer(int everyMs);  // listening when constructed; throws when it cannot
    ~SlowHeaderServer();
    SlowHeaderServer(const SlowHeaderServer&) = delete;
    SlowHeaderServer& operator=(const SlowHeaderServer&) = delete;

    std::string Url(const std::string& path) const;

private:
    void Serve();
    void Trickle(int client);

    int listener_ = -1;
    int port_ = 0;
    int everyMs_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
};

// A server on 127.0.0.1 that answers every request with the same bytes and
// closes the connection, whatever was asked: a server that ignores a Range.
class FixedAnswerServer {
public:
    explicit FixedAnswerServer(std::string answer);  // listening when constructed; throws
    ~FixedAnswerServer();
    FixedAnswerServer(const FixedAnswerServer&) = delete;
    FixedAnswerServer& operator=(const FixedAnswerServer&) = delete;

    std::string Url(const std::string& path) const;

private:
    void Serve();

    std::string answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace vlm::test
