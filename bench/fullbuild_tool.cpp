// The helper program of bench/run: makes the benchmark images, and is the
// reference that the starter's build is measured against.
//
//   fullbuild_tool generate DIR PORT [--small N | --mib 128]
//       DIR/source: the image (1 GiB of 35 files; with --mib 128, 128 MiB of 17
//       files; with --small, N files of 2 KiB),
//       DIR/served/img: published for http://127.0.0.1:PORT/img/ (8 MiB pieces),
//       DIR/manifest.tsv: files and pieces, DIR/curl.cfg: one curl fetching every piece.
//   fullbuild_tool assemble DIR DOWNLOADS OUT
//       the reference build: joins the pieces (zlib inflate, write) into OUT with
//       one CRC-32 per file, checked against the list.
//   fullbuild_tool assemble-fast DIR DOWNLOADS OUT
//       the strongest simple build: each piece read into a reused buffer,
//       inflated by libdeflate in one call, written once, CRC-32 from memory.
//   fullbuild_tool syncfs DIR    seconds of one syncfs of the file system holding DIR
//   fullbuild_tool crc DIR       one libdeflate_crc32 pass over every file below DIR
//   fullbuild_tool measure -- PROGRAM ARGS...
//       runs the program; prints "seconds peak_rss_kib exit_code" on the last line
//   fullbuild_tool freeport      a free TCP port on 127.0.0.1
#include <arpa/inet.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/free_port.h"
#include "tools/vlm-publish/publisher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kReadBytes = 65536;
constexpr std::size_t kPieceBytes = 8 * kMiB;

double Since(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Text that zlib shrinks to about a third, made quickly.
void FillText(std::string& out, std::size_t size, std::uint64_t seed) {
    static const char* const words[] = {"velmora ", "forest ", "wind ", "map ",  "sound ",
                                        "0451 ",    "dragon ", "gate ", "森の ", "風\n"};
    // The engine's sequence is fixed by the C++ standard, so one seed gives the same text on each
    // run and two generated images can be compared.
    std::mt19937_64 random(seed);
    out.clear();
    // A word is added whenever the text is still short of size, so the last one can overshoot by
    // up to seven bytes (the longest word has eight). The spare 16 bytes keep that from
    // reallocating a buffer of many megabytes.
    out.reserve(size + 16);
    while (out.size() < size) {
        const std::uint64_t r = random();
        // One 64-bit draw picks eight words, each from the draw shifted right by another byte,
        // which needs far fewer calls than a draw per word.
        for (int k = 0; k < 8 && out.size() < size; ++k) {
            out += words[(r >> (8 * k)) % 10];
        }
    }
    // Cuts the overshoot to the exact size. The cut may fall inside a multi-byte character, so the
    // end of a text file need not be valid UTF-8.
    out.resize(size);
}

// Fills the buffer with random bytes that zlib can hardly shrink, the counterpart to FillText.
// Only whole groups of eight bytes are written, so size has to be a multiple of eight, as the
// planned noise sizes are.
void FillNoise(std::string& out, std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    out.resize(size);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = random();
        std::memcpy(out.data() + i, &v, 8);
    }
}

// A file to be made, with its path relative to the image root. The order of the plan matters: its
// index also identifies the file in PublishParallel and in the manifest.
struct Planned {
    std::string path;
    std::size_t size;
    bool text;
};

// The benchmark's shape: four text and two noise files of `large` bytes,
// `stages` stage files of `stage` bytes (text and noise by turns) and four
// small files of `misc` bytes.
std::vector<Planned> ShapedImage(std::size_t large, int stages, std::size_t stage,
                                 std::size_t misc) {
    // The size 0 is not used: WriteImage recognises this path and writes a fixed script instead.
    std::vector<Planned> plan{{"setup.sh", 0, true}};
    for (int i = 0; i < 4; ++i) {
        plan.push_back({"data/text" + std::to_string(i) + ".pak", large, true});
    }
    for (int i = 0; i < 2; ++i) {
        plan.push_back({"movie/noise" + std::to_string(i) + ".bin", large, false});
    }
    for (int i = 0; i < stages; ++i) {
        plan.push_back({"stage/s" + std::to_string(i) + ".dat", stage, i % 2 == 0});
    }
    for (int i = 0; i < 4; ++i) {
        plan.push_back({"misc/m" + std::to_string(i) + ".dat", misc, i % 2 == 0});
    }
    return plan;
}

