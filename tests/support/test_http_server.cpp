#include "tests/support/test_http_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>

#include <unistd.h>

#include "tests/support/test_tls.h"

namespace vlm::test {

namespace {

// Index 1 is the first group of the route's pattern. The routes let only digits through, so stoull
// can fail only on a number too large for it, which throws.
std::size_t Number(const httplib::Request& req, int index) {
    return static_cast<std::size_t>(std::stoull(req.matches[index].str()));
}

// Writes PatternBytes' bytes [from, to) to the sink in pieces of at most 64 KiB.
bool WritePattern(httplib::DataSink& sink, const std::string& all, std::size_t from,
                  std::size_t to) {
    constexpr std::size_t kPiece = 65536;
    // The last piece takes what is left: 0 to 100000 goes out as 65536 and then 34464 bytes. An
    // empty range writes nothing and counts as success.
    for (std::size_t at = from; at < to; at += kPiece) {
        if (!sink.write(all.data() + at, std::min(kPiece, to - at)))
            return false;
    }
    return true;
}

}  // namespace

std::string PatternBytes(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The byte depends on its offset alone, so a test can build the expected body itself.
        // Without the i / 251 term the pattern would repeat every 256 bytes and hide a shifted
        // block; with it, byte 0 is 7 and byte 256 is 8.
        out[i] = static_cast<char>((i * 131 + i / 251 + 7) & 0xFF);
    }
    return out;
}

// Compares names without regard to case, as HTTP does, and gives the first match. A missing header
// and an empty one both give ""; HasHeader tells them apart.
std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const {
    for (const auto& entry : headers) {
        if (strcasecmp(entry.first.c_str(), name.c_str()) == 0)
            return true;
    }
    return false;
}

namespace {

// A null tls means plain HTTP. The certificate is checked here, so that a bad one fails with a
// clear message instead of at the later bind.
std::unique_ptr<httplib::Server> MakeServer(const TestCertificates* tls) {
    if (tls == nullptr)
        return std::make_unique<httplib::Server>();
    auto server =
        std::make_unique<httplib::SSLServer>(tls->CertFile().c_str(), tls->KeyFile().c_str());
    if (!server->is_valid())
        throw std::runtime_error("test HTTPS server: the certificate is not usable");
    return server;
}

}  // namespace

TestHttpServer::TestHttpServer(const TestCertificates* tls)
    : server_(MakeServer(tls)), tls_(tls != nullptr) {
    // A high limit keeps the server from closing a busy connection early, which would add to
    // ConnectionCount although the client reused its connection.
    server_->set_keep_alive_max_count(1000);
    AddHandlers();
    AddBodyHandlers();
    AddHostileHandlers();
    AddFileHandler();
    // Bound before the thread starts, so the port is known and Url works as soon as the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("test HTTP server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        // Also ends the wait below when listening fails at once; is_running alone would then never
        // turn true.
        listenEnded_ = true;
    });
    // The socket already takes connections into its backlog, but stop() does
    // nothing before the accept loop runs: wait for it, so that a server that
    // is stopped at once still ends. The loop starts within microseconds.
    while (!server_->is_running() && !listenEnded_)
        std::this_thread::yield();
}

// The order matters: waiting bodies are woken and open connections shut down before the join,
// because a stalled body has no time limit of its own.
TestHttpServer::~TestHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();  // stalled and slow bodies give up
    server_->stop();
    ShutDownAcceptedSockets();
    thread_.join();
    server_.reset();  // joins the connection threads
}

std::string TestHttpServer::Url(const std::string& path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

void TestHttpServer::SetFile(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
}

// Has an effect only for a path that SetFile has also given; otherwise the file handler answers
// 404 before it looks at this set.
void TestHttpServer::RefuseRanges(const std::string& path) {
    std::lock_guard lock(mutex_);
    refuseRanges_.insert(path);
}

void TestHttpServer::ReleaseSlow() {
    {
        std::lock_guard lock(mutex_);
        // Nothing sets this back, so after one release every later /slow body also runs through
        // without waiting.
        released_ = true;
    }
    cv_.notify_all();
}

std::vector<RecordedRequest> TestHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    // A copy, so the caller can walk through it while connection threads go on recording.
    return requests_;
}

RecordedRequest TestHttpServer::LastRequest(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Searches from the newest record back. A path that was never asked for gives an empty record,
    // not an error.
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
        if (it->path == path)
            return *it;
    }
    return {};
}

std::size_t TestHttpServer::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    // Tells connections apart by the client's port: requests from ports 40001, 40001 and 40002
    // count as two. A connection that sent no request is not seen.
    std::set<int> ports;
    for (const RecordedRequest& r : requests_)
        ports.insert(r.remotePort);
    return ports.size();
}

