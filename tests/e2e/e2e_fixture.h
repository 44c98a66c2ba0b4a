// Helpers of the end-to-end tests: a scratch folder on a local disk, a sample
// installer image published with the publisher, a folder server on 127.0.0.1
// that records every request and can hold, cut or lose a transfer on purpose,
// and vlm-build-image run as a child process with its output on a pipe.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/reserved_port.h"
#include "tools/vlm-publish/publisher.h"

namespace httplib {
class Server;
}

namespace vlm::e2e {

// A fresh folder removed with everything in it when the object goes. It lies on
// a local-disk file system, because the wizard refuses RAM disks for images and
// download folders: under $TMPDIR when that is one, else beside the build.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct SourceFile {
    std::string path;  // relative, '/' between folders, UTF-8
    std::string bytes;
    bool executable = false;
};

// Deterministic bytes that zlib cannot shrink.
std::string NoiseBytes(std::size_t size, unsigned seed);
// Text-like bytes that compress well.
std::string TextBytes(std::size_t size);

// The installer (a shell script in the root that records its start in the file
// named by $VLM_E2E_MARKER and, when $VLM_E2E_GATE names a FIFO, waits for a
// line from it), data files with Japanese names in subfolders, an empty file,
// an incompressible file and a file of several pieces.
std::vector<SourceFile> SampleImage();
inline constexpr const char* kInstaller = "setup.sh";
inline constexpr std::uint32_t kSamplePieceSize = 64 * 1024;
// The multi-piece file of SampleImage().
inline constexpr const char* kManyPieces = "データ/地図/世界.map";

void WriteSource(const std::string& root, const std::vector<SourceFile>& files);

// Serves <root>/<path> for every GET of /<path>, read from disk at each request,
// so that a test can change or delete a file between runs. Requests are
// recorded; one path can be held after a number of bytes until Release().
class FolderServer {
public:
    explicit FolderServer(std::string root);  // listening when constructed
    ~FolderServer();
    FolderServer(const FolderServer&) = delete;
    FolderServer& operator=(const FolderServer&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& path) const;

    // Requests for `path` send `bytes` bytes, then wait for Release(). With
    // cut, the connection is closed after the release instead of finishing.
    void HoldAfter(const std::string& path, std::size_t bytes, bool cut);
    void Release();
    // Waits until a request for path has arrived (and, if held, reached its hold).
    bool WaitForHeld(std::chrono::seconds limit);
    bool WaitForRequest(const std::string& path, std::chrono::seconds limit);

    // Stops accepting connections and listens again on the same port with a new
    // server, while transfers of the old one may still be under way.
    void Restart();

    std::vector<std::string> Requests() const;
    int Count(const std::string& path) const;
    void ClearRequests();

private:
    void Listen();
    void Serve(const std::string& path, std::string& body, int& status);

    std::string root_;
    std::optional<vlm::test::ReservedPort> reserved_;
    int port_ = 0;
    std::vector<std::unique_ptr<httplib::Server>> servers_;  // the last one listens
    std::vector<std::thread> threads_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> requests_;
    std::string holdPath_;
    std::size_t holdBytes_ = 0;
    bool holdCut_ = false;
    bool held_ = false;
    bool released_ = false;
    bool stopping_ = false;
};

// A published sample: source folder, served folder and the list's address.
struct Published {
    std::string source;
    std::string served;  // served at "/" by a FolderServer or vlm-serve
    std::string url;     // of install.dat
    vlm::publish::PublishResult result;
};
// Publishes source for a server on 127.0.0.1:port below /files/.
struct PublishChoice {
    bool store = false;
    bool plainList = false;
    std::uint32_t pieceSize = kSamplePieceSize;
};
Published PublishSample(const Scratch& scratch, const std::vector<SourceFile>& files, int port,
                        const PublishChoice& choice = {});
// The piece names of the listed file with that UTF-8 path, in order.
std::vector<std::string> PieceNames(const Published& published, const std::string& path);
// The size as served of the piece at that request path; 0 when none is listed.
std::uint32_t PieceSize(const Published& published, const std::string& requestPath);

// vlm-build-image (or any program of the build) with its output on a pipe.
class Child {
public:
    // env entries "NAME=value" are added to the environment; "NAME=" removes NAME.
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Reads output until a line containing `text` has arrived; false at the
    // end of output or after the limit.
    bool WaitForLine(const std::string& text, std::chrono::seconds limit);
    // Reads the rest of the output and waits for the end; the exit code, or -1
    // when killed, -2 when the limit passed (then the child is killed).
    int Wait(std::chrono::seconds limit);
    void Kill();
    bool Running();
    const std::string& output() const { return output_; }

private:
    // One read with a time limit; false at the end of output or on timeout.
    bool ReadSome(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int status_ = 0;
    int out_ = -1;
    bool ended_ = false;
    std::string output_;
};

std::string BinDir();
// The whole file; "" when it cannot be read.
std::string ReadFile(const std::string& path);

// The arguments of a plain build from url into dest with downloads in dl.
struct BuildArgs {
    std::string url, dest, downloads, state;
    std::vector<std::string> extra;
    std::vector<std::string> List() const;
};

struct RunOutcome {
    int exitCode = -3;
    std::string output;
};
RunOutcome RunBuild(const BuildArgs& args, const std::vector<std::string>& env = {},
                    std::chrono::seconds limit = std::chrono::seconds(180));

// Every file of source is in dest with the same bytes.
::testing::AssertionResult ImageMatches(const std::string& source, const std::string& dest);
// Every regular file in dest has the same bytes as its counterpart in source
// (a missing file is allowed; a wrong, partial or stray one is not).
::testing::AssertionResult NoWrongFile(const std::string& source, const std::string& dest);

// The environment that keeps the machine's proxy settings and the user's
// session bus out of a run.
std::vector<std::string> NoProxyEnv();

}  // namespace vlm::e2e
