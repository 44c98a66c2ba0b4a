#include "tests/support/tinyproxy_fixture.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace vlm::test {

namespace {

constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";
// Logged after the listening socket is made, before the first accept.
constexpr const char* kAcceptingLine = "Starting main loop. Accepting connections.";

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

Tinyproxy::Tinyproxy(const std::string& user, const std::string& password) {
    if (::access(kTinyproxy, X_OK) != 0) {
        error_ = std::string(kTinyproxy) + " is not installed";
        return;
    }
    // The port stays reserved while the proxy starts, so neither an outgoing
    // connection nor a server without SO_REUSEADDR can take it. One that sets
    // SO_REUSEADDR and listens first makes the proxy end at once: then the
    // next port is tried.
    for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
        Stop();
        reserved_.reset();
        reserved_.emplace(ReservedPort::Share::kReuseAddr);
        port_ = reserved_->port();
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

// Polls until the proxy logs that it accepts connections: it does so only once
// it listens on the port itself, whereas a connection could reach another
// program that took the port. Between looks it waits on the process, so an
// early exit is seen at once.
bool Tinyproxy::WaitUntilAccepting() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Log().find(kAcceptingLine) != std::string::npos)
            return true;
        pollfd p{pidfd_, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {  // a pidfd of -1 only waits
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
