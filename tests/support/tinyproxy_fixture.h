// A real tinyproxy on 127.0.0.1 with Basic authentication, started on a port
// reserved for it (ReservedPort), with its configuration and log in a
// temporary folder, stopped (and waited for) when the object goes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/support/reserved_port.h"
#include "tests/support/temp_dir.h"

namespace vlm::test {

class Tinyproxy {
public:
    // Starts /usr/bin/tinyproxy; empty user and password: no authentication.
    Tinyproxy(const std::string& user, const std::string& password);
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    // true once the proxy accepts connections; otherwise error() says why.
    bool started() const { return started_; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    // "127.0.0.1:PORT", as the proxy setting is written.
    std::string HostPort() const;
    std::string Log() const;

private:
    std::string Config(const std::string& user, const std::string& password) const;
    bool Launch(const std::string& config);
    bool WaitUntilAccepting();
    void Stop();

    TempDir dir_{"vlm-tinyproxy"};
    std::optional<ReservedPort> reserved_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int port_ = 0;
    bool started_ = false;
    std::string error_;
};

}  // namespace vlm::test
