// Small helpers for the platform tests: private temporary folders, files,
// environment overrides, an unprivileged child process and test mounts.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vlm::test {

// A fresh folder under the system temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // With a trailing '/', so that names are appended directly.
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Runs step in a child process as user "nobody" (65534) when running as root,
// else in a child as the current user; returns the step's result (or -1).
int RunInChild(const std::function<int()>& step, bool unprivileged);

// Mounts a tmpfs on folder (root only); false with the reason otherwise.
bool MountTmpfs(const std::string& folder, const std::string& options, std::string& reason);
void Unmount(const std::string& folder);

}  // namespace vlm::test