// 1 GiB in 35 listed files: large files of 16 pieces of 8 MiB, text and
// noise, medium files of two pieces, and a few single-piece files.
std::vector<Planned> FullImage() {
    // In MiB: 6 * 128 + 24 * 10 + 4 * 4 = 1024, and 1 + 4 + 2 + 24 + 4 = 35 files. Changing one
    // argument changes the total that the results are quoted for.
    return ShapedImage(128 * kMiB, 24, 10 * kMiB, 4 * kMiB);
}

// 128 MiB in 17 listed files, the same kinds at an eighth of the size.
std::vector<Planned> MidImage() {
    // In MiB: 6 * 16 + 6 * 4 + 4 * 2 = 128. The large files still span two pieces, so joining
    // pieces is exercised here too.
    return ShapedImage(16 * kMiB, 6, 4 * kMiB, 2 * kMiB);
}

// The count includes setup.sh, so 10 gives the script and s/001 to s/009. These files test the
// cost per file rather than throughput, as each is a single small piece.
std::vector<Planned> SmallImage(int count) {
    std::vector<Planned> plan{{"setup.sh", 0, true}};
    for (int i = 1; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "s/%03d", i);
        plan.push_back({name, 2048, i % 2 == 0});
    }
    return plan;
}

bool WriteImage(const fs::path& root, const std::vector<Planned>& plan) {
    std::string bytes;
    // Each generated file takes the next seed in plan order, so files differ from each other but
    // are the same on the next run. Inserting a file into the plan changes the contents of those
    // after it.
    std::uint64_t seed = 1;
    for (const Planned& p : plan) {
        const fs::path path = root / p.path;
        fs::create_directories(path.parent_path());
        if (p.path == "setup.sh") {
            std::ofstream(path) << "#!/bin/sh\necho benchmark image installer\n";
            fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
            continue;
        }
        p.text ? FillText(bytes, p.size, seed++) : FillNoise(bytes, p.size, seed++);
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

bool ReadWhole(const fs::path& path, std::string& out) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    // The size is tested before it is used: on an error file_size returns the largest possible
    // value, and resize would throw. An empty file is read successfully, while one that shrinks in
    // between makes the read fail.
    if (ec || !in) {
        return false;
    }
    out.resize(size);
    return static_cast<bool>(in.read(out.data(), static_cast<std::streamsize>(size)));
}

// One piece of a file: its bytes at [offset, offset + size).
struct PieceJob {
    std::size_t file;
    std::size_t offset;
    std::size_t size;
    vlm::publish::ListPiece piece;
};

// Publishes like vlm-publish (8 MiB pieces in containers, the list in its
// container), but compresses the pieces on every core: the publisher's level 9
// on one core would take longer than the benchmark itself.
bool PublishParallel(const fs::path& source, const std::vector<Planned>& plan, const fs::path& out,
                     const std::string& serverPath, std::vector<vlm::publish::ListFile>& files) {
    // The whole image stays in memory until the function returns, because the workers compress
    // straight from these strings. A full image therefore needs over 1 GiB of memory.
    std::vector<std::string> contents(plan.size());
    std::vector<PieceJob> jobs;
    files.resize(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!ReadWhole(source / plan[i].path, contents[i])) {
            return false;
        }
        vlm::publish::ListFile& f = files[i];
        std::string error;
        if (!vlm::publish::ListedName(plan[i].path, f.name, error)) {
            return false;
        }
        // The list holds 32-bit sizes, so a planned file must stay below 4 GiB; the largest here
        // is 128 MiB.
        f.size = static_cast<std::uint32_t>(contents[i].size());
        f.crc = vlm::publish::Crc32(contents[i]);
        f.writeTime = f.creationTime =
            vlm::publish::ToFileTime(fs::last_write_time(source / plan[i].path));
        f.pieceRecords = true;
        const std::size_t size = contents[i].size();
        // A 10 MiB file gives a piece at 0 of 8 MiB and one at 8 MiB of 2 MiB, then stops at 16
        // MiB. The second half of the condition gives an empty file one empty piece, so that it
        // still has something to download.
        for (std::size_t at = 0, n = 0; at < size || (size == 0 && n == 0);
             at += kPieceBytes, ++n) {
            PieceJob job{i, at, std::min(kPieceBytes, size - at), {}};
            char name[48];
            // File index and piece number make the name unique in one flat folder: the second
            // piece of the eighth file is p7_1.mwc. Two workers thus never write the same file.
            std::snprintf(name, sizeof name, "p%zu_%zu.mwc", i, n);
            job.piece.name = name;
            jobs.push_back(job);
        }
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        // The atomic counter hands each job to exactly one worker, so the jobs need no lock.
        // Neither jobs nor contents may be resized while the workers run, since they hold
        // references into both.
        for (std::size_t j; (j = next++) < jobs.size();) {
            PieceJob& job = jobs[j];
            const std::string_view data(contents[job.file].data() + job.offset, job.size);
            const std::string wrapped = vlm::publish::WrapContainer(data, 6);
            // One CRC and size describe the plain bytes, the other pair the wrapped bytes that
            // travel over the network. Swapping data and wrapped here would describe the wrong
            // side of the transfer.
            job.piece.contentCrc = vlm::publish::Crc32(data);
            job.piece.contentSize = static_cast<std::uint32_t>(job.size);
            job.piece.transferCrc = vlm::publish::Crc32(wrapped);
            job.piece.transferSize = static_cast<std::uint32_t>(wrapped.size());
            std::ofstream file(out / job.piece.name, std::ios::binary);
            file.write(wrapped.data(), static_cast<std::streamsize>(wrapped.size()));
            failed = failed || !file;
        }
    };
    fs::create_directories(out);
    std::vector<std::thread> threads;
    // hardware_concurrency may return 0 when the number of cores is unknown, and without a worker
    // no piece would be written.
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
        threads.emplace_back(work);
    }
    for (std::thread& t : threads) {
        // The joins must come before the jobs are read below, and before the vector goes, as
        // destroying a joinable thread ends the program.
        t.join();
    }
    // Jobs were created file by file in rising offset, so this order puts each file's pieces in
    // sequence no matter which worker finished first. The list can be encoded only after this
    // step.
    for (const PieceJob& job : jobs) {
        files[job.file].pieces.push_back(job.piece);
    }
    vlm::publish::ListHeader header;
    header.serverPath = serverPath;
    header.installerPath = "setup.sh";
    const std::string list =
        vlm::publish::WrapContainer(vlm::publish::EncodeFileList(header, files));
    // The limit applies to the list after wrapping, not to its plain size.
    if (list.size() > vlm::publish::kMaxListBytes) {
        std::fprintf(stderr, "the list has %zu bytes, over the limit\n", list.size());
        return false;
    }
    std::ofstream(out / "install.dat", std::ios::binary) << list;
    return !failed;
}

