// A TCP port on 127.0.0.1 kept by a socket that is bound and never listens,
// for as long as the object lives. A connection to it is refused at once, and
// no other program can take the number meanwhile: a closed free port could be
// taken by anyone between the test's look-up and its use.
#pragma once

#include <string>

namespace vlm::test {

class ReservedPort {
public:
    enum class Share {
        kNobody,     // no other socket binds it: an address where nobody listens
        kReuseAddr,  // a server that sets SO_REUSEADDR may bind and listen on it
        kReusePort,  // so may one of this user that sets SO_REUSEPORT (httplib)
    };
    // Throws std::system_error when no port can be bound.
    explicit ReservedPort(Share share = Share::kNobody);
    ~ReservedPort();
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path.
    std::string Url(const std::string& path = "/") const;

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace vlm::test
