#include "settings/legacy_password.h"

#include <cstring>
#include <vector>

namespace vlm::settings {

namespace {

constexpr int kHeaderBytes = 4;

// Symbol value of a character, -1 when it is not in the alphabet.
int SymbolValue(char c) {
    const char* hit = c == '\0' ? nullptr : std::strchr(kLegacyAlphabet, c);
    return hit ? static_cast<int>(hit - kLegacyAlphabet) : -1;
}

// Six-bit text to bytes: four symbols carry three bytes, low bits first.
std::vector<unsigned char> DecodeSymbols(const std::string& text) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 4) {
        int s[4] = {SymbolValue(text[i]), SymbolValue(text[i + 1]), -1, -1};
        if (s[0] < 0 || s[1] < 0) {
            break;
        }
        if (i + 2 < text.size()) {
            s[2] = SymbolValue(text[i + 2]);
        }
        if (s[2] >= 0 && i + 3 < text.size()) {
            s[3] = SymbolValue(text[i + 3]);
        }
        bytes.push_back(static_cast<unsigned char>(s[0] | ((s[1] & 0x03) << 6)));
        if (s[2] < 0) {
            break;
        }
        bytes.push_back(static_cast<unsigned char>((s[1] >> 2) | ((s[2] & 0x0F) << 4)));
        if (s[3] < 0) {
            break;
        }
        bytes.push_back(static_cast<unsigned char>((s[2] >> 4) | (s[3] << 2)));
    }
    return bytes;
}

}  // namespace

LegacyKeystream::LegacyKeystream(std::uint32_t seed) {
    // The low bits of a power-of-two LCG repeat quickly, so each word takes
    // the high halves of two steps.
    std::uint32_t x = seed;
    auto step = [&x] {
        x = x * kLegacyLcgMultiplier + kLegacyLcgIncrement;
        return x;
    };
    for (auto& word : state_) {
        const std::uint32_t high = step() & 0xFFFF0000u;
        word = high | (step() >> 16);
    }
}

std::uint32_t LegacyKeystream::Next() {
    // state_[index_] is x[n-521]; x[n-32] sits 521-32 places further on.
    const int shortIndex = (index_ + kLegacyLongLag - kLegacyShortLag) % kLegacyLongLag;
    const std::uint32_t value = state_[index_] ^ state_[shortIndex];
    state_[index_] = value;
    index_ = (index_ + 1) % kLegacyLongLag;
    return value;
}

bool DecodeLegacyPassword(const std::string& text, std::string& out) {
    out.clear();
    std::vector<unsigned char> block = DecodeSymbols(text);
    if (block.size() < kHeaderBytes + 1) {
        return false;
    }
    const std::uint32_t header = block[0] | (block[1] << 8) | (block[2] << 16) |
                                 (static_cast<std::uint32_t>(block[3]) << 24);
    LegacyKeystream keystream(header ^ kLegacyKey);
    std::string password;
    for (std::size_t i = kHeaderBytes; i < block.size(); ++i) {
        const auto plain = static_cast<char>(block[i] ^ (keystream.Next() & 0xFF));
        if (plain == '\0') {
            out = password;
            return true;
        }
        password.push_back(plain);
    }
    return false;  // no terminating zero byte: not a block of this form
}

}  // namespace vlm::settings
