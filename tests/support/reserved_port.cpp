#include "tests/support/reserved_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vlm::test {

ReservedPort::ReservedPort(Share share) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    // Linux lets a second socket bind a port whose holder set the same option,
    // as long as the holder does not listen (SO_REUSEADDR) or is of the same
    // user (SO_REUSEPORT); without an option the port stays ours alone.
    const int on = 1;
    const int option = share == Share::kReuseAddr ? SO_REUSEADDR : SO_REUSEPORT;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if ((share != Share::kNobody && ::setsockopt(fd_, SOL_SOCKET, option, &on, sizeof on) != 0) ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "bind 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

ReservedPort::~ReservedPort() {
    ::close(fd_);
}

std::string ReservedPort::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace vlm::test
