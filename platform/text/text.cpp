/*
 * Checks, converts, trims and formats byte strings that are mostly UTF-8. Utf8SequenceLength is
 * the base of validation, which decides whether DecodeListString keeps its input or sends it
 * through Convert, and whether EncodeCp932 converts at all. Formatting goes from Format to
 * FormatV, which rewrites the Windows length prefix before measuring and printing. Nothing is kept
 * between calls, and the converters write to their output argument only on success.
 */
#include "platform/text/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace vlm::text {

namespace {

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not a valid,
// shortest-form encoding of a scalar value.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    std::size_t len = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (c < 0x80) {
        // The lead byte fixes the length, the payload bits and the smallest value that length may
        // encode. C0 and C1 could only start overlong forms, and F5 upwards would exceed U+10FFFF,
        // so neither range is accepted.
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2, min = 0x80, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, min = 0x800, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to s[i + len - 1].
    if (i + len > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (!IsContinuation(at(i + k))) {
            return 0;
        }
        // Each continuation byte adds six bits: E3 80 80 goes from 3 to 0xC0 to 0x3000.
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800, and ED A0 80
    // decodes to the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// Whole-text conversion; false when any byte sequence has no form in the target.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out) {
    iconv_t raw = iconv_open(to, from);
    if (raw == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    std::unique_ptr<void, IconvCloser> cd(raw);
    std::string result;
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char buf[1024];
    while (srcLeft > 0) {
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        // iconv advances src and dst and lowers both counts. E2BIG only means that buf is full, so
        // its content is appended and the next round continues from src with an empty buffer.
        const std::size_t rc = iconv(raw, &src, &srcLeft, &dst, &dstLeft);
        result.append(buf, dst - buf);
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            return false;  // EILSEQ or EINVAL (cut sequence at the end)
        }
    }
    // Flush any shift state (none for these encodings, but iconv asks for it).
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    if (iconv(raw, nullptr, nullptr, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
        return false;
    }
    result.append(buf, dst - buf);
    out = std::move(result);
    return true;
}

bool IsAsciiSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

// Independent of the locale; bytes of multi-byte characters pass unchanged.
char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Windows texts write 64-bit conversions as %I64u; glibc knows them as %llu.
std::string TranslateWindowsFormat(std::string_view fmt) {
    std::string out;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        out += fmt[i];
        if (fmt[i] != '%') {
            continue;
        }
        // A literal "%%" is consumed as a pair, so that its second sign does not start a
        // conversion: "%%I64u" stays as it is.
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += fmt[++i];
            continue;
        }
        // Flags, width and precision stay as they are.
        while (i + 1 < fmt.size() &&
               std::string_view("0123456789.-+ #*").find(fmt[i + 1]) != std::string_view::npos) {
            out += fmt[++i];
        }
        // For "%08I64u" the loop above has copied "08"; "ll" replaces "I64", and the next round
        // appends "u", giving "%08llu". At the end of the text substr yields an empty view.
        if (fmt.substr(i + 1, 3) == "I64") {
            out += "ll";
            i += 3;
        }
    }
    return out;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = Utf8SequenceLength(s, i);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

bool DecodeListString(std::string_view bytes, std::string& out) {
    // The list stores C strings: a NUL ends the text.
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) {
        bytes = bytes.substr(0, nul);
    }
    // UTF-8 is tried first because some bytes are valid in both: C3 A9 is kept as one accented
    // letter, though CP932 would read two half-width katakana.
    if (IsValidUtf8(bytes)) {
        out.assign(bytes);
        return true;
    }
    return Convert("UTF-8", "CP932", bytes, out);
}

bool EncodeCp932(std::string_view utf8, std::string& out) {
    if (!IsValidUtf8(utf8)) {
        return false;
    }
    return Convert("CP932", "UTF-8", utf8, out);
}

std::string TruncateUtf8(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) {
        return std::string(s);
    }
    std::size_t cut = maxBytes;
    // s is longer than maxBytes here, so s[cut] exists. It is the first byte dropped; if it
    // continues a character, the cut moves back to that character's lead byte. With maxBytes 4,
    // "a" followed by two 3-byte characters gives 4 bytes, with maxBytes 3 only "a".
    while (cut > 0 && IsContinuation(static_cast<unsigned char>(s[cut]))) {
        --cut;
    }
    return std::string(s.substr(0, cut));
}

std::string Trim(std::string_view s) {
    // Both kinds of space may alternate, so each round removes one and tests again. The three-byte
    // space cannot match inside another character of valid UTF-8, since E3 is a lead byte.
    for (;;) {
        if (!s.empty() && IsAsciiSpace(static_cast<unsigned char>(s.front()))) {
            s.remove_prefix(1);
        } else if (s.starts_with(kIdeographicSpace)) {
            s.remove_prefix(kIdeographicSpace.size());
        } else {
            break;
        }
    }
    for (;;) {
        if (!s.empty() && IsAsciiSpace(static_cast<unsigned char>(s.back()))) {
            s.remove_suffix(1);
        } else if (s.ends_with(kIdeographicSpace)) {
            s.remove_suffix(kIdeographicSpace.size());
        } else {
            break;
        }
    }
    return std::string(s);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
    // The length test comes first, so that a short s is rejected before the cut.
    return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

std::string WithTrailingSlash(std::string_view folder) {
    if (folder.empty()) {
        return {};
    }
    // "a//" becomes "a/", and "/" is stripped to nothing and gets its slash back.
    while (!folder.empty() && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    std::string out(folder);
    out += '/';
    return out;
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = FormatV(fmt, args);
    va_end(args);
    return out;
}

std::string FormatV(const char* fmt, va_list args) {
    if (fmt == nullptr) {
        return {};
    }
    const std::string translated = TranslateWindowsFormat(fmt);
    va_list probe;
    // vsnprintf uses up the list it is given, so the measuring pass and the printing pass each
    // need their own copy.
    va_copy(probe, args);
    const int needed = std::vsnprintf(nullptr, 0, translated.c_str(), probe);
    va_end(probe);
    // Covers an empty result as well as a formatting error; both give "".
    if (needed <= 0) {
        return {};
    }
    // One byte more than the text, for the terminating NUL that vsnprintf writes; the resize below
    // removes it.
    std::string out(static_cast<std::size_t>(needed) + 1, '\0');
    va_list real;
    va_copy(real, args);
    std::vsnprintf(out.data(), out.size(), translated.c_str(), real);
    va_end(real);
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

std::string FormatPositional(std::string_view fmt, std::string_view a1, std::string_view a2) {
    std::string out;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        // Inserted arguments are not scanned again, so a "%2" inside a1 stays literal. "%1 of %2"
        // with "3" and "9" gives "3 of 9"; a final '%' or one before another character is kept.
        if (fmt[i] != '%' || i + 1 == fmt.size()) {
            out += fmt[i];
            continue;
        }
        const char next = fmt[i + 1];
        if (next == '1' || next == '2') {
            out += next == '1' ? a1 : a2;
            ++i;
        } else if (next == '%') {
            out += '%';
            ++i;
        } else {
            out += '%';
        }
    }
    return out;
}

}  // namespace vlm::text