int Generate(const fs::path& dir, const std::string& port, int small, bool mid) {
    const fs::path source = dir / "source";
    // A positive count from --small wins over mid, and with neither the full image is made.
    const std::vector<Planned> plan = small > 0 ? SmallImage(small)
                                      : mid     ? MidImage()
                                                : FullImage();
    const auto started = Clock::now();
    if (!WriteImage(source, plan)) {
        return 1;
    }
    std::vector<vlm::publish::ListFile> files;
    if (!PublishParallel(source, plan, dir / "served" / "img", "/127.0.0.1:" + port + "/img/",
                         files)) {
        std::fprintf(stderr, "cannot publish %s\n", source.c_str());
        return 1;
    }
    // Each F line (path, CRC, size) is followed by the P lines of its pieces (name, stored flag,
    // plain size) in file order. Assemble and AssembleFast parse these fields by position and rely
    // on that order, so the three must change together.
    std::ofstream manifest(dir / "manifest.tsv");
    std::ofstream curl(dir / "curl.cfg");
    std::size_t pieces = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        manifest << "F\t" << plan[i].path << '\t' << files[i].crc << '\t' << files[i].size << '\n';
        for (const auto& piece : files[i].pieces) {
            manifest << "P\t" << piece.name << '\t' << piece.stored << '\t' << piece.contentSize
                     << '\n';
            // The output name is relative, so curl puts the pieces where it is started, unless
            // told otherwise. That folder is what the assemble commands take as DOWNLOADS.
            curl << "url = \"http://127.0.0.1:" << port << "/img/" << piece.name << "\"\n"
                 << "output = \"" << piece.name << "\"\n";
            ++pieces;
        }
    }
    std::printf("generated %zu files, %zu pieces in %.1f s\n", files.size(), pieces,
                Since(started));
    return 0;
}

// The content of a downloaded piece: stored as it is, or the zlib stream of its container.
bool Decode(const std::string& piece, bool stored, std::size_t contentSize, std::string& out) {
    if (stored) {
        out = piece;
        return true;
    }
    // This test has to stay ahead of the subtraction below: the sizes are unsigned, and for a
    // piece shorter than 12 bytes the length would wrap to a huge number.
    if (piece.size() < vlm::publish::kContainerHeaderSize) {
        return false;
    }
    out.resize(contentSize);
    // Zeroing the struct leaves the allocator fields null, which makes inflateInit use zlib's own
    // memory functions.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return false;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()) + 12);
    z.avail_in = static_cast<uInt>(piece.size() - 12);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    // Z_STREAM_END means that the stream was complete and its checksum matched. A stream longer
    // than contentSize runs out of room and does not reach it; a shorter one does, and is caught
    // by the total, since the rest of out would be zeros.
    return rc == Z_STREAM_END && z.total_out == contentSize;
}

