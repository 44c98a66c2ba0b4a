/*
 * Makes the test data for the engine and drives the engine through whole runs. MakeFile cuts
 * content into pieces with their sizes and CRCs, EncodeList turns such files into the bytes of a
 * list, and ServePieces writes the pieces where a pretended download finds them. Build::Run hands
 * all this to the core and lets Drain play the page: posted messages go into a queue under its
 * mutex, and Drain::Run takes them out until the done message, then joins the worker. The two
 * mount classes supply small file systems and give a reason instead of throwing when they cannot.
 */
#include "fixtures.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace fx {

std::string Count(std::uint32_t v) {
    if (v < 0xFF) {
        return std::string(1, static_cast<char>(v));
    }
    std::string out = "\xFF";
    // 0xFFFF itself needs the long form, because FF FF after the first byte is the mark for four
    // more bytes. 255 becomes FF FF 00, and 0xFFFF becomes FF FF FF FF FF 00 00.
    if (v < 0xFFFF) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
        return out;
    }
    return out + "\xFF\xFF" + U32(v);
}

std::string Str(std::string_view s) {
    return Count(static_cast<std::uint32_t>(s.size())) + std::string(s);
}

// Lowest byte first, whatever the host's byte order: 0x12345678 gives 78 56 34 12.
std::string U32(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return out;
}

std::string U64(std::uint64_t v) {
    return U32(static_cast<std::uint32_t>(v)) + U32(static_cast<std::uint32_t>(v >> 32));
}

