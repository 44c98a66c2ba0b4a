// vlm-publish: makes the folder that the download server serves from an installer
// image folder. Exit codes: 0 published, 1 failure, 2 bad arguments.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vlm-publish/publisher.h"

namespace {

constexpr const char* kUsage =
    "usage: vlm-publish --server-path /HOST[:PORT]/PATH/ --installer REL\n"
    "                   [--piece-size BYTES] [--store] [--plain-list] [--list-number N]\n"
    "                   SRC OUT\n";

bool ParseNumber(std::string_view text, std::uint32_t& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// False with a message for arguments that do not make a command.
bool ParseArguments(const std::vector<std::string_view>& args, vlm::publish::PublishOptions& o,
                    std::string& error) {
    std::vector<std::string_view> folders;
    bool haveServer = false, haveInstaller = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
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
    if (!haveServer || !haveInstaller || folders.size() != 2) {
        error = "--server-path, --installer, SRC and OUT are required";
        return false;
    }
    if (!vlm::publish::IsValidServerPath(o.serverPath)) {
        error = "--server-path must look like /HOST[:PORT]/PATH/";
        return false;
    }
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
    vlm::publish::PublishOptions options;
    std::string error;
    if (!ParseArguments(args, options, error)) {
        std::fprintf(stderr, "vlm-publish: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    vlm::publish::PublishResult result;
    if (!vlm::publish::Publish(options, error, &result)) {
        std::fprintf(stderr, "vlm-publish: %s\n", error.c_str());
        return 1;
    }
    std::printf("published %zu files, list %zu bytes, to %s\n", result.files.size(),
                result.list.size(), options.output.c_str());
    return 0;
}
