#include "tools/vlm-publish/publisher.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>

#include "platform/system/files.h"
#include "platform/text/text.h"

namespace vlm::publish {
namespace fs = std::filesystem;

namespace {

// Lowest byte first, whatever the machine's own order: 0x1234 in 4 bytes gives 34 12 00 00. Bytes
// of value beyond the given count are dropped.
void AppendLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// The short form leaves out the piece's own flag, CRC and size, so it is possible only when these
// equal the file's. pieceRecords forces the long form even then.
bool SingleShortForm(const ListFile& file) {
    if (file.pieces.size() != 1 || file.pieceRecords) {
        return false;
    }
    const ListPiece& piece = file.pieces.front();
    return piece.stored == file.stored && piece.contentCrc == file.crc &&
           piece.contentSize == file.size;
}

// Writes one entry; the order and width of the fields are the format that a reader depends on. The
// pieces must be filled in before, at least one of them, because a count of 0 announces the short
// form with its single piece.
void AppendFile(std::string& out, const ListFile& file) {
    if (file.pieces.size() > kMaxPieces) {
        throw std::invalid_argument("a listed file holds at most 63 pieces");
    }
    const bool shortForm = SingleShortForm(file);
    const auto count = static_cast<std::uint8_t>(shortForm ? 0 : file.pieces.size());
    // The count takes the low six bits, hence the limit of 63, and 0x40 is the flag for content
    // kept as it is. Three stored pieces give 0x43, a single compressed piece in short form gives
    // 0x00.
    out.push_back(static_cast<char>(count | (file.stored ? 0x40 : 0)));
    AppendLe(out, file.crc, 4);
    AppendPackedCount(out, file.size);
    AppendLe(out, file.creationTime, 8);
    AppendLe(out, file.writeTime, 8);
    AppendPackedString(out, file.name);
    if (shortForm) {
        const ListPiece& piece = file.pieces.front();
        AppendLe(out, piece.transferCrc, 4);
        AppendPackedCount(out, piece.transferSize);
        AppendPackedString(out, piece.name);
        return;
    }
    for (const ListPiece& piece : file.pieces) {
        out.push_back(static_cast<char>(piece.stored ? 0x40 : 0));
        AppendLe(out, piece.contentCrc, 4);
        AppendPackedCount(out, piece.contentSize);
        AppendLe(out, piece.transferCrc, 4);
        AppendPackedCount(out, piece.transferSize);
        AppendPackedString(out, piece.name);
    }
}

std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string Index3(std::size_t index) {
    char text[8];
    std::snprintf(text, sizeof text, "%03zu", index);
    return text;
}

// A source file as found by the walk, with everything the list needs.
struct SourceFile {
    fs::path path;
    std::string relative;  // UTF-8, '/' between folders
    std::uint64_t size = 0;
    ListFile entry;
};

// Reads a file of known size in pieces of at most `pieceSize` bytes; a file of no
// bytes still gives one (empty) piece, because every listed file has one.
class PieceReader {
public:
    PieceReader(const fs::path& path, std::uint64_t size, std::uint32_t pieceSize)
        : in_(path, std::ios::binary), remaining_(size), pieceSize_(pieceSize) {}
    bool ok() const { return static_cast<bool>(in_); }

    // False after the last piece, or when the file is shorter than it was.
    bool Next(std::string_view& piece) {
        // started_ lets a file of no bytes through once. Otherwise the count of remaining bytes
        // decides: 20 bytes in pieces of 8 come as 8, 8 and 4.
        if (!in_ || (started_ && remaining_ == 0)) {
            return false;
        }
        started_ = true;
        buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, pieceSize_)));
        in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        if (static_cast<std::size_t>(in_.gcount()) != buffer_.size()) {
            return false;
        }
        remaining_ -= buffer_.size();
        // A view into buffer_, valid only until the next call.
        piece = buffer_;
        return true;
    }
    // Every byte read, and the file ends where it was expected to.
    bool Complete() {
        // The read stops exactly at the expected size without touching the end of the file, so
        // peek is needed to notice a file that has grown since its size was taken.
        return started_ && remaining_ == 0 && in_ &&
               in_.peek() == std::ifstream::traits_type::eof();
    }