// A connection kept alive holds one of the server's threads for up to its
// keep-alive time-out (seconds) while it waits for a next request, and the
// server joins that thread when it stops. Clients of this process keep their
// idle connections open, so the server ends its own side of them: each such
// thread then sees the end at once.
void TestHttpServer::ShutDownAcceptedSockets() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t size = sizeof local;
        // Keeps only sockets whose own end is the server's port. The client's ends in this process
        // have that port as their peer, so they are left alone.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port_)
            continue;
        size = sizeof peer;
        // The listening socket passes the check above but has no peer, so this call fails for it
        // and it is skipped.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0)
            ::shutdown(fd, SHUT_RDWR);
    }
}

template <class Pred>
bool TestHttpServer::WaitFor(Pred pred) {
    std::unique_lock lock(mutex_);
    // The condition runs with the mutex held, so it may read the shared flags but must not lock
    // again.
    cv_.wait(lock, [&] { return stopping_ || pred(); });
    // Asked again after the wait: when the server's stop ended it, the answer is false unless the
    // condition really holds, and the body is cut.
    return pred();
}

void TestHttpServer::AddHandlers() {
    // Runs ahead of routing for requests that end in a 404 too, and Unhandled passes them on. A
    // client that has its answer therefore finds its request already recorded.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        RecordedRequest r{req.method, req.path, req.version, {}, req.remote_port};
        for (const auto& [key, value] : req.headers)
            r.headers.emplace(key, value);
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(r));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = static_cast<int>(Number(req, 1));
        res.set_content("status " + req.matches[1].str() + "\n", "text/plain");
    });
    server_->Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const std::size_t left = Number(req, 1);
        const std::string to = req.has_param("to") ? req.get_param_value("to") : "/bytes/1000";
        const std::string query = req.has_param("to") ? "?to=" + to : "";
        // Counts down one hop at a time: /redirect/3 leads to /redirect/2, then /redirect/1, then
        // the target, three redirects in all. The query travels along so that the last hop still
        // knows the target.
        res.set_redirect(left > 1 ? "/redirect/" + std::to_string(left - 1) + query : to);
    });
    server_->Get("/headers", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
}

void TestHttpServer::AddBodyHandlers() {
    server_->Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(PatternBytes(Number(req, 1)), "application/octet-stream");
    });
    server_->Get(R"(/nolength/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        // The provider runs after this handler has returned, so it shares ownership of the body
        // instead of referring to a local.
        auto body = std::make_shared<std::string>(PatternBytes(Number(req, 1)));
        // The end of the body is the close. The server library would keep the
        // connection for a next request; a provider that fails after the last
        // byte makes it close at once.
        res.set_header("Connection", "close");
        res.set_content_provider("application/octet-stream", [body](std::size_t, auto& sink) {
            WritePattern(sink, *body, 0, body->size());
            return false;
        });
    });
    // Content-Length N; the first M bytes, then what gate() allows.
    auto gated = [this](const char* pattern, auto gate) {
        server_->Get(pattern, [this, gate](const httplib::Request& req, httplib::Response& res) {
            const std::size_t size = Number(req, 1);
            // Capped, so /slow/100/500 sends its 100 bytes and never reaches the gate.
            const std::size_t first = std::min(Number(req, 2), size);
            auto body = std::make_shared<std::string>(PatternBytes(size));
            // A body cut short ends its connection, also one kept alive.
            res.set_header("Connection", "close");
            // The library calls the provider again with the new offset until the full size is
            // sent. For /slow/1000/300 the first call writes bytes 0 to 299, and the second, at
            // offset 300, waits at the gate before the rest.
            res.set_content_provider(
                size, "application/octet-stream",
                [this, gate, body, first](std::size_t offset, std::size_t, auto& sink) {
                    if (offset < first)
                        return WritePattern(sink, *body, offset, first);
                    return gate(this) && WritePattern(sink, *body, offset, body->size());
                });
        });
    };
    gated(R"(/slow/(\d+)/(\d+))",
          [](TestHttpServer* s) { return s->WaitFor([s] { return s->released_; }); });
    // The condition is never true, so only the server's stop ends the wait, and the rest of the
    // body is never sent.
    gated(R"(/stall/(\d+)/(\d+))",
          [](TestHttpServer* s) { return s->WaitFor([] { return false; }); });
    // Fails right after the first M bytes, so with M below N the client sees the connection close
    // before the promised length.
    gated(R"(/cut/(\d+)/(\d+))", [](TestHttpServer*) { return false; });
}

