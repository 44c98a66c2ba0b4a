// Paths and what is at them: normalised absolute paths, status, folders,
// permissions and removal.
#include "platform/system/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/system/file_internal.h"

namespace vlm::sys {

namespace {

// GetStatus refuses paths of 260 bytes or more: the download-folder setting
// and the piece look-ups have always been held to that length.
constexpr std::size_t kMaxStatusPath = 260;
}  // namespace

std::string NormalizedAbsolutePath(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    std::string full = path;
    if (path.front() != '/') {
        std::error_code ec;
        const std::filesystem::path cwd = std::filesystem::current_path(ec);
        full = (ec ? std::string("/") : cwd.string()) + "/" + path;
    }
    std::vector<std::string_view> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

bool GetStatus(const std::string& path, FileStatus& out) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    if (path.size() >= kMaxStatusPath) {
        errno = ENAMETOOLONG;
        return false;
    }
    // stat, not lstat: a link to a file answers for the file, as the callers
    // ask about what the path opens.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.isDirectory = S_ISDIR(st.st_mode);
    out.readOnly = (st.st_mode & S_IWUSR) == 0;
    out.mtimeNs = internal::ToNs(st.st_mtim);
    out.atimeNs = internal::ToNs(st.st_atim);
    out.fullPath = NormalizedAbsolutePath(path);
    return true;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool ClearReadOnly(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return false;
    }
    // A link has no permission of its own; its target is left alone.
    if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR) != 0) {
        return true;
    }
    // chmod changes only the status-change time, so the file's times stay.
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool MakeOpenFileExecutable(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    const mode_t readBits = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    return ::fchmod(fd, (st.st_mode & 07777) | (readBits >> 2)) == 0;
}

void DeleteFileIfExists(const std::string& path) {
    if (!Exists(path)) {
        return;
    }
    const int saved = errno;
    ClearReadOnly(path);
    ::unlink(path.c_str());
    errno = saved;
}

}  // namespace vlm::sys
