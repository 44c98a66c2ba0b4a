// Small helpers for the platform tests beside the shared temporary folder:
// writing files, environment overrides, an unprivileged child process and test mounts.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace vlm::test {

// Writes content to path, replacing it; throws when it cannot, so that a
// test never goes on without its input.
void WriteFile(const std::string& path, const std::string& content);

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
