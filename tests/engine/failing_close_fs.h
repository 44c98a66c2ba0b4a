// A real file system whose close fails: a FUSE mount that passes everything
// through to a folder of its own, except that closing a file whose name looks
// like the build's temporary files reports EIO, as a network file system does
// when a deferred write is lost. Needs root (/dev/fuse) and libfuse3.
#pragma once

#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

namespace fx {

class FailingCloseMount {
public:
    FailingCloseMount();
    ~FailingCloseMount();
    FailingCloseMount(const FailingCloseMount&) = delete;
    FailingCloseMount& operator=(const FailingCloseMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    // With a trailing '/'.
    std::string Folder() const { return dir_.Folder() + "mnt/"; }
    // How many closes failed so far.
    int failedCloses() const;

    struct Server;

private:
    vlm::test::TempDir dir_;
    std::unique_ptr<Server> server_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace fx
