// File-list format and the container: packed counts, records, limits,
// traversal names, and the decoder's results.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "engine/checker_core.h"
#include "engine/container.h"
#include "fixtures.h"
#include "tools/vlm-publish/publisher.h"

namespace {

// Ends in '/', which matters below: a piece with an empty name under this path has an empty local
// name and is refused.
const std::string kServer = "/127.0.0.1:1/files/";

// Takes the first count, the list number, as raw bytes, because fx::Count picks one width per
// value and a test could not spell the others. It announces no files, so the header alone is a
// complete list.
std::string HeaderWithCount(std::string_view countBytes) {
    return std::string(countBytes) + fx::Str(kServer) + fx::Str("setup.sh") + fx::Count(0);
}

// Has to come out as long as the header fx::EncodeList writes for kServer, installer "s" and the
// same number of files: a test below cuts the records out of a whole list at the size of this
// header.
std::string Header(std::uint32_t fileCount) {
    return fx::Count(1) + fx::Str(kServer) + fx::Str("s") + fx::Count(fileCount);
}

// Returns the stage's result and leaves what was read in core. The results expected in these tests
// are 0 for a list that was read, -183 for a name that is too long, -184 for a malformed list and
// -185 for a container that cannot be decoded.
int Parse(const std::string& bytes, CCheckerCore& core) {
    return ParseListBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<std::uint32_t>(bytes.size()), core);
}

// For tests that look at the result only; the parsed records go away with the local core.
int Parse(const std::string& bytes) {
    CCheckerCore core;
    return Parse(bytes, core);
}

// The name is part of the content, so files with different names differ in size or CRC too. For
// "a" the content is 301 bytes, which three pieces split into 101, 101 and 99.
fx::File OneFile(const std::string& name, int pieces = 1, bool stored = false) {
    return fx::MakeFile(name, std::string(300, 'x') + name, pieces, stored);
}

