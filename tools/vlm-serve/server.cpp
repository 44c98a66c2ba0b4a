#include "tools/vlm-serve/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system/beneath.h"
#include "platform/system/files.h"

namespace vlm::serve {
namespace {

using Clock = std::chrono::steady_clock;

// A request's header must be complete this long after the connection opened
// or the previous answer ended, however it trickles in; an answer that moves
// no byte for the idle time is dropped. Bounds on memory per connection and on
// connections keep the server's size fixed whatever the clients do.
constexpr auto kHeaderDeadline = std::chrono::seconds(10);
constexpr auto kIdleDeadline = std::chrono::seconds(30);
constexpr std::size_t kMaxHeader = 16 * 1024;
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kChunk = 1 << 20;

struct Connection {
    explicit Connection(int socket) : fd(socket) {}
    ~Connection() { ::close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd;
    std::string in;   // received, not yet handled
    std::string out;  // the answer's head, or a whole error answer
    std::size_t outSent = 0;
    sys::File file;  // the answer's body, when it has one
    off_t offset = 0;
    off_t end = 0;
    bool sending = false;
    bool keepAlive = true;
    Clock::time_point deadline = Clock::now() + kHeaderDeadline;
};

struct Request {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

    std::optional<std::string_view> Header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    }
};

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The head of a request, without its closing empty line. false when it is no
// request line followed by "name: value" lines.
bool ParseHead(std::string_view head, Request& out) {
    std::size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    const std::size_t a = line.find(' ');
    const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) {
        return false;
    }
    out.method = line.substr(0, a);
    out.target = line.substr(a + 1, b - a - 1);
    out.version = line.substr(b + 1);
    while (eol != std::string_view::npos) {
        const std::size_t start = eol + 2;
        eol = head.find("\r\n", start);
        const std::string_view field = head.substr(start, eol - start);
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0 || field.front() == ' ' ||
            field.front() == '\t') {
            return false;
        }
        out.headers.emplace_back(Lower(field.substr(0, colon)),
                                 std::string(Trim(field.substr(colon + 1))));
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The path below the served folder that a request target names, decoded, or
// nothing for a target that could leave the folder or names no file.
std::optional<std::string> RelativePath(std::string_view target) {
    target = target.substr(0, target.find_first_of("?#"));
    if (!target.starts_with('/')) {
        return std::nullopt;
    }
    std::string decoded;
    for (std::size_t i = 1; i < target.size(); ++i) {
        if (target[i] != '%') {
            decoded += target[i];
            continue;
        }
        const int high = i + 2 < target.size() ? HexDigit(target[i + 1]) : -1;
        const int low = high < 0 ? -1 : HexDigit(target[i + 2]);
        if (low < 0) {
            return std::nullopt;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    std::string_view rest = decoded;
    for (;;) {
        const std::string_view part = rest.substr(0, rest.find('/'));
        if (part.empty() || part == "." || part == ".." || part.find('\0') != part.npos) {
            return std::nullopt;
        }
        if (part.size() == rest.size()) {
            return decoded;
        }
        rest.remove_prefix(part.size() + 1);
    }
}

bool ParseNumber(std::string_view text, std::uint64_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

enum class Range { kWhole, kPart, kUnsatisfiable };

// One range ("bytes=A-B", "bytes=A-", "bytes=-N") is answered with its bytes.
// Several get the whole file once, as HTTP allows, so that no request can ask
// for more than the file; so does a header that cannot be read.
Range ParseRange(std::string_view value, std::uint64_t size, std::uint64_t& first,
                 std::uint64_t& last) {
    value = Trim(value);
    if (!value.starts_with("bytes=") || value.find(',') != std::string_view::npos) {
        return Range::kWhole;
    }
    value.remove_prefix(6);
    const std::size_t dash = value.find('-');
    if (dash == std::string_view::npos) {
        return Range::kWhole;
    }
    const std::string_view from = Trim(value.substr(0, dash));
    const std::string_view to = Trim(value.substr(dash + 1));
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (from.empty()) {
        if (!ParseNumber(to, b)) {
            return Range::kWhole;
        }
        if (b == 0 || size == 0) {
            return Range::kUnsatisfiable;
        }
        first = size - std::min(b, size);
        last = size - 1;
        return Range::kPart;
    }
    if (!ParseNumber(from, a) || (!to.empty() && (!ParseNumber(to, b) || b < a))) {
        return Range::kWhole;
    }
    if (a >= size) {
        return Range::kUnsatisfiable;
    }
    first = a;
    last = to.empty() ? size - 1 : std::min(b, size - 1);
    return Range::kPart;
}

std::string Head(int status, std::string_view reason, std::uint64_t length, std::string_view type,
                 bool keepAlive, std::string_view extra) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "Content-Type: " + std::string(type) + "\r\n";
    head += "Accept-Ranges: bytes\r\n";
    head += extra;
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

// Every answer carries a body, so that it also carries a Content-Length.
void Fail(Connection& c, int status, std::string_view reason, bool head,
          std::string_view extra = {}) {
    const std::string body = std::to_string(status) + "\n";
    c.out = Head(status, reason, body.size(), "text/plain", c.keepAlive, extra);
    if (!head) {
        c.out += body;
    }
}

void Answer(const sys::FolderHandle& root, Connection& c, const Request& req) {
    const std::string connection = Lower(req.Header("connection").value_or(""));
    c.keepAlive = req.version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                            : connection.find("keep-alive") != std::string::npos;
    const bool head = req.method == "HEAD";
    const std::string_view length = req.Header("content-length").value_or("0");
    if ((req.version != "HTTP/1.1" && req.version != "HTTP/1.0") || length != "0" ||
        req.Header("transfer-encoding")) {
        c.keepAlive = false;  // a body we do not read would be taken for the next request
        return Fail(c, 400, "Bad Request", head);
    }
    if (req.method != "GET" && !head) {
        return Fail(c, 405, "Method Not Allowed", false, "Allow: GET, HEAD\r\n");
    }
    const std::optional<std::string> rel = RelativePath(req.target);
    sys::FolderHandle parent;
    std::string leaf;
    sys::File file;
    if (!rel || sys::OpenParentBeneath(root, *rel, false, parent, leaf) != sys::WalkResult::kOk ||
        !sys::OpenRegularIn(parent, leaf, file)) {
        return Fail(c, 404, "Not Found", head);
    }
    const std::uint64_t size = file.Size();
    std::uint64_t first = 0;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    const Range range =
        req.Header("range") ? ParseRange(*req.Header("range"), size, first, last) : Range::kWhole;
    if (range == Range::kUnsatisfiable) {
        return Fail(c, 416, "Range Not Satisfiable", head,
                    "Content-Range: bytes */" + std::to_string(size) + "\r\n");
    }
    const std::uint64_t count = size == 0 ? 0 : last - first + 1;
    if (range == Range::kPart) {
        const std::string extra = "Content-Range: bytes " + std::to_string(first) + "-" +
                                  std::to_string(last) + "/" + std::to_string(size) + "\r\n";
        c.out = Head(206, "Partial Content", count, "application/octet-stream", c.keepAlive, extra);
    } else {
        c.out = Head(200, "OK", count, "application/octet-stream", c.keepAlive, {});
    }
    if (!head && count > 0) {
        c.file = std::move(file);
        c.offset = static_cast<off_t>(first);
        c.end = static_cast<off_t>(first + count);
    }
}

// Takes the next complete request from c.in and prepares its answer; false
// while the request is still incomplete.
bool StartRequest(const sys::FolderHandle& root, Connection& c) {
    while (c.in.starts_with("\r\n")) {
        c.in.erase(0, 2);  // empty lines before a request are allowed
    }
    const std::size_t end = c.in.find("\r\n\r\n");
    if (end == std::string::npos || end > kMaxHeader) {
        if (c.in.size() <= kMaxHeader) {
            return false;
        }
        c.keepAlive = false;
        Fail(c, 431, "Request Header Fields Too Large", false);
    } else {
        Request req;
        const bool parsed = ParseHead(std::string_view(c.in).substr(0, end), req);
        c.in.erase(0, end + 4);
        if (parsed) {
            Answer(root, c, req);
        } else {
            c.keepAlive = false;
            Fail(c, 400, "Bad Request", false);
        }
    }
    c.outSent = 0;
    c.sending = true;
    c.deadline = Clock::now() + kIdleDeadline;
    return true;
}

enum class Progress { kBusy, kDone, kClose };

// Sends what the socket takes now: the head, then the body by sendfile, a
// bounded chunk at a time, so that the file never passes through memory.
Progress Transmit(Connection& c) {
    while (c.outSent < c.out.size()) {
        const int more = c.offset < c.end ? MSG_MORE : 0;
        const ssize_t n =
            ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL | more);
        if (n < 0) {
            return errno == EAGAIN || errno == EINTR ? Progress::kBusy : Progress::kClose;
        }
        c.outSent += static_cast<std::size_t>(n);
        c.deadline = Clock::now() + kIdleDeadline;
    }
    while (c.offset < c.end) {
        const auto chunk =
            std::min<std::uint64_t>(kChunk, static_cast<std::uint64_t>(c.end - c.offset));
        const ssize_t n = ::sendfile(c.fd, c.file.fd(), &c.offset, chunk);
        if (n < 0) {
            return errno == EAGAIN || errno == EINTR ? Progress::kBusy : Progress::kClose;
        }
        if (n == 0) {
            return Progress::kClose;  // the file shrank: the promised length cannot be kept
        }
        c.deadline = Clock::now() + kIdleDeadline;
    }
    c.file.Close();
    c.out.clear();
    c.sending = false;
    c.deadline = Clock::now() + kHeaderDeadline;
    return c.keepAlive ? Progress::kDone : Progress::kClose;
}

// Reads what the client sent when it is its turn to speak, answers every
// complete request and sends as far as the socket takes. false when the
// connection is to be closed.
bool Step(const sys::FolderHandle& root, Connection& c, short revents) {
    if ((revents & (POLLERR | POLLNVAL)) != 0) {
        return false;
    }
    if (!c.sending && (revents & (POLLIN | POLLHUP)) != 0) {
        char buffer[4096];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return false;
        }
        if (n > 0) {
            c.in.append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (;;) {
        if (!c.sending && !StartRequest(root, c)) {
            return true;
        }
        const Progress progress = Transmit(c);
        if (progress != Progress::kDone) {
            return progress == Progress::kBusy;
        }
    }
}

void AcceptAll(int listener, std::vector<std::unique_ptr<Connection>>& connections) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;  // none waiting, or out of descriptors: the rest wait in the backlog
        }
        if (connections.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        connections.push_back(std::make_unique<Connection>(fd));
    }
}

// A listening socket on 127.0.0.1:port; -1 with errno. Address reuse only for
// sockets that linger after an earlier run, never port sharing: a second
// server on a port in use would answer every other request.
int Listen(int port, int& bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    bound = ntohs(address.sin_port);
    return fd;
}

// A connection dropped amid an answer is reset rather than closed: a plain
// close would leave the bytes queued for a client that reads nothing in the
// kernel, and the connection open on its side, for as long as it likes.
void Reset(const Connection& c) {
    const linger abort{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

int MillisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// Until SIGINT or SIGTERM (true) or a failure of poll itself (false).
bool Run(const sys::FolderHandle& root, int listener, int signals) {
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<pollfd> polled;
    for (;;) {
        polled.assign({{signals, POLLIN, 0}, {listener, POLLIN, 0}});
        Clock::time_point next = Clock::now() + std::chrono::minutes(1);
        for (const auto& c : connections) {
            polled.push_back({c->fd, static_cast<short>(c->sending ? POLLOUT : POLLIN), 0});
            next = std::min(next, c->deadline);
        }
        if (::poll(polled.data(), polled.size(), MillisecondsUntil(next)) < 0 && errno != EINTR) {
            std::fprintf(stderr, "vlm-serve: poll: %s\n", std::strerror(errno));
            return false;
        }
        if (polled[0].revents != 0) {
            return true;  // SIGINT or SIGTERM
        }
        const Clock::time_point now = Clock::now();
        std::vector<std::unique_ptr<Connection>> kept;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            const short revents = polled[i + 2].revents;
            if (revents != 0 && !Step(root, *connections[i], revents)) {
                continue;
            }
            if (connections[i]->deadline > now) {
                kept.push_back(std::move(connections[i]));
            } else if (connections[i]->sending) {
                Reset(*connections[i]);
            }
        }
        connections = std::move(kept);
        if ((polled[1].revents & POLLIN) != 0) {
            AcceptAll(listener, connections);
        }
    }
}

}  // namespace

int Serve(const std::string& dir, int port) {
    sys::FolderHandle root;
    if (!root.Open(dir)) {
        std::fprintf(stderr, "vlm-serve: not a folder: %s\n", dir.c_str());
        return 1;
    }
    int bound = 0;
    const int listener = Listen(port, bound);
    if (listener < 0) {
        const int error = errno;
        std::fprintf(stderr, "vlm-serve: cannot listen on 127.0.0.1:%d: %s\n", port,
                     error == EADDRINUSE ? "address in use" : std::strerror(error));
        return 1;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::fprintf(stderr, "vlm-serve: signalfd: %s\n", std::strerror(errno));
        ::close(listener);
        return 1;
    }
    std::printf("serving %s at http://127.0.0.1:%d/\n", dir.c_str(), bound);
    std::fflush(stdout);
    const bool stopped = Run(root, listener, signals);
    ::close(signals);
    ::close(listener);
    return stopped ? 0 : 1;
}

}  // namespace vlm::serve
