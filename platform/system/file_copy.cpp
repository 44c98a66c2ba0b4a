// Copying a file's contents between descriptors.
#include "platform/system/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/system/file_internal.h"

namespace vlm::sys {

namespace {

bool CopyByReadWrite(int in, int out, off_t from) {
    if (::lseek(in, from, SEEK_SET) < 0 || ::lseek(out, from, SEEK_SET) < 0) {
        return false;
    }
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (!internal::WriteAll(out, buf.data(), static_cast<std::size_t>(n))) {
            return false;
        }
    }
}

// copy_file_range where the kernel and both file systems offer it, else plain reads.
bool CopyContents(int in, int out, off_t size) {
    off_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(size - done), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            return false;
        }
        if (n <= 0) {
            // Unsupported here, or a file system that reports no data (procfs-like):
            // finish with plain reads, which also pick up growth since fstat.
            return CopyByReadWrite(in, out, done);
        }
        done += n;
    }
    // The source may have grown after fstat; plain reads copy the rest.
    return CopyByReadWrite(in, out, done);
}

}  // namespace

bool CopyDescriptorContents(int in, int out, std::uint64_t size) {
    if (::lseek(in, 0, SEEK_SET) < 0) {
        return false;
    }
    return CopyContents(in, out, static_cast<off_t>(size));
}

}  // namespace vlm::sys