bool TestHttpServer::Pause(int ms) {
    std::unique_lock lock(mutex_);
    // True when the whole time has passed, false as soon as the server stops, so a caller can
    // chain its next write with &&.
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// Servers that would fill a disk or hold a client forever.
void TestHttpServer::AddHostileHandlers() {
    // Writes the pattern again and again until the client goes or the server stops.
    auto flood = [this](httplib::DataSink& sink) {
        const std::string block = PatternBytes(65536);
        for (;;) {
            {
                // Looked at before each block and released before the write, which can block on a
                // slow client and would hold up all other users of the mutex.
                std::lock_guard lock(mutex_);
                if (stopping_)
                    return false;
            }
            if (!sink.write(block.data(), block.size()))
                return false;
        }
    };
    // The number only sets the announced length. The flood does not count its bytes and does not
    // end there, so the client has to stop by itself.
    server_->Get(R"(/huge/(\d+))", [flood](const httplib::Request& req, httplib::Response& res) {
        res.set_content_provider(
            Number(req, 1), "application/octet-stream",
            [flood](std::size_t, std::size_t, auto& sink) { return flood(sink); });
    });
    server_->Get("/endless", [flood](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider("application/octet-stream",
                                 [flood](std::size_t, auto& sink) { return flood(sink); });
    });
    server_->Get(R"(/trickle/(\d+)/(\d+))",
                 [this](const httplib::Request& req, httplib::Response& res) {
                     const int everyMs = static_cast<int>(Number(req, 2));
                     const std::string body = PatternBytes(Number(req, 1));
                     // One byte a call, each after a pause: /trickle/10/200 takes about two
                     // seconds.
                     res.set_content_provider(
                         body.size(), "application/octet-stream",
                         [this, everyMs, body](std::size_t offset, std::size_t, auto& sink) {
                             return Pause(everyMs) && sink.write(body.data() + offset, 1);
                         });
                 });
}

// Last: the routes are tried in the order they were added.
void TestHttpServer::AddFileHandler() {
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        auto it = files_.find(req.path);
        if (it == files_.end()) {
            res.status = 404;
            res.set_content("not found\n", "text/plain");
            return;
        }
        // Only a request with a Range header is refused; a plain one for the same path still gets
        // the whole file.
        if (refuseRanges_.contains(req.path) && req.has_header("Range")) {
            res.status = 500;
            res.set_content("no ranges here\n", "text/plain");
            return;
        }
        // The body is copied under the lock, so a later SetFile does not change an answer already
        // being sent.
        res.set_content(it->second, "application/octet-stream");
    });
}

}  // namespace vlm::test

namespace vlm::test {

namespace {

// A listening socket on 127.0.0.1 with an ephemeral port; throws when it cannot.
int ListenOnLoopback(int& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The zeroed address asks for port 0, which lets the system choose a free one; getsockname
    // then reads back the number. The caller owns the returned descriptor.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listener >= 0)
            ::close(listener);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return listener;
}

// Reads a request's headers; false when the client went first.
bool ReadRequestHead(int client) {
    std::string request;
    char buffer[4096];
    // The blank line can arrive split over two reads, so the search covers all that has come so
    // far, not just the last piece.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

SlowHeaderServer::SlowHeaderServer(int everyMs) : everyMs_(everyMs) {
    listener_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
}

// The flag ends a trickle in progress and the shutdown ends a waiting accept. The listener is
// closed only after the join, so its number cannot be given to another file while Serve still uses
// it.
SlowHeaderServer::~SlowHeaderServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);  // ends the accept
    thread_.join();
    ::close(listener_);
}

std::string SlowHeaderServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// One client at a time, which is all its tests need.
void SlowHeaderServer::Serve() {
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        Trickle(client);
        ::close(client);
    }
}

// Never sends the blank line that ends the headers, so the client keeps receiving data but never a
// complete head. It goes on until the client leaves or the server stops.
void SlowHeaderServer::Trickle(int client) {
    if (!ReadRequestHead(client))
        return;
    std::string line = "HTTP/1.1 200 OK\r\n";
    for (int i = 0;; ++i) {
        // MSG_NOSIGNAL turns a write to a client that has gone into an error; otherwise SIGPIPE
        // would end the test program.
        if (::send(client, line.data(), line.size(), MSG_NOSIGNAL) < 0)
            return;
        std::unique_lock lock(mutex_);
        if (cv_.wait_for(lock, std::chrono::milliseconds(everyMs_), [this] { return stopping_; }))
            return;
        line = "X-Slow-" + std::to_string(i) + ": 1\r\n";
    }
}

// The answer goes out byte for byte, so it must bring its own status line, headers and blank line,
// and may be malformed on purpose.
FixedAnswerServer::FixedAnswerServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
}

FixedAnswerServer::~FixedAnswerServer() {
    ::shutdown(listener_, SHUT_RDWR);  // ends the accept
    thread_.join();
    ::close(listener_);
}

std::string FixedAnswerServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FixedAnswerServer::Serve() {
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // The request is read first because closing a socket with unread input makes Linux reset
        // the connection, which can cost the client the answer.
        if (ReadRequestHead(client))
            ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        ::shutdown(client, SHUT_WR);
        ::close(client);
    }
}

}  // namespace vlm::test
