/*
 * Mounts a FUSE file system that forwards requests to a backing folder and adds the faults a test
 * asks for. The constructor builds the table of callbacks, mounts it and serves it from a thread
 * of its own; the callbacks find their Server through the FUSE context and keep the backing file's
 * descriptor in fi->fh between open and release. The destructor unmounts first, which lets the
 * thread end, and then frees the session. Without libfuse3 the class only gives a reason for not
 * mounting.
 */
#include "faulty_fuse_fs.h"

#include <filesystem>

#ifdef VLM_HAVE_FUSE3
// Has to come before fuse.h, which picks the callback signatures by it.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/system/placement.h"
#endif

namespace fx {

#ifdef VLM_HAVE_FUSE3

// Shared by the test's thread and the loop thread. libfuse holds a plain pointer to it, so it must
// stay at its address until the loop has ended.
struct FaultyFuseMount::Server {
    FuseFaults faults;
    std::string backing;
    // Counted up in the loop thread and read from the test's thread, hence atomic.
    std::atomic<int> failedCloses{0};
    struct fuse* fuse = nullptr;
    std::thread loop;
};

namespace {

using Server = FaultyFuseMount::Server;

// Works only inside a callback, where libfuse has a current context.
Server& Self() {
    return *static_cast<Server*>(fuse_get_context()->private_data);
}

// FUSE paths begin with '/' and backing has no slash at its end: "/a/b" becomes "<backing>/a/b".
std::string Backing(const char* path) {
    return Self().backing + path;
}

// Callbacks report an error as a negative errno, while system calls return -1. The call is the
// argument, so it has run by now, and the path string it used is freed only after errno has been
// read.
int Result(int rc) {
    return rc < 0 ? -errno : 0;
}

void* Init(fuse_conn_info*, fuse_config* cfg) {
    // Every look goes to the folder: the engine compares entries and open
    // files by inode, and removes files it still holds open.
    cfg->use_ino = 1;
    // Without this, libfuse renames an open file to a hidden name on removal, and that name would
    // show up in the folder.
    cfg->hard_remove = 1;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    // libfuse takes the returned pointer as the new private_data; anything but the Server would
    // break Self().
    return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
    // An open file is asked through its descriptor, which still answers after the name has been
    // removed.
    if (fi != nullptr) {
        return Result(::fstat(static_cast<int>(fi->fh), st));
    }
    return Result(::lstat(Backing(path).c_str(), st));
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    DIR* dir = ::opendir(Backing(path).c_str());
    if (dir == nullptr) {
        return -errno;
    }
    while (dirent* e = ::readdir(dir)) {
        // Offset 0 tells libfuse to take the whole listing in one pass, so the offset parameter
        // can be ignored.
        fill(buf, e->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    ::closedir(dir);
    return 0;
}

int MkDir(const char* path, mode_t mode) {
    return Result(::mkdir(Backing(path).c_str(), mode));
}

int Unlink(const char* path) {
    return Result(::unlink(Backing(path).c_str()));
}

int RmDir(const char* path) {
    return Result(::rmdir(Backing(path).c_str()));
}

int Rename(const char* from, const char* to, unsigned int flags) {
    // A plain rename cannot honour flags: with RENAME_NOREPLACE it would overwrite the target all
    // the same.
    if (flags != 0) {
        return -EINVAL;
    }
    return Result(::rename(Backing(from).c_str(), Backing(to).c_str()));
}

int ChMod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (fi != nullptr) {
        return Result(::fchmod(static_cast<int>(fi->fh), mode));
    }
    return Result(::chmod(Backing(path).c_str(), mode));
}

int ChOwn(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
    return Result(::lchown(Backing(path).c_str(), uid, gid));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (fi != nullptr) {
        return Result(::ftruncate(static_cast<int>(fi->fh), size));
    }
    return Result(::truncate(Backing(path).c_str(), size));
}

int UTimens(const char* path, const timespec ts[2], fuse_file_info* fi) {
    if (fi != nullptr) {
        return Result(::futimens(static_cast<int>(fi->fh), ts));
    }
    return Result(::utimensat(AT_FDCWD, Backing(path).c_str(), ts, AT_SYMLINK_NOFOLLOW));
}

int OpenWith(const char* path, int flags, mode_t mode, fuse_file_info* fi) {
    const int fd = ::open(Backing(path).c_str(), flags, mode);
    if (fd < 0) {
        return -errno;
    }
    // The descriptor belongs to the open file from here on, until Release closes it.
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    return OpenWith(path, fi->flags, 0, fi);
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    // The kernel does not pass O_CREAT on in the flags, so it is added again.
    return OpenWith(path, fi->flags | O_CREAT, mode, fi);
}

int Read(const char*, char* buf, size_t size, off_t at, fuse_file_info* fi) {
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, at);
    return n < 0 ? -errno : static_cast<int>(n);
}

int Write(const char*, const char* buf, size_t size, off_t at, fuse_file_info* fi) {
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, at);
    return n < 0 ? -errno : static_cast<int>(n);
}

int StatFs(const char* path, struct statvfs* st) {
    return Result(::statvfs(Backing(path).c_str(), st));
}

// Every close of a temporary file reports a lost write.
int Flush(const char* path, fuse_file_info*) {
    // close() returns what flush returns, whereas the result of release is dropped, so the fault
    // has to be raised here. The data has already reached the backing file, and its descriptor
    // stays open until Release.
    if (Self().faults.temporaryCloseFails && path != nullptr &&
        vlm::sys::IsTemporaryName(std::filesystem::path(path).filename().string())) {
        ++Self().failedCloses;
        return -EIO;
    }
    return 0;
}

// Comes once per open, after the last descriptor for it is gone, while flush can come several
// times.
int Release(const char*, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int FSync(const char*, int, fuse_file_info* fi) {
    return Result(::fsync(static_cast<int>(fi->fh)));
}

int FLock(const char*, fuse_file_info*, int) {
    return -EOPNOTSUPP;
}

fuse_operations Operations(const FuseFaults& faults) {
    fuse_operations ops{};
    if (faults.noLocks) {
        ops.flock = FLock;
    }
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.mkdir = MkDir;
    ops.unlink = Unlink;
    ops.rmdir = RmDir;
    ops.rename = Rename;
    ops.chmod = ChMod;
    ops.chown = ChOwn;
    ops.truncate = Truncate;
    ops.utimens = UTimens;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.statfs = StatFs;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = FSync;
    return ops;  // without flock, the kernel keeps those locks itself
}

}  // namespace

FaultyFuseMount::FaultyFuseMount(FuseFaults faults) : server_(std::make_unique<Server>()) {
    server_->faults = faults;
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
        reason_ = "a FUSE mount needs root and /dev/fuse";
        return;
    }
    // The backing folder lies beside the mount point, not under it; otherwise the loop would send
    // requests to itself and wait forever.
    server_->backing = dir_.Folder() + "backing";
    std::filesystem::create_directories(server_->backing);
    std::filesystem::create_directories(dir_.Folder() + "mnt");
    char arg0[] = "failing-close";
    char* argv[] = {arg0, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    const fuse_operations ops = Operations(faults);
    // libfuse copies the table, so ops may be a local, but it keeps the Server's pointer.
    server_->fuse = fuse_new(&args, &ops, sizeof ops, server_.get());
    fuse_opt_free_args(&args);
    // After a failed mount the session still exists; the destructor then only destroys it.
    if (server_->fuse == nullptr || fuse_mount(server_->fuse, Folder().c_str()) != 0) {
        reason_ = "cannot mount a FUSE file system here";
        return;
    }
    // The mount is in place once fuse_mount returns; requests wait for the loop.
    server_->loop = std::thread([fuse = server_->fuse] { fuse_loop(fuse); });
    ::chmod(Folder().c_str(), 0700);
    // The chmod just before is itself a request to this mount and returns only because the loop
    // already runs.
    mounted_ = true;
}

FaultyFuseMount::~FaultyFuseMount() {
    if (server_->fuse == nullptr) {
        return;
    }
    if (mounted_) {
        // The unmount ends the connection, and with it the loop's read; only
        // then may fuse_unmount close the descriptor that the loop reads.
        if (::umount2(Folder().c_str(), 0) != 0) {
            ::umount2(Folder().c_str(), MNT_DETACH);
        }
        // After a detached unmount the loop ends only once the last file on the mount is closed,
        // so tests must close theirs first.
        server_->loop.join();
        fuse_unmount(server_->fuse);
    }
    fuse_destroy(server_->fuse);
}

int FaultyFuseMount::failedCloses() const {
    return server_->failedCloses;
}

#else

// Empty but complete, as deleting through a unique_ptr requires.
struct FaultyFuseMount::Server {};

FaultyFuseMount::FaultyFuseMount(FuseFaults) : reason_("built without libfuse3") {}
FaultyFuseMount::~FaultyFuseMount() = default;
int FaultyFuseMount::failedCloses() const {
    return 0;
}

#endif

}  // namespace fx