private:
    std::ifstream in_;
    std::uint64_t remaining_;
    std::uint32_t pieceSize_;
    std::string buffer_;
    bool started_ = false;
};

// The bytes served for one piece: the content itself, or its container.
std::string PieceBytes(std::string_view content, bool store) {
    // Both passes go through here, because the sizes and CRCs measured in the first must describe
    // the very bytes written in the second.
    return store ? std::string(content) : WrapContainer(content);
}

// weakly_canonical also accepts a path whose last parts do not exist yet, as is usual for the
// output folder. A trailing '/' leaves an empty file name; taking the parent removes it, so that
// "/a/b/" and "/a/b" compare alike in IsWithin.
fs::path Normal(const fs::path& path, std::error_code& ec) {
    fs::path normal = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return normal.has_filename() ? normal : normal.parent_path();
}

// Both paths absolute and normal, without a trailing separator.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
    // Compares whole path parts, not characters: "/srv/image2" is not within "/srv/image". A
    // folder counts as within itself.
    auto [end, unused] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end();
}

bool CheckOptions(const PublishOptions& options, std::string& error) {
    if (!IsValidServerPath(options.serverPath)) {
        error = "server path must look like /HOST[:PORT]/PATH/ (ASCII, ending in '/'): " +
                options.serverPath;
        return false;
    }
    // With a piece size of 0 PieceReader would hand out empty pieces without getting any further
    // into the file.
    if (options.pieceSize == 0 || options.pieceSize > kMaxPieceSize) {
        error = "piece size must be between 1 and " + std::to_string(kMaxPieceSize) + " bytes";
        return false;
    }
    std::error_code ec;
    if (!fs::is_directory(options.source, ec)) {
        error = "source is not a folder: " + options.source.string();
        return false;
    }
    const fs::path source = Normal(options.source, ec);
    const fs::path output = Normal(options.output, ec);
    // Tested both ways: output inside the source would be listed as source files by the next run,
    // and a source inside the output could have its files replaced by pieces.
    if (ec || IsWithin(output, source) || IsWithin(source, output)) {
        error = "output and source folders must not lie inside one another";
        return false;
    }
    return true;
}

bool AddSource(const fs::directory_entry& item, const fs::path& root,
               std::vector<SourceFile>& files, std::string& error) {
    std::error_code ec;
    // symlink_status looks at the link itself and status at its target. A link to a folder is
    // therefore not a folder here and ends in the error below, as do sockets, pipes and broken
    // links. One such item stops the whole run instead of being left out silently.
    const fs::file_status link = item.symlink_status(ec);
    if (!ec && fs::is_directory(link)) {
        // Folders get no entry of their own, so an empty folder does not appear in the list.
        return true;  // walked into by the iterator
    }
    const fs::file_status target = item.status(ec);
    if (ec || !fs::is_regular_file(target)) {
        error = fs::is_symlink(link)
                    ? "a symbolic link that does not lead to a regular file (links to "
                      "folders are not followed): "
                    : "not a regular file: ";
        error += item.path().string();
        return false;
    }
    SourceFile file;
    file.path = item.path();
    // Lexically: a link is listed under its own name, with its target's bytes,
    // wherever the target lies (fs::relative would resolve it to the target).
    file.relative = item.path().lexically_relative(root).generic_string();
    file.size = fs::file_size(item.path(), ec);
    const auto time = fs::last_write_time(item.path(), ec);
    if (ec) {
        error = "cannot read " + item.path().string() + ": " + ec.message();
        return false;
    }
    file.entry.writeTime = ToFileTime(time);
    // std::filesystem offers no creation time, so the write time stands for both.
    file.entry.creationTime = file.entry.writeTime;
    files.push_back(std::move(file));
    return true;
}

