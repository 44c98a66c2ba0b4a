/*
 * Runs the ini reader and writer against real files in a temporary folder that belongs to each
 * test. Reading tests write a file by hand and compare what ReadIniString and ReadIniInt return,
 * while writing tests mostly compare the whole file byte by byte, so an unwanted change to a
 * neighbouring line also fails. Further tests pass a value through writer and reader together,
 * because the writer must quote exactly what the reader would otherwise trim or unquote. The
 * remaining ones pin refusals, where a write has to return false and leave the disk as it was.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/profile/ini_file.h"
#include "tests/platform/test_util.h"

namespace vlm::profile {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFile;

// ChangesOnlyItsLine expects this text back byte for byte apart from its own edits, so a change
// here must be repeated there.
const std::string kSample =
    "; written by hand\n"
    "[Main]\n"
    "InstallPath =  /home/u/VLMDlInstaller  \n"
    "Quoted=\"  padded  \"\n"
    "Single='x'\n"
    "Mismatch=\"x'\n"
    "Empty=\n"
    "\n"
    "[Other]\n"
    "Key=other value\n";

TEST(ReadIniString, WindowsRules) {
    TempDir dir;
    const std::string ini = dir.Join("VLMStarter.ini");
    WriteFile(ini, kSample);
    const struct {
        // An empty file path is not used here; the first case names a file that does not exist,
        // which has to act like a missing key and give the default.
        std::string file, section, key, def, expected;
    } cases[] = {
        {dir.Join("missing.ini"), "Main", "InstallPath", "dflt", "dflt"},
        {ini, "Main", "InstallPath", "dflt", "/home/u/VLMDlInstaller"},
        {ini, "mAIN", "installpath", "dflt", "/home/u/VLMDlInstaller"},
        {ini, "Main", "Missing", "dflt", "dflt"},
        {ini, "Main", "Missing", "dflt   ", "dflt"},  // trailing blanks of a default go
        {ini, "Main", "Missing", "", ""},             // the null default
        {ini, "Nowhere", "InstallPath", "dflt", "dflt"},
        {ini, "Main", "Quoted", "dflt", "  padded  "},
        {ini, "Main", "Single", "dflt", "x"},
        {ini, "Main", "Mismatch", "dflt", "\"x'"},
        {ini, "Main", "Empty", "dflt", ""},  // present and empty is not missing
        {ini, "Other", "Key", "dflt", "other value"},
        {ini, "Other", "InstallPath", "dflt", "dflt"},  // keys belong to their section
    };
    // The section and key are printed on failure because the loop reports the same source line for
    // every case.
    for (const auto& c : cases) {
        EXPECT_EQ(ReadIniString(c.file, c.section, c.key, c.def), c.expected)
            << c.section << "/" << c.key;
    }
}

TEST(ReadIniString, LongValuesAreCutTo4095) {
    TempDir dir;
    const std::string ini = dir.Join("long.ini");
    // In UTF-8 each of the two characters after the 4094 letters takes three bytes. The limit of
    // 4095 leaves room for one byte, so the value has to end at 4094 and not in the middle of a
    // character.
    WriteFile(ini, "[Main]\nLong=" + std::string(5000, 'v') + "\nWide=" + std::string(4094, 'a') +
                       "日本\n");
    EXPECT_EQ(ReadIniString(ini, "Main", "Long", ""), std::string(4095, 'v'));
    // A character that does not fit whole is left out.
    EXPECT_EQ(ReadIniString(ini, "Main", "Wide", ""), std::string(4094, 'a'));
    // The last argument lowers the limit: 10 gives ten bytes of the value, with no place taken off
    // for a terminator.
    EXPECT_EQ(ReadIniString(ini, "Main", "Long", "", 10), std::string(10, 'v'));
}

TEST(ReadIniInt, GetPrivateProfileIntTable) {
    TempDir dir;
    const std::string ini = dir.Join("int.ini");
    const struct {
        std::string value;  // nullopt-like: "<missing>" writes no key
        // The default is signed but the result is unsigned, so a default of -1 comes back as
        // 4294967295, just like a stored -1.
        int def;
        unsigned expected;
    } cases[] = {
        {"<missing>", 1, 1},
        {"<missing>", -1, 4294967295u},
        {"", 7, 7},  // an empty value reads as missing
        {"0", 1, 0},
        {"42", 1, 42},
        {"  -1", 1, 4294967295u},
        {"+7", 1, 7},
        {"12abc", 1, 12},
        {"abc", 1, 0},  // present but no digits: 0, not the default
        {"0x1F", 1, 31},
        {"0x", 1, 0},
        {"4294967297", 1, 1},  // wraps at 32 bits
        {"-4294967297", 1, 4294967295u},
        {"\"5\"", 1, 5},
    };
    // Each pass overwrites the same file, so no key from an earlier case is left to be found.
    for (const auto& c : cases) {
        // "<missing>" writes the section header alone, while an empty value writes "UseProxy=".
        // Both give the default, but they reach it from different file contents. The case
        // 4294967297 is 2^32 + 1 and so wraps to 1.
        WriteFile(ini, c.value == "<missing>" ? "[Main]\n" : "[Main]\nUseProxy=" + c.value + "\n");
        EXPECT_EQ(ReadIniInt(ini, "Main", "UseProxy", c.def), c.expected) << "'" << c.value << "'";
    }
    EXPECT_EQ(ReadIniInt(dir.Join("missing.ini"), "Main", "UseProxy", 1), 1u);
}

TEST(WriteIniString, FirstWriteCreatesTheFileNotTheFolder) {
    TempDir dir;
    // The parent folder is absent, so the write fails, and the next check shows that no part of
    // the path was created on the way.
    EXPECT_FALSE(WriteIniString(dir.Join("no/such/folder.ini"), "Main", "Key", "v"));
    EXPECT_FALSE(std::filesystem::exists(dir.Join("no")));

    const std::string ini = dir.Join("VLMStarter.ini");
    // A nullopt value deletes the key. With no file there is nothing to do, which counts as
    // success and must not leave an empty file behind.
    EXPECT_TRUE(WriteIniString(ini, "Main", "Key", std::nullopt));  // nothing to delete
    EXPECT_FALSE(std::filesystem::exists(ini));
    ASSERT_TRUE(WriteIniString(ini, "Main", "InstallPath", "/img/"));
    EXPECT_EQ(ReadFileBytes(ini), "[Main]\nInstallPath=/img/\n");
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    // Settings can hold private values, so a new file is open to its owner only. The mask drops
    // the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An unchanged value costs no rewrite (each one flushes a file and its folder);
// a line stored in another form is still rewritten in the normal one.
TEST(WriteIniString, UnchangedValueIsNotRewritten) {
    TempDir dir;
    const std::string ini = dir.Join("VLMStarter.ini");
    // An old time on the file shows whether a write replaced it.
    auto ageFile = [&] {
        // Both the access and the modification time are set, to a fixed second that a write made
        // now cannot produce.
        const timespec times[2] = {{946684800, 0}, {946684800, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, ini.c_str(), times, 0), 0);
    };
    // This returns a value, so it has to use EXPECT: the ASSERT macros only work in functions
    // returning void.
    auto replaced = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(ini.c_str(), &st), 0);
        return st.st_mtim.tv_sec != 946684800;
    };
    // The blanks around "=" matter: the value already equals the one written next, so only the
    // form of the line differs and a rewrite is due.
    WriteFile(ini, "[Main]\nInstallPath = /img/\nUseProxy=1\n");
    ageFile();
    ASSERT_TRUE(WriteIniString(ini, "Main", "InstallPath", "/img/"));
    EXPECT_EQ(ReadFileBytes(ini), "[Main]\nInstallPath=/img/\nUseProxy=1\n");
    EXPECT_TRUE(replaced());
    // The write above gave the file a current time, so it must be aged again before the next check
    // means anything.
    ageFile();
    // Section and key match without regard to case, so another spelling of the same entry is no
    // change either.
    ASSERT_TRUE(WriteIniString(ini, "main", "INSTALLPATH", "/img/"));
    ASSERT_TRUE(WriteIniString(ini, "Main", "UseProxy", "1"));
    EXPECT_FALSE(replaced());
    ASSERT_TRUE(WriteIniString(ini, "Main", "UseProxy", "0"));
    EXPECT_EQ(ReadFileBytes(ini), "[Main]\nInstallPath=/img/\nUseProxy=0\n");
    EXPECT_TRUE(replaced());
}

TEST(WriteIniString, ChangesOnlyItsLine) {
    TempDir dir;
    const std::string ini = dir.Join("VLMStarter.ini");
    WriteFile(ini, kSample);
    ::chmod(ini.c_str(), 0640);

    // The steps build on one another, and the text expected below is the sum of all five.
    ASSERT_TRUE(WriteIniString(ini, "main", "INSTALLPATH", "/new"));  // keeps the file's spelling
    ASSERT_TRUE(WriteIniString(ini, "Main", "Single", std::nullopt));
    // A new key goes after the last entry of its section and before the blank line, so the gap
    // ahead of [Other] survives.
    ASSERT_TRUE(WriteIniString(ini, "Main", "BootInstaller", "1"));  // end of its section
    ASSERT_TRUE(WriteIniString(ini, "Other", "Key", "changed"));
    // A new section is added at the end of the file, with a blank line to set it apart.
    ASSERT_TRUE(WriteIniString(ini, "Added", "ProxyUser", "user"));
    EXPECT_EQ(ReadFileBytes(ini),
              "; written by hand\n"
              "[Main]\n"
              "InstallPath=/new\n"
              "Quoted=\"  padded  \"\n"
              "Mismatch=\"x'\n"
              "Empty=\n"
              "BootInstaller=1\n"
              "\n"
              "[Other]\n"
              "Key=changed\n"
              "\n"
              "[Added]\n"
              "ProxyUser=user\n");
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    // The mode set before the writes is kept; 0600 is only for a file that did not exist.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The whole-file replace leaves nothing beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Folder()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(WriteIniString, RoundTripsThroughTheReader) {
    TempDir dir;
    const std::string ini = dir.Join("rt.ini");
    // "a=b=c" must be split at its first "=" only, "%d %s" must not be taken as a format, and the
    // empty value must read back as empty and not as the default.
    for (const std::string value : {"plain", "日本語のパス/", "  spaced  ", "a=b=c", "", "%d %s"}) {
        ASSERT_TRUE(WriteIniString(ini, "Main", "Value", value));
        EXPECT_EQ(ReadIniString(ini, "Main", "Value", "dflt"), value);
    }
    ASSERT_TRUE(WriteIniString(ini, "Main", "Value", std::nullopt));
    EXPECT_EQ(ReadIniString(ini, "Main", "Value", "dflt"), "dflt");
    ASSERT_TRUE(WriteIniString(ini, "Main", "Number", "-5"));
    // -5 reads back as 4294967291, its value modulo 2^32.
    EXPECT_EQ(ReadIniInt(ini, "Main", "Number", 1), static_cast<unsigned>(-5));
}

// Values the reader would trim or unquote are stored in quotes, so a folder
// whose name ends in a blank reads back as that folder.
TEST(WriteIniString, ValuesReadBackAsWritten) {
    TempDir dir;
    const std::string ini = dir.Join("edges.ini");
    // A value that itself begins and ends with a quote needs an extra pair. Stored bare, "a" b "c"
    // would lose its outer quotes on reading and come back as a" b "c.
    const std::string values[] = {
        "/home/u/folder ",
        "/home/u/folder\t",
        " /home/u/lead",
        "/home/u/全角\xE3\x80\x80",
        "\"quoted\"",
        "'single'",
        "\"",
        "\"a\" b \"c\"",
        "\" padded in quotes \"",
    };
    for (const std::string& value : values) {
        ASSERT_TRUE(WriteIniString(ini, "Main", "DownloadPath", value)) << value;
        EXPECT_EQ(ReadIniString(ini, "Main", "DownloadPath", "dflt"), value);
    }
    // Plain values stay plain, as other readers of the file expect them.
    ASSERT_TRUE(WriteIniString(ini, "Main", "DownloadPath", "/home/u/a b/"));
    // The search includes the line end, so added quotes or trailing blanks would make it fail.
    EXPECT_NE(ReadFileBytes(ini).find("DownloadPath=/home/u/a b/\n"), std::string::npos);
}

// A file far beyond any settings file is refused whole: reads give the
// defaults and a write leaves it as it is.
TEST(ReadIniString, OversizedFileIsUnreadable) {
    TempDir dir;
    const std::string ini = dir.Join("huge.ini");
    std::string big = "[Main]\nUseProxy=0\nInstallPath=/img\n";
    // The padding is 2 MiB in total and follows the real entries, which stay in the first bytes.
    // Getting the defaults therefore shows that the start of the file is not used either.
    big.resize(2u << 20, ';');
    WriteFile(ini, big);
    EXPECT_EQ(ReadIniString(ini, "Main", "InstallPath", "dflt"), "dflt");
    EXPECT_EQ(ReadIniInt(ini, "Main", "UseProxy", 1), 1u);
    EXPECT_FALSE(WriteIniString(ini, "Main", "UseProxy", "1"));
    EXPECT_EQ(std::filesystem::file_size(ini), big.size());

    // Just under the limit is an ordinary file.
    big.resize((1u << 20) - 1);
    // The text is now 1048575 bytes long and still begins with the same entries.
    WriteFile(ini, big);
    EXPECT_EQ(ReadIniString(ini, "Main", "InstallPath", "dflt"), "/img");
}

TEST(WriteIniString, AFileThatCannotBeReadIsNotReplaced) {
    TempDir dir;
    const std::string ini = dir.Join("dir.ini");
    ASSERT_TRUE(std::filesystem::create_directory(ini));  // read fails with EISDIR
    // Taking a failed read for an empty file would let the writer replace existing content with a
    // single entry, so a read error has to stop the write.
    EXPECT_FALSE(WriteIniString(ini, "Main", "UseProxy", "1"));
    EXPECT_TRUE(std::filesystem::is_directory(ini));
}

TEST(WriteIniString, RefusesTextThatWouldAddLines) {
    TempDir dir;
    const std::string ini = dir.Join("safe.ini");
    ASSERT_TRUE(WriteIniString(ini, "Main", "ProxyUser", "me"));
    const std::string before = ReadFileBytes(ini);
    // Written as it is, this value would end its line and add a ProxyServer entry of its own.
    EXPECT_FALSE(WriteIniString(ini, "Main", "ProxyUser", "me\nProxyServer=evil:80"));
    EXPECT_FALSE(WriteIniString(ini, "Main", "Proxy\rUser", "x"));
    EXPECT_FALSE(WriteIniString(ini, "Main]\n[X", "Key", "x"));
    // A key holding "=" could not be found again: the line "Key==x" reads as the key "Key" with
    // the value "=x".
    EXPECT_FALSE(WriteIniString(ini, "Main", "Key=", "x"));
    EXPECT_FALSE(WriteIniString(ini, "Main", "", "x"));
    EXPECT_EQ(ReadFileBytes(ini), before);
}

TEST(WriteIniString, KeepsWindowsLineEnds) {
    TempDir dir;
    const std::string ini = dir.Join("crlf.ini");
    WriteFile(ini, "[Main]\r\nUseProxy=1\r\n");
    // An added line takes the line ends the file already uses, so the file does not become a mix
    // of both.
    ASSERT_TRUE(WriteIniString(ini, "Main", "ProxyServer", "host:8080"));
    ASSERT_TRUE(WriteIniString(ini, "Main", "UseProxy", "0"));
    EXPECT_EQ(ReadFileBytes(ini), "[Main]\r\nUseProxy=0\r\nProxyServer=host:8080\r\n");
    // The carriage return belongs to the line end; left in the value it would give "host:8080\r".
    EXPECT_EQ(ReadIniString(ini, "Main", "ProxyServer", ""), "host:8080");
}

}  // namespace
}  // namespace vlm::profile
