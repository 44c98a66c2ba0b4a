// Private-profile (INI) files with the Windows rules: case-insensitive sections
// and keys, values trimmed, at most 4,095 characters read, a missing value
// deletes the key, integers parsed as GetPrivateProfileInt does. Every write
// replaces the whole file atomically (temporary file, then rename).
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
// nullopt deletes the key. false when the file cannot be written.
bool WriteIniString(const std::string& path, const std::string& section, const std::string& key,
                    const std::optional<std::string>& value);

}  // namespace vlm::profile
