// A program run on a pseudo-terminal, for the tests of what the tools show
// there.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vlm::tools_test {

// A program on a pseudo-terminal of the given width, read as it writes.
class TerminalRun {
public:
    explicit TerminalRun(const std::vector<std::string>& args, unsigned short columns = 80) {
        std::vector<std::string> envText = {"TERM=xterm"};
        for (char** e = environ; *e; ++e) {
            if (!std::string_view(*e).starts_with("TERM=")) {
                envText.push_back(*e);
            }
        }
        std::vector<char*> argv, envp;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        for (const std::string& entry : envText) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 24;
        pid_ = forkpty(&terminal_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~TerminalRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    // Reads until the output matches, or the program ends, or a minute passes
    // without output.
    bool ReadUntil(const std::regex& pattern) {
        while (!std::regex_search(output_, pattern)) {
            if (!ReadSome()) {
                return false;
            }
        }
        return true;
    }
    int Wait() {
        while (ReadSome()) {
        }
        int status = 0;
        const pid_t pid = pid_;
        pid_ = -1;
        close(terminal_);
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return output_; }

private:
    bool ReadSome() {
        char buffer[4096];
        pollfd p{terminal_, POLLIN, 0};
        ssize_t n = 0;
        // The read fails with EIO once the program has closed the terminal.
        if (poll(&p, 1, 60000) != 1 || (n = read(terminal_, buffer, sizeof buffer)) <= 0) {
            return false;
        }
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int terminal_ = -1;
    std::string output_;
};

}  // namespace vlm::tools_test