TEST(PackedCount, ReadsEveryWidth) {
    // One byte holds values up to 0xFE. 0xFF announces two little-endian bytes, so FF 34 12 is
    // 0x1234, and if those two are FF FF, four more bytes hold the value, so 00 00 01 00 after
    // them is 65536. The zero case passes an explicit length, because a plain literal would end at
    // its NUL and give an empty string.
    struct Case {
        std::string bytes;
        std::uint32_t value;
    } cases[] = {
        {"\xFE", 254},
        {std::string("\x00", 1), 0},
        {"\xFF\x34\x12", 0x1234},
        {"\xFF\xFE\xFF", 0xFFFE},  // no Unicode marker here
        {std::string("\xFF\xFF\xFF\x00\x00\x01\x00", 7), 65536},
        {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        CCheckerCore core;
        EXPECT_EQ(Parse(HeaderWithCount(c.bytes), core), 0);
        EXPECT_EQ(core.listNumber, c.value);
        EXPECT_EQ(core.serverPath, kServer);
        EXPECT_EQ(core.installerPath, "setup.sh");
    }
}

TEST(FileRecord, FlagByteGivesPiecesAndStoredForm) {
    // The low six bits are the number of pieces and 0x40 marks the stored form: 0x45 is five
    // pieces, stored. A number of zero means the short form with a single piece, and 0x80 changes
    // nothing, so 0xBF is 63 pieces, not stored.
    struct Case {
        std::uint8_t flag;
        std::size_t pieces;
        bool stored;
    } cases[] = {{0x45, 5, true}, {0x80, 1, false}, {0x40, 1, true}, {0xBF, 63, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        // The file gets as many pieces as the flag announces, so that the record's body still fits
        // once the flag byte is replaced.
        fx::File file = OneFile("a.bin", (c.flag & 0x3F) == 0 ? 1 : c.flag & 0x3F);
        file.shortForm = (c.flag & 0x3F) == 0;
        std::string record = fx::EncodeFile(file);
        // Written over the encoded byte because EncodeFile never sets 0x80. The stored bit may
        // disagree with how the pieces were packed, since parsing sees only the list and not the
        // pieces' bytes.
        record[0] = static_cast<char>(c.flag);
        CCheckerCore core;
        ASSERT_EQ(Parse(Header(1) + record, core), 0);
        ASSERT_EQ(core.allFiles.size(), 1u);
        const CCheckFile& parsed = *core.allFiles.front();
        EXPECT_EQ(parsed.pieces.size(), c.pieces);
        EXPECT_EQ(parsed.flags, c.stored ? kFileStored : 0);
        if (file.shortForm) {
            // The single piece takes its content values and stored flag from the file.
            EXPECT_EQ(parsed.pieces[0].contentCrc, file.crc);
            EXPECT_EQ(parsed.pieces[0].contentSize, file.size);
            EXPECT_EQ(parsed.pieces[0].flags, c.stored ? kPieceStored : 0);
            EXPECT_EQ(parsed.pieces[0].transferSize, file.pieces[0].transferSize);
        }
    }
}

TEST(FileRecord, ParsesEveryField) {
    // Sixteen bytes in three pieces give sizes 6, 6 and 4, so a mix-up between the last piece and
    // the others shows in the sizes.
    fx::File file = fx::MakeFile("dir\\b.bin", "0123456789abcdef", 3, false);
    // Only the middle piece is marked, while the file itself is not stored: in the long form each
    // piece must bring its own flag instead of taking the file's.
    file.pieces[1].stored = true;
    CCheckerCore core;
    ASSERT_EQ(Parse(fx::EncodeList(kServer, "setup.sh", {file}, 42), core), 0);
    ASSERT_EQ(core.allFiles.size(), 1u);
    const CCheckFile& parsed = *core.allFiles.front();
    EXPECT_EQ(core.listNumber, 42u);
    EXPECT_EQ(parsed.name, "dir\\b.bin");
    EXPECT_EQ(parsed.crc, file.crc);
    EXPECT_EQ(parsed.size, 16u);
    EXPECT_EQ(parsed.creationTime, file.creationTime);
    EXPECT_EQ(parsed.writeTime, file.writeTime);
    ASSERT_EQ(parsed.pieces.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j) {
        const CDLFileInfo& piece = parsed.pieces[j];
        EXPECT_EQ(piece.name, file.pieces[j].name);
        EXPECT_EQ(piece.contentCrc, file.pieces[j].contentCrc);
        EXPECT_EQ(piece.contentSize, file.pieces[j].contentSize);
        EXPECT_EQ(piece.transferCrc, file.pieces[j].transferCrc);
        EXPECT_EQ(piece.transferSize, file.pieces[j].transferSize);
        EXPECT_EQ(piece.flags, j == 1 ? kPieceStored : 0);
        EXPECT_TRUE(piece.localName.empty());  // filled by the check stage
    }
}

TEST(FileRecord, NameLengthLimitAppliesToStoredBytes) {
    // The last accepted length is 259 bytes, for file names and piece names alike. The piece name
    // is measured without the server path, or 259 would already fail.
    struct Case {
        std::size_t fileName;
        std::size_t pieceName;
        int result;
    } cases[] = {{259, 10, 0}, {260, 10, -183}, {10, 259, 0}, {10, 260, -183}};
    for (const Case& c : cases) {
        fx::File file = OneFile("f");
        file.name = std::string(c.fileName, 'n');
        file.pieces[0].name = std::string(c.pieceName, 'p');
        EXPECT_EQ(Parse(fx::EncodeList(kServer, "s", {file})), c.result)
            << c.fileName << " " << c.pieceName;
    }
    // A CP932 name of 130 double-byte characters is 260 bytes as stored.
    std::string cp932;
    for (int i = 0; i < 130; ++i) {
        cp932 += "\x83\x41";  // katakana A
    }
    fx::File file = OneFile("f");
    file.name = cp932;
    // Counted in characters the name would be 130 long and pass, so this result shows that the
    // limit is applied to the bytes before they are converted.
    EXPECT_EQ(Parse(fx::EncodeList(kServer, "s", {file})), -183);
}

// A list cut at a record boundary would build an incomplete image: whatever
// the form, records or pieces that end before their announced count are malformed.
TEST(FileList, RecordsOrPiecesEndingBeforeTheirCountAreMalformed) {
    std::vector<fx::File> files = {OneFile("a", 2), OneFile("b")};
    files[1].shortForm = true;  // no piece records: every cut inside it is unreadable
    std::string list = fx::EncodeList(kServer, "s", files);
    std::string header = Header(2);
    // Only the two records, without the header, so that they can be put behind headers that
    // announce another number of files.
    const std::string records = list.substr(header.size());
    std::string twoPieces = fx::EncodeFile(files[0]);
    std::string claimsThreePieces = twoPieces;
    // The first byte of a record is its flag: 3 announces three pieces, not stored, while the
    // bytes of two follow.
    claimsThreePieces[0] = 3;
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"five announced, two records", Header(5) + records},
        {"five announced, no record", Header(5)},
        {"three announced, one record", Header(3) + twoPieces},
        {"three pieces announced, two follow", Header(1) + claimsThreePieces},
        {"the same in the last record", Header(2) + fx::EncodeFile(files[1]) + claimsThreePieces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Parse(c.bytes), -184);
        // Wrapped in an intact container the same list must fail with the same result: -184 speaks
        // of the list inside, -185 of the container around it.
        EXPECT_EQ(Parse(fx::Container(c.bytes)), -184);
    }
    // Complete lists still parse, and bytes after the last record are ignored.
    EXPECT_EQ(Parse(list), 0);
    // A list without files is complete, so the checks above must not mistake zero records for
    // missing ones.
    EXPECT_EQ(Parse(Header(0)), 0);
    CCheckerCore core;
    EXPECT_EQ(Parse(Header(1) + twoPieces + "trailing", core), 0);
    EXPECT_EQ(core.allFiles.size(), 1u);

    // Cut inside the last record at every offset: always unreadable.
    std::size_t lastStart = list.size() - fx::EncodeFile(files[1]).size();
    // The first cut falls exactly on the record boundary, leaving one whole record where two are
    // announced. The full size is left out, because that list is complete.
    for (std::size_t cut = lastStart; cut < list.size(); ++cut) {
        EXPECT_EQ(Parse(list.substr(0, cut)), -184) << cut;
    }
    // Cut inside the header.
    for (std::size_t cut = 1; cut < header.size(); ++cut) {
        // The cuts start at one byte, since an empty input does not get this far: it counts as a
        // bad container and gives -185.
        EXPECT_EQ(Parse(list.substr(0, cut)), -184) << cut;
    }
}

