// Real file systems with the faults of network file systems: a FUSE mount
// that passes everything through to a folder of its own, except that closing
// a file whose name looks like the build's temporary files can report EIO (a
// deferred write lost), or that file locks can be unsupported. Needs root
// (/dev/fuse) and libfuse3.
#pragma once

#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

namespace fx {

struct FuseFaults {
    bool temporaryCloseFails = false;
    bool noLocks = false;  // flock fails with EOPNOTSUPP
};

class FaultyFuseMount {
public:
    explicit FaultyFuseMount(FuseFaults faults);
    ~FaultyFuseMount();
    FaultyFuseMount(const FaultyFuseMount&) = delete;
    FaultyFuseMount& operator=(const FaultyFuseMount&) = delete;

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
