/*
 * Turns the command line into checked Options, reads the proxy password and decides the answers to
 * the wizard's questions. ParseArguments handles one argument at a time through ApplyOption, and
 * CheckComplete then tests the rules that span several options. ReadPasswordFile is a separate,
 * later step, because main reads the password only while it writes the settings. For the
 * questions, FixedPrefix cuts the constant start from a message format, ClassifyYesNo compares a
 * question with such starts, and AnswerPolicy::Decide picks the button. The retry streak in
 * AnswerPolicy is the one state that lasts between calls.
 */
#include "tools/vlm-build-image/options.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>

#include "http/url.h"

namespace vlm::build_image {

const char* const kUsage =
    "usage: vlm-build-image --url URL --dest DIR [--download-folder DIR]\n"
    "                       [--proxy none|system|HOST:PORT] [--proxy-user USER]\n"
    "                       [--proxy-password-file FILE] [--retries N]\n"
    "                       [--on-low-disk continue|stop] [--boot-installer]\n"
    "                       [--fetches-ahead N]\n"
    "                       [--state-dir DIR [--settings-only]]\n";

// Opens with an empty line because main prints it straight after kUsage. The ranges and defaults
// in the text are typed by hand: they have to be changed together with the initial values in
// Options, the limits in ApplyOption and kPasswordDeadlineMs.
const char* const kHelp =
    "\n"
    "Builds the installer image through the starter's own wizard without a display:\n"
    "presses Next through the pages, answers every question by the policy below,\n"
    "shows the progress and ends with the result. On a terminal the progress is one\n"
    "line that updates in place; otherwise one plain line per step.\n"
    "\n"
    "required:\n"
    "  --url URL          the file list, http[s]://HOST[:PORT]/PATH/install.dat\n"
    "  --dest DIR         the image folder, an absolute path; made when missing\n"
    "\n"
    "options:\n"
    "  --download-folder DIR   where pieces are kept until installed, absolute\n"
    "                          (default: the system's temporary folder)\n"
    "  --proxy none|system|HOST:PORT\n"
    "                          no proxy, the system's proxy settings, or this proxy\n"
    "                          (default: none)\n"
    "  --proxy-user USER       user name for --proxy HOST:PORT (default: none)\n"
    "  --proxy-password-file FILE\n"
    "                          the proxy password is the first line of FILE (a file\n"
    "                          or a pipe; read for 5 s at most); it is never taken\n"
    "                          on the command line (default: none)\n"
    "  --retries N             answer Retry to the same failure N times in a row,\n"
    "                          then Cancel, 0 to 1000 (default: 3)\n"
    "  --on-low-disk continue|stop\n"
    "                          the answer when disk space is short (default: stop)\n"
    "  --fetches-ahead N       pieces fetched ahead of their turn at once, 0 to 32,\n"
    "                          0 for none (default: 6)\n"
    "  --boot-installer        start the image's installer at the end and wait for it\n"
    "                          (default: not started)\n"
    "  --state-dir DIR         keep the settings, profile and key in DIR and leave\n"
    "                          them there (default: a private temporary folder,\n"
    "                          removed at the end, also on SIGINT and SIGTERM)\n"
    "  --settings-only         with --state-dir: write the settings and stop, so that\n"
    "                          vlmstarter can be started on them\n"
    "  --help, -h              show this help and exit\n"
    "  --version               show the version and exit\n"
    "\n"
    "Questions are answered: Yes to making the missing destination folder, OK to a\n"
    "message, No to cancelling, the disk question by --on-low-disk.\n"
    "Exit codes: 0 image built, 1 not built, 2 bad arguments.\n"
    "The wizard pauses on purpose, so that each step can be read: 1 s after each\n"
    "file it installs and 50 ms for each piece found on disk.\n"
    "\n"
    "example:\n"
    "  vlm-build-image --url http://127.0.0.1:8080/velmora/install.dat \\\n"
    "      --dest ~/Velmora --download-folder ~/Downloads/velmora\n";

// VLM_VERSION must be a macro that expands to a string literal, since it is joined to its
// neighbours at compile time.
const char* const kVersion = "vlm-build-image " VLM_VERSION "\n";

namespace {

bool ParseInt(const std::string& text, long min, long max, long& value) {
    // The whole text has to be a number: for "80x" from_chars stops at the x, ptr differs from end
    // and the result is false. It skips no leading blanks and takes no plus sign. After a false
    // result, value may already hold a number outside the range, so callers use it only on true.
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end && value >= min && value <= max;
}

// The settings file holds one value per line: a line break in a value would be
// refused there, and the build would go on without it.
bool SettingsCanHold(const std::string& name, const std::string& value, std::string& error) {
    if (value.find_first_of("\r\n") == std::string::npos) {
        return true;
    }
    error = name + " takes no line break (CR or LF): the settings file cannot hold one";
    return false;
}

// What the wizard fetches: an http or https URL with a host, nothing else.
bool IsListUrl(const std::string& url) {
    // The cast matters where char is signed: without it the bytes of UTF-8 characters would be
    // negative, count as below 0x20 and be refused.
    for (const char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            return false;
        }
    }
    vlm::http::UrlParts parts;
    return vlm::http::SplitUrl(url, parts) && vlm::http::IsWebScheme(parts.scheme);
}

bool ParseProxy(const std::string& text, Options& o, std::string& error) {
    if (text == "none") {
        // Only the kind changes here. A host from an earlier --proxy stays in the options, but
        // main hands it on only when the kind is kExplicit.
        o.proxy = ProxyKind::kNone;
        return true;
    }
    if (text == "system") {
        o.proxy = ProxyKind::kSystem;
        return true;
    }
    // The last colon separates the port, so "proxy:8080" gives "proxy" and 8080. With "[::1]:8080"
    // the host part is "[::1]", which still holds a colon and is refused further down. A colon in
    // first place means there is no host.
    const std::size_t colon = text.rfind(':');
    long port = 0;
    if (colon == std::string::npos || colon == 0 ||
        !ParseInt(text.substr(colon + 1), 1, 65535, port)) {
        error = "--proxy takes none, system or HOST:PORT";
        return false;
    }
    if (text.substr(0, colon).find(':') != std::string::npos) {
        // The settings keep HOST:PORT and split it at its first colon.
        error = "--proxy takes a host name or IPv4 address: the settings cannot hold " +
                text.substr(0, colon);
        return false;
    }
    // ParseInt has already limited the port to digits, so a line break found here can only be in
    // the host.
    if (!SettingsCanHold("--proxy", text, error)) {
        return false;
    }
    // The options are filled in only after every check has passed, so a refused value leaves the
    // earlier proxy choice as it was.
    o.proxy = ProxyKind::kExplicit;
    o.proxyHost = text.substr(0, colon);
    o.proxyPort = static_cast<unsigned>(port);
    return true;
}

// One option with its value; false with a reason for an unknown or bad one.
bool ApplyOption(const std::string& name, const std::string& value, Options& o,
                 std::string& error) {
    long number = 0;
    // These values go into the settings file as they are. --proxy gets the same check in
    // ParseProxy, and a line break in --url is refused later by IsListUrl, which takes no byte up
    // to 0x20.
    if ((name == "--dest" || name == "--download-folder" || name == "--proxy-user") &&
        !SettingsCanHold(name, value, error)) {
        return false;
    }
    if (name == "--url") {
        o.url = value;
    } else if (name == "--dest") {
        o.dest = value;
    } else if (name == "--download-folder") {
        o.downloadFolder = value;
    } else if (name == "--proxy") {
        return ParseProxy(value, o, error);
    } else if (name == "--proxy-user") {
        o.proxyUser = value;
    } else if (name == "--proxy-password-file") {
        o.proxyPasswordFile = value;
    } else if (name == "--state-dir") {
        o.stateDir = value;
    } else if (name == "--retries") {
        if (!ParseInt(value, 0, 1000, number)) {
            error = "--retries takes a number from 0 to 1000";
            return false;
        }
        o.retries = static_cast<int>(number);
    } else if (name == "--fetches-ahead") {
        if (!ParseInt(value, 0, 32, number)) {
            error = "--fetches-ahead takes a number from 0 to 32";
            return false;
        }
        o.fetchesAhead = static_cast<int>(number);
    } else if (name == "--on-low-disk") {
        if (value != "continue" && value != "stop") {
            error = "--on-low-disk takes continue or stop";
            return false;
        }
        o.onLowDisk = value == "continue" ? LowDisk::kContinue : LowDisk::kStop;
    } else {
        // ParseArguments asks IsValueOption first, so this is reached only by a name that is
        // listed there but has no branch above.
        error = "unknown option: " + name;
        return false;
    }
    return true;
}

// Tells ParseArguments which names consume the next argument. A new option with a value needs both
// an entry here and a branch in ApplyOption; without the entry it is reported as unknown before
// its value is looked at.
bool IsValueOption(const std::string& name) {
    static const char* const kNames[] = {"--url",          "--dest",       "--download-folder",
                                         "--proxy",        "--proxy-user", "--proxy-password-file",
                                         "--state-dir",    "--retries",    "--on-low-disk",
                                         "--fetches-ahead"};
    for (const char* known : kNames) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

// Rules that need the finished options, whatever order the arguments came in. The first broken
// rule gives the message.
bool CheckComplete(const Options& o, std::string& error) {
    // Has to stay first: the later test calls dest.front(), which is undefined for an empty
    // string. The download folder may be empty, so it has its own test before front().
    if (o.url.empty() || o.dest.empty()) {
        error = "--url and --dest are required";
    } else if (!IsListUrl(o.url)) {
        error = "--url takes an http:// or https:// URL with a host: " + o.url;
    } else if (o.dest.front() != '/' ||
               (!o.downloadFolder.empty() && o.downloadFolder.front() != '/')) {
        error = "--dest and --download-folder take absolute paths";
    } else if (o.proxy != ProxyKind::kExplicit &&
               (!o.proxyUser.empty() || !o.proxyPasswordFile.empty())) {
        error = "--proxy-user and --proxy-password-file need --proxy HOST:PORT";
    } else if (o.settingsOnly && o.stateDir.empty()) {
        error = "--settings-only needs --state-dir";
    } else {
        return true;
    }
    return false;
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, Options& o, std::string& error) {
    // A pass of its own, so that help and version work even beside bad or incomplete arguments. It
    // looks at values too: "--dest --help" shows the help. The first match ends the pass, so
    // "--version --help" sets only the version flag.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            (arg == "--version" ? o.version : o.help) = true;
            return true;
        }
    }
    // An option given twice keeps its last value. The argument after a value option is taken as
    // its value whatever it looks like: "--dest --url" sets dest to "--url", and the scan goes on
    // behind it.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--boot-installer") {
            o.bootInstaller = true;
        } else if (arg == "--settings-only") {
            o.settingsOnly = true;
        } else if (arg == "--proxy-password") {
            // Command lines are visible to every user of the machine.
            error = "the proxy password is read from a file: --proxy-password-file FILE";
            return false;
        } else if (!arg.starts_with("--")) {
            error = "unexpected argument: " + arg;
            return false;
        } else if (!IsValueOption(arg)) {
            // Tested before the missing value, so that a mistyped option in last place is called
            // unknown and not short of a value.
            error = "unknown option: " + arg;
            return false;
        } else if (i + 1 == args.size()) {
            error = arg + " needs a value";
            return false;
        } else if (!ApplyOption(arg, args[++i], o, error)) {
            return false;
        }
    }
    return CheckComplete(o, error);
}