// A file's pieces must make up exactly its size: a list could otherwise fill
// the disk from a few kilobytes (the same small download listed many times
// with a large decoded size). A piece to be decoded in memory is at most what
// vlm-publish writes, 1 GiB.
TEST(FileList, PiecesThatDoNotAddUpToTheFileAreMalformed) {
    constexpr std::uint32_t kGiB = 1u << 30;
    struct Case {
        const char* what;
        // Changes the description after the pieces were made, so sizes can be claimed that no real
        // content backs.
        std::function<void(fx::File&)> spoil;
        int result;
    } cases[] = {
        {"as published", [](fx::File&) {}, 0},
        {"file one byte longer", [](fx::File& f) { f.size += 1; }, -184},
        {"file one byte shorter", [](fx::File& f) { f.size -= 1; }, -184},
        {"a piece claims 8 MiB", [](fx::File& f) { f.pieces[1].contentSize = 8u << 20; }, -184},
        {"sizes that wrap around 32 bits",
         [](fx::File& f) {
             for (fx::Piece& p : f.pieces) {
                 p.stored = true;  // stored pieces may be large
             }
             // Twice 0x80000000 is 2^32, which is 0 in 32 bits, so a 32-bit sum would end up at
             // the third piece's size and match the file. The sum has to be kept in a wider type.
             f.pieces[0].contentSize = 0x80000000u;
             f.pieces[1].contentSize = 0x80000000u;
             f.pieces[2].contentSize = f.size;
         },
         -184},
        {"stored pieces of 1 GiB and more are copied, never decoded",
         [](fx::File& f) {
             for (fx::Piece& p : f.pieces) {
                 p.stored = true;
                 p.contentSize = kGiB + 1;
             }
             // Three times 2^30 + 1 is 3221225475, still below 2^32, so the size field holds it
             // and the sum matches without wrapping.
             f.size = 3 * (kGiB + 1);
         },
         0},
        {"a 1 GiB piece to decode",
         [](fx::File& f) {
             f.pieces.resize(1);
             f.pieces[0].contentSize = f.size = kGiB;
         },
         0},
        {"a piece to decode beyond 1 GiB",
         [](fx::File& f) {
             // With one piece of the same size as the file the sum is right, which leaves the
             // limit for decoded pieces as the only reason to refuse.
             f.pieces.resize(1);
             f.pieces[0].contentSize = f.size = kGiB + 1;
         },
         -184},
        {"the short form beyond 1 GiB",
         [](fx::File& f) {
             f.pieces.resize(1);
             f.shortForm = true;
             // The short form has no piece size of its own and takes the file's, so the sizes
             // cannot disagree; the limit must be applied to the size taken over as well.
             f.size = 0xFFFFFFFFu;
         },
         -184},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::File file = OneFile("a", 3);
        c.spoil(file);
        EXPECT_EQ(Parse(fx::EncodeList(kServer, "s", {file})), c.result);
    }
    // An empty file of several empty pieces adds up.
    fx::File empty = fx::MakeFile("e", "", 3, false);
    // MakeFile gives three pieces of size 0 here, and 0 + 0 + 0 equals the file's size.
    EXPECT_EQ(Parse(fx::EncodeList(kServer, "s", {empty})), 0);
}