std::uint32_t Crc(std::string_view data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string Container(std::string_view plain) {
    uLongf packedSize = compressBound(plain.size());
    std::string stream(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(stream.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 9) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    // compress2 took packedSize as the room available and left the real length in it. The unused
    // tail must go, or the container would be longer than its header says.
    stream.resize(packedSize);
    return ContainerRaw(static_cast<std::uint32_t>(plain.size()),
                        static_cast<std::uint32_t>(packedSize), stream);
}

// Writes both sizes as given, without comparing them to the stream, so that tests can make
// containers with false claims.
std::string ContainerRaw(std::uint32_t plainSize, std::uint32_t packedSize,
                         std::string_view stream) {
    return "MWC\x1A" + U32(plainSize) + U32(packedSize) + std::string(stream);
}

File MakeFile(const std::string& name, const std::string& content, int pieces, bool stored) {
    File file;
    file.stored = stored;
    file.name = name;
    file.size = static_cast<std::uint32_t>(content.size());
    file.crc = Crc(content);
    file.creationTime = 130000000000000000ull;
    file.writeTime = 131000000000000000ull;  // 2016
    // Rounded up, so the last piece is the short one: 10 bytes in 3 pieces give 4, 4 and 2. pieces
    // must be at least 1.
    std::size_t part = (content.size() + pieces - 1) / pieces;
    for (int i = 0; i < pieces; ++i) {
        // The start is held to the content's size because substr throws beyond it: 6 bytes in 5
        // pieces have a part of 2, and the last piece would start at 8. It becomes an empty piece
        // instead.
        std::string chunk = content.substr(std::min(content.size(), i * part), part);
        Piece piece;
        piece.stored = stored;
        piece.contentCrc = Crc(chunk);
        piece.contentSize = static_cast<std::uint32_t>(chunk.size());
        piece.served = stored ? chunk : Container(chunk);
        // The transfer values describe the bytes as served, packed or not; the content values
        // above describe them after decoding.
        piece.transferCrc = Crc(piece.served);
        piece.transferSize = static_cast<std::uint32_t>(piece.served.size());
        // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole name is
        // kept. Files of one build need different base names for their pieces to stay apart in the
        // served folder.
        std::string base = name.substr(name.find_last_of("\\/") + 1);
        piece.name = "data/" + base + ".p" + std::to_string(i);
        file.pieces.push_back(piece);
    }
    return file;
}

std::string EncodeFile(const File& file) {
    // The piece count shares the byte with the stored bit, so a file can have at most 63 pieces
    // here. Zero stands for the short form.
    std::uint8_t flag = static_cast<std::uint8_t>((file.stored ? 0x40 : 0) |
                                                  (file.shortForm ? 0 : file.pieces.size()));
    std::string out(1, static_cast<char>(flag));
    out += U32(file.crc) + Count(file.size) + U64(file.creationTime) + U64(file.writeTime) +
           Str(file.name);
    // The piece's flag, content CRC and content size are left out, since the reader takes them
    // from the file.
    if (file.shortForm) {
        const Piece& piece = file.pieces.at(0);
        return out + U32(piece.transferCrc) + Count(piece.transferSize) + Str(piece.name);
    }
    for (const Piece& piece : file.pieces) {
        out += static_cast<char>(piece.stored ? 0x40 : 0);
        out += U32(piece.contentCrc) + Count(piece.contentSize) + U32(piece.transferCrc) +
               Count(piece.transferSize) + Str(piece.name);
    }
    return out;
}

std::string EncodeList(const std::string& serverPath, const std::string& installer,
                       const std::vector<File>& files, std::uint32_t listNumber) {
    std::string out = Count(listNumber) + Str(serverPath) + Str(installer) +
                      Count(static_cast<std::uint32_t>(files.size()));
    for (const File& file : files) {
        out += EncodeFile(file);
    }
    return out;
}

TmpfsMount::TmpfsMount(const char* size) {
    // mode=0700: a drive of the user's own (a tmpfs root is 1777 otherwise,
    // where found pieces are never trusted).
    std::string options = std::string("mode=0700,size=") + size;
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        reason_ = std::string("cannot mount a tmpfs (needs root): ") + std::strerror(errno);
    }
}

// The lazy unmount works even while files are still open. It runs before dir_ is destroyed, so the
// folder is no longer a mount point when its turn comes.
TmpfsMount::~TmpfsMount() {
    if (mounted_) {
        ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
}

Ext4LoopMount::Ext4LoopMount(const char* size) {
    if (::geteuid() != 0) {
        reason_ = "a loop mount needs root";
        return;
    }
    const std::string image = dir_.Join("fs.img");
    fs::create_directories(dir_.Join("mnt"));
    // The paths are this test's own temporary folder: nothing from outside.
    const std::string make = "truncate -s " + std::string(size) + " '" + image +
                             "' && mkfs.ext4 -q -F -m 0 '" + image + "' >/dev/null 2>&1";
    const std::string mount = "mount -o loop '" + image + "' '" + dir_.Join("mnt") + "'";
    if (std::system(make.c_str()) != 0 || std::system(mount.c_str()) != 0) {
        reason_ = "cannot make or loop-mount an ext4 file system";
        return;
    }
    ::chmod(dir_.Join("mnt").c_str(), 0700);
    mounted_ = true;
}

Ext4LoopMount::~Ext4LoopMount() {
    if (mounted_) {
        const std::string unmount = "umount '" + dir_.Join("mnt") + "'";
        // A plain umount fails while something still uses the mount; the lazy one then detaches it
        // anyway.
        if (std::system(unmount.c_str()) != 0) {
            ::umount2(dir_.Join("mnt").c_str(), MNT_DETACH);
        }
    }
}

void WriteBytes(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    if (!vlm::test::WriteFileBytes(path, std::string(bytes))) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted to be comparable with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void ServePieces(const std::string& folder, const std::vector<File>& files) {
    for (const File& file : files) {
        for (const Piece& piece : file.pieces) {
            // The same rule as for a piece's local name: what follows the last '/', or everything
            // if there is none. folder must end in '/'.
            std::string local = piece.name.substr(piece.name.rfind('/') + 1);
            if (local.size() > NAME_MAX) {
                continue;  // no file system here holds it, no server either
            }
            WriteBytes(folder + local, piece.served);
        }
    }
}

Drain::Drain(CCheckerCore& core, std::string servedFolder)
    : core_(core), servedFolder_(std::move(servedFolder)) {
    core_.SetNotifyTarget(kTestWindow, kDoneMessage);
    // The poster holds a pointer to this Drain, so the object must stay alive and in place until
    // the worker has been joined.
    core_.SetMessagePoster([this](HWND wnd, UINT msg, WPARAM w, LPARAM l) {
        EXPECT_EQ(wnd, kTestWindow);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back({msg, w, l});
        }
        arrived_.notify_all();
        return TRUE;
    });
}

void Drain::Answer(int type, int code, int detail) {
    On(type, [code, detail](CCheckerCore& core, CUpdateNotify&) { core.SetAnswer(code, detail); });
}

void Drain::Run() {
    ASSERT_TRUE(core_.Start());
    for (;;) {
        Message message{};
        {
            // Held only while a message is taken out, so the worker can go on posting while the
            // records are handled.
            std::unique_lock<std::mutex> lock(mutex_);
            // A generous limit: a hang is reported as a failure, not a stuck test.
            bool ok = arrived_.wait_for(lock, limit, [this] { return !messages_.empty(); });
            if (!ok) {
                // The worker is blocked for good; failing here would hang in the
                // engine's destructor instead.
                std::fprintf(stderr, "the engine neither pushed nor finished\n");
                std::abort();
            }
            message = messages_.front();
            messages_.pop_front();
        }
        if (message.msg == WM_CHECKER_WAKE) {
            ++wakeUps;
            DrainOnce();
            continue;
        }
        EXPECT_EQ(message.msg, kDoneMessage);
        wParam = message.wParam;
        lParam = message.lParam;
        // As the page deletes the engine on this message: the worker is done
        // with our poster once it has been joined.
        core_.thread.join();
        return;
    }
}

void Drain::DrainOnce() {
    // Held while the handlers run, so the list cannot change under the loop. The mutex is
    // recursive, so a handler may take it again on this thread.
    std::lock_guard<std::recursive_mutex> lock(g_notifyLock);
    // One pass clears all records, so a later wake-up can find nothing left.
    if (!core_.HasNotifications()) {
        return;
    }
    for (auto& record : core_.GetNotifyList()) {
        Seen s;
        s.type = record->type;
        s.code = record->code;
        if (auto* text = dynamic_cast<CUpdateNotifyText*>(record.get())) {
            s.value = text->value;
            s.name = text->name;
        }
        if (auto* disk = dynamic_cast<CUpdateNotifyDisk*>(record.get())) {
            s.installDrive = disk->installDrive;
            s.downloadDrive = disk->downloadDrive;
        }
        auto* download = dynamic_cast<CUpdateNotifyDownload*>(record.get());
        if (download != nullptr) {
            for (const CDLFileInfo& piece : download->file->pieces) {
                s.pieceFlags.push_back(piece.flags);
            }
        }
        // Noted before the handler runs, so the piece flags are those the engine sent.
        seen.push_back(s);
        // The range check guards the index into handlers_. A handler replaces the default copying,
        // so one for downloads has to supply the pieces itself.
        if (record->type >= 1 && record->type <= 12 && handlers_[record->type]) {
            handlers_[record->type](core_, *record);
        } else if (download != nullptr) {
            CopyMissingPieces(*download);
        }
    }
    core_.ClearNotifications();
}

void Drain::CopyMissingPieces(CUpdateNotifyDownload& record) {
    for (const CDLFileInfo& piece : record.file->pieces) {
        if ((piece.flags & kPiecePresent) == 0) {
            std::string from = servedFolder_ + piece.localName;
            std::string to = *record.downloadFolder + piece.localName;
            fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        }
    }
}

std::vector<int> Drain::Types() const {
    std::vector<int> types;
    for (const Seen& s : seen) {
        types.push_back(s.type);
    }
    return types;
}

std::vector<int> Drain::ProgressValues() const {
    std::vector<int> values;
    for (const Seen& s : seen) {
        if (s.type == NOTIFY_FILE_PROGRESS && s.code == 1) {
            values.push_back(s.value);
        }
    }
    return values;
}

int Drain::CountOf(int type) const {
    return static_cast<int>(
        std::count_if(seen.begin(), seen.end(), [type](const Seen& s) { return s.type == type; }));
}

// drain takes both other members, so core and served must be declared before it in the class.
Build::Build() : drain(core, served.Folder()) {}

File& Build::Add(const std::string& name, const std::string& content, int pieces, bool stored) {
    files.push_back(MakeFile(name, content, pieces, stored));
    // The reference lasts only until the next Add, which may move the vector's elements.
    return files.back();
}

std::string Build::ImagePath(const std::string& listedName) const {
    std::string path = image.Folder() + listedName;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

void Build::Place(const std::string& listedName, const std::string& content) {
    WriteBytes(ImagePath(listedName), content);
}

void Build::Run() {
    // A list set by the test replaces the encoded one, while the pieces of files are served either
    // way. source_ keeps the source alive, since the core gets only a plain pointer.
    source_ =
        std::make_unique<TestListSource>(list ? *list : EncodeList(kServerPath, installer, files));
    ServePieces(served.Folder(), files);
    // Folders that a test has set beforehand are kept.
    if (core.imageFolder.empty()) {
        core.SetImageFolder(image.Folder());
    }
    if (core.downloadFolder.empty()) {
        core.SetDownloadFolder(download.Folder());
    }
    core.SetListSource(source_.get());
    drain.Run();
}

// The fixed start value gives the same bytes in every run. The top byte of the state is used
// because the low bits of such a generator repeat quickly: the lowest byte has a period of 256.
std::string Noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace fx
