#include "platform/profile/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/text.h"

namespace vlm::profile {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The file as its lines, kept byte for byte so that a write changes only
// the line it is about.
struct IniText {
    std::vector<std::string> lines;
    std::string newline = "\n";
};

struct Location {
    bool sectionFound = false;
    std::size_t lastEntry = 0;  // line after which a new key goes
    bool keyFound = false;
    std::size_t keyLine = 0;
    std::string keyName;  // the key as the file spells it
};

enum class Load { kLoaded, kMissing, kUnreadable };

// A settings file is a few hundred bytes; anything this large is not one, and
// reading it key by key would take the program down with it.
constexpr std::size_t kMaxIniBytes = 1 << 20;

// The file's bytes; kUnreadable for anything but a regular file (a FIFO or a
// device would block the open or the read, and holds no settings).
Load ReadAll(const std::string& path, std::string& all) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? Load::kMissing : Load::kUnreadable;
    }
    struct stat st {};
    Load result = Load::kUnreadable;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) <= kMaxIniBytes) {
        // One byte more than it had, so that a file growing meanwhile is caught too.
        all.resize(static_cast<std::size_t>(st.st_size) + 1);
        std::size_t done = 0;
        bool failed = false;
        while (done < all.size()) {
            const ssize_t n = ::read(fd, all.data() + done, all.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                failed = n < 0;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        all.resize(done);
        result = !failed && done <= kMaxIniBytes ? Load::kLoaded : Load::kUnreadable;
    }
    ::close(fd);
    return result;
}

Load LoadIni(const std::string& path, IniText& ini) {
    std::string all;
    const Load read = ReadAll(path, all);
    if (read != Load::kLoaded) {
        return read;
    }
    std::istringstream lines(all);
    std::string line;
    while (std::getline(lines, line)) {
        ini.lines.push_back(line);
    }
    if (!ini.lines.empty() && ini.lines.front().ends_with('\r')) {
        ini.newline = "\r\n";
    }
    return Load::kLoaded;
}

std::string LineText(const IniText& ini, std::size_t i) {
    std::string_view line = ini.lines[i];
    if (i == 0 && line.starts_with(kUtf8Bom)) {
        line.remove_prefix(kUtf8Bom.size());
    }
    return text::Trim(line);
}

// "[name]" -> true with the name; the name runs to the last ']' as Windows reads it.
bool ParseSection(const std::string& line, std::string& name) {
    const std::size_t close = line.rfind(']');
    if (line.empty() || line.front() != '[' || close == std::string::npos) {
        return false;
    }
    name = text::Trim(std::string_view(line).substr(1, close - 1));
    return true;
}

bool ParseEntry(const std::string& line, std::string& key, std::string& value) {
    const std::size_t eq = line.find('=');
    if (line.empty() || line.front() == ';' || line.front() == '[' || eq == std::string::npos) {
        return false;
    }
    key = text::Trim(std::string_view(line).substr(0, eq));
    value = text::Trim(std::string_view(line).substr(eq + 1));
    return true;
}

// The first section of that name and the first key of that name inside it.
Location Locate(const IniText& ini, const std::string& section, const std::string& key,
                std::string* value) {
    Location loc;
    for (std::size_t i = 0; i < ini.lines.size(); ++i) {
        const std::string line = LineText(ini, i);
        std::string name, k, v;
        if (ParseSection(line, name)) {
            if (loc.sectionFound) {
                break;
            }
            if (text::EqualsIgnoreCase(name, section)) {
                loc.sectionFound = true;
                loc.lastEntry = i + 1;
            }
            continue;
        }
        if (!loc.sectionFound) {
            continue;
        }
        if (!line.empty()) {
            loc.lastEntry = i + 1;
        }
        if (!loc.keyFound && ParseEntry(line, k, v) && text::EqualsIgnoreCase(k, key)) {
            loc.keyFound = true;
            loc.keyLine = i;
            loc.keyName = k;
            if (value != nullptr) {
                *value = v;
            }
        }
    }
    return loc;
}

// Windows drops one pair of matching quotes around a value.
std::string Unquote(const std::string& value) {
    if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool FindValue(const std::string& path, const std::string& section, const std::string& key,
               std::string& value) {
    IniText ini;
    if (LoadIni(path, ini) != Load::kLoaded) {
        return false;
    }
    const Location loc = Locate(ini, text::Trim(section), text::Trim(key), &value);
    if (!loc.keyFound) {
        return false;
    }
    value = Unquote(value);
    return true;
}

// The reader trims a value and drops one pair of matching quotes, so a value
// with blanks at either end, or in quotes of its own, is written in quotes.
std::string StoredForm(const std::string& value) {
    const bool quoted = value.size() > 1 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front();
    if (quoted || text::Trim(value) != value) {
        return '"' + value + '"';
    }
    return value;
}

// Text that would break the line structure: another key or section would appear.
bool IsWritable(const std::string& section, const std::string& key,
                const std::optional<std::string>& value) {
    const auto hasBreak = [](const std::string& s) {
        return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    };
    if (section.empty() || key.empty() || hasBreak(section) || hasBreak(key) ||
        section.find(']') != std::string::npos || key.find('=') != std::string::npos ||
        key.front() == '[' || key.front() == ';') {
        return false;
    }
    return !value || !hasBreak(*value);
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void SyncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A crash leaves either the old file or the new one, never half of it.
bool ReplaceFile(const std::string& path, const IniText& ini) {
    std::string data;
    for (const std::string& line : ini.lines) {
        data += line;
        data += '\n';
    }
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // mkostemp makes 0600; an existing file keeps its own permissions.
    bool ok = (::stat(path.c_str(), &st) != 0 || ::fchmod(fd, st.st_mode & 07777) == 0) &&
              WriteAll(fd, data) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    SyncFolderOf(path);
    return true;
}

}  // namespace

std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& def, std::size_t maxChars) {
    std::string value;
    if (!FindValue(path, section, key, value)) {
        // Windows strips trailing blanks from the default.
        value = def;
        while (!value.empty() && value.back() == ' ') {
            value.pop_back();
        }
    }
    return text::TruncateUtf8(value, maxChars);
}

unsigned ReadIniInt(const std::string& path, const std::string& section, const std::string& key,
                    int def) {
    std::string value;
    if (!FindValue(path, section, key, value) || value.empty()) {
        return static_cast<unsigned>(def);
    }
    // RtlUnicodeStringToInteger, as GetPrivateProfileInt uses it: blanks, one
    // sign, 0x/0o/0b prefixes, digits up to the first other character, 32-bit wrap.
    std::size_t i = 0;
    while (i < value.size() && static_cast<unsigned char>(value[i]) <= ' ') {
        ++i;
    }
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) {
        negative = value[i++] == '-';
    }
    unsigned base = 10;
    if (i + 1 < value.size() && value[i] == '0') {
        const char p = value[i + 1];
        base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
        i += base == 10 ? 0 : 2;
    }
    unsigned total = 0;
    for (; i < value.size(); ++i) {
        const char c = value[i];
        unsigned digit = 99;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        }
        if (digit >= base) {
            break;
        }
        total = total * base + digit;
    }
    return negative ? 0u - total : total;
}

