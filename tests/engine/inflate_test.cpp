// The one-call inflate must give exactly what zlib's rounds give: the same
// result code, the same number of bytes and the same bytes, on good streams
// and on every kind of damage, save the one exception engine/inflate.h states.
#include "engine/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/container.h"
#include "fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

std::string Text(std::size_t size) {
    static const char* const words[] = {"森の ", "wind ", "gate ", "0451 ", "map\n"};
    std::mt19937 random(7);
    std::string out;
    while (out.size() < size) {
        out += words[random() % 5];
    }
    out.resize(size);
    return out;
}

std::string Noise(std::size_t size) {
    std::mt19937 random(11);
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(random());
    }
    return out;
}

// A zlib stream of plain with the given level, window bits and dictionary.
std::string Deflate(const std::string& plain, int level, int windowBits = 15,
                    const std::string& dictionary = {}) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    if (!dictionary.empty()) {
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size()));
    }
    std::string out(deflateBound(&z, plain.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Case {
    std::string what;
    std::string stream;
    std::uint32_t outSize;
};

void ExpectSameAsRounds(const Case& c) {
    SCOPED_TRACE(c.what);
    const auto* in = reinterpret_cast<const unsigned char*>(c.stream.data());
    const auto inSize = static_cast<std::uint32_t>(c.stream.size());
    // Both outputs start alike, so even bytes neither path writes compare equal.
    std::vector<unsigned char> rounds(c.outSize + 1, 0xA5);
    std::vector<unsigned char> fast(c.outSize + 1, 0xA5);
    std::uint32_t roundsMade = 0;
    std::uint32_t fastMade = 0;
    const int roundsCode =
        vlm::engine::InflateRounds(in, inSize, rounds.data(), c.outSize, &roundsMade);
    const int fastCode = vlm::engine::InflateStream(in, inSize, fast.data(), c.outSize, &fastMade);
    EXPECT_EQ(fastCode, roundsCode);
    ASSERT_EQ(fastMade, roundsMade);
    EXPECT_EQ(std::memcmp(fast.data(), rounds.data(), roundsMade), 0);
    if (roundsCode == Z_OK) {
        EXPECT_EQ(fast, rounds);  // nothing written past the claimed size
    }
}

}  // namespace

TEST(Inflate, OneCallMatchesZlibRounds) {
    const std::string text = Text(1024 * 1024 + 123);
    const std::string noise = Noise(200 * 1000);
    const std::string good = Deflate(text, 6);
    const auto size = static_cast<std::uint32_t>(text.size());
    std::vector<Case> cases = {
        {"text, level 6", good, size},
        {"text, level 1", Deflate(text, 1), size},
        {"text, level 9", Deflate(text, 9), size},
        {"noise, stored blocks", Deflate(noise, 0), static_cast<std::uint32_t>(noise.size())},
        {"noise, level 6", Deflate(noise, 6), static_cast<std::uint32_t>(noise.size())},
        {"empty content", Deflate("", 6), 0},
        {"claims less: cut at the claim", good, size / 3},
        {"claims one byte less", good, size - 1},
        {"claims more: the stream ends early", good, size + 4096},
        {"small window", Deflate(text, 6, 9), size},
        {"preset dictionary", Deflate(text, 6, 15, "wind gate map"), size},
        {"trailing bytes after the stream", good + "tail", size},
        {"nothing", "", size},
        {"header only", good.substr(0, 2), size},
    };
    // Long distances under a header that claims a 512-byte window.
    std::string narrow = good;
    narrow[0] = 0x18;
    narrow[1] = 0x19;
    cases.push_back({"header claims a small window", narrow, size});
    for (std::size_t cut : {good.size() - 1, good.size() - 4, good.size() / 2, std::size_t{100}}) {
        cases.push_back({"truncated to " + std::to_string(cut), good.substr(0, cut), size});
    }
    // Damage at the header, inside the data, and in the checksum.
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{40}, good.size() / 2,
                           good.size() - 1, good.size() - 3}) {
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 0x5A);
        cases.push_back({"corrupt at " + std::to_string(at), bad, size});
    }
    for (const Case& c : cases) {
        ExpectSameAsRounds(c);
    }
}

TEST(Inflate, ReusedBuffersDecodeLikeFreshOnes) {
    vlm::test::TempDir dir;
    const std::string big = Text(512 * 1024);
    const std::string small = Text(5000);
    std::string corrupt = fx::Container(big);
    corrupt[corrupt.size() / 2] ^= 0x33;
    // A stream that ends before the claimed size: the rest is zeros on both paths.
    const std::string whole = fx::Container(small);
    const std::string stream = whole.substr(12);
    const std::string longClaim =
        fx::ContainerRaw(static_cast<std::uint32_t>(small.size() + 999),
                         static_cast<std::uint32_t>(stream.size()), stream);
    // Larger, then smaller, then damaged, short, not a container, then larger again.
    const std::vector<std::string> files = {
        fx::Container(big), whole, corrupt, longClaim, "plain bytes", fx::Container(big + small)};
    vlm::engine::DecodeBuffers buffers;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string path = dir.Join("piece" + std::to_string(i));
        fx::WriteBytes(path, files[i]);
        unsigned char* fresh = nullptr;
        std::uint32_t freshSize = 0;
        const int freshCode = vlm::engine::DecodeBuffer(
            files[i].data(), static_cast<std::uint32_t>(files[i].size()), &fresh, &freshSize);
        const unsigned char* reused = nullptr;
        std::uint32_t reusedSize = 0;
        vlm::sys::File file;
        ASSERT_TRUE(file.Open(path, vlm::sys::File::kRead));
        EXPECT_EQ(vlm::engine::DecodeOpenFile(file, buffers, &reused, &reusedSize), freshCode);
        EXPECT_EQ(reusedSize, freshSize);
        if (fresh != nullptr && reused != nullptr) {
            EXPECT_EQ(std::memcmp(reused, fresh, freshSize), 0);  // a short stream's zeros too
        }
        vlm::engine::FreeDecoded(fresh);
    }
}

