// Stage 1: the file list, optionally in the container, parsed into records.
#include <cstring>
#include <new>
#include <string_view>

#include "engine/checker_core.h"
#include "engine/container.h"
#include "platform/text/text.h"

namespace {

constexpr int kNoRecordFetch = -100;
constexpr int kNoListCopy = -187;
constexpr int kNoDecodedCopy = -186;
constexpr int kBadContainer = -185;
constexpr int kListUnreadable = -184;
constexpr int kNameTooLong = -183;
constexpr int kNoFileRecord = -182;
constexpr std::uint32_t kMaxNameBytes = 260;  // a stored name must be shorter
// The largest piece decoded in memory: what vlm-publish writes at most. A
// larger claim is refused with the list rather than decoded in rounds, so
// that memory stays bounded whatever a list says; stored pieces are copied
// through a small buffer and may be as large as a file.
constexpr std::uint32_t kMaxDecodedPiece = 1u << 30;

// A read-only stream over the list's bytes, little-endian.
class ListReader {
public:
    ListReader(const unsigned char* data, std::size_t size) : p_(data), left_(size) {}

    bool Byte(std::uint8_t& v) {
        if (left_ < 1) {
            return false;
        }
        v = *p_;
        Skip(1);
        return true;
    }
    bool U16(std::uint16_t& v) { return Little(v); }
    bool U32(std::uint32_t& v) { return Little(v); }
    bool U64(std::uint64_t& v) { return Little(v); }

    // 0xFF escapes to 16 bits, 0xFFFF to 32 bits.
    bool Count(std::uint32_t& v) {
        // The bytes 05 give 5, and FF 2C 01 give 0x012C = 300. A longer form than needed is
        // accepted too: FF 05 00 also gives 5.
        std::uint8_t b = 0;
        if (!Byte(b)) {
            return false;
        }
        if (b < 0xFF) {
            v = b;
            return true;
        }
        std::uint16_t w = 0;
        if (!U16(w)) {
            return false;
        }
        if (w < 0xFFFF) {
            v = w;
            return true;
        }
        return U32(v);
    }

    // n raw bytes, cut at the first NUL.
    bool Text(std::uint32_t n, std::string_view& out) {
        // Comparing n with the bytes left, before the pointer moves, keeps a huge claimed length
        // from reaching past the buffer.
        if (left_ < n) {
            return false;
        }
        out = std::string_view(reinterpret_cast<const char*>(p_), n);
        // Without a NUL, find returns npos and substr keeps all n bytes. The view points into the
        // list buffer, so it must be decoded or copied while that buffer lives.
        out = out.substr(0, out.find('\0'));
        // Skips all n bytes, not just the part before the NUL; otherwise the next field would be
        // read from the padding.
        Skip(n);
        return true;
    }

private:
    template <typename T>
    bool Little(T& v) {
        if (left_ < sizeof(T)) {
            return false;
        }
        v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            // The inner cast widens the byte before the shift, since an int could not be shifted
            // by up to 56 bits for U64. 34 12 read as U16 gives 0x1234.
            v |= static_cast<T>(static_cast<T>(p_[i]) << (8 * i));
        }
        Skip(sizeof(T));
        return true;
    }
    // Does no range check: callers must have compared n with left_ first, or left_ would wrap
    // around.
    void Skip(std::size_t n) {
        p_ += n;
        left_ -= n;
    }

    // p_ and left_ move together, so left_ is the count of readable bytes at p_. The reader
    // doesn't own them.
    const unsigned char* p_;
    std::size_t left_;
};

// A packed string decoded to UTF-8 (UTF-8 kept, else code page 932).
int ReadString(ListReader& in, std::string& out, bool limited) {
    std::uint32_t n = 0;
    if (!in.Count(n)) {
        return kListUnreadable;
    }
    // The limit applies to the stored byte count, before the NUL cut and the decoding: 259 passes,
    // 260 fails.
    if (limited && n >= kMaxNameBytes) {
        return kNameTooLong;
    }
    std::string_view raw;
    if (!in.Text(n, raw) || !vlm::text::DecodeListString(raw, out)) {
        return kListUnreadable;
    }
    return 0;
}

// fileCount is only a claim; nothing is reserved from it, so a huge value costs no memory.
int ReadHeader(ListReader& in, CCheckerCore& core, std::uint32_t& fileCount) {
    if (!in.Count(core.listNumber) || ReadString(in, core.serverPath, false) != 0 ||
        ReadString(in, core.installerPath, false) != 0 || !in.Count(fileCount)) {
        return kListUnreadable;
    }
    if (!vlm::engine::IsContainedRelativeName(core.installerPath)) {
        return kListUnreadable;
    }
    return 0;
}

int ReadPieceName(ListReader& in, const std::string& serverPath, CDLFileInfo& piece) {
    int result = ReadString(in, piece.name, true);
    if (result != 0) {
        return result;
    }
    // The check is made on the local name built from server path and piece name together, as that
    // is the name that must stay inside the folder.
    if (!vlm::engine::IsContainedLocalName(vlm::engine::PieceLocalName(serverPath, piece.name))) {
        return kListUnreadable;
    }
    return 0;
}

int ReadSinglePiece(ListReader& in, const std::string& serverPath, bool stored, CCheckFile& file) {
    // A piece count of 0 still means one piece. The list holds only its transfer values and name;
    // its content CRC and size are those of the whole file.
    file.pieces.resize(1);
    CDLFileInfo& piece = file.pieces[0];
    if (!in.U32(piece.transferCrc) || !in.Count(piece.transferSize)) {
        return kListUnreadable;
    }
    piece.flags = stored ? kPieceStored : 0;
    piece.contentCrc = file.crc;
    piece.contentSize = file.size;
    return ReadPieceName(in, serverPath, piece);
}