// Collects the files in byte order of their relative paths. The order matters beyond the list
// itself: UniqueStem hands out its suffixes in this order, so piece names also stay the same for
// the same tree.
bool WalkSource(const fs::path& root, std::vector<SourceFile>& files, std::string& error) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    // increment(ec) reports an unreadable folder through ec instead of throwing, and the loop ends
    // there. The test after the loop tells that from a finished walk.
    for (; !ec && it != end; it.increment(ec)) {
        if (!AddSource(*it, root, files, error)) {
            return false;
        }
    }
    if (ec) {
        error = "cannot walk " + root.string() + ": " + ec.message();
        return false;
    }
    // Sorted by bytes so that the same tree always gives the same list.
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.relative < b.relative; });
    return true;
}

// A stem that no other file of the list uses, so that no two pieces share a
// local name in the starter's flat download folder.
std::string UniqueStem(std::string_view listedName, std::set<std::string>& used) {
    const std::string base = Hex8(Crc32(listedName));
    std::string stem = base;
    // insert fails while the stem is taken. Two names with the CRC 1a2b3c4d get the stems
    // "1a2b3c4d" and "1a2b3c4d-1".
    for (int n = 1; !used.insert(stem).second; ++n) {
        stem = base + "-" + std::to_string(n);
    }
    return stem;
}

// First pass: sizes and CRC-32 values of the file and of each piece, with nothing
// written yet.
bool MeasureFile(SourceFile& file, const PublishOptions& options, const std::string& folder,
                 const std::string& stem, std::string& error) {
    if (file.size > std::numeric_limits<std::uint32_t>::max()) {
        error = "file over 4 GiB cannot be listed: " + file.relative;
        return false;
    }
    PieceReader reader(file.path, file.size, options.pieceSize);
    if (!reader.ok()) {
        error = "cannot open " + file.path.string();
        return false;
    }
    ListFile& entry = file.entry;
    entry.size = static_cast<std::uint32_t>(file.size);
    entry.stored = options.store;
    std::string_view content;
    while (reader.Next(content)) {
        if (entry.pieces.size() == kMaxPieces) {
            error = "more than 63 pieces for " + file.relative + "; use a larger --piece-size";
            return false;
        }
        const std::string bytes = PieceBytes(content, options.store);
        ListPiece piece;
        piece.stored = options.store;
        piece.contentCrc = Crc32(content);
        piece.contentSize = static_cast<std::uint32_t>(content.size());
        piece.transferCrc = Crc32(bytes);
        piece.transferSize = static_cast<std::uint32_t>(bytes.size());
        piece.name = folder + "/" + stem + "_" + Index3(entry.pieces.size()) +
                     (options.store ? ".bin" : ".mwc");
        entry.crc =
            static_cast<std::uint32_t>(libdeflate_crc32(entry.crc, content.data(), content.size()));
        entry.pieces.push_back(std::move(piece));
    }
    if (!reader.Complete()) {
        error = "cannot read " + file.relative + " (changed while publishing?)";
        return false;
    }
    return true;
}

// Writes through a temporary name and a rename, so a folder being served never
// shows a half-written file. The temporary file is made anew, exclusively and
// never through a link: whatever was left or put at its name (a link, a FIFO)
// is removed as an entry, so nothing outside the output is written and no open
// waits.
bool WriteWhole(const fs::path& path, std::string_view bytes, std::string& error) {
    std::error_code ec;
    const fs::path temporary = path.string() + ".part";
    fs::remove(temporary, ec);
    sys::File out;
    if (!out.Open(temporary.string(),
                  sys::File::kWrite | sys::File::kExclusive | sys::File::kNoFollow)) {
        error = "cannot write " + temporary.string() + ": " + std::strerror(out.error());
        return false;
    }
    if (!out.Write(bytes.data(), bytes.size()) || !out.Close()) {
        error = "cannot write " + temporary.string() + ": " + std::strerror(out.error());
        fs::remove(temporary, ec);
        return false;
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        error = "cannot write " + path.string() + ": " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

// The number of a folder of pieces ("p1", "p2", ...), 0 for any other name.
unsigned long PieceFolderNumber(const std::string& name) {
    unsigned long number = 0;
    const char* end = name.data() + name.size();
    if (name.size() < 2 || name[0] != 'p' || name[1] == '0' ||
        std::from_chars(name.data() + 1, end, number).ptr != end) {
        return 0;
    }
    return number;
}

// Each publication puts its pieces in a folder of its own, one number above
// any folder name of that form in the output, so that the list served until
// the switch keeps all of its pieces. The local names (after the last '/')
// stay the same, and so do the pieces a user already has.
std::string NextPieceFolder(const fs::path& output) {
    unsigned long highest = 0;
    std::error_code ec;
    for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec)) {
        highest = std::max(highest, PieceFolderNumber(it->path().filename().string()));
    }
    return "p" + std::to_string(highest + 1);
}

