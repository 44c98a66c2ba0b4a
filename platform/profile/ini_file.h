// Private-profile (INI) files with the Windows rules: case-insensitive sections
// and keys, values trimmed, at most 4,095 characters read, a missing value
// deletes the key, integers parsed as GetPrivateProfileInt does. Every write
// replaces the whole file atomically (temporary file, then rename). A file
// over 1 MiB is not a settings file: it reads as unreadable and is never
// replaced by a write.
#pragma once

#include <optional>
#include <string>

namespace vlm::profile {

// The value, or def when the file, section or key is missing; cut to maxChars bytes
// (not splitting a UTF-8 character).
std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& def,
                          std::size_t maxChars = 4095);
// GetPrivateProfileInt: leading white space, optional sign, decimal digits
// (or 0x hex), def when missing or not a number.
unsigned ReadIniInt(const std::string& path, const std::string& section, const std::string& key,
                    int def);
// nullopt deletes the key. A value that the reader would change (blanks at
// either end, or surrounding quotes) is written in quotes, so it reads back
// as written. false, with the file unchanged, when the text cannot be stored
// or the file cannot be read or written.
bool WriteIniString(const std::string& path, const std::string& section, const std::string& key,
                    const std::optional<std::string>& value);

}  // namespace vlm::profile
