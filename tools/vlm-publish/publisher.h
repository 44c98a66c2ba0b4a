// Turns an installer image folder into what the download server serves: the file
// list "install.dat" (plain or in the MWC container) and the pieces it names.
//
// Two levels of use:
//  - Publish() walks a source folder and writes a servable folder; this is what the
//    vlm-publish program runs.
//  - EncodeFileList() and WrapContainer() build list and container bytes in memory,
//    field by field, so that tests and fuzz seeds can make any list they need,
//    including lists the starter must reject (long names, odd flags).
//
// Byte layout of the list (all integers little-endian):
//   header: packed list number, packed-string server path, packed-string installer
//           path, packed file count;
//   file:   flag byte (bits 5..0 piece count P, bit 6 stored), crc32, packed size,
//           FILETIME creation, FILETIME write, packed-length name;
//   P == 0: transfer crc32, packed transfer size, packed-length piece name;
//   P >= 1: P records of flag byte, content crc32, packed content size,
//           transfer crc32, packed transfer size, packed-length piece name.
// A packed count is one byte below 0xFF, else 0xFF and a 16-bit value below 0xFFFF,
// else 0xFF 0xFF 0xFF and a 32-bit value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vlm::publish {

// "MWC" 0x1A read as a little-endian 32-bit number.
inline constexpr std::uint32_t kContainerMagic = 0x1A43574D;
inline constexpr std::size_t kContainerHeaderSize = 12;
// The starter fetches the list into a buffer of this size; a longer list cannot work.
inline constexpr std::size_t kMaxListBytes = 16384;
// Listed names and piece names must be shorter than this many bytes.
inline constexpr std::size_t kMaxNameBytes = 260;
inline constexpr std::size_t kMaxPieces = 63;
inline constexpr std::uint32_t kDefaultPieceSize = 8u * 1024 * 1024;
// One piece is decoded whole in the starter's memory; keep that bounded.
inline constexpr std::uint32_t kMaxPieceSize = 1024u * 1024 * 1024;
inline constexpr int kCompressionLevel = 9;
// FILETIME of 1970-01-01 00:00:00 UTC.
inline constexpr std::uint64_t kUnixEpochFileTime = 116444736000000000ull;

struct ListHeader {
    std::uint32_t listNumber = 0;
    std::string serverPath;     // e.g. "/127.0.0.1:8080/files/"
    std::string installerPath;  // bytes as listed, '\' between folders
};

struct ListPiece {
    bool stored = false;  // the piece file is the content itself, not a container
    std::uint32_t contentCrc = 0;
    std::uint32_t contentSize = 0;
    std::uint32_t transferCrc = 0;
    std::uint32_t transferSize = 0;
    std::string name;  // URL path below the server path, '/' between parts
};

struct ListFile {
    bool stored = false;  // bit 6 of the file's flag byte
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint64_t creationTime = 0;  // FILETIME
    std::uint64_t writeTime = 0;     // FILETIME
    std::string name;                // bytes as listed, '\' between folders
    std::vector<ListPiece> pieces;
    // A file of one piece whose content values and stored flag equal the file's is
    // written in the short form (P == 0) unless this asks for piece records.
    bool pieceRecords = false;
};

void AppendPackedCount(std::string& out, std::uint32_t value);
// Writes the length of `bytes` as a packed count, then the bytes, unchanged.
void AppendPackedString(std::string& out, std::string_view bytes);

// Encodes exactly what it is given: names are not checked against the limits, so
// that over-long names can be made on purpose. More than 63 pieces cannot be
// encoded and throws std::invalid_argument. ValidateListFile() tells what the
// starter would refuse.
std::string EncodeFileList(const ListHeader& header, const std::vector<ListFile>& files);
// Empty when the starter can read the record, else the reason.
std::string ValidateListFile(const ListFile& file);

// The MWC container: magic, uncompressed size, compressed size, one zlib stream.
// Throws std::length_error for data over 4 GiB.
std::string WrapContainer(std::string_view data, int level = kCompressionLevel);

std::uint32_t Crc32(std::string_view data);
// FILETIME (100 ns since 1601-01-01 UTC) of a file's modification time.
std::uint64_t ToFileTime(std::filesystem::file_time_type time);

// The listed form of a relative UTF-8 path ('/' between folders): '\' between
// folders, code page 932 when the name reads back unchanged that way, else UTF-8.
// False (with a reason) for a path the starter could not place.
bool ListedName(std::string_view utf8Path, std::string& listed, std::string& error);

// "/HOST[:PORT]/PATH/": printable ASCII, one leading '/' before a host, ending in
// '/', so that "http:/" + it + a piece name is the piece's address.
bool IsValidServerPath(std::string_view serverPath);

struct PublishOptions {
    std::filesystem::path source;  // the image folder
    std::filesystem::path output;  // served at the URL folder of serverPath
    std::string serverPath;        // "/HOST[:PORT]/PATH/"
    std::string installer;         // path of the installer relative to source
    std::uint32_t pieceSize = kDefaultPieceSize;
    bool store = false;      // stored pieces instead of containers
    bool plainList = false;  // install.dat without the container
    std::uint32_t listNumber = 0;
};

struct PublishedFile {
    std::string path;  // relative UTF-8 path below the source, '/' between folders
    ListFile entry;    // as listed
};

struct PublishResult {
    ListHeader header;
    std::vector<PublishedFile> files;  // in list order
    std::string list;                  // the bytes of install.dat
};

// Publishes options.source into options.output: every piece at
// output/<piece name>, in a folder of pieces new to this publication ("p1",
// "p2", ...), then the list at output/install.dat, then the earlier folders of
// pieces are removed. A client sees the old image or the new one, never a mix;
// a failure before the list is in place leaves the old image served whole. The
// whole list is made and checked before anything is written, so a refused list
// (over kMaxListBytes, a name too long, a file too large) leaves the output untouched.
// False with a readable reason in `error` on any failure.
bool Publish(const PublishOptions& options, std::string& error, PublishResult* result = nullptr);

}  // namespace vlm::publish
