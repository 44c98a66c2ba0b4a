// The single-instance marker: an flock held on a file of the runtime folder.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/system.h"

namespace vlm::sys {

namespace {

// The mutex name may hold spaces and anything else; the file name keeps a safe set.
std::string MarkerPath(const std::string& name) {
    std::string file;
    for (const char c : name) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        file += safe ? c : '_';
    }
    return RuntimeFolder() + file + ".lock";
}

}  // namespace

InstanceMarker::~InstanceMarker() {
    Close();
}

bool InstanceMarker::Create(const std::string& name) {
    Close();
    const int fd =
        ::open(MarkerPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    fd_ = fd;
    return true;
}

void InstanceMarker::Close() {
    if (fd_ >= 0) {
        // Closing the descriptor releases the lock; the file stays for the next start.
        ::close(fd_);
        fd_ = -1;
    }
}

bool InstanceMarker::IsHeldElsewhere(const std::string& name) {
    const int fd = ::open(MarkerPath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;  // never made: nobody runs
    }
    // A lock on a second open file conflicts with every other holder, even in
    // this process, so this asks without disturbing the holder.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace vlm::sys
