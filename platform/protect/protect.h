// Per-user protection of a secret (the DPAPI role): libsodium crypto_secretbox
// under a random per-user key kept in $XDG_DATA_HOME/Harrowick/Velmora/
// (file 0600, folder 0700), as the text "dp1:" + base64(nonce || cipher text).
#pragma once

#include <string>

namespace vlm::protect {

inline constexpr const char* kProtectedPrefix = "dp1:";

bool IsProtectedText(const std::string& text);
// false when the key cannot be made or read.
bool Protect(const std::string& secret, std::string& text);
// false (out emptied) when the text is not ours, was altered, or was made with another key.
bool Unprotect(const std::string& text, std::string& secret);

}  // namespace vlm::protect
