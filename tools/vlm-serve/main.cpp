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
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit codes: 0 stopped by a signal, 1 cannot serve, 2 bad arguments.\n"
    "\n"
    "example:\n"
    "  vlm-serve ~/served --port 8080\n"
    "      serves ~/served/velmora/install.dat as\n"
    "      http://127.0.0.1:8080/velmora/install.dat\n";

enum class Command { kServe, kHelp, kVersion, kBad };

Command ParseArguments(int argc, char** argv, std::string& dir, int& port) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == std::string_view("--help")) {
            return Command::kHelp;
        }
        if (argv[i] == std::string_view("--version")) {
            return Command::kVersion;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            const std::string_view text = argv[++i];
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
            if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
                return Command::kBad;
            }
        } else if (arg.starts_with("--") || !dir.empty()) {
            return Command::kBad;
        } else {
            dir = arg;
        }
    }
    return dir.empty() ? Command::kBad : Command::kServe;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    int port = 0;
    switch (ParseArguments(argc, argv, dir, port)) {
        case Command::kServe:
            break;
        case Command::kHelp:
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        case Command::kVersion:
            std::printf("vlm-serve %s\n", VLM_VERSION);
            return 0;
        case Command::kBad:
            std::fprintf(stderr, "%s(vlm-serve --help tells more)\n", kUsage);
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
