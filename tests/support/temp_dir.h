// A unique temporary folder for one test, removed with everything in it when
// the object goes. It lives under the system's temporary folder ($TMPDIR).
#pragma once

#include <string>

namespace vlm::test {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vlm-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, without a trailing '/'.
    const std::string& path() const { return path_; }
    // The folder with exactly one trailing '/', as the system writes folders.
    std::string Folder() const { return path_ + "/"; }
    // path() + "/" + name.
    std::string Join(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole file as bytes; "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Writes bytes to a file, replacing it; false on failure.
bool WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace vlm::test
