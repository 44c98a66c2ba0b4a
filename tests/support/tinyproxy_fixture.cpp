/*
 * Runs a real proxy process and ties its life to an object. The constructor picks a port, writes a
 * configuration, spawns the program and polls until a connection succeeds, trying up to three
 * times. Failures do not throw: started_ stays false and error_ holds the reason. Launch sets pid_
 * and pidfd_, WaitUntilAccepting watches them, and Stop puts both back to -1, which makes it
 * harmless to call again.
 */
#include "tests/support/tinyproxy_fixture.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace vlm::test {

namespace {

constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";

sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A completed connect is enough of an answer; nothing is sent, and the connection is closed at
// once.
bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr = Loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The proxy drops its privileges to User/Group only when it runs as root;
// naming the current user and group lets it start both as root and as anyone.
std::string UserAndGroupLines() {
    // An id without an entry in the user or group database gives null, and its line is then left
    // out.
    const passwd* pw = ::getpwuid(::geteuid());
    const group* gr = ::getgrgid(::getegid());
    std::string lines;
    if (pw)
        lines += "User " + std::string(pw->pw_name) + "\n";
    if (gr)
        lines += "Group " + std::string(gr->gr_name) + "\n";
    return lines;
}

}  // namespace

// Returns 0 when no port could be had. The port is not reserved after the return, so callers must
// expect to lose it now and then.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    int port = 0;
    // Binding to port 0 lets the kernel choose; getsockname then overwrites addr with the port it
    // chose, in network byte order.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

Tinyproxy::Tinyproxy(const std::string& user, const std::string& password) {
    if (::access(kTinyproxy, X_OK) != 0) {
        error_ = std::string(kTinyproxy) + " is not installed";
        return;
    }
    // Another process may take the free port before the proxy binds it: then
    // the proxy ends at once and the next port is tried.
    for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
        // Ends what the previous attempt left running; on the first pass both ids are -1 and
        // nothing happens.
        Stop();
        port_ = FreeLoopbackPort();
        const std::string path = dir_.Join("tinyproxy.conf");
        if (!WriteFileBytes(path, Config(user, password))) {
            error_ = "cannot write " + path;
            return;
        }
        started_ = Launch(path) && WaitUntilAccepting();
    }
}

std::string Tinyproxy::Config(const std::string& user, const std::string& password) const {
    std::string config = UserAndGroupLines() + "Port " + std::to_string(port_) + "\n" +
                         "Listen 127.0.0.1\nTimeout 30\nMaxClients 50\nAllow 127.0.0.1\n" +
                         "LogLevel Info\nLogFile \"" + dir_.Join("tinyproxy.log") + "\"\n";
    // One non-empty value is enough to turn authentication on.
    if (!user.empty() || !password.empty())
        config += "BasicAuth " + user + " " + password + "\n";
    return config;
}

Tinyproxy::~Tinyproxy() {
    Stop();
}

std::string Tinyproxy::HostPort() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string Tinyproxy::Log() const {
    return ReadFileBytes(dir_.Join("tinyproxy.log"));
}

bool Tinyproxy::Launch(const std::string& config) {
    // -d keeps tinyproxy in the foreground, so pid_ is the proxy itself and not a parent that
    // exits after forking.
    const char* argv[] = {kTinyproxy, "-d", "-c", config.c_str(), nullptr};
    if (::posix_spawn(&pid_, kTinyproxy, nullptr, nullptr, const_cast<char**>(argv), environ) !=
        0) {
        pid_ = -1;
        error_ = "cannot start tinyproxy";
        return false;
    }
    // A pidfd becomes readable when its process ends, which lets poll wait for an exit.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    return true;
}

// Polls until the proxy accepts connections. Between attempts it waits on the
// process itself, so an early exit is seen at once.
bool Tinyproxy::WaitUntilAccepting() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(port_))
            return true;
        pollfd p{pidfd_, POLLIN, 0};
        // The 20 ms limit is also the pause between two connection attempts.
        if (pidfd_ >= 0 && ::poll(&p, 1, 20) > 0) {
            error_ = "tinyproxy ended at start: " + Log();
            return false;
        }
    }
    error_ = "tinyproxy does not accept connections on " + HostPort();
    return false;
}

void Tinyproxy::Stop() {
    // The guard is vital: kill with -1 would signal every process this user may signal. The
    // waitpid after it reaps the child, so no zombie stays and the proxy has stopped writing its
    // log.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (pidfd_ >= 0)
        ::close(pidfd_);
    pidfd_ = -1;
}

}  // namespace vlm::test