int Assemble(const fs::path& dir, const fs::path& downloads, const fs::path& outRoot) {
    std::ifstream manifest(dir / "manifest.tsv");
    std::string line, piece, content;
    std::ofstream out;
    std::uint32_t crc = 0, expected = 0;
    std::string current;
    int failures = 0;
    // Ends the file before the current line. On the first F line there is none: current is empty,
    // so no CRC is compared, and the failed state that close leaves on an unopened stream is
    // cleared by the next successful open.
    auto finish = [&] {
        if (!current.empty() && crc != expected) {
            std::fprintf(stderr, "CRC mismatch: %s\n", current.c_str());
            ++failures;
        }
        out.close();
    };
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string kind, name;
        // Splitting at tabs keeps spaces inside a path; the numbers that follow are read with >>,
        // which skips the tabs.
        std::getline(fields, kind, '\t');
        std::getline(fields, name, '\t');
        if (kind == "F") {
            finish();
            current = name;
            fields >> expected;
            crc = 0;
            fs::create_directories((outRoot / name).parent_path());
            out.open(outRoot / name, std::ios::binary | std::ios::trunc);
            continue;
        }
        int stored = 0;
        std::size_t contentSize = 0;
        fields >> stored >> contentSize;
        if (!ReadWhole(downloads / name, piece) ||
            !Decode(piece, stored != 0, contentSize, content)) {
            std::fprintf(stderr, "cannot decode %s\n", name.c_str());
            // An unreadable piece ends the run at once, whereas a CRC mismatch is counted and the
            // remaining files are still built.
            return 1;
        }
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // The CRC continues from piece to piece: for a 10 MiB file, the value after the first 8
        // MiB is the start for the last 2 MiB, and the result equals one CRC over the whole file.
        crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, content.data(), content.size()));
    }
    // No F line follows the last file, so it is closed and compared here.
    finish();
    return failures == 0 ? 0 : 1;
}

// Grows only; the piece and its content stay in the same memory for every piece.
struct Reused {
    std::unique_ptr<unsigned char[]> data;
    std::size_t capacity = 0;
    // Growing discards the old bytes and invalidates pointers returned before. The new memory is
    // not zeroed, which saves a pass over bytes that will be overwritten anyway.
    unsigned char* Reserve(std::size_t n) {
        if (n > capacity) {
            data.reset(new unsigned char[n]);
            capacity = n;
        }
        return data.get();
    }
};

bool ReadInto(const fs::path& path, Reused& buffer, std::size_t& size) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::error_code ec;
    const std::size_t expected = fs::file_size(path, ec);
    // The extra byte reveals a file that grew after its size was taken: size then ends at expected
    // + 1 and the comparison fails. If file_size fails, expected + 1 wraps to 0, read is asked for
    // nothing, and ec makes the result false.
    unsigned char* bytes = buffer.Reserve(expected + 1);
    size = 0;
    for (ssize_t got; (got = read(fd, bytes + size, expected + 1 - size)) > 0;) {
        size += static_cast<std::size_t>(got);
    }
    close(fd);
    return !ec && size == expected;
}

