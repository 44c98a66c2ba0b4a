/*
 * Checks how the download settings travel between memory and the [Main] section of an ini file:
 * what Load makes of the keys, what Save writes or removes in each proxy mode, and in which form
 * the proxy password is stored. Load and Save take no path, so a test that uses them makes a
 * SettingsFile first and then looks at the result through Stored. LegacyEncoder produces the old
 * password form independently of the decoder under test. The tests with a FIFO run the read on a
 * second thread, so that a blocking open becomes a failed expectation instead of a hanging run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "platform/profile/ini_file.h"
#include "platform/profile/user_profile.h"
#include "platform/protect/protect.h"
#include "settings/download_setting.h"
#include "settings/legacy_password.h"
#include "tests/settings/test_env.h"

namespace {

using vlm::test::ScratchDir;
using vlm::test::SettingsFile;

// A key's stored value; nullopt when the key is absent.
std::optional<std::string> Stored(const SettingsFile& ini, const char* key) {
    // The reader returns its default for a missing key, so a marker that no test stores tells an
    // absent key from an empty one: "ProxyServer=" gives "", while no such line gives nullopt.
    const std::string absent = "<absent>";
    std::string v = vlm::profile::ReadIniString(ini.path(), "Main", key, absent);
    if (v == absent) {
        return std::nullopt;
    }
    return v;
}

TEST(DownloadSetting, DefaultsWithoutSettingsFile) {
    SettingsFile ini;
    CBinaryDownloadSetting s;
    s.Load();
    EXPECT_EQ(s.GetProxyMode(), PROXY_MODE_SYSTEM);
    // System mode counts as using a proxy, so both predicates are true. IsUseProxy alone does not
    // tell whether a server is set.
    EXPECT_TRUE(s.IsUseProxy());
    EXPECT_TRUE(s.IsUseSystemProxy());
    EXPECT_EQ(s.GetProxyServer(), "");
    EXPECT_EQ(s.m_strDownloadPath, "");
    std::string folder;
    // The return value false means that no folder of the user's own is in use. The output is
    // filled all the same, with the temporary folder and its closing slash, so callers can append
    // a file name either way.
    EXPECT_FALSE(s.GetDownloadFolder(folder));
    EXPECT_EQ(folder, vlm::sys::TempFolder());
    EXPECT_EQ(folder.back(), '/');
}

struct LoadCase {
    const char* content;
    int mode;
    const char* server;
    const char* user;
};

TEST(DownloadSetting, LoadReadsTheModeFromUseProxyAndServer) {
    // The mode is derived from two keys. UseProxy=0 means no proxy, even with a server present.
    // Any other value here, such as 7, means the explicit proxy if the server is not empty and the
    // system proxy if it is. Section and key names match regardless of case.
    const LoadCase cases[] = {
        {"[Main]\nUseProxy=0\nProxyServer=px:8080\nProxyUser=bob\n", PROXY_MODE_NONE, "px:8080",
         "bob"},
        {"[Main]\nUseProxy=1\nProxyServer=\n", PROXY_MODE_SYSTEM, "", ""},
        {"[Main]\nUseProxy=1\nProxyServer=px:3128\nProxyUser=amy\n", PROXY_MODE_EXPLICIT, "px:3128",
         "amy"},
        {"[Main]\nUseProxy=7\nProxyServer=px\n", PROXY_MODE_EXPLICIT, "px", ""},
        {"[main]\nproxyserver=px:1\n", PROXY_MODE_EXPLICIT, "px:1", ""},  // UseProxy defaults to 1
        {"[Main]\nProxyUser=sys\n", PROXY_MODE_SYSTEM, "", "sys"},
    };
    for (const auto& c : cases) {
        SettingsFile ini;
        ini.Write(c.content);
        CBinaryDownloadSetting s;
        s.Load();
        EXPECT_EQ(s.GetProxyMode(), c.mode) << c.content;
        EXPECT_EQ(s.GetProxyServer(), c.server) << c.content;
        EXPECT_EQ(s.GetProxyUser(), c.user) << c.content;
    }
}

TEST(DownloadSetting, NoProxyModeWritesTheKeptServerBackUnchanged) {
    SettingsFile ini;
    ini.Write("[Main]\nUseProxy=0\nProxyServer=px:8080\n");
    CBinaryDownloadSetting s;
    // The mode and the server are kept apart: loading UseProxy=0 does not drop the server. Calling
    // SetProxy with no proxy does drop it, as the "none" case of SaveWritesTheKeysOfEachMode
    // shows.
    s.Load();
    s.Save();
    EXPECT_EQ(Stored(ini, "UseProxy"), "0");
    EXPECT_EQ(Stored(ini, "ProxyServer"), "px:8080");
}

// In the optional fields nullopt means that the key must be absent, and "" that it must be present
// and empty. For the password only its presence is compared, because the file holds a protected
// form and not the text itself.
struct SaveCase {
    const char* name;
    BOOL useProxy;
    BOOL useSystem;
    const char* host;
    std::string password;
    std::optional<std::string> useProxyKey, serverKey, userKey;
    bool passwordKey;
};

TEST(DownloadSetting, SaveWritesTheKeysOfEachMode) {
    const SaveCase cases[] = {
        {"system", TRUE, TRUE, "ignored", "pw", "1", "", std::nullopt, false},
        {"none", FALSE, FALSE, "px", "pw", "0", "", std::nullopt, false},
        {"explicit", TRUE, FALSE, "px", "pw", "1", "px:3128", "amy", true},
        {"explicit without password", TRUE, FALSE, "px", "", "1", "px:3128", "amy", false},
    };
    for (const auto& c : cases) {
        SettingsFile ini;
        // Keys left by an earlier save must be removed where the mode has none.
        ini.Write("[Main]\nProxyUser=old\nProxyPasswd=old\nDownloadPath=/nowhere/\n");
        CBinaryDownloadSetting s;
        // Load is not called, so the record knows nothing of the old keys in the file. Save still
        // has to remove them, and DownloadPath goes too because the record's path is empty.
        s.SetProxy(c.useProxy, c.useSystem, c.host, 3128, "amy", c.password);
        s.Save();
        EXPECT_EQ(Stored(ini, "UseProxy"), c.useProxyKey) << c.name;
        EXPECT_EQ(Stored(ini, "ProxyServer"), c.serverKey) << c.name;
        EXPECT_EQ(Stored(ini, "ProxyUser"), c.userKey) << c.name;
        EXPECT_EQ(Stored(ini, "ProxyPasswd").has_value(), c.passwordKey) << c.name;
        EXPECT_EQ(Stored(ini, "DownloadPath"), std::nullopt) << c.name;
    }
}

TEST(DownloadSetting, PasswordIsStoredProtectedAndReadBack) {
    SettingsFile ini;
    const std::string password = "s3cret-パス";
    CBinaryDownloadSetting s;
    s.SetProxy(TRUE, FALSE, "px", 8080, "amy", password);
    s.Save();
    const std::string content = ini.Content();
    // Searching for the ASCII part is enough to notice a password that was written in readable
    // form.
    EXPECT_EQ(content.find("s3cret"), std::string::npos) << content;
    ASSERT_TRUE(Stored(ini, "ProxyPasswd").has_value());
    EXPECT_TRUE(vlm::protect::IsProtectedText(*Stored(ini, "ProxyPasswd")));

    // A second record is used so that the password must come from the file and not from the memory
    // of the one that saved it.
    CBinaryDownloadSetting loaded;
    loaded.Load();
    EXPECT_EQ(loaded.GetProxyPassword(), password);
    EXPECT_EQ(loaded.GetProxyServer(), "px:8080");
}

TEST(DownloadSetting, UnreadablePasswordComesBackEmpty) {
    std::string altered;
    ASSERT_TRUE(vlm::protect::Protect("pw", altered));
    // Replaces the last character by a different one whatever it was, so the text is certain to be
    // altered while its length and prefix stay the same.
    altered.back() = altered.back() == 'A' ? 'B' : 'A';
    // A damaged protected text, a bare prefix with an unusable body and two unprotected texts all
    // give an empty password. In particular, readable text in the file is not taken as the
    // password itself.
    for (const std::string& value :
         {altered, std::string("dp1:!!"), std::string("abc"), std::string("plain text")}) {
        SettingsFile ini;
        ini.Write("[Main]\nProxyServer=px:1\nProxyPasswd=" + value + "\n");
        CBinaryDownloadSetting s;
        s.Load();
        EXPECT_EQ(s.GetProxyPassword(), "") << value;
    }
}

// The scrambled form of earlier versions, written here from its description
// so that the reader is checked against the format, not against itself.
class LegacyEncoder {
public:
    // The block starts with four bytes holding the key XOR the seed, from which a reader that
    // knows the key gets the seed back. Then come the password and a zero byte, each XORed with
    // the low byte of the next generator word. A password of n bytes makes a block of n + 5 bytes.
    static std::string Encode(const std::string& password, std::uint32_t seed) {
        std::vector<unsigned char> block(4);
        const std::uint32_t header = vlm::settings::kLegacyKey ^ seed;
        for (int i = 0; i < 4; ++i) {
            // The lowest byte comes first: i = 0 takes bits 0 to 7 of the header and i = 3 takes
            // bits 24 to 31.
            block[i] = static_cast<unsigned char>(header >> (8 * i));
        }
        Generator gen(seed);
        // The loop runs one step past the password to encode the terminating zero, which the
        // decoder needs in order to know where the password ends.
        for (std::size_t i = 0; i <= password.size(); ++i) {
            const unsigned char plain = i < password.size() ? password[i] : 0;
            block.push_back(plain ^ static_cast<unsigned char>(gen.Next()));
        }
        return Symbols(block);
    }

private:
    // The same seed gives the same sequence, and XOR undoes itself, so encoding and decoding use
    // an identical stream.
    class Generator {
    public:
        explicit Generator(std::uint32_t seed) : words_(521) {
            std::uint32_t x = seed;
            for (auto& w : words_) {
                x = x * 1664525u + 1013904223u;
                // Two steps of the linear recurrence make one word: the upper half of the first
                // result stays on top, and the upper half of the second fills the lower 16 bits.
                // The arithmetic relies on unsigned wrap-around at 32 bits.
                const std::uint32_t high = x & 0xFFFF0000u;
                x = x * 1664525u + 1013904223u;
                w = high | (x >> 16);
            }
        }
        std::uint32_t Next() {
            // x[n] = x[n-521] ^ x[n-32], kept as a growing sequence for clarity.
            const std::size_t n = words_.size();
            // On the first call n is 521, so the result is words_[0] ^ words_[489]. The
            // constructor fills exactly 521 words because the recurrence reaches back that far.
            words_.push_back(words_[n - 521] ^ words_[n - 32]);
            return words_.back();
        }

    private:
        std::vector<std::uint32_t> words_;
    };

    // Turns three bytes into four symbols of six bits, lowest bits first, which is not the bit
    // order of Base64. The bytes 0x41 0x42 0x43 give the alphabet positions 1, 9, 52 and 16. There
    // is no padding: a final group of one byte gives two symbols, and one of two bytes gives
    // three.
    static std::string Symbols(const std::vector<unsigned char>& b) {
        const std::string alphabet = vlm::settings::kLegacyAlphabet;
        std::string out;
        for (std::size_t i = 0; i < b.size(); i += 3) {
            const std::size_t left = b.size() - i;
            // Bytes beyond the end count as zero, so the unused upper bits of the last symbol are
            // zero.
            const unsigned b0 = b[i], b1 = left > 1 ? b[i + 1] : 0, b2 = left > 2 ? b[i + 2] : 0;
            out += alphabet[b0 & 63];
            out += alphabet[(b0 >> 6) | ((b1 & 15) << 2)];
            if (left > 1) {
                out += alphabet[(b1 >> 4) | ((b2 & 3) << 4)];
            }
            if (left > 2) {
                out += alphabet[b2 >> 2];
            }
        }
        return out;
    }
};

TEST(DownloadSetting, LegacyPasswordIsReadAndRewrittenProtected) {
    // Lengths 0..4 cover every final group size; the seed is a save time.
    for (const std::string password : {"", "a", "ab", "abc", "abcd", "proxy-パスワード"}) {
        const std::string legacy = LegacyEncoder::Encode(password, 1104796800u);
        // Four symbols for three bytes, rounded up. The empty password has 5 bytes, and (20 + 2) /
        // 3 gives 7 symbols; "a" has 6 bytes and gives 8.
        ASSERT_EQ(legacy.size(), (4 * (password.size() + 5) + 2) / 3);
        // The prefixes of the newer stored forms, such as "dp1:", contain a colon. Text in the old
        // form has none, so the two cannot be confused.
        ASSERT_EQ(legacy.find(':'), std::string::npos);
        std::string decoded;
        EXPECT_TRUE(vlm::settings::DecodeLegacyPassword(legacy, decoded)) << password;
        EXPECT_EQ(decoded, password);
    }

    SettingsFile ini;
    const std::string legacy = LegacyEncoder::Encode("hunter2", 0xDEADBEEF);
    ini.Write("[Main]\nUseProxy=1\nProxyServer=px:3128\nProxyUser=amy\nProxyPasswd=" + legacy +
              "\n");
    CBinaryDownloadSetting s;
    s.Load();
    EXPECT_EQ(s.GetProxyPassword(), "hunter2");
    // The password has not changed, yet its stored form does: old text is replaced at the next
    // save. Text that is already protected is kept as it is, see
    // AnUnchangedPasswordKeepsItsStoredForm.
    s.Save();
    const auto stored = Stored(ini, "ProxyPasswd");
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(vlm::protect::IsProtectedText(*stored));
    EXPECT_EQ(ini.Content().find("hunter2"), std::string::npos);
}

TEST(DownloadSetting, LegacyReaderRefusesDamagedText) {
    // "pw" makes 7 bytes and thus 10 symbols. The first 6 symbols hold just the 4 header bytes.
    // With a foreign character at index 8, the 8 symbols before it hold 6 bytes: the header, "p"
    // and "w", but no terminating zero.
    const std::string good = LegacyEncoder::Encode("pw", 42);
    // Starts with a value so that the test can see a refused text empty the output as well.
    std::string out = "x";
    EXPECT_FALSE(vlm::settings::DecodeLegacyPassword(good.substr(0, 6), out));  // under 5 bytes
    EXPECT_EQ(out, "");
    EXPECT_FALSE(vlm::settings::DecodeLegacyPassword("", out));
    // A foreign character ends the data before the terminating zero.
    EXPECT_FALSE(
        vlm::settings::DecodeLegacyPassword(good.substr(0, 8) + "!" + good.substr(9), out));
}

struct SplitCase {
    const char* server;
    const char* host;
    UINT port;
};

TEST(DownloadSetting, SplitProxyServer) {
    // The host ends at the first colon, and the port is the run of digits after it, so "host:1:2"
    // gives 1. Nothing after the host means 80, while text without leading digits means 0. The two
    // longest numbers exceed 32 and 64 bits, where a conversion that wraps could yield a port that
    // looks valid.
    const SplitCase cases[] = {
        {"proxy.example:3128", "proxy.example", 3128},
        {"proxy.example", "proxy.example", 80},
        {"proxy.example:", "proxy.example", 80},
        {"10.0.0.1:8080x", "10.0.0.1", 8080},
        {"host:abc", "host", 0},
        {"host:1:2", "host", 1},
        {":3128", "", 3128},
        {"", "", 80},
        {"host:65535", "host", 65535},
        // Beyond the last port there is none: invalid, as no digits are.
        {"host:65536", "host", 0},
        {"host:99999999999", "host", 0},
        {"host:99999999999999999999", "host", 0},
    };
    for (const auto& c : cases) {
        CBinaryDownloadSetting s;
        s.m_strProxyServer = c.server;
        // Both outputs start with values that no case expects, which shows that each call writes
        // them, even for an empty host.
        std::string host = "stale";
        UINT port = 1;
        s.SplitProxyServer(host, port);
        EXPECT_EQ(host, c.host) << c.server;
        EXPECT_EQ(port, c.port) << c.server;
    }
}

struct SetProxyCase {
    BOOL useProxy, useSystem;
    const char* host;
    int mode;
    const char* server;
    const char* user;
};

TEST(DownloadSetting, SetProxy) {
    // A null host falls back to the system proxy, but an empty one stays explicit and gives
    // ":3128". User and password remain in memory in system mode, although Save does not write
    // them there; with no proxy they are cleared.
    const SetProxyCase cases[] = {
        {FALSE, FALSE, "px", PROXY_MODE_NONE, "", ""},
        {TRUE, TRUE, "px", PROXY_MODE_SYSTEM, "", "amy"},
        {TRUE, FALSE, nullptr, PROXY_MODE_SYSTEM, "", "amy"},
        {TRUE, FALSE, "px", PROXY_MODE_EXPLICIT, "px:3128", "amy"},
        {TRUE, FALSE, "", PROXY_MODE_EXPLICIT, ":3128", "amy"},
    };
    for (const auto& c : cases) {
        CBinaryDownloadSetting s;
        s.m_strProxyServer = "old:1";
        s.SetProxy(c.useProxy, c.useSystem, c.host, 3128, "amy", "pw");
        EXPECT_EQ(s.GetProxyMode(), c.mode);
        EXPECT_EQ(s.GetProxyServer(), c.server);
        EXPECT_EQ(s.GetProxyUser(), c.user);
        EXPECT_EQ(s.GetProxyPassword(), c.mode == PROXY_MODE_NONE ? "" : "pw");
    }
}

TEST(DownloadSetting, StoredFolderIsNormalisedAndDroppedWhenGone) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    vlm::test::fs::create_directory(dir / "dl");
    SettingsFile ini;
    CBinaryDownloadSetting s;
    // The two closing slashes become one, so a file name can be appended to the stored path
    // directly.
    ASSERT_TRUE(s.SetDownloadPath(FALSE, (dir / "dl//").c_str()));
    EXPECT_EQ(s.m_strDownloadPath, dir / "dl/");
    s.Save();
    EXPECT_EQ(Stored(ini, "DownloadPath"), dir / "dl/");
    std::string folder;
    EXPECT_TRUE(s.GetDownloadFolder(folder));
    EXPECT_EQ(folder, dir / "dl/");

    vlm::test::fs::remove(dir / "dl");
    CBinaryDownloadSetting loaded;
    loaded.Load();
    EXPECT_EQ(loaded.m_strDownloadPath, dir / "dl/");  // kept as stored
    EXPECT_FALSE(loaded.GetDownloadFolder(folder));
    EXPECT_EQ(folder, vlm::sys::TempFolder());
    // Load keeps a path whose folder is gone, and the removal happens here: Save finds no such
    // folder and drops the key.
    loaded.Save();
    EXPECT_EQ(Stored(ini, "DownloadPath"), std::nullopt);
}

// A value the settings file cannot take is a failed save, not a silent one.
TEST(DownloadSetting, SaveReportsAValueThatWasNotStored) {
    SettingsFile ini;
    CBinaryDownloadSetting s;
    s.SetProxy(TRUE, FALSE, "px", 3128, "amy", "");
    ASSERT_TRUE(s.Save());
    // Written as it stands, the line break would end the value and add a second line with
    // UseProxy=0 to the file. The save is refused as a whole, and the values of the save before
    // remain.
    s.SetProxy(TRUE, FALSE, "px", 3128, "amy\nUseProxy=0", "");
    EXPECT_FALSE(s.Save());
    EXPECT_EQ(Stored(ini, "ProxyUser"), "amy");
    EXPECT_EQ(Stored(ini, "UseProxy"), "1");

    // A settings file that cannot be read is not replaced by the save either.
    vlm::test::fs::remove(ini.path());
    // A directory at the path of the file exists but cannot be read as settings, which is
    // different from a file that is simply missing.
    vlm::test::fs::create_directory(ini.path());
    s.SetProxy(FALSE, FALSE, nullptr, 0, "", "");
    EXPECT_FALSE(s.Save());
    EXPECT_TRUE(vlm::test::fs::is_directory(ini.path()));
}

TEST(DownloadSetting, SetDownloadPathDefaultAndRefusal) {
    CBinaryDownloadSetting s;
    s.m_strDownloadPath = "/old/";
    // TRUE selects the default folder: the path argument is ignored and the stored one cleared.
    // FALSE with a null path also succeeds and leaves the path empty, whereas a relative path is
    // refused.
    EXPECT_TRUE(s.SetDownloadPath(TRUE, "/ignored"));
    EXPECT_EQ(s.m_strDownloadPath, "");
    EXPECT_TRUE(s.SetDownloadPath(FALSE, nullptr));
    EXPECT_FALSE(s.SetDownloadPath(FALSE, "relative/dir"));
    EXPECT_EQ(s.m_strDownloadPath, "");
}

}  // namespace

namespace {

constexpr const char* kReference = "ks1:00112233445566778899aabbccddeeff";

std::string WithReference() {
    return std::string("[Main]\nUseProxy=1\nProxyServer=px:3128\nProxyUser=amy\nProxyPasswd=") +
           kReference + "\n";
}

}  // namespace

// No keyring runs here: the password behind a reference cannot be read, which
// is not "no password". Only the user's own change gives the reference up.
TEST(DownloadSetting, AKeyringReferenceThatCannotBeReadIsKept) {
    SettingsFile ini;
    ini.Write(WithReference());
    CBinaryDownloadSetting s;
    s.Load();
    EXPECT_EQ(s.GetProxyPassword(), "");
    // Load gave an empty password, but Save must not take that for a removal. The record has to
    // remember the stored text besides the password it could read.
    EXPECT_TRUE(s.Save());
    EXPECT_EQ(Stored(ini, "ProxyPasswd"), kReference);

    struct Change {
        const char* name;
        BOOL useProxy, useSystem;
        const char* password;
        bool protectedForm;  // else removed
    };
    // Calling SetProxy is what gives the reference up. The "password removed" case passes the same
    // empty text that GetProxyPassword returns, and the key still goes.
    const Change changes[] = {
        {"new password", TRUE, FALSE, "new pw", true},
        {"password removed", TRUE, FALSE, "", false},
        {"system proxy", TRUE, TRUE, "", false},
        {"no proxy", FALSE, FALSE, "", false},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        ini.Write(WithReference());
        CBinaryDownloadSetting changed;
        changed.Load();
        changed.SetProxy(c.useProxy, c.useSystem, "px", 3128, "amy", c.password);
        EXPECT_TRUE(changed.Save());
        const std::optional<std::string> stored = Stored(ini, "ProxyPasswd");
        if (c.protectedForm) {
            ASSERT_TRUE(stored.has_value());
            EXPECT_TRUE(vlm::protect::IsProtectedText(*stored)) << *stored;
        } else {
            EXPECT_EQ(stored, std::nullopt);
        }
    }
}

// A stored password that the user did not change is written back as it was,
// byte for byte: no new protection, no keyring.
TEST(DownloadSetting, AnUnchangedPasswordKeepsItsStoredForm) {
    std::string keyFileText;
    ASSERT_TRUE(vlm::protect::Protect("kept pw", keyFileText));
    SettingsFile ini;
    ini.Write("[Main]\nProxyServer=px:3128\nProxyUser=amy\nProxyPasswd=" + keyFileText + "\n");
    CBinaryDownloadSetting s;
    s.Load();
    ASSERT_EQ(s.GetProxyPassword(), "kept pw");
    // Mimics a dialog closed with OK and nothing edited: the same password is handed back, and the
    // record must recognise it as unchanged.
    s.SetProxy(TRUE, FALSE, "px", 3128, "amy", "kept pw");
    EXPECT_TRUE(s.Save());
    EXPECT_EQ(Stored(ini, "ProxyPasswd"), keyFileText);
}

// Runs read on a thread of its own; a read still blocked after the limit is
// freed by writers that open and close the FIFO (once for every open it
// makes). true when read returned within the limit.
bool ReturnsWithoutAWriter(const std::string& fifo, const std::function<void()>& read) {
    // The thread uses these locals by reference, so it has to be joined before the function
    // returns, also when the time limit has passed.
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread reader([&] {
        read();
        done.set_value();
    });
    // The outcome is fixed here, before any writer appears. A read that ends only because the loop
    // below released it still counts as blocked.
    const bool returned = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // With O_NONBLOCK, opening for writing fails at once while nobody is reading, instead of
        // blocking this thread too. When it succeeds, the reader's open returns, and the close
        // gives it end of file.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    reader.join();
    return returned;
}

// A settings file that is a FIFO (or any other non-regular file) is unreadable
// settings: reading it neither blocks nor takes anything from it, and a write
// leaves it as it is.
TEST(DownloadSetting, ASettingsFileThatIsAFifoDoesNotBlock) {
    SettingsFile ini;
    // mkfifo fails if the path already exists, so nothing may have been written to the settings
    // file before.
    ASSERT_EQ(::mkfifo(ini.path().c_str(), 0600), 0);
    CBinaryDownloadSetting s;
    EXPECT_TRUE(ReturnsWithoutAWriter(ini.path(), [&] { s.Load(); }));
    EXPECT_EQ(s.GetProxyMode(), PROXY_MODE_SYSTEM);
    // Starts as TRUE so that the FALSE expected below has to come from Save.
    BOOL saved = TRUE;
    EXPECT_TRUE(ReturnsWithoutAWriter(ini.path(), [&] { saved = s.Save(); }));
    EXPECT_FALSE(saved);
    struct stat st {};
    // lstat looks at the entry itself. A save that put a new regular file in its place would show
    // here, even if it reported a failure.
    ASSERT_EQ(::lstat(ini.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The per-user profile (the file-list address) likewise.
TEST(DownloadSetting, AProfileThatIsAFifoDoesNotBlock) {
    // XDG_CONFIG_HOME must be set when the tests run, because the result of getenv goes straight
    // into a std::string, which does not accept null.
    const std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Harrowick";
    std::filesystem::create_directories(folder);
    const std::string profile = folder + "/Velmora.conf";
    ASSERT_EQ(::mkfifo(profile.c_str(), 0600), 0);
    // Differs from the default passed below, so the test sees that the read returned the default
    // and did not leave url alone.
    std::string url = "unread";
    EXPECT_TRUE(ReturnsWithoutAWriter(profile, [&] {
        url = vlm::profile::ReadProfileString("Harrowick", "Velmora", "Starter", "url", "default");
    }));
    EXPECT_EQ(url, "default");
    bool written = true;
    EXPECT_TRUE(ReturnsWithoutAWriter(profile, [&] {
        written = vlm::profile::WriteProfileString("Harrowick", "Velmora", "Starter", "url", "x");
    }));
    EXPECT_FALSE(written);
    struct stat st {};
    ASSERT_EQ(::lstat(profile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The FIFO lies in the shared configuration folder and not in a scratch folder. Left there, it
    // would make mkfifo fail in a later run and be in the way of other users of the profile.
    std::filesystem::remove(profile);
}
