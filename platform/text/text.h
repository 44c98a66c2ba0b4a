// UTF-8 helpers, code-page 932 decoding, trimming and printf-style formatting.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace vlm::text {

bool IsValidUtf8(std::string_view s);
// Bytes from the download server: kept when valid UTF-8, otherwise decoded
// from code page 932 (Shift_JIS) with iconv; false when neither works.
bool DecodeListString(std::string_view bytes, std::string& out);
// Encodes UTF-8 as code page 932; false when a character has no CP932 form.
bool EncodeCp932(std::string_view utf8, std::string& out);
// Cuts s to at most maxBytes bytes without splitting a UTF-8 character.
std::string TruncateUtf8(std::string_view s, std::size_t maxBytes);
// Removes leading and trailing white space (ASCII and U+3000).
std::string Trim(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);  // ASCII case folding
bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix);
// Ensures exactly one trailing '/' (an empty string stays empty).
std::string WithTrailingSlash(std::string_view folder);

// printf-style formatting of string-table texts (%s %d %u %x %08x %I64u %%).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args);
// The class library's FormatMessage with %1 and %2 placeholders.
std::string FormatPositional(std::string_view fmt, std::string_view a1, std::string_view a2 = {});

}  // namespace vlm::text