int ReadPieces(ListReader& in, const std::string& serverPath, unsigned count, CCheckFile& file) {
    file.pieces.resize(count);
    // Every announced piece must follow: a list cut at a record boundary is as
    // malformed as one cut inside a record.
    for (unsigned j = 0; j < count; ++j) {
        CDLFileInfo& piece = file.pieces[j];
        std::uint8_t flag = 0;
        if (!in.Byte(flag) || !in.U32(piece.contentCrc) || !in.Count(piece.contentSize) ||
            !in.U32(piece.transferCrc) || !in.Count(piece.transferSize)) {
            return kListUnreadable;
        }
        piece.flags = (flag & 0x40) != 0 ? kPieceStored : 0;
        int result = ReadPieceName(in, serverPath, piece);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// The pieces make up exactly the file, and none is too large to decode in
// memory: checked before anything is fetched.
int CheckPieceSizes(const CCheckFile& file) {
    std::uint64_t sum = 0;
    for (const CDLFileInfo& piece : file.pieces) {
        if ((piece.flags & kPieceStored) == 0 && piece.contentSize > kMaxDecodedPiece) {
            return kListUnreadable;
        }
        sum += piece.contentSize;
    }
    return sum == file.size ? 0 : kListUnreadable;
}

int ReadFileRecord(ListReader& in, CCheckerCore& core) {
    std::uint8_t flag = 0;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t writeTime = 0;
    std::string name;
    if (!in.Byte(flag) || !in.U32(crc) || !in.Count(size) || !in.U64(creationTime) ||
        !in.U64(writeTime)) {
        return kListUnreadable;
    }
    int result = ReadString(in, name, true);
    if (result != 0) {
        return result;
    }
    if (!vlm::engine::IsContainedRelativeName(name)) {
        return kListUnreadable;
    }
    auto* file = new (std::nothrow) CCheckFile;
    if (file == nullptr) {
        return kNoFileRecord;
    }
    // Appended at once, so a record that fails below is freed with the others.
    core.allFiles.emplace_back(file);
    bool stored = (flag & 0x40) != 0;
    file->flags = stored ? kFileStored : 0;
    file->name = std::move(name);
    file->crc = crc;
    file->size = size;
    file->creationTime = creationTime;
    file->writeTime = writeTime;
    unsigned pieceCount = flag & 0x3F;
    result = pieceCount == 0 ? ReadSinglePiece(in, core.serverPath, stored, *file)
                             : ReadPieces(in, core.serverPath, pieceCount, *file);
    return result != 0 ? result : CheckPieceSizes(*file);
}

}  // namespace

int ParseFileList(const unsigned char* data, std::size_t size, CCheckerCore& core) {
    ListReader in(data, size);
    std::uint32_t fileCount = 0;
    int result = ReadHeader(in, core, fileCount);
    // Every announced record must follow: a list that ends early would build
    // an incomplete image and report it built.
    for (std::uint32_t i = 0; result == 0 && i < fileCount; ++i) {
        result = ReadFileRecord(in, core);
    }
    return result;
}

int ParseListBytes(const unsigned char* data, std::uint32_t size, CCheckerCore& core) {
    // With size 0 the copy is skipped, so data may then be null.
    if (size > 0) {
        core.listData.reset(new (std::nothrow) unsigned char[size]);
        if (!core.listData) {
            return kNoListCopy;
        }
        std::memcpy(core.listData.get(), data, size);
    }
    core.listSize = size;

    unsigned char* decoded = nullptr;
    std::uint32_t decodedSize = 0;
    int decodeResult = vlm::engine::DecodeBuffer(core.listData.get(), size, &decoded, &decodedSize,
                                                 vlm::engine::kListClaim);
    std::unique_ptr<unsigned char[]> plain;
    int result = 0;
    if (decodeResult == vlm::engine::kDecodeOk) {
        // In size_t: decodedSize + 1 must not wrap to a tiny allocation.
        plain.reset(new (std::nothrow) unsigned char[std::size_t{decodedSize} + 1]);
        // The decoded bytes are copied to a buffer owned here, so the decoder's own can be
        // released before parsing on every path.
        if (plain) {
            std::memcpy(plain.get(), decoded, decodedSize);
        } else {
            result = kNoDecodedCopy;
        }
    } else if (decodeResult != vlm::engine::kDecodeNotContainer) {
        result = kBadContainer;
    }
    vlm::engine::FreeDecoded(decoded);

    if (result == 0) {
        result = plain ? ParseFileList(plain.get(), decodedSize, core)
                       : ParseFileList(core.listData.get(), size, core);
    }
    // The raw list can go even after success, as the records hold decoded strings of their own and
    // no views into it.
    core.listData.reset();
    core.listSize = 0;
    return result;
}

int CCheckerCore::FetchFileInfo() {
    if (!Notify(NOTIFY_FETCH_LIST)) {
        return kNoRecordFetch;
    }
    // A nonzero answer to the notification ends the fetch and becomes its result, before the list
    // source is asked for anything.
    if (answerCode != 0) {
        return answerCode;
    }
    const unsigned char* bytes = listSource != nullptr ? listSource->GetListBuffer() : nullptr;
    std::uint32_t size = listSource != nullptr ? listSource->GetListBufferSize(false) : 0;
    // A null buffer counts as an empty list whatever size was reported, so the copy never reads
    // through null.
    if (bytes == nullptr) {
        size = 0;
    }
    return ParseListBytes(bytes, size, *this);
}
