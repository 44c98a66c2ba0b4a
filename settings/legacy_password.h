// Reader of the scrambled password form that earlier versions wrote to the
// settings file. Only read: every save writes the protected form instead.
#pragma once

#include <cstdint>
#include <string>

namespace vlm::settings {

// The constants of the scrambled form. They are this program's own: the
// block header is kLegacyKey XOR the seed; the keystream is a lagged-Fibonacci
// (XOR, lags 521 and 32) generator whose 521 words come from a linear
// congruential sequence started at the seed; the text uses kLegacyAlphabet,
// which has no ':' so that it can never be taken for the protected form.
inline constexpr std::uint32_t kLegacyKey = 0x5A3C96E1u;
inline constexpr int kLegacyLongLag = 521;
inline constexpr int kLegacyShortLag = 32;
inline constexpr std::uint32_t kLegacyLcgMultiplier = 1664525u;
inline constexpr std::uint32_t kLegacyLcgIncrement = 1013904223u;
inline constexpr const char* kLegacyAlphabet =
    "1ybarROMUzNpXlJnts-6qxQ8uw70Z9jvcgT_3CifIGLk5hHDmBYP4WS2edAKoEFV";

// The keystream generator of the scrambled form.
class LegacyKeystream {
public:
    explicit LegacyKeystream(std::uint32_t seed);
    std::uint32_t Next();

private:
    std::uint32_t state_[kLegacyLongLag];
    int index_ = 0;
};

// Decodes a scrambled password; false (out emptied) when the text is too
// short, has no terminating zero byte, or is not of this form.
bool DecodeLegacyPassword(const std::string& text, std::string& out);

}  // namespace vlm::settings
