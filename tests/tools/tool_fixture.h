// Helpers of the tools tests: a private temporary folder, whole-file IO, running
// the tools' programs, and a small reader of the file list and container that
// shares no code with the publisher.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Gives tests a scratch directory, runs programs with their output captured, and decodes the
// binary list and container formats. RunTool starts a Child, drains its standard output, waits for
// it, and only then loads the standard error from the file it was sent to. ParseList and Unwrap
// each walk their bytes with a Reader, whose position moves forward with every read, so fields
// must be read in the order they are laid out. Failed setup and malformed input are reported by
// throwing std::runtime_error.
extern char** environ;

namespace vlm::tools_test {
namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vlm-tools-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the path is taken from pattern only after
        // the call.
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDir() {
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would delete the same folder a second time, or while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteAll(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are flushed before
    // a caller starts a program that reads them. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::uint32_t ZlibCrc(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline fs::path BinDir() {
    const char* dir = std::getenv("VLM_BIN_DIR");
    // A variable that is set but empty counts as unset and gives the compiled-in default.
    return dir && *dir ? fs::path(dir) : fs::path(VLM_BIN_DIR_DEFAULT);
}

// A started program with its standard output on a pipe.
class Child {
public:
    // args must not be empty, and args[0] must be a path: posix_spawn does not search PATH.
    Child(const std::vector<std::string>& args, const fs::path& stderrFile) {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its write end, or reads from the pipe would never see end of file
        // after the program exits.
        close(fds[1]);
        out_ = fds[0];
        // The destructor does not run when a constructor throws, so the read end is closed here.
        if (rc != 0) {
            close(out_);
            throw std::runtime_error("cannot start " + args[0]);
        }
    }
    ~Child() {
        // Waiting sets pid_ to -1, so a program already waited for is not signalled again under a
        // number the system may have reused.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The first line of output, waiting at most `limitMs` for each chunk.
    std::string ReadLine(int limitMs = 30000) {
        std::string line;
        char c = 0;
        pollfd p{out_, POLLIN, 0};
        // Reading one byte at a time leaves everything after the newline in the pipe for ReadRest.
        // A timeout or end of file returns what has arrived so far, possibly nothing.
        while (poll(&p, 1, limitMs) == 1 && read(out_, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        return line;
    }
    // All further output until the program closes it, waiting at most
    // `limitMs` for each chunk.
    std::string ReadRest(int limitMs = 30000) {
        std::string text;
        char buffer[4096];
        pollfd p{out_, POLLIN, 0};
        ssize_t n = 0;
        while (poll(&p, 1, limitMs) == 1 && (n = read(out_, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    // Call this only before waiting: afterwards pid_ is -1, which kill takes as every process the
    // caller may signal.
    void Signal(int signal) { kill(pid_, signal); }
    pid_t pid() const { return pid_; }
    // The exit status, or -1 when the program did not exit normally.
    int Wait() {
        const int status = WaitStatus();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The raw wait status.
    int WaitStatus() {
        int status = 0;
        const pid_t pid = pid_;
        // Cleared before the wait so that the destructor leaves this process alone; wait once per
        // child.
        pid_ = -1;
        if (waitpid(pid, &status, 0) != pid) {
            return -1;
        }
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

struct RunResult {
    int exitCode = -1;
    std::string stderrText;
    std::string stdoutText;
};

inline RunResult RunTool(const std::string& tool, std::vector<std::string> args,
                         const fs::path& scratch) {
    args.insert(args.begin(), (BinDir() / tool).string());
    const fs::path errors = scratch / (tool + ".stderr");
    RunResult result;
    {
        Child child(args, errors);
        // Output is drained before the wait because a program that fills the pipe would block and
        // never exit. Standard error goes to a file, so it cannot block the program this way.
        result.stdoutText = child.ReadRest();
        result.exitCode = child.Wait();
    }
    result.stderrText = ReadAll(errors);
    return result;
}

// Sets (or with nullptr removes) environment variables for the children that a
// test starts, and puts the old values back at its end.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> changes) {
        for (const auto& [name, value] : changes) {
            const char* old = std::getenv(name);
            // The old value is copied now, since the setenv below may invalidate the pointer from
            // getenv.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            value ? setenv(name, value, 1) : unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // Undoing in reverse matters when a name is listed twice. With A unset and changes A=1,
        // A=2, the saved values are none and "1"; going backwards sets "1", then removes A.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            it->second ? setenv(it->first.c_str(), it->second->c_str(), 1)
                       : unsetenv(it->first.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// ---- an independent reader of the list format ----

struct Piece {
    bool stored = false;
    std::uint32_t contentCrc = 0, contentSize = 0, transferCrc = 0, transferSize = 0;
    std::string name;
};
// After ParseList, pieces holds at least one entry, even when the count in flagByte is zero.
struct File {
    std::uint8_t flagByte = 0;
    std::uint32_t crc = 0, size = 0;
    std::uint64_t creationTime = 0, writeTime = 0;
    std::string name;
    std::vector<Piece> pieces;
};
struct List {
    std::uint32_t listNumber = 0;
    std::string serverPath, installerPath;
    std::vector<File> files;
};

class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    // Reads n bytes, lowest first: 34 12 (hex) gives 0x1234. n must be at most 8 to fit the
    // result.
    std::uint64_t Le(int n) {
        if (pos_ + n > bytes_.size()) {
            throw std::runtime_error("list ends early");
        }
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            // Without the cast to unsigned char, a byte of 0x80 or more could sign-extend and set
            // all the higher bits.
            v |= std::uint64_t(static_cast<unsigned char>(bytes_[pos_++])) << (8 * i);
        }
        return v;
    }
    // Small values take one byte, and an all-ones field means a wider one follows: 05 is 5, FF 2C
    // 01 is 300, and FF FF FF is followed by four bytes. 255 itself therefore needs the two-byte
    // form.
    std::uint32_t Count() {
        std::uint32_t v = static_cast<std::uint32_t>(Le(1));
        if (v == 0xFF) {
            v = static_cast<std::uint32_t>(Le(2));
            if (v == 0xFFFF) {
                v = static_cast<std::uint32_t>(Le(4));
            }
        }
        return v;
    }
    std::string String() {
        const std::uint32_t n = Count();
        if (pos_ + n > bytes_.size()) {
            throw std::runtime_error("string runs past the end");
        }
        pos_ += n;
        return bytes_.substr(pos_ - n, n);
    }
    bool AtEnd() const { return pos_ == bytes_.size(); }

private:
    // Only a reference is kept, so the string must outlive the Reader.
    const std::string& bytes_;
    std::size_t pos_ = 0;
};

inline List ParseList(const std::string& bytes) {
    Reader r(bytes);
    List list;
    list.listNumber = r.Count();
    list.serverPath = r.String();
    list.installerPath = r.String();
    const std::uint32_t count = r.Count();
    for (std::uint32_t i = 0; i < count; ++i) {
        File f;
        f.flagByte = static_cast<std::uint8_t>(r.Le(1));
        f.crc = static_cast<std::uint32_t>(r.Le(4));
        f.size = r.Count();
        f.creationTime = r.Le(8);
        f.writeTime = r.Le(8);
        f.name = r.String();
        // The low six bits give the piece count, 0 to 63.
        const int pieces = f.flagByte & 0x3F;
        // With a count of zero, the file is one piece that takes its flag, content CRC and size
        // from the file entry, and only the transfer fields and name follow. So 0x40 gives a
        // single stored piece, while 0x02 gives two pieces, each read with its own flag byte.
        if (pieces == 0) {
            Piece p{(f.flagByte & 0x40) != 0, f.crc, f.size, 0, 0, {}};
            p.transferCrc = static_cast<std::uint32_t>(r.Le(4));
            p.transferSize = r.Count();
            p.name = r.String();
            f.pieces.push_back(p);
        }
        for (int j = 0; j < pieces; ++j) {
            Piece p;
            p.stored = (r.Le(1) & 0x40) != 0;
            p.contentCrc = static_cast<std::uint32_t>(r.Le(4));
            p.contentSize = r.Count();
            p.transferCrc = static_cast<std::uint32_t>(r.Le(4));
            p.transferSize = r.Count();
            p.name = r.String();
            f.pieces.push_back(p);
        }
        list.files.push_back(f);
    }
    // Leftover bytes mean the fields were not laid out as read here, even if every read succeeded.
    if (!r.AtEnd()) {
        throw std::runtime_error("bytes after the last file");
    }
    return list;
}

// Content of an MWC container; throws when `bytes` is not a well-formed one.
inline std::string Unwrap(const std::string& bytes) {
    Reader r(bytes);
    if (r.Le(4) != 0x1A43574D) {
        throw std::runtime_error("no container magic");
    }
    const auto u = static_cast<std::uint32_t>(r.Le(4));
    const auto n = static_cast<std::uint32_t>(r.Le(4));
    // The header is three four-byte fields, so N = 100 needs exactly 112 bytes. Widening N first
    // keeps the sum from wrapping at 32 bits.
    if (bytes.size() != std::size_t(n) + 12) {
        throw std::runtime_error("container length is not N + 12");
    }
    std::string out(u, '\0');
    // uncompress takes the buffer's capacity here and leaves the number of bytes written. A stream
    // longer than U fails in the call; a shorter one is caught by comparing the sizes.
    uLongf outSize = u;
    const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &outSize,
                              reinterpret_cast<const Bytef*>(bytes.data() + 12), n);
    if (rc != Z_OK || outSize != u) {
        throw std::runtime_error("zlib stream does not give U bytes");
    }
    return out;
}

}  // namespace vlm::tools_test