TEST(FileList, NamesAreUtf8OrCodePage932) {
    // Whichever encoding the list holds, the parsed name is UTF-8. Backslashes stay as they are;
    // only the conversion is under test.
    struct Case {
        std::string stored;
        std::string expected;
    } cases[] = {
        {"データ\\ファイル.bin", "データ\\ファイル.bin"},
        // "ソフト\a.txt": the second byte of ソ is 0x5C and is no separator.
        {"\x83\x5C\x83\x74\x83\x67\\a.txt", "ソフト\\a.txt"},
        {"plain.txt", "plain.txt"},
    };
    for (const Case& c : cases) {
        fx::File file = OneFile("x");
        file.name = c.stored;
        CCheckerCore core;
        // The same bytes serve as installer name and file name, so both fields are shown to go
        // through the conversion.
        ASSERT_EQ(Parse(fx::EncodeList(kServer, c.stored, {file}), core), 0);
        EXPECT_EQ(core.allFiles.front()->name, c.expected);
        EXPECT_EQ(core.installerPath, c.expected);
    }
    // A NUL inside a text ends it.
    fx::File file = OneFile("x");
    // The length of 10 keeps the NUL and the four bytes after it in the string. The list then
    // counts all ten bytes, so the reader must skip "junk" as well to find the next field.
    file.name = std::string("a.txt\0junk", 10);
    CCheckerCore core;
    ASSERT_EQ(Parse(fx::EncodeList(kServer, "s", {file}), core), 0);
    EXPECT_EQ(core.allFiles.front()->name, "a.txt");
}

TEST(FileList, NamesThatLeaveTheirFolderMakeTheListUnreadable) {
    // Both '/' and '\' separate parts here. A "." or ".." part is refused wherever it stands, even
    // in "a/../b", which would stay inside the folder, and so are absolute and empty names.
    const char* fileNames[] = {"..\\x", "a\\..\\..\\x", "/etc/passwd", "\\x", "",
                               ".",     "a/./b",        "a\\..",       "..",  "a/../b"};
    for (const char* name : fileNames) {
        fx::File file = OneFile("ok");
        file.name = name;
        EXPECT_EQ(Parse(fx::EncodeList(kServer, "s", {file})), -184) << name;
        // This list has no files, so only the installer's name can cause the refusal.
        EXPECT_EQ(Parse(fx::EncodeList(kServer, name, {})), -184) << "installer " << name;
    }
    // Dots are refused only when they make up a whole part; inside a longer part they are ordinary
    // characters.
    const char* fine[] = {"a\\b.txt", "..a", "a..b", ".hidden", "x/y\\z"};
    for (const char* name : fine) {
        fx::File file = OneFile("ok");
        file.name = name;
        EXPECT_EQ(Parse(fx::EncodeList(kServer, name, {file})), 0) << name;
    }
    // Piece local names: the part after the last '/' of server path + name.
    struct Piece {
        std::string server;
        std::string name;
        int result;
    } pieces[] = {{kServer, "", -184},   {kServer, "..", -184}, {kServer, "d/.", -184},
                  {kServer, "d/", -184}, {"", "..", -184},      {kServer, "d/x.p0", 0},
                  {"", "noslash", 0},    {kServer, "d\\..", 0}};
    for (const Piece& p : pieces) {
        fx::File file = OneFile("ok", 2);
        // The second of two pieces carries the name, so a check of the first piece alone would not
        // pass this test.
        file.pieces[1].name = p.name;
        EXPECT_EQ(Parse(fx::EncodeList(p.server, "s", {file})), p.result)
            << p.server << " + " << p.name;
    }
}

