// vlm-serve DIR [--port N]: serves DIR read-only over HTTP on 127.0.0.1 until
// SIGINT or SIGTERM. The first line of output names the address, so that a caller
// that asked for port 0 learns the port. Exit codes: 0 stopped by a signal,
// 1 cannot serve (also a port already in use), 2 bad arguments.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/vlm-serve/server.h"

namespace {

constexpr const char* kUsage = "usage: vlm-serve DIR [--port N]\n";

constexpr const char* kHelp =
    "\n"
    "Serves the folder DIR read-only over HTTP on 127.0.0.1 until SIGINT (Ctrl+C) or\n"
    "SIGTERM: a request for /PATH gets the file DIR/PATH. The first line of output\n"
    "names the address it listens on.\n"
    "\n"
    "options:\n"
    "  --port N    the port to listen on, 0 to 65535 (default 0: any free port,\n"
    "              named on the first line)\n"
    "  --help, -h  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit codes: 0 stopped by a signal, 1 cannot serve, 2 bad arguments.\n"
    "\n"
    "example:\n"
    "  vlm-serve ~/served --port 8080\n"
    "      serves ~/served/velmora/install.dat as\n"
    "      http://127.0.0.1:8080/velmora/install.dat\n";

enum class Command { kServe, kHelp, kVersion, kBad };

// kBad with the fault in `error` for arguments that make no command.
Command ParseArguments(int argc, char** argv, std::string& dir, int& port, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return Command::kHelp;
        }
        if (arg == "--version") {
            return Command::kVersion;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port") {
            if (i + 1 == argc) {
                error = "--port needs a value";
                return Command::kBad;
            }
            const std::string_view text = argv[++i];
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
            if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
                error = "--port takes a number from 0 to 65535, not " + std::string(text);
                return Command::kBad;
            }
        } else if (arg.starts_with("-") && arg != "-") {
            error = "unknown option: " + std::string(arg);
            return Command::kBad;
        } else if (!dir.empty()) {
            error = "one folder only: " + std::string(arg);
            return Command::kBad;
        } else {
            dir = arg;
        }
    }
    if (dir.empty()) {
        error = "DIR is required: the folder to serve";
        return Command::kBad;
    }
    return Command::kServe;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    int port = 0;
    std::string error;
    switch (ParseArguments(argc, argv, dir, port, error)) {
        case Command::kServe:
            break;
        case Command::kHelp:
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        case Command::kVersion:
            std::printf("vlm-serve %s\n", VLM_VERSION);
            return 0;
        case Command::kBad:
            std::fprintf(stderr, "vlm-serve: %s\n(vlm-serve --help tells more)\n", error.c_str());
            return 2;
    }
    // Blocked before anything starts, so that the server alone receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return vlm::serve::Serve(dir, port);
}
