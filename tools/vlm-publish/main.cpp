// vlm-publish: makes the folder that the download server serves from an installer
// image folder. Exit codes: 0 published, 1 failure, 2 bad arguments.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vlm-publish/publisher.h"

namespace {

// Turns a command line into one call of the publisher and its outcome into an exit code. Requests
// for help or the version are answered before anything is parsed; then the arguments are read into
// an options object and checked, and only a complete, valid set reaches Publish. Problems in the
// arguments end with 2 and the usage line, a failed publication with 1, both with a message on
// standard error; success prints a summary on standard output.
constexpr const char* kUsage =
    "usage: vlm-publish --server-path /HOST[:PORT]/PATH/ --installer REL [options] SRC OUT\n";

// Printed straight after the usage line, hence the leading newline. The sizes and limits are plain
// text here, so a change to the publisher's constants has to be made in this text too.
constexpr const char* kHelp =
    "\n"
    "Publishes the installer image in the folder SRC for the download starter: writes\n"
    "the file list install.dat and the pieces of every file into the folder OUT, which\n"
    "a web server (for instance vlm-serve) then serves as it is.\n"
    "\n"
    "required:\n"
    "  --server-path /HOST[:PORT]/PATH/\n"
    "        where the pieces will be served, written into the list: the starter\n"
    "        fetches each piece from http://HOST[:PORT]/PATH/NAME. Starts and ends\n"
    "        with '/', ASCII without blanks; the port is 80 when none is given.\n"
    "        Serve OUT at that path, and give the starter the list's address,\n"
    "        http://HOST[:PORT]/PATH/install.dat.\n"
    "  --installer REL\n"
    "        the installer's path inside SRC, '/' between folders; the starter can\n"
    "        start it when the image is built\n"
    "\n"
    "options:\n"
    "  --piece-size BYTES   split files into pieces of at most BYTES (default 8388608,\n"
    "                       8 MiB; at most 1073741824)\n"
    "  --store              keep pieces as they are instead of compressing them\n"
    "                       (default: compressed)\n"
    "  --plain-list         write install.dat without its compressed container\n"
    "                       (default: in the container)\n"
    "  --list-number N      the number written at the head of the list (default 0)\n"
    "  --help, -h           show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "The list may be at most 16384 bytes; vlm-publish refuses a larger one.\n"
    "Exit codes: 0 published, 1 failure, 2 bad arguments.\n"
    "\n"
    "example:\n"
    "  vlm-publish --server-path /127.0.0.1:8080/velmora/ --installer setup.sh \\\n"
    "      ~/image ~/served/velmora\n"
    "  vlm-serve ~/served --port 8080\n"
    "  vlm-build-image --url http://127.0.0.1:8080/velmora/install.dat --dest ~/Velmora\n";

// The whole text must be decimal digits that fit 32 bits: "12k" fails because reading stops at the
// k, "-1" because no sign is taken, 4294967296 because it overflows. After false the value may
// still have changed ("12k" leaves 12), so callers must give up on the options.
bool ParseNumber(std::string_view text, std::uint32_t& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// False with a message for arguments that do not make a command.
bool ParseArguments(const std::vector<std::string_view>& args, vlm::publish::PublishOptions& o,
                    std::string& error) {
    // Arguments without a leading "--" gather here in order, so SRC and OUT may stand before,
    // between or after the options.
    std::vector<std::string_view> folders;
    bool haveServer = false, haveInstaller = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // An option that needs a value but comes last matches none of the value branches and falls
        // through to the "--" branch, whose message therefore names both causes.
        const bool hasValue = i + 1 < args.size();
        if (arg == "--store") {
            o.store = true;
        } else if (arg == "--plain-list") {
            o.plainList = true;
        } else if (arg == "--server-path" && hasValue) {
            o.serverPath = args[++i];
            haveServer = true;
        } else if (arg == "--installer" && hasValue) {
            o.installer = args[++i];
            haveInstaller = true;
        } else if (arg == "--piece-size" && hasValue) {
            if (!ParseNumber(args[++i], o.pieceSize)) {
                error = "--piece-size takes a number of bytes";
                return false;
            }
        } else if (arg == "--list-number" && hasValue) {
            if (!ParseNumber(args[++i], o.listNumber)) {
                error = "--list-number takes a number from 0 to 4294967295";
                return false;
            }
        } else if (arg.starts_with("--")) {
            error = "unknown option or missing value: " + std::string(arg);
            return false;
        } else {
            folders.push_back(arg);
        }
    }
    // Tested before the missing ones, so that a stray third folder is named instead of being
    // reported as something required.
    if (folders.size() > 2) {
        error = "too many arguments: " + std::string(folders[2]) + " (only SRC and OUT are taken)";
        return false;
    }
    if (!haveServer || !haveInstaller || folders.size() != 2) {
        error = "--server-path, --installer, SRC and OUT are required";
        return false;
    }
    // Publish checks the path and the piece size again, but a failure there would exit with 1;
    // caught here, it counts as a bad argument and exits with 2.
    if (!vlm::publish::IsValidServerPath(o.serverPath)) {
        error = "--server-path must look like /HOST[:PORT]/PATH/";
        return false;
    }
    // Zero must not pass: the piece reader would hand out empty pieces without ever getting
    // further in the file.
    if (o.pieceSize == 0 || o.pieceSize > vlm::publish::kMaxPieceSize) {
        error = "--piece-size must be between 1 and " + std::to_string(vlm::publish::kMaxPieceSize);
        return false;
    }
    o.source = folders[0];
    o.output = folders[1];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // Searched through all arguments first, so help works even beside wrong or missing ones; of
    // the two requests, the earlier one wins.
    for (const std::string_view arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        }
        if (arg == "--version") {
            std::printf("vlm-publish %s\n", VLM_VERSION);
            return 0;
        }
    }
    vlm::publish::PublishOptions options;
    std::string error;
    if (!ParseArguments(args, options, error)) {
        std::fprintf(stderr, "vlm-publish: %s\n%s(vlm-publish --help tells more)\n", error.c_str(),
                     kUsage);
        return 2;
    }
    vlm::publish::PublishResult result;
    // Failure does not always mean that nothing changed: when only the removal of old pieces
    // fails, the new list is already in place, and the message says so.
    if (!vlm::publish::Publish(options, error, &result)) {
        std::fprintf(stderr, "vlm-publish: %s\n", error.c_str());
        return 1;
    }
    const std::size_t files = result.files.size();
    // The list's size is that of install.dat as written, so with its container unless --plain-list
    // was given.
    std::printf("published %zu %s, list %zu bytes, to %s\n", files, files == 1 ? "file" : "files",
                result.list.size(), options.output.c_str());
    return 0;
}