// A write may take only part of the data, so the rest is offered again from where it stopped. Size
// 0 succeeds without a call.
bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put <= 0) {
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

int AssembleFast(const fs::path& dir, const fs::path& downloads, const fs::path& outRoot) {
    std::ifstream manifest(dir / "manifest.tsv");
    // One decompressor serves all pieces, so its allocation is paid once; the unique_ptr frees it
    // on the early returns as well.
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    Reused piece, content;
    std::string line, current;
    std::uint32_t crc = 0, expected = 0;
    int fd = -1, failures = 0;
    auto finish = [&] {
        // The close comes first in the condition so that it happens whatever the CRC is. Its
        // failure counts too, because some file systems report a write error only then.
        if (fd >= 0 && (close(fd) != 0 || crc != expected)) {
            std::fprintf(stderr, "CRC mismatch: %s\n", current.c_str());
            ++failures;
        }
        fd = -1;
    };
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string kind, name;
        std::getline(fields, kind, '\t');
        std::getline(fields, name, '\t');
        if (kind == "F") {
            finish();
            current = name;
            fields >> expected;
            crc = 0;
            fs::create_directories((outRoot / name).parent_path());
            fd = open((outRoot / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                return 1;
            }
            continue;
        }
        int stored = 0;
        std::size_t contentSize = 0, size = 0;
        fields >> stored >> contentSize;
        if (!ReadInto(downloads / name, piece, size)) {
            std::fprintf(stderr, "cannot read %s\n", name.c_str());
            return 1;
        }
        // A stored piece is checksummed and written straight from the read buffer, without a copy.
        // For a container, plain and size are switched to the inflated bytes, so the code below
        // serves both.
        const unsigned char* plain = piece.data.get();
        if (stored == 0) {
            // The extra byte makes the request non-zero even for an empty piece, so out is never
            // null.
            unsigned char* out = content.Reserve(contentSize + 1);
            if (size < vlm::publish::kContainerHeaderSize ||
                libdeflate_zlib_decompress(inflater.get(), plain + 12, size - 12, out, contentSize,
                                           nullptr) != LIBDEFLATE_SUCCESS) {
                std::fprintf(stderr, "cannot decode %s\n", name.c_str());
                return 1;
            }
            plain = out;
            size = contentSize;
        }
        crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, plain, size));
        if (!WriteAll(fd, plain, size)) {
            return 1;
        }
    }
    finish();
    return failures == 0 ? 0 : 1;
}

int SyncFs(const fs::path& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return 1;
    }
    // The clock starts after the open, so only the flush is timed. Data of other programs waiting
    // on the same file system is flushed too and counts in the result.
    const auto started = Clock::now();
    const int rc = syncfs(fd);
    std::printf("%.3f\n", Since(started));
    close(fd);
    return rc == 0 ? 0 : 1;
}

int CrcPass(const fs::path& dir) {
    std::vector<char> buffer(kReadBytes);
    std::size_t files = 0, bytes = 0;
    std::uint32_t mix = 0;
    const auto started = Clock::now();
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::uint32_t crc = 0;
        // The last read of a file usually comes up short and fails, yet has bytes to process,
        // hence the gcount test. With 150000 bytes the rounds take 65536, 65536 and 18928, and the
        // next one ends the loop.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount()) {
            const auto n = static_cast<std::size_t>(in.gcount());
            crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, buffer.data(), n));
            bytes += n;
        }
        // Directory order is unspecified, and XOR gives the same result in any order.
        mix ^= crc;
        ++files;
    }
    std::printf("crc %zu files %zu bytes %.3f s (%08x)\n", files, bytes, Since(started), mix);
    return 0;
}

int Measure(char** argv) {
    // Starting before fork includes process creation and program loading in the time.
    const auto started = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv);
        // _exit skips the exit handlers and stream buffers copied from the parent, which would
        // otherwise run or be printed twice. 127 is what a shell reports for a command that was
        // not found.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child along with its status. Its ru_maxrss is in KiB on
    // Linux.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        return 1;
    }
    // A program ended by a signal has no exit code and is reported as 128. Measure itself still
    // returns 0, so callers must read the code from the printed line.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::fflush(stdout);
    std::printf("%.3f %ld %d\n", Since(started), usage.ru_maxrss, code);
    return 0;
}

int FreePort() {
    const int port = FreeLoopbackPort();
    if (port == 0) {
        return 1;
    }
    std::printf("%d\n", port);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "generate") {
        // A count of 0, or other words after PORT, leave small at 0 and mid false, which selects
        // the full image.
        const int small = args.size() == 5 && args[3] == "--small" ? std::stoi(args[4]) : 0;
        const bool mid = args.size() == 5 && args[3] == "--mib" && args[4] == "128";
        return Generate(args[1], args[2], small, mid);
    }
    if (args.size() == 4 && args[0] == "assemble") {
        return Assemble(args[1], args[2], args[3]);
    }
    if (args.size() == 4 && args[0] == "assemble-fast") {
        return AssembleFast(args[1], args[2], args[3]);
    }
    if (args.size() == 2 && args[0] == "syncfs") {
        return SyncFs(args[1]);
    }
    if (args.size() == 2 && args[0] == "crc") {
        return CrcPass(args[1]);
    }
    if (args.size() >= 3 && args[0] == "measure" && args[1] == "--") {
        // argv still has the program name in front, so argv + 3 skips it, "measure" and "--". The
        // size test guarantees a program name there, and the array keeps the closing null that
        // execvp needs.
        return Measure(argv + 3);
    }
    if (args.size() == 1 && args[0] == "freeport") {
        return FreePort();
    }
    std::fputs("usage: see the head of bench/fullbuild_tool.cpp\n", stderr);
    return 2;
}