// After the switch: the folders of earlier publications ("p" of the first
// layout included); the entries themselves, never what a link leads to.
bool RemoveOldPieces(const fs::path& output, const std::string& current, std::string& error) {
    std::error_code ec;
    std::vector<fs::path> old;
    for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name != current && (name == "p" || PieceFolderNumber(name) != 0) &&
            it->is_directory(ec) && !it->is_symlink(ec)) {
            old.push_back(it->path());
        }
    }
    for (const fs::path& folder : old) {
        if (!ec) {
            fs::remove_all(folder, ec);
        }
    }
    if (ec) {
        error = "published, but cannot remove the old pieces in " + output.string() + ": " +
                ec.message();
        return false;
    }
    return true;
}

// Second pass: the pieces once more, written this time and checked against the
// first pass, so that a file changed in between is not published wrongly.
bool WritePieces(const SourceFile& file, const PublishOptions& options, std::string& error) {
    // The size and piece size of the first pass again, so the cuts fall in the same places.
    PieceReader reader(file.path, file.size, options.pieceSize);
    std::size_t index = 0;
    std::string_view content;
    while (reader.Next(content)) {
        if (index >= file.entry.pieces.size()) {
            break;
        }
        const ListPiece& piece = file.entry.pieces[index++];
        const std::string bytes = PieceBytes(content, options.store);
        if (Crc32(bytes) != piece.transferCrc || bytes.size() != piece.transferSize) {
            break;
        }
        if (!WriteWhole(options.output / piece.name, bytes, error)) {
            return false;
        }
    }
    if (!reader.Complete() || index != file.entry.pieces.size()) {
        error = file.relative + " changed while publishing";
        return false;
    }
    return true;
}

bool BuildList(const PublishOptions& options, const std::string& folder,
               std::vector<SourceFile>& files, PublishResult& result, std::string& error) {
    result.header.listNumber = options.listNumber;
    result.header.serverPath = options.serverPath;
    bool installerFound = false;
    std::string installer = options.installer;
    std::replace(installer.begin(), installer.end(), '\\', '/');
    std::set<std::string> stems;
    std::vector<ListFile> entries;
    for (SourceFile& file : files) {
        if (!ListedName(file.relative, file.entry.name, error)) {
            return false;
        }
        if (file.relative == installer) {
            installerFound = true;
            result.header.installerPath = file.entry.name;
        }
        if (!MeasureFile(file, options, folder, UniqueStem(file.entry.name, stems), error)) {
            return false;
        }
        entries.push_back(file.entry);
        result.files.push_back({file.relative, file.entry});
    }
    if (!installerFound) {
        error = "the installer is not a file of the source folder: " + options.installer;
        return false;
    }
    const std::string plain = EncodeFileList(result.header, entries);
    result.list = options.plainList ? plain : WrapContainer(plain);
    if (result.list.size() > kMaxListBytes) {
        error = "the file list would be " + std::to_string(result.list.size()) +
                " bytes; the starter reads at most 16384 (publish fewer files or use "
                "fewer, larger pieces)";
        return false;
    }
    return true;
}

}  // namespace

