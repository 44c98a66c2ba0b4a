// CRC-32 throughput of CCrc32 against the table-driven byte loop, and the
// engine's check stage over a generated image against a plain loop of
// libdeflate_crc32 over the same files (goal: within 1.1x).
//
//   bench_engine [--folder DIR] [--image-mib N]   (default: $TMPDIR or /tmp, 1024 MiB)
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/checker_core.h"
#include "tools/vlm-publish/publisher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Image files have this fixed size, so the total is rounded up: 100 MiB asked for gives two files,
// 128 MiB.
constexpr std::size_t kFileMib = 64;
// The same chunk size feeds CCrc32 in memory and the plain file loop.
constexpr std::size_t kReadBytes = 65536;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Entry n is what eight single-bit steps of the reflected CRC-32 polynomial make of n. For n =
// 128, seven shifts leave 1 and the eighth gives 0xEDB88320.
std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

std::uint32_t ByteLoop(const std::array<std::uint32_t, 256>& table, const unsigned char* p,
                       std::size_t n) {
    // The register starts with all bits set and is inverted at the end, as standard CRC-32
    // requires; zero bytes therefore give 0. Without both steps the result could not be compared
    // with CCrc32.
    std::uint32_t reg = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        reg = table[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
    }
    return ~reg;
}

// Takes the shortest round, since other load on the machine can only lengthen a run. Values that
// work stores through its captures are those of the last round.
template <typename F>
double Best(int rounds, F&& work) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        work();
        best = std::min(best, Seconds(start));
    }
    return best;
}

void BenchCrc() {
    // The size is a multiple of both 8 and kReadBytes, so neither the 8-byte fill nor the chunked
    // updates run past the end. The fixed seed gives every run the same data.
    std::vector<unsigned char> data(256u << 20);
    std::mt19937_64 random(1);
    for (std::size_t i = 0; i < data.size(); i += 8) {
        std::uint64_t v = random();
        std::memcpy(&data[i], &v, 8);
    }
    auto table = MakeTable();
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    double engine = Best(5, [&] {
        CCrc32 crc;
        for (std::size_t off = 0; off < data.size(); off += kReadBytes) {
            crc.Update(&data[off], static_cast<long long>(kReadBytes));
        }
        a = crc.GetValue();
    });
    // The slow loop takes the data in one call and CCrc32 in chunks; the CRC does not depend on
    // the split, so a and b must agree. Fewer rounds keep the total time down.
    double bytes = Best(2, [&] { b = ByteLoop(table, data.data(), data.size()); });
    double gb = static_cast<double>(data.size()) / 1e9;
    std::printf(
        "CRC-32 of 256 MiB in memory: CCrc32 %.2f GB/s, byte-table loop %.2f GB/s, "
        "ratio %.1fx faster%s\n",
        gb / engine, gb / bytes, bytes / engine, a == b ? "" : "  (VALUES DIFFER)");
}

// The image: files of random bytes and the list that names them.
struct Image {
    fs::path folder;
    std::vector<fs::path> files;
    std::string list;
};