TEST(Container, PlainAndWrappedListsGiveTheSameRecords) {
    std::string list = fx::EncodeList(kServer, "s", {OneFile("a", 3), OneFile("b\\c")});
    CCheckerCore plain;
    CCheckerCore wrapped;
    ASSERT_EQ(Parse(list, plain), 0);
    ASSERT_EQ(Parse(fx::Container(list), wrapped), 0);
    ASSERT_EQ(plain.allFiles.size(), 2u);
    ASSERT_EQ(wrapped.allFiles.size(), 2u);
    auto a = plain.allFiles.begin();
    auto b = wrapped.allFiles.begin();
    // One end test is enough for both iterators because both sizes were asserted to be 2 above.
    for (; a != plain.allFiles.end(); ++a, ++b) {
        EXPECT_EQ((*a)->name, (*b)->name);
        EXPECT_EQ((*a)->crc, (*b)->crc);
        EXPECT_EQ((*a)->pieces.size(), (*b)->pieces.size());
    }
    EXPECT_EQ(plain.listSize, 0u);  // the private copy is gone after the stage
    EXPECT_EQ(plain.listData, nullptr);
}

TEST(Container, DecoderResults) {
    std::string list = fx::EncodeList(kServer, "s", {OneFile("a")});
    std::string good = fx::Container(list);
    // Twelve bytes come before the stream: four of magic, then the plain size and the packed size
    // with four each.
    std::string stream = good.substr(12);
    std::string corrupt = good;
    // Offset 13 is the second byte of the stream. The first two, read as one big-endian number,
    // must be a multiple of 31, and flipping the lowest bit moves that number by one.
    corrupt[13] = static_cast<char>(corrupt[13] ^ 0x01);  // zlib header check fails
    std::uint32_t n = static_cast<std::uint32_t>(stream.size());
    // Two results for each input: decode is DecodeBuffer's own, stage is what parsing makes of it.
    // Code 3 means the bytes do not start like a container, and the stage then reads them as a
    // plain list, which is why "MW" ends as -184. Other decode errors become -185. The stream cut
    // short announces its real length n / 2, so it passes the size check and fails in zlib.
    struct Case {
        const char* what;
        std::string bytes;
        int decode;
        int stage;
    } cases[] = {
        {"empty", "", 6, -185},
        {"not a container", list, 3, 0},
        {"short magic", "MW", 3, -184},
        {"magic only", "MWC\x1A", 6, -185},
        {"one byte more", good + "x", 6, -185},
        {"one byte less", good.substr(0, good.size() - 1), 6, -185},
        {"corrupt stream", corrupt, Z_DATA_ERROR, -185},
        {"stream cut short",
         fx::ContainerRaw(static_cast<std::uint32_t>(list.size()), n / 2, stream.substr(0, n / 2)),
         Z_BUF_ERROR, -185},
        {"claims more than deflate can make",
         fx::ContainerRaw(static_cast<std::uint32_t>(n * 1032 + 1025), n, stream), 6, -185},
        {"claims 4 GiB", fx::ContainerRaw(0xFFFFFFFF, n, stream), 6, -185},
        {"good", good, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char* out = nullptr;
        std::uint32_t outSize = 0;
        EXPECT_EQ(
            vlm::engine::DecodeBuffer(c.bytes.empty() ? nullptr : c.bytes.data(),
                                      static_cast<std::uint32_t>(c.bytes.size()), &out, &outSize),
            c.decode);
        if (c.decode == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outSize), list);
        }
        // Runs after failed decodes too, so FreeDecoded has to accept what those leave in out,
        // including the null it started with.
        vlm::engine::FreeDecoded(out);
        EXPECT_EQ(Parse(c.bytes), c.stage);
    }
}

