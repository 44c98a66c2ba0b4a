// Starting the writeback of a file's dirty pages.
#include "platform/system/files.h"

#include <fcntl.h>

namespace vlm::sys {

void StartWriteback(int fd) {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace vlm::sys