Image MakeImage(const fs::path& base, std::size_t totalMib) {
    Image image;
    // The process ID keeps two benchmarks running at once out of each other's folder.
    image.folder = base / ("vlm-bench-image-" + std::to_string(getpid()));
    fs::create_directories(image.folder);
    std::vector<char> block(1u << 20);
    std::mt19937_64 random(2);
    std::vector<vlm::publish::ListFile> listed;
    for (std::size_t i = 0; i * kFileMib < totalMib; ++i) {
        fs::path path = image.folder / ("part" + std::to_string(i) + ".bin");
        std::ofstream out(path, std::ios::binary);
        CCrc32 crc;
        for (std::size_t m = 0; m < kFileMib; ++m) {
            for (std::size_t k = 0; k < block.size(); k += 8) {
                std::uint64_t v = random();
                std::memcpy(&block[k], &v, 8);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            // The checksum is built from the same blocks as they are written, so the list
            // describes the file without reading it back.
            crc.Update(block.data(), static_cast<long long>(block.size()));
        }
        vlm::publish::ListFile file;
        file.crc = crc.GetValue();
        file.size = static_cast<std::uint32_t>(kFileMib << 20);
        file.name = path.filename().string();
        vlm::publish::ListPiece piece;
        // Each file is one stored piece: the transferred bytes are the content bytes, so both
        // sizes and both checksums are equal.
        piece.transferSize = piece.contentSize = file.size;
        piece.contentCrc = piece.transferCrc = file.crc;
        piece.stored = file.stored = true;
        piece.name = "p/" + file.name;
        file.pieces.push_back(piece);
        listed.push_back(file);
        image.files.push_back(path);
    }
    vlm::publish::ListHeader header;
    header.serverPath = "/127.0.0.1:1/files/";
    // This file exists as long as totalMib is above 0, and main asks for at least one full file.
    header.installerPath = "part0.bin";
    image.list = vlm::publish::EncodeFileList(header, listed);
    return image;
}

// Serves the encoded list straight from the caller's string, which must outlive this object
// because only a reference is kept. The capacity flag is ignored: the buffer is completely filled,
// so used size and capacity are the same.
class BenchSource : public IListBufferSource {
public:
    explicit BenchSource(const std::string& bytes) : bytes_(bytes) {}
    const unsigned char* GetListBuffer() const override {
        return reinterpret_cast<const unsigned char*>(bytes_.data());
    }
    std::uint32_t GetListBufferSize(bool) const override {
        return static_cast<std::uint32_t>(bytes_.size());
    }

private:
    const std::string& bytes_;
};

// A full run over an image that is all in place: stages 1 and 2, drained at once.
bool RunCheck(const Image& image) {
    BenchSource source(image.list);
    CCheckerCore core;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::pair<UINT, WPARAM>> messages;
    core.SetNotifyTarget(1, 0x8201);
    // Takes the place of a window's message queue: the number and wParam are queued under the
    // mutex and the loop below is woken. The window handle and lParam are not needed here.
    core.SetMessagePoster([&](HWND, UINT msg, WPARAM w, LPARAM) {
        std::lock_guard<std::mutex> lock(mutex);
        messages.emplace_back(msg, w);
        arrived.notify_all();
        return TRUE;
    });
    core.SetImageFolder(image.folder.string());
    core.SetListSource(&source);
    if (!core.Start()) {
        return false;
    }
    for (;;) {
        std::pair<UINT, WPARAM> message;
        {
            // This scope ends before g_notifyLock is taken, so the poster can still queue messages
            // while the loop waits for that lock.
            std::unique_lock<std::mutex> lock(mutex);
            // The condition also covers a message queued before the wait began, whose wake-up
            // would otherwise be missed.
            arrived.wait(lock, [&] { return !messages.empty(); });
            message = messages.front();
            messages.pop_front();
        }
        if (message.first != WM_CHECKER_WAKE) {
            return message.second == 0;  // type 0, nothing to install
        }
        // A wake message is answered by clearing the notifications under their shared lock, and
        // then the loop waits again. Any other message ends the run.
        std::lock_guard<std::recursive_mutex> lock(g_notifyLock);
        core.ClearNotifications();
    }
}

std::uint32_t PlainLoop(const Image& image) {
    std::vector<unsigned char> buffer(kReadBytes);
    std::uint32_t all = 0;
    for (const fs::path& path : image.files) {
        int fd = open(path.c_str(), O_RDONLY);
        std::uint32_t crc = 0;
        ssize_t got = 0;
        while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
            // Passing the previous value back in continues the checksum across reads; 0 is
            // libdeflate's starting value.
            crc = libdeflate_crc32(crc, buffer.data(), static_cast<std::size_t>(got));
        }
        close(fd);
        all ^= crc;
    }
    return all;
}

void BenchCheck(const fs::path& base, std::size_t totalMib) {
    Image image = MakeImage(base, totalMib);
    PlainLoop(image);  // into the page cache
    bool ok = true;
    // RunCheck stands first so that it runs in every round. With ok first, one failure would skip
    // the later rounds and Best would report the time of doing nothing.
    double engine = Best(3, [&] { ok = RunCheck(image) && ok; });
    double plain = Best(3, [&] { PlainLoop(image); });
    // Sizes are in MiB but speeds in decimal GB: 1024 MiB is 16 files and about 1.074 GB. The
    // ratio divides times, so 1.05 s against 1.00 s prints 1.050 and meets the goal.
    double gb = static_cast<double>(image.files.size() * (kFileMib << 20)) / 1e9;
    std::printf(
        "check stage over %zu MiB in %zu files (page cache): engine %.3f s (%.2f GB/s), "
        "plain libdeflate loop %.3f s (%.2f GB/s), ratio %.3f (goal <= 1.1)%s\n",
        image.files.size() * kFileMib, image.files.size(), engine, gb / engine, plain, gb / plain,
        engine / plain, ok ? "" : "  (CHECK FAILED)");
    // With an error code the removal reports failure without throwing, so leftover files do not
    // end the program after the results are printed.
    std::error_code ec;
    fs::remove_all(image.folder, ec);
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    fs::path folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::size_t imageMib = 1024;
    // Options are read in pairs, so a last option without a value is ignored and an unknown one is
    // skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--folder") == 0) {
            folder = argv[i + 1];
        } else if (std::strcmp(argv[i], "--image-mib") == 0) {
            // Text that is not a number reads as 0 and is raised to 64, which guarantees at least
            // one file.
            imageMib = std::max<std::size_t>(kFileMib, std::strtoul(argv[i + 1], nullptr, 10));
        }
    }
    BenchCrc();
    BenchCheck(folder, imageMib);
    return 0;
}