TEST(Container, ExtremeButPossibleRatioIsAccepted) {
    // Deflate shrinks data by a factor of at most about 1032, and zeros come close to that: 4 MiB
    // become roughly 4 KiB. A ratio check that is a little too strict would refuse this container.
    std::string zeros(4 * 1024 * 1024, '\0');
    std::string box = fx::Container(zeros);
    unsigned char* out = nullptr;
    std::uint32_t outSize = 0;
    ASSERT_EQ(vlm::engine::DecodeBuffer(box.data(), static_cast<std::uint32_t>(box.size()), &out,
                                        &outSize),
              0);
    EXPECT_EQ(outSize, zeros.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outSize), zeros);
    vlm::engine::FreeDecoded(out);

    // A longer stream is cut at U with success; a shorter one is not detected here.
    std::string stream = box.substr(12);
    std::uint32_t n = static_cast<std::uint32_t>(stream.size());
    // The packed size is right and the stream whole; only the plain size is claimed too small,
    // 1000 instead of 4 MiB.
    std::string cut = fx::ContainerRaw(1000, n, stream);
    EXPECT_EQ(vlm::engine::DecodeBuffer(cut.data(), static_cast<std::uint32_t>(cut.size()), &out,
                                        &outSize),
              0);
    EXPECT_EQ(outSize, 1000u);
    vlm::engine::FreeDecoded(out);
}

TEST(Container, ShortStreamLeavesZerosNeverOldHeapBytes) {
    const std::string plain = "short content";
    const std::string stream = fx::Container(plain).substr(12);
    // Low enough for the ratio check to let it through, although the stream holds only 13 bytes of
    // content.
    const std::uint32_t claimed = 4000;
    // Heap memory of that size that held other bytes, likely handed out again.
    for (int i = 0; i < 8; ++i) {
        void* dirty = std::malloc(claimed);
        std::memset(dirty, 0xAA, claimed);
        std::free(dirty);
    }
    const std::string box =
        fx::ContainerRaw(claimed, static_cast<std::uint32_t>(stream.size()), stream);
    unsigned char* out = nullptr;
    std::uint32_t outSize = 0;
    ASSERT_EQ(vlm::engine::DecodeBuffer(box.data(), static_cast<std::uint32_t>(box.size()), &out,
                                        &outSize),
              0);
    ASSERT_EQ(outSize, claimed);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), plain.size()), plain);
    // The 3987 bytes after the content were claimed but never written by the stream, and must read
    // as zeros.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + plain.size(), claimed - plain.size()),
              std::string(claimed - plain.size(), '\0'));
    vlm::engine::FreeDecoded(out);
}

TEST(Container, ClaimsBeyondWhatAListOrAPieceCanHoldAreRefused) {
    // Incompressible bytes (fx::Noise), so that the claims below pass the deflate ratio.
    struct Case {
        const char* what;
        std::size_t streamBytes;
        std::uint32_t claim;
    } cases[] = {
        {"20 MB from 20 KiB", 20 * 1024, 20u * 1000 * 1000},
        {"4 GiB less one from 4.2 MB", 4200 * 1000, 0xFFFFFFFFu},
    };
    // Both claims stay within 1032 times the stream: 20480 bytes allow about 21.1 million, and 4.2
    // million bytes allow more than 2^32. So it takes a limit on the claimed size itself to refuse
    // them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stream = fx::Container(fx::Noise(c.streamBytes)).substr(12);
        const std::string box =
            fx::ContainerRaw(c.claim, static_cast<std::uint32_t>(stream.size()), stream);
        EXPECT_EQ(Parse(box), -185);
    }
    // A piece's container must claim exactly its listed content size.
    const std::string box = fx::Container("piece bytes");
    unsigned char* out = nullptr;
    std::uint32_t outSize = 0;
    // The container holds 11 bytes, so one less and one more are both refused, before anything is
    // handed out in out.
    for (const std::uint32_t listed : {10u, 12u}) {
        EXPECT_EQ(vlm::engine::DecodeBuffer(box.data(), static_cast<std::uint32_t>(box.size()),
                                            &out, &outSize, vlm::engine::ExactSize(listed)),
                  6);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(vlm::engine::DecodeBuffer(box.data(), static_cast<std::uint32_t>(box.size()), &out,
                                        &outSize, vlm::engine::ExactSize(11)),
              0);
    vlm::engine::FreeDecoded(out);
}

