/*
 * Gives platform tests their input files, environment overrides, child-process runs and tmpfs
 * mounts. Failures reach the caller in three ways: WriteFile throws, RunInChild returns -1 when
 * the fork fails or the child dies by a signal, and MountTmpfs fills reason. ScopedEnv works by
 * lifetime, so nested overrides undo in reverse order.
 */
#include "tests/platform/test_util.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vlm::test {

void WriteFile(const std::string& path, const std::string& content) {
    if (!WriteFileBytes(path, content)) {
        throw std::runtime_error("cannot write " + path);
    }
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // Copied into old_ because the pointer from getenv may go stale at the setenv below.
    if (const char* old = std::getenv(name)) {
        old_ = old;
    }
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

int RunInChild(const std::function<int()>& step, bool unprivileged) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        // The group changes first: after setuid gives up root, setgid would be refused. Exit code
        // 255 is also what a step returning -1 yields.
        if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(255);
        }
        ::_exit(step() & 0xFF);
    }
    int status = 0;
    // A signal may interrupt the wait; retrying still reaps the child.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MountTmpfs(const std::string& folder, const std::string& options, std::string& reason) {
    if (::geteuid() != 0) {
        reason = "mounting a tmpfs needs root";
        return false;
    }
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        reason = std::string("mount tmpfs: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void Unmount(const std::string& folder) {
    ::umount2(folder.c_str(), MNT_DETACH);
}

}  // namespace vlm::test