namespace {

// A password is one short line; the file may be a FIFO or a process's pipe,
// whose writer may be slow or never come.
constexpr std::size_t kMaxPasswordLine = 4096;
// Limits the whole wait for the line, not each single read.
constexpr int kPasswordDeadlineMs = 5000;

// Reads from fd until a line end, the end of the data or the deadline.
// 0 when a line was read, else the reason.
std::string ReadFirstLine(int fd, std::string& line) {
    // Fixed once before the loop, so a writer that sends a byte now and then cannot stretch the
    // wait. The steady clock keeps changes of the system time out of it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kPasswordDeadlineMs);
    char buffer[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // poll takes a negative timeout as "wait for ever", so once the time is used up it is not
        // called and 0 stands for the timeout. Less than one millisecond left is cut to 0 and ends
        // the wait as well.
        const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) {
            // A signal interrupted the wait; the next round works out the remaining time anew.
            continue;
        }
        if (ready <= 0) {
            return ready == 0
                       ? "no line came within " + std::to_string(kPasswordDeadlineMs / 1000) + " s"
                       : std::strerror(errno);
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            // The descriptor is non-blocking, so a read may find nothing in spite of poll. Going
            // back to poll waits for the rest of the time instead of failing.
            continue;
        }
        if (n < 0) {
            return std::strerror(errno);
        }
        const std::string_view got(buffer, static_cast<std::size_t>(n));
        const std::size_t end = got.find('\n');
        // Without a line end, end is npos and the whole piece is added. With "abc\ndef" end is 3:
        // "abc" is added and the rest is dropped.
        line.append(got.substr(0, end));
        // Checked after each piece, so the line can pass the limit by one buffer at most before
        // reading stops. A CR before the line end still counts here, as ReadPasswordFile removes
        // it only afterwards.
        if (line.size() > kMaxPasswordLine) {
            return "its first line is longer than " + std::to_string(kMaxPasswordLine) + " bytes";
        }
        // The end of the data closes the line too: a file without a final line break is accepted,
        // and an empty file gives an empty password and success.
        if (n == 0 || end != std::string_view::npos) {
            return {};
        }
    }
}

}  // namespace

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
    // Non-blocking, so that a FIFO without a writer does not hold the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    std::string reason;
    // Asks the open descriptor and not the path, so the type checked belongs to the very file that
    // is read. If open failed, fstat is not called and errno still tells why.
    if (fd < 0 || fstat(fd, &st) != 0) {
        reason = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        reason = "not a regular file or a pipe";
    } else {
        // Adds to password without emptying it first, so the caller passes an empty string, as
        // main does.
        reason = ReadFirstLine(fd, password);
    }
    if (fd >= 0) {
        close(fd);
    }
    if (!reason.empty()) {
        // A timeout or a line that is too long may leave a part of the password behind; it must
        // not be taken for the whole.
        password.clear();
        error = "cannot read the password file " + path + ": " + reason;
        return false;
    }
    // A file with CRLF line ends: of "abc\r\n" ReadFirstLine leaves "abc\r". One CR is dropped, so
    // a password cannot itself end in CR unless another follows.
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return true;
}