TEST(Container, DecodeOpenFileDecodesAPieceFile) {
    vlm::test::TempDir dir;
    std::string list = fx::EncodeList(kServer, "s", {OneFile("a")});
    fx::WriteBytes(dir.Join("box"), fx::Container(list));
    fx::WriteBytes(dir.Join("plain"), list);
    vlm::engine::DecodeBuffers buffers;
    const unsigned char* out = nullptr;
    std::uint32_t outSize = 0;
    // Starts at a value that is not success, so the check for 0 below shows that the call sets it.
    int error = -1;
    vlm::sys::File box;
    ASSERT_TRUE(box.Open(dir.Join("box"), vlm::sys::File::kRead));
    EXPECT_EQ(vlm::engine::DecodeOpenFile(box, buffers, &out, &outSize, &error), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), outSize), list);
    EXPECT_EQ(error, 0);
    vlm::sys::File plain;
    ASSERT_TRUE(plain.Open(dir.Join("plain"), vlm::sys::File::kRead));
    // out still points to the first result here, so the null expected next shows that a failed
    // call resets it.
    EXPECT_EQ(vlm::engine::DecodeOpenFile(plain, buffers, &out, &outSize, &error), 3);
    EXPECT_EQ(out, nullptr);
}

TEST(Publisher, PublishedListParsesToThePublishedFiles) {
    vlm::test::TempDir src;
    vlm::test::TempDir out;
    fx::WriteBytes(src.Join("setup.sh"), "#!/bin/sh\n");
    // More than four pieces of 16384 bytes (65536), so the list needs a record with several
    // pieces, next to a small file and an empty one.
    fx::WriteBytes(src.Join("データ/ファイル.bin"), std::string(70000, 'q'));
    fx::WriteBytes(src.Join("sub/deeper/empty"), "");
    // Publishes twice into the same output folder, so the second round also meets the files of the
    // first.
    for (bool plainList : {false, true}) {
        vlm::publish::PublishOptions options;
        options.source = src.Folder();
        options.output = out.Folder();
        options.serverPath = kServer;
        options.installer = "setup.sh";
        options.pieceSize = 16384;
        options.plainList = plainList;
        std::string error;
        vlm::publish::PublishResult published;
        ASSERT_TRUE(vlm::publish::Publish(options, error, &published)) << error;

        CCheckerCore core;
        ASSERT_EQ(Parse(published.list, core), 0);
        EXPECT_EQ(core.serverPath, kServer);
        EXPECT_EQ(core.installerPath, "setup.sh");
        // Asserted rather than expected: the loop below steps through both lists together and
        // would run past the end of the shorter one. It also relies on the records having the
        // order of published.files.
        ASSERT_EQ(core.allFiles.size(), published.files.size());
        auto parsed = core.allFiles.begin();
        for (const auto& file : published.files) {
            const CCheckFile& got = **parsed++;
            std::string expected = file.path;
            std::replace(expected.begin(), expected.end(), '/', '\\');
            EXPECT_EQ(got.name, expected);  // CP932 on the wire, UTF-8 here
            EXPECT_EQ(got.size, file.entry.size);
            EXPECT_EQ(got.crc, file.entry.crc);
            ASSERT_EQ(got.pieces.size(), file.entry.pieces.size());
            for (std::size_t j = 0; j < got.pieces.size(); ++j) {
                EXPECT_EQ(got.pieces[j].name, file.entry.pieces[j].name);
                EXPECT_EQ(got.pieces[j].transferCrc, file.entry.pieces[j].transferCrc);
            }
        }
    }
}

}  // namespace
