// Starting the writeback of a file's dirty pages.
#include "platform/system/files.h"

#include <fcntl.h>
#include <unistd.h>

namespace vlm::sys {

void StartWriteback(int fd) {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void WaitWriteback(int fd) {
    ::sync_file_range(
        fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}

void SyncData(int fd) {
    ::fdatasync(fd);
}

}  // namespace vlm::sys