void AppendPackedCount(std::string& out, std::uint32_t value) {
    // Small numbers take one byte and 0xFF announces a longer form: 254 gives FE, 255 gives FF FF
    // 00, 300 gives FF 2C 01. In the two-byte form 0xFFFF in turn announces four bytes: 70000
    // gives FF FF FF 70 11 01 00. The marker values themselves therefore go to the next longer
    // form.
    if (value < 0xFF) {
        AppendLe(out, value, 1);
        return;
    }
    out.push_back(static_cast<char>(0xFF));
    if (value < 0xFFFF) {
        AppendLe(out, value, 2);
        return;
    }
    AppendLe(out, 0xFFFF, 2);
    AppendLe(out, value, 4);
}

void AppendPackedString(std::string& out, std::string_view bytes) {
    // The length counts bytes, not characters, and no end mark follows the text.
    AppendPackedCount(out, static_cast<std::uint32_t>(bytes.size()));
    out.append(bytes);
}

// Header first, then the number of files, then the entries one after another. Throws when an entry
// has more than 63 pieces; BuildList cannot cause that, since MeasureFile stops before.
std::string EncodeFileList(const ListHeader& header, const std::vector<ListFile>& files) {
    std::string out;
    AppendPackedCount(out, header.listNumber);
    AppendPackedString(out, header.serverPath);
    AppendPackedString(out, header.installerPath);
    AppendPackedCount(out, static_cast<std::uint32_t>(files.size()));
    for (const ListFile& file : files) {
        AppendFile(out, file);
    }
    return out;
}

// Gives the reason for the first rule that is broken, or an empty text when the entry can be
// listed. The longest name accepted has 259 bytes.
std::string ValidateListFile(const ListFile& file) {
    if (file.name.size() >= kMaxNameBytes) {
        return "name of 260 bytes or more";
    }
    if (file.pieces.empty() || file.pieces.size() > kMaxPieces) {
        return "a file needs 1 to 63 pieces";
    }
    for (const ListPiece& piece : file.pieces) {
        if (piece.name.size() >= kMaxNameBytes) {
            return "piece name of 260 bytes or more";
        }
    }
    return {};
}

bool IsValidServerPath(std::string_view path) {
    // The shortest path accepted is "/h/"; a second '/' right after the first would mean an empty
    // host. Only the form is checked, the host and port are not parsed.
    if (path.size() < 3 || path.front() != '/' || path[1] == '/' || path.back() != '/') {
        return false;
    }
    return std::none_of(path.begin(), path.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Refuses blanks, control characters and everything outside ASCII. '?' and '#' would end
        // the path part of the address built from this text.
        return u <= 0x20 || u >= 0x7F || c == '\\' || c == '?' || c == '#';
    });
}

std::string WrapContainer(std::string_view data, int level) {
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("container content over 4 GiB");
    }
    // compressBound gives the worst case, so even data that does not shrink fits. compress2 then
    // sets packedSize to the true length, and the string is cut to it.
    uLongf packedSize = compressBound(static_cast<uLong>(data.size()));
    std::string out(kContainerHeaderSize + packedSize, '\0');
    auto* target = reinterpret_cast<Bytef*>(out.data() + kContainerHeaderSize);
    const int rc = compress2(target, &packedSize, reinterpret_cast<const Bytef*>(data.data()),
                             static_cast<uLong>(data.size()), level);
    if (rc != Z_OK) {
        throw std::runtime_error("zlib compress2 failed: " + std::to_string(rc));
    }
    out.resize(kContainerHeaderSize + packedSize);
    std::string header;
    // Three fields of 4 bytes: magic, unpacked size, packed size. They must add up to
    // kContainerHeaderSize, or replace would shift the compressed data behind them.
    AppendLe(header, kContainerMagic, 4);
    AppendLe(header, data.size(), 4);
    AppendLe(header, packedSize, 4);
    out.replace(0, kContainerHeaderSize, header);
    return out;
}

