#include "platform/protect/protect.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace vlm::protect {

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key from memory on every way out.
struct KeyHolder {
    Key key{};
    ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* pw = ::getpwuid(::geteuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
        return {};
    }
    return std::string(home) + "/.local/share";
}

// Creates each missing folder of path; the ones made here are private (0700).
bool MakeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

std::string KeyFolder() {
    const std::string data = DataHome();
    return data.empty() ? std::string() : data + "/Harrowick/Velmora";
}

enum class KeyState { kRead, kMissing, kUnsafe };

// The key file must be ours alone: a regular file (not a link), owned by this
// user, readable by nobody else, exactly one key long. Anything else may be
// known to others and is never used.
KeyState ReadKey(const std::string& path, Key& key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? KeyState::kMissing : KeyState::kUnsafe;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(key.size());
    ok = ok && ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ::close(fd);
    return ok ? KeyState::kRead : KeyState::kUnsafe;
}

// The key folder must be a folder of this user (not a link); one that others
// may enter is made private again.
bool CheckFolder(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return false;
    }
    return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

bool WriteNewKeyFile(const std::string& path, const Key& key) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok =
        ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// The key is written under a private name and linked into place, so that a
// second process never reads a half-written key; the first link wins.
bool CreateKey(const std::string& path, Key& key) {
    randombytes_buf(key.data(), key.size());
    const std::string temp = path + "." + std::to_string(::getpid()) + ".new";
    ::unlink(temp.c_str());  // a leftover of this pid from an earlier crash
    if (!WriteNewKeyFile(temp, key)) {
        return false;
    }
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
    ::unlink(temp.c_str());
    return linked || ReadKey(path, key) == KeyState::kRead;
}

// create: a missing key is made and an unsafe one replaced (what it protected
// is lost: the user enters the password again). Without create both fail.
bool LoadKey(bool create, Key& key) {
    if (sodium_init() < 0) {
        return false;
    }
    const std::string folder = KeyFolder();
    if (folder.empty() || (create && !MakeFolders(folder)) || !CheckFolder(folder)) {
        return false;
    }
    const std::string path = folder + "/protect.key";
    switch (ReadKey(path, key)) {
        case KeyState::kRead:
            return true;
        case KeyState::kMissing:
            return create && CreateKey(path, key);
        case KeyState::kUnsafe:
            // unlink removes a link itself, never what it points to.
            return create && ::unlink(path.c_str()) == 0 && CreateKey(path, key);
    }
    return false;
}

}  // namespace

bool IsProtectedText(const std::string& text) {
    return std::string_view(text).starts_with(kProtectedPrefix);
}

bool Protect(const std::string& secret, std::string& text) {
    KeyHolder holder;
    if (!LoadKey(true, holder.key)) {
        return false;
    }
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                   secret.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                          nonce, holder.key.data());
    std::string encoded(sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL),
                        '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), box.data(), box.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.size() - 1);  // the terminating NUL
    text = kProtectedPrefix + encoded;
    return true;
}

bool Unprotect(const std::string& text, std::string& secret) {
    secret.clear();
    if (!IsProtectedText(text)) {
        return false;
    }
    const std::string_view encoded =
        std::string_view(text).substr(std::string_view(kProtectedPrefix).size());
    // One spare byte each, so that no buffer is ever null for libsodium.
    std::vector<unsigned char> box(encoded.size() + 1);
    std::size_t boxLen = 0;
    const char* end = nullptr;
    if (sodium_init() < 0 ||
        sodium_base642bin(box.data(), box.size(), encoded.data(), encoded.size(), nullptr, &boxLen,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != encoded.data() + encoded.size() ||
        boxLen < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return false;
    }
    KeyHolder holder;
    if (!LoadKey(false, holder.key)) {
        return false;
    }
    const unsigned char* nonce = box.data();
    const std::size_t cipherLen = boxLen - crypto_secretbox_NONCEBYTES;
    std::vector<unsigned char> plain(cipherLen - crypto_secretbox_MACBYTES + 1);
    if (crypto_secretbox_open_easy(plain.data(), nonce + crypto_secretbox_NONCEBYTES, cipherLen,
                                   nonce, holder.key.data()) != 0) {
        return false;
    }
    secret.assign(plain.begin(), plain.end() - 1);
    sodium_memzero(plain.data(), plain.size());
    return true;
}

}  // namespace vlm::protect