bool WriteIniString(const std::string& path, const std::string& section, const std::string& key,
                    const std::optional<std::string>& value) {
    const std::string sec = text::Trim(section);
    const std::string k = text::Trim(key);
    if (!IsWritable(sec, k, value)) {
        errno = EINVAL;
        return false;
    }
    IniText ini;
    const Load loaded = LoadIni(path, ini);
    if (loaded == Load::kUnreadable) {
        return false;  // replacing it would lose whatever it holds
    }
    const bool existed = loaded == Load::kLoaded;
    const Location loc = Locate(ini, sec, k, nullptr);
    if (!value) {
        if (!loc.keyFound) {
            return true;  // nothing to delete; a missing file stays missing
        }
        ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(loc.keyLine));
        return ReplaceFile(path, ini);
    }
    const std::string cr = ini.newline == "\r\n" ? "\r" : "";
    const std::string stored = StoredForm(*value);
    if (loc.keyFound) {
        std::string line = loc.keyName + "=" + stored + cr;
        if (ini.lines[loc.keyLine] == line) {
            return true;  // stored exactly so already: no rewrite, no flush to disk
        }
        ini.lines[loc.keyLine] = std::move(line);
    } else if (loc.sectionFound) {
        ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(loc.lastEntry),
                         k + "=" + stored + cr);
    } else {
        if (existed && !ini.lines.empty() && !LineText(ini, ini.lines.size() - 1).empty()) {
            ini.lines.push_back(cr);
        }
        ini.lines.push_back("[" + sec + "]" + cr);
        ini.lines.push_back(k + "=" + stored + cr);
    }
    return ReplaceFile(path, ini);
}

}  // namespace vlm::profile
