// Figures of the install page that do not need a window: byte sizes, the
// remaining-time text, bar positions and tick arithmetic.
#pragma once

#include <cstdint>
#include <string>

// "1023 BYTE", "1023 KB", "1.50 MB", "1.500 GB": fractions truncated, never rounded up.
std::string FormatSize(std::uint64_t n);

// Milliseconds from one 32-bit tick count to a later one; one wrap in between is allowed for.
std::uint32_t ElapsedMs(std::uint32_t start, std::uint32_t now);

// The remaining-time line for `remaining` bytes at the speed of the samples
// (string 8003 while no speed is known).
std::string FormatRemainingTime(std::uint64_t remaining, std::uint64_t sampleBytes,
                                std::uint64_t sampleMs);

// Bar position of a piece: 100 only once it is complete, otherwise at most 99.
int PiecePercent(std::uint32_t done, std::uint32_t size);

// a * b / c rounded to the nearest integer, -1 when c is 0 or the result overflows.
int MulDiv(int a, int b, int c);