namespace {

// Bits in deflate's order: fields from their lowest bit, Huffman codes from
// their highest.
class BitWriter {
public:
    void Field(std::uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i) {
            Bit((value >> i) & 1);
        }
    }
    void Code(std::uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) {
            Bit((code >> i) & 1);
        }
    }
    std::string Bytes() const { return bytes_; }

private:
    void Bit(std::uint32_t bit) {
        if (used_ == 0) {
            bytes_.push_back('\0');
        }
        bytes_.back() = static_cast<char>(bytes_.back() | (bit << used_));
        used_ = (used_ + 1) % 8;
    }
    std::string bytes_;
    int used_ = 0;
};

// Canonical Huffman codes for the lengths (RFC 1951, 3.2.2).
std::vector<std::uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    std::vector<std::uint32_t> count(16, 0);
    std::vector<std::uint32_t> next(16, 0);
    for (int length : lengths) {
        ++count[length];
    }
    count[0] = 0;
    for (int bits = 1; bits < 16; ++bits) {
        next[bits] = (next[bits - 1] + count[bits - 1]) << 1;
    }
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] != 0) {
            codes[i] = next[lengths[i]]++;
        }
    }
    return codes;
}

// A zlib stream of one dynamic block that declares `literals` literal/length
// codes and `distances` distance codes (complete codes of 8 and 9 bits, and of
// 4 and 5 bits), holding the literal bytes of text.
std::string DynamicBlockStream(int literals, int distances, const std::string& text) {
    std::vector<int> lit(literals, 8);
    for (int i = literals - (2 * literals - 512); i < literals; ++i) {
        lit[i] = 9;  // 2n - 512 codes of 9 bits complete a code of n symbols
    }
    std::vector<int> dist(distances, 5);
    for (int i = 0; i < 32 - distances; ++i) {
        dist[i] = 4;
    }
    // The code-length code: the lengths 4, 5, 8 and 9, two bits each.
    const int kOrder[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4};
    std::vector<int> clLengths(19, 0);
    for (int symbol : {4, 5, 8, 9}) {
        clLengths[symbol] = 2;
    }
    const std::vector<std::uint32_t> clCodes = CanonicalCodes(clLengths);
    BitWriter out;
    out.Field(1, 1);  // the last block
    out.Field(2, 2);  // dynamic codes
    out.Field(literals - 257, 5);
    out.Field(distances - 1, 5);
    out.Field(12 - 4, 4);
    for (int symbol : kOrder) {
        out.Field(clLengths[symbol], 3);
    }
    for (const std::vector<int>* lengths : {&lit, &dist}) {
        for (int length : *lengths) {
            out.Code(clCodes[length], clLengths[length]);
        }
    }
    const std::vector<std::uint32_t> litCodes = CanonicalCodes(lit);
    for (unsigned char c : text) {
        out.Code(litCodes[c], lit[c]);
    }
    out.Code(litCodes[256], lit[256]);  // end of block
    const uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()),
                                static_cast<uInt>(text.size()));
    std::string stream = "\x78\x01" + out.Bytes();
    for (int shift = 24; shift >= 0; shift -= 8) {
        stream.push_back(static_cast<char>((adler >> shift) & 0xFF));
    }
    return stream;
}

// A dynamic block's header can declare up to 288 literal/length and 32
// distance codes; zlib refuses more than 286 and 30 (Z_DATA_ERROR), libdeflate
// takes them. Finding such a header means decoding the whole stream, so the
// one-call path keeps libdeflate's answer there: the stated exception
// (engine/inflate.h). The bytes are right; the listed CRC decides.
TEST(Inflate, TooManyDeclaredCodesAreTheOneExceptionToZlibsResults) {
    const std::string text = "velmora";
    struct Case {
        int literals;
        int distances;
        int zlib;  // InflateRounds; InflateStream gives Z_OK and the text for all
    } cases[] = {{286, 30, Z_OK},
                 {257, 30, Z_OK},
                 {288, 30, Z_DATA_ERROR},
                 {286, 32, Z_DATA_ERROR},
                 {287, 31, Z_DATA_ERROR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.literals) + " / " + std::to_string(c.distances));
        const std::string stream = DynamicBlockStream(c.literals, c.distances, text);
        const auto* in = reinterpret_cast<const unsigned char*>(stream.data());
        const auto size = static_cast<std::uint32_t>(stream.size());
        std::string rounds(text.size(), '\0');
        std::string fast(text.size(), '\0');
        EXPECT_EQ(
            vlm::engine::InflateRounds(in, size, reinterpret_cast<unsigned char*>(rounds.data()),
                                       static_cast<std::uint32_t>(rounds.size())),
            c.zlib);
        EXPECT_EQ(
            vlm::engine::InflateStream(in, size, reinterpret_cast<unsigned char*>(fast.data()),
                                       static_cast<std::uint32_t>(fast.size())),
            Z_OK);
        EXPECT_EQ(fast, text);
        if (c.zlib == Z_OK) {
            EXPECT_EQ(rounds, text);
        }
    }
}

}  // namespace