// Only joins strings and creates nothing; EnterState in main makes the folders. Equal input gives
// equal paths, which main relies on when it calls this twice. config, data and documents lie below
// home, while runtime lies beside it.
StateLayout LayoutOf(const std::string& stateDir) {
    StateLayout s;
    s.home = stateDir + "/home";
    s.config = s.home + "/.config";
    s.data = s.home + "/.local/share";
    s.runtime = stateDir + "/runtime";
    s.documents = s.home + "/Documents";
    return s;
}

const char* AnswerName(Answer answer) {
    switch (answer) {
        case Answer::kOk:
            return "OK";
        case Answer::kYes:
            return "Yes";
        case Answer::kNo:
            return "No";
        case Answer::kRetry:
            return "Retry";
        case Answer::kCancel:
            return "Cancel";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so that a
    // compiler can warn when a new Answer lacks its name.
    return "?";
}

// Only retry questions reach the streak below. The other kinds return first and leave it alone, so
// a message shown between two equal failures does not start the count again.
Answer AnswerPolicy::Decide(Question question, const std::string& text) {
    switch (question) {
        case Question::kMessage:
            return Answer::kOk;
        case Question::kCreateFolder:
            return Answer::kYes;
        case Question::kLowDisk:
            return onLowDisk_ == LowDisk::kContinue ? Answer::kYes : Answer::kNo;
        case Question::kOtherYesNo:
            return Answer::kNo;
        case Question::kRetry:
            break;
    }
    // With retries_ at 3, the same text gets Retry three times and then Cancel. It goes on getting
    // Cancel until another text comes or NoteProgress is called, because the streak stays at 3.
    // With retries_ at 0 the first answer is already Cancel.
    if (text != streakText_) {
        streakText_ = text;
        streak_ = 0;
    }
    if (streak_ < retries_) {
        ++streak_;
        return Answer::kRetry;
    }
    return Answer::kCancel;
}

std::string FixedPrefix(const std::string& format) {
    // Without a '%' find gives npos and the whole format is the prefix: "Create %s?" gives "Create
    // ". A format that starts with '%' gives an empty prefix, which ClassifyYesNo skips.
    return format.substr(0, format.find('%'));
}

Question ClassifyYesNo(const std::string& text, const QuestionPrefixes& prefixes) {
    // Every text starts with an empty string, so without the empty test a missing prefix would
    // turn each question into this one and have it answered Yes. This test comes first and wins if
    // a low-disk prefix fits as well.
    if (!prefixes.createFolder.empty() && text.starts_with(prefixes.createFolder)) {
        return Question::kCreateFolder;
    }
    for (const std::string& prefix : prefixes.lowDisk) {
        if (!prefix.empty() && text.starts_with(prefix)) {
            return Question::kLowDisk;
        }
    }
    // Decide answers No to this kind, so a question that matches no prefix is declined.
    return Question::kOtherYesNo;
}

std::string WithoutAnimation(const std::string& line) {
    std::size_t end = line.size();
    // Full stops go first, then the blanks before them: "Copying ..." becomes "Copying". Stops
    // followed by a blank stay, as only the blank is cut, and a line of nothing but stops becomes
    // empty.
    while (end > 0 && line[end - 1] == '.') {
        --end;
    }
    while (end > 0 && line[end - 1] == ' ') {
        --end;
    }
    return line.substr(0, end);
}

}  // namespace vlm::build_image