std::uint32_t Crc32(std::string_view data) {
    return static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
}

std::uint64_t ToFileTime(fs::file_time_type time) {
    using namespace std::chrono;
    // The epoch of file_clock differs between libraries, so the time goes through the system clock
    // first. One tick is 100 ns: a second after the Unix epoch adds 10000000 ticks to
    // kUnixEpochFileTime. A time before the first tick becomes 0.
    const auto sinceUnix =
        duration_cast<nanoseconds>(file_clock::to_sys(time).time_since_epoch()).count();
    const std::int64_t ticks = static_cast<std::int64_t>(kUnixEpochFileTime) + sinceUnix / 100;
    return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

bool ListedName(std::string_view utf8Path, std::string& listed, std::string& error) {
    // Emptied first, because the steps below take an empty error to mean that the name is good so
    // far.
    error.clear();
    if (!vlm::text::IsValidUtf8(utf8Path)) {
        error = "name is not UTF-8";
    } else if (utf8Path.empty() || utf8Path.front() == '/') {
        error = "name is empty or absolute";
    } else if (utf8Path.find('\\') != std::string_view::npos) {
        error = "name holds a backslash, which the starter takes for a folder separator";
    }
    std::string withBackslashes;
    // Runs with start equal to the size as well, so that "a/" yields an empty last part and is
    // refused. "a/b.txt" becomes "a\b.txt".
    for (std::size_t start = 0; error.empty() && start <= utf8Path.size();) {
        std::size_t end = std::min(utf8Path.find('/', start), utf8Path.size());
        const std::string_view part = utf8Path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            error = "name has an empty, '.' or '..' part";
        }
        withBackslashes += std::string(part) + (end < utf8Path.size() ? "\\" : "");
        start = end + 1;
    }
    if (!error.empty()) {
        error += ": " + std::string(utf8Path);
        return false;
    }
    // The starter takes valid UTF-8 as UTF-8, so code page 932 bytes are only
    // used when they cannot be mistaken for something else.
    std::string cp932, back;
    // Taken only if decoding the bytes gives back the same name; otherwise the UTF-8 form is
    // listed.
    const bool useCp932 = vlm::text::EncodeCp932(withBackslashes, cp932) &&
                          vlm::text::DecodeListString(cp932, back) && back == withBackslashes;
    listed = useCp932 ? cp932 : withBackslashes;
    // Measured on the form that is listed: a name of 100 kanji has 200 bytes in code page 932 and
    // fits, but 300 in UTF-8 and does not.
    if (listed.size() >= kMaxNameBytes) {
        error = "name of " + std::to_string(listed.size()) +
                " bytes; the starter takes at most 259: " + std::string(utf8Path);
        return false;
    }
    return true;
}

bool Publish(const PublishOptions& options, std::string& error, PublishResult* result) {
    error.clear();
    if (!CheckOptions(options, error)) {
        return false;
    }
    std::vector<SourceFile> files;
    PublishResult made;
    const std::string folder = NextPieceFolder(options.output);
    if (!WalkSource(options.source, files, error) ||
        !BuildList(options, folder, files, made, error)) {
        return false;
    }
    const fs::path pieces = options.output / folder;
    std::error_code ec;
    fs::create_directories(options.output, ec);
    if (ec || !fs::create_directory(pieces, ec)) {
        error = "cannot make " + pieces.string() + ": " + (ec ? ec.message() : "already there");
        return false;
    }
    // The list last, and the old pieces removed only after it: a client sees
    // the old image or the new one, and a failure before the switch leaves the
    // old one served whole.
    bool written = true;
    for (const SourceFile& file : files) {
        written = written && WritePieces(file, options, error);
    }
    if (!written || !WriteWhole(options.output / "install.dat", made.list, error)) {
        fs::remove_all(pieces, ec);
        return false;
    }
    if (!RemoveOldPieces(options.output, folder, error)) {
        return false;
    }
    if (result) {
        *result = std::move(made);
    }
    return true;
}

}  // namespace vlm::publish
