// Byte sizes, the remaining-time text and bar positions, without a window.
#include "install/install_progress.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/resources/resources.h"
#include "platform/text/text.h"

namespace {

constexpr std::uint64_t kKB = 1024;
constexpr std::uint64_t kMB = 0x100000;
constexpr std::uint64_t kGB = 0x40000000;

constexpr UINT kIdsRemainSeconds = 8000;
constexpr UINT kIdsRemainMinutes = 8001;
constexpr UINT kIdsRemainHours = 8002;
constexpr UINT kIdsRemainUnknown = 8003;

unsigned U(std::uint64_t v) {
    return static_cast<unsigned>(v);
}

}  // namespace

std::string FormatSize(std::uint64_t n) {
    using vlm::text::Format;
    if (n < kKB) {
        return Format("%u BYTE", U(n));
    }
    if (n < kMB) {
        return Format("%u KB", U(n / kKB));
    }
    if (n < kGB) {
        // The rest is cut to whole KB (0 to 1023), scaled to thousandths and then cut to
        // hundredths: 512 KB gives 500, then 50, shown as ".50". Even 1023 KB gives 99, so the
        // fraction never carries into the whole part.
        return Format("%u.%02u MB", U(n / kMB), U((n % kMB) / kKB * 1000 / 1024 / 10));
    }
    return Format("%u.%03u GB", U(n / kGB), U((n % kGB) / kMB * 1000 / 1024));
}

std::uint32_t ElapsedMs(std::uint32_t start, std::uint32_t now) {
    return now - start;  // unsigned arithmetic is modulo 2^32
}

std::string FormatRemainingTime(std::uint64_t remaining, std::uint64_t sampleBytes,
                                std::uint64_t sampleMs) {
    using vlm::text::Format;
    const std::uint64_t speed = sampleMs == 0 ? 0 : sampleBytes * 1000 / sampleMs;
    // Zero also covers a rate below one byte per second (1 byte in 2000 ms gives 0), so the
    // division below never has a zero divisor.
    if (speed == 0) {
        return vlm::ui::LoadStr(kIdsRemainUnknown);
    }
    std::uint64_t seconds = remaining / speed;
    // 500 bytes at 1000 bytes per second would truncate to 0; zero seconds is kept for nothing
    // left to fetch.
    if (remaining != 0 && seconds == 0) {
        seconds = 1;
    }
    // The limits are strict: exactly 3600 seconds goes to the minutes text as 60 and 0, while 3661
    // gives 1 hour and 1 minute.
    if (seconds > 3600) {
        return Format(vlm::ui::LoadStr(kIdsRemainHours).c_str(), U(seconds / 3600),
                      U((seconds / 60) % 60));
    }
    if (seconds > 60) {
        return Format(vlm::ui::LoadStr(kIdsRemainMinutes).c_str(), U(seconds / 60),
                      U(seconds % 60));
    }
    return Format(vlm::ui::LoadStr(kIdsRemainSeconds).c_str(), U(seconds));
}

int PiecePercent(std::uint32_t done, std::uint32_t size) {
    if (done == 0 || size == 0) {
        return 0;
    }
    if (size <= done) {
        return 100;
    }
    // Widened first, since done * 100 no longer fits 32 bits above about 42.9 million bytes.
    return static_cast<int>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(done) * 100 / size, 99));
}

int MulDiv(int a, int b, int c) {
    if (c == 0) {
        return -1;
    }
    const long long product = static_cast<long long>(a) * b;
    const bool negative = (product < 0) != (c < 0);
    const unsigned long long p = static_cast<unsigned long long>(std::llabs(product));
    const unsigned long long d = static_cast<unsigned long long>(std::llabs(c));
    const unsigned long long q = (p + d / 2) / d;  // halves round away from zero
    // INT_MIN is refused too, as its magnitude is above INT_MAX. A true result can also be -1, as
    // for -1 * 1 / 1.
    if (q > static_cast<unsigned long long>(std::numeric_limits<int>::max())) {
        return -1;
    }
    return negative ? -static_cast<int>(q) : static_cast<int>(q);
}
