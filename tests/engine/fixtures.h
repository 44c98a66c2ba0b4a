// Byte builders for file lists and containers, a test tmpfs, and a
// drain loop that plays the install page's part on the test thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/checker_core.h"
#include "tests/support/temp_dir.h"

namespace fx {

// --- list bytes -------------------------------------------------------------
std::string Count(std::uint32_t v);   // packed count
std::string Str(std::string_view s);  // packed string
std::string U32(std::uint32_t v);
std::string U64(std::uint64_t v);
std::uint32_t Crc(std::string_view data);

// A container around a zlib stream of plain.
std::string Container(std::string_view plain);
// Bytes that zlib cannot shrink (a linear congruential sequence).
std::string Noise(std::size_t size);
// A container with the given header fields around the given stream bytes.
std::string ContainerRaw(std::uint32_t plainSize, std::uint32_t packedSize,
                         std::string_view stream);

struct Piece {
    bool stored = false;
    std::uint32_t contentCrc = 0;
    std::uint32_t contentSize = 0;
    std::uint32_t transferCrc = 0;
    std::uint32_t transferSize = 0;
    std::string name;
    std::string served;  // the piece file's bytes as the server has them
};

struct File {
    bool stored = false;
    bool shortForm = false;  // P == 0: one piece described by the file's own values
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t writeTime = 0;
    std::string name;
    std::vector<Piece> pieces;
};

// A file of `content` split into `pieces` equal parts, each a container or stored.
File MakeFile(const std::string& name, const std::string& content, int pieces, bool stored);
// One record's bytes.
std::string EncodeFile(const File& file);
std::string EncodeList(const std::string& serverPath, const std::string& installer,
                       const std::vector<File>& files, std::uint32_t listNumber = 7);

// --- folders ----------------------------------------------------------------
// A small tmpfs mounted on a temporary folder; mounted() is false (with a
// reason) when the test cannot mount.
class TmpfsMount {
public:
    explicit TmpfsMount(const char* size);
    ~TmpfsMount();
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    // With a trailing '/'.
    std::string Folder() const { return dir_.Folder(); }

private:
    vlm::test::TempDir dir_;
    bool mounted_ = false;
    std::string reason_;
};

// A small ext4 file system in a file, loop-mounted on a temporary folder
// (needs root and mkfs.ext4); mounted() is false with a reason otherwise.
class Ext4LoopMount {
public:
    explicit Ext4LoopMount(const char* size);
    ~Ext4LoopMount();
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    // With a trailing '/'.
    std::string Folder() const { return dir_.Folder() + "mnt/"; }

private:
    vlm::test::TempDir dir_;
    bool mounted_ = false;
    std::string reason_;
};

// Writes bytes to path, making its folders; throws when it cannot.
void WriteBytes(const std::string& path, std::string_view bytes);
std::vector<std::string> ListFolder(const std::string& folder);  // names, sorted
// Writes every piece file of the files into folder.
void ServePieces(const std::string& folder, const std::vector<File>& files);

// --- the page's side --------------------------------------------------------
class TestListSource : public IListBufferSource {
public:
    explicit TestListSource(std::string bytes) : bytes_(std::move(bytes)) {}
    const unsigned char* GetListBuffer() const override {
        return reinterpret_cast<const unsigned char*>(bytes_.data());
    }
    std::uint32_t GetListBufferSize(bool) const override {
        return static_cast<std::uint32_t>(bytes_.size());
    }

private:
    std::string bytes_;
};

// What the drain saw of one record.
struct Seen {
    int type = 0;
    int code = 0;
    int value = 0;
    std::string name;
    CDiskSpaceInfo installDrive;
    CDiskSpaceInfo downloadDrive;
    std::vector<std::uint16_t> pieceFlags;  // type 10: the pieces' flags
};

// Runs an engine to its result message, handling every record on this thread
// the way the install page does: under g_notifyLock, walk, answer, clear.
class Drain {
public:
    // Answers a record; the default answers nothing (type 10: copies pieces
    // from servedFolder that are not marked present).
    using Handler = std::function<void(CCheckerCore&, CUpdateNotify&)>;

    Drain(CCheckerCore& core, std::string servedFolder = {});
    // Starts the worker and drains until the result message.
    void Run();
    void On(int type, Handler handler) { handlers_[type] = std::move(handler); }
    // Answers type `type` with code (and detail) every time.
    void Answer(int type, int code, int detail = 0);

    int resultType() const { return static_cast<int>(LOWORD(wParam)); }
    int resultCode() const { return static_cast<std::int16_t>(HIWORD(wParam)); }
    std::vector<int> Types() const;
    std::vector<int> ProgressValues() const;  // type 11 code 1 values
    int CountOf(int type) const;

    std::vector<Seen> seen;
    // How long the worker may go without a record before the test aborts.
    std::chrono::seconds limit{120};
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    int wakeUps = 0;

private:
    struct Message {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    void DrainOnce();
    void CopyMissingPieces(CUpdateNotifyDownload& record);

    CCheckerCore& core_;
    std::string servedFolder_;
    Handler handlers_[13];
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Message> messages_;
};

// One build: image, download and "server" folders, the listed files, an
// engine and its drain. Piece files are served from served/ and "downloaded"
// by the drain when the engine asks with notification 10.
class Build {
public:
    static constexpr const char* kServerPath = "/127.0.0.1:1/files/";
    Build();
    File& Add(const std::string& name, const std::string& content, int pieces = 1,
              bool stored = false);
    // Writes a file into the image folder ('\' in the listed name becomes '/').
    void Place(const std::string& listedName, const std::string& content);
    std::string ImagePath(const std::string& listedName) const;
    void Run();

    vlm::test::TempDir image;
    vlm::test::TempDir download;
    vlm::test::TempDir served;
    std::vector<File> files;
    std::string installer = "setup.sh";
    std::optional<std::string> list;  // replaces the encoded files when set
    CCheckerCore core;
    Drain drain;

private:
    std::unique_ptr<TestListSource> source_;
};

constexpr HWND kTestWindow = 0x51;
constexpr UINT kDoneMessage = 0x8201;

}  // namespace fx
