// File times and stamps: the 100-ns count since 1601, times set on an open
// file, and what tells whether a file changed between two looks.
#include "platform/system/files.h"

#include <sys/stat.h>

#include <climits>

#include "platform/system/file_internal.h"

namespace vlm::sys {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000LL;
}  // namespace

namespace internal {

std::int64_t ToNs(const timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

timespec ToTimespec(std::int64_t ns) {
    std::int64_t sec = ns / 1000000000LL;
    std::int64_t rem = ns % 1000000000LL;
    if (rem < 0) {
        rem += 1000000000LL;
        --sec;
    }
    return timespec{static_cast<time_t>(sec), static_cast<long>(rem)};
}

}  // namespace internal

std::int64_t FileTimeToUnixNs(FileTime ft) {
    constexpr FileTime kMaxFt = static_cast<FileTime>(INT64_MAX / 100) + kEpochDifference;
    constexpr FileTime kMinFt = static_cast<FileTime>(INT64_MIN / 100 + kEpochDifference);
    if (ft >= kMaxFt) {
        return INT64_MAX;
    }
    if (ft < kMinFt) {
        return INT64_MIN;
    }
    return (static_cast<std::int64_t>(ft) - kEpochDifference) * 100;
}

FileTime UnixNsToFileTime(std::int64_t ns) {
    std::int64_t ticks = ns / 100;
    if (ns % 100 < 0) {
        --ticks;  // floor, so times before 1970 do not round up
    }
    if (ticks < -kEpochDifference) {
        return 0;
    }
    return static_cast<FileTime>(ticks + kEpochDifference);
}

bool SetOpenFileTimes(int fd, FileTime /*creationTime*/, FileTime writeTime) {
    const timespec t = internal::ToTimespec(FileTimeToUnixNs(writeTime));
    const timespec times[2] = {t, t};  // access, modification
    return ::futimens(fd, times) == 0;
}

bool GetFileStamp(const File& file, FileStamp& out) {
    struct stat st {};
    if (!file.IsOpen()) {
        errno = EBADF;
        return false;
    }
    if (::fstat(file.fd(), &st) != 0) {
        return false;
    }
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.writeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.changeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

}  // namespace vlm::sys
