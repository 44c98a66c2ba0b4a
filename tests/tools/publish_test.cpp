/*
 * Publishes small source trees, through pub::Publish in this process or vlm-publish as a child,
 * and reads the result back with ParseList, Unwrap and ZlibCrc to compare it with the source.
 * SourceTree and WriteTree supply a tree whose names, sizes and times are fixed, so the expected
 * values can be written down. The Republish fixture publishes once and then changes the contents,
 * so its tests start from a complete older image, and ServedImageFaults judges what they leave
 * from the side of a client. Listed names, packed counts, list entries and the container are also
 * tested directly, without a tree.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <unordered_map>

#include "tests/tools/tool_fixture.h"
#include "tools/vlm-publish/publisher.h"

namespace vlm::tools_test {
namespace {

namespace pub = vlm::publish;

// Small, so that files of a few kilobytes already need several pieces. The command line in
// SameTreeGivesIdenticalBytes repeats the value as text.
constexpr std::uint32_t kPieceSize = 4096;
// 2005-01-04 00:00:00.0012345 UTC, a whole number of 100 ns ticks.
constexpr std::int64_t kUnixSeconds = 1104796800;
// Not a whole number of milliseconds, so a time rounded on its way into the list shows up as a
// mismatch.
constexpr std::int64_t kExtraTicks = 12345;
// Windows file time: 100 ns ticks since 1601, the first term being the distance to 1970. The sum
// is 127492704000012345.
constexpr std::uint64_t kExpectedFileTime =
    116444736000000000ull + kUnixSeconds * 10000000ull + kExtraTicks;
constexpr const char* kServerPath = "/127.0.0.1:8080/files/";

// Bytes that hardly compress. The seed is fixed and the standard defines the generator's output,
// so the contents are the same in each run.
std::string Noise(std::size_t size) {
    std::mt19937 random(20050104);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

// Text that compresses well, yet each line carries its own offset ("... data 0", then "... data
// 21"), so pieces joined in the wrong order do not give the same bytes. The last line is cut to
// reach the exact size.
std::string Pattern(std::size_t size) {
    std::string bytes;
    while (bytes.size() < size) {
        bytes += "Velmora image data " + std::to_string(bytes.size()) + "\n";
    }
    bytes.resize(size);
    return bytes;
}

// One source file and what the list has to say about it. The pieces are the size divided by
// kPieceSize, rounded up, but at least one: 12388 bytes make 4, and an empty file still has 1.
struct SourceCase {
    std::string path;    // on disk, UTF-8
    std::string listed;  // expected bytes in the list
    std::string content;
    std::size_t pieces;
};

// The entries stand in the byte order of their UTF-8 paths, and the round trip compares entry i
// with file i of the list, so a new case has to go in its sorted place. The sizes cover an empty
// file, an exact multiple of the piece size and a short last piece.
std::vector<SourceCase> SourceTree() {
    return {
        {"big.dat", "big.dat", Pattern(3 * kPieceSize + 100), 4},
        {"disk1/setup.exe", "disk1\\setup.exe", "installer", 1},
        {"empty.txt", "empty.txt", "", 1},
        {"exact.dat", "exact.dat", Pattern(2 * kPieceSize), 2},
        {"sub/deep/noise.bin", "sub\\deep\\noise.bin", Noise(10000), 3},
        // Written in code page 932, as the starter reads such lists.
        {"sub/日本語.txt", "sub\\\x93\xfa\x96\x7b\x8c\xea.txt", "こんにちは", 1},
        // No code-page 932 form: stays UTF-8.
        {"한글.txt", "\xed\x95\x9c\xea\xb8\x80.txt", "hangul", 1},
    };
}

void WriteTree(const fs::path& root, const std::vector<SourceCase>& tree) {
    using namespace std::chrono;
    // The file clock may count from another epoch than the system clock, so the time is converted.
    // One tick is 100 ns, which makes 12345 ticks 1234500 ns.
    const auto time = file_clock::from_sys(
        sys_time<nanoseconds>(seconds(kUnixSeconds) + nanoseconds(kExtraTicks * 100)));
    for (const SourceCase& file : tree) {
        WriteAll(root / file.path, file.content);
        // Set after the contents, since writing would move the time again.
        fs::last_write_time(root / file.path, time);
    }
}

// The keys are relative paths in a sorted map, so two folders compare equal whatever their own
// location and the order in which the system lists them. Folders themselves are left out.
std::map<std::string, std::string> FolderBytes(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) {
            files[fs::relative(item.path(), root).string()] = ReadAll(item.path());
        }
    }
    return files;
}

struct Mode {
    const char* label;
    bool store;
    bool plainList;
};

// GoogleTest finds this through the namespace of Mode and shows the label in its messages; without
// it a failing case would be printed as raw bytes.
void PrintTo(const Mode& mode, std::ostream* os) {
    *os << mode.label;
}

class PublishRoundTrip : public testing::TestWithParam<Mode> {
protected:
    // Declared first, because src and out are initialised from its path.
    TempDir temp;
    fs::path src = temp.path() / "src";
    fs::path out = temp.path() / "out";
};

// Everything the starter needs must come back out of what was written: names,
// sizes, CRC-32 values, times, and each file joined from its pieces.
TEST_P(PublishRoundTrip, ListAndPiecesGiveBackTheSourceTree) {
    const Mode mode = GetParam();
    const auto tree = SourceTree();
    WriteTree(src, tree);
    // The values follow the order of the members in PublishOptions; the last, 7, is the list
    // number expected back below.
    pub::PublishOptions options{src,        out,        kServerPath,    "disk1/setup.exe",
                                kPieceSize, mode.store, mode.plainList, 7};
    std::string error;
    pub::PublishResult result;
    ASSERT_TRUE(pub::Publish(options, error, &result)) << error;

    const std::string served = ReadAll(out / "install.dat");
    EXPECT_EQ(served, result.list);
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the file begins with the container's mark. A plain list must not.
    EXPECT_EQ(served.rfind("MWC\x1a", 0) == 0, !mode.plainList);
    const List list = ParseList(mode.plainList ? served : Unwrap(served));
    EXPECT_EQ(list.listNumber, 7u);
    EXPECT_EQ(list.serverPath, kServerPath);
    EXPECT_EQ(list.installerPath, "disk1\\setup.exe");
    ASSERT_EQ(list.files.size(), tree.size());

    // Collects the last part of each piece name over all files: pieces saved side by side in one
    // folder must not overwrite each other, so the "p1/" in front does not count.
    std::set<std::string> localNames;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const SourceCase& want = tree[i];
        const File& got = list.files[i];
        SCOPED_TRACE(want.path);
        EXPECT_EQ(got.name, want.listed);
        EXPECT_EQ(got.size, want.content.size());
        EXPECT_EQ(got.crc, ZlibCrc(want.content));
        EXPECT_EQ(got.writeTime, kExpectedFileTime);
        // The source has just one time set, its last write, and the list has to give it for both
        // fields.
        EXPECT_EQ(got.creationTime, kExpectedFileTime);
        EXPECT_EQ((got.flagByte & 0x40) != 0, mode.store);
        // Bit 0x40 says that the pieces are stored, and the low six bits count them, with 0 for a
        // file in one piece described by the short form. Stored, big.dat has 0x44 and empty.txt
        // 0x40.
        EXPECT_EQ(got.flagByte & 0x3F, want.pieces == 1 ? 0u : want.pieces);
        // Fatal, because front() below needs at least one piece.
        ASSERT_EQ(got.pieces.size(), want.pieces);

        std::string joined;
        for (const Piece& piece : got.pieces) {
            EXPECT_THAT(piece.name, testing::MatchesRegex("p1/[0-9a-f]{8}_[0-9]{3}\\.(mwc|bin)"));
            EXPECT_TRUE(localNames.insert(piece.name.substr(piece.name.rfind('/') + 1)).second)
                << "local name used twice: " << piece.name;
            const std::string bytes = ReadAll(out / piece.name);
            // The transfer values describe the bytes as they are served and the content values
            // those after unwrapping. For stored pieces the two are the same bytes.
            EXPECT_EQ(bytes.size(), piece.transferSize);
            EXPECT_EQ(ZlibCrc(bytes), piece.transferCrc);
            EXPECT_EQ(piece.stored, mode.store);
            const std::string content = mode.store ? bytes : Unwrap(bytes);
            EXPECT_EQ(content.size(), piece.contentSize);
            EXPECT_EQ(ZlibCrc(content), piece.contentCrc);
            joined += content;
        }
        // Compared inside EXPECT_TRUE so that a failure does not print kilobytes of binary data.
        EXPECT_TRUE(joined == want.content) << "pieces do not join into the file";
        // Pieces are filled from the front: the first of big.dat has 4096 bytes, while a shorter
        // file has its whole size there, 0 for empty.txt.
        EXPECT_EQ(got.pieces.front().contentSize, std::min<std::size_t>(kPieceSize, got.size));
    }
}

// The label becomes the end of the test's name, so it may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Modes, PublishRoundTrip,
                         testing::Values(Mode{"Compressed", false, false},
                                         Mode{"StoredPlainList", true, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Publish, SameTreeGivesIdenticalBytes) {
    TempDir temp;
    WriteTree(temp.path() / "src", SourceTree());
    // Two separate processes and two output folders, so bytes that depend on the run, the clock or
    // the target path would differ.
    for (const char* out : {"out1", "out2"}) {
        const RunResult run =
            RunTool("vlm-publish",
                    {"--server-path", kServerPath, "--installer", "disk1/setup.exe", "--piece-size",
                     "4096", (temp.path() / "src").string(), (temp.path() / out).string()},
                    temp.path());
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    }
    const auto first = FolderBytes(temp.path() / "out1");
    // The list and the pieces in the order of SourceTree(), 14 files in all.
    EXPECT_EQ(first.size(), 1u + 4 + 1 + 1 + 2 + 3 + 1 + 1);
    EXPECT_TRUE(first == FolderBytes(temp.path() / "out2"));
}

// The piece stem comes from the CRC-32 of the listed name; two names with one
// CRC-32 must still get pieces of their own.
TEST(Publish, NamesWithEqualCrcGetDistinctPieces) {
    // Random names: names that differ in a counter only are linear in the CRC and
    // collide late.
    std::mt19937 random(7);
    // Maps each CRC-32 to the first name drawn with it.
    std::unordered_map<std::uint32_t, std::string> seen;
    std::string a, b;
    // With 2^32 possible values, two random names share one after some eighty thousand draws on
    // average. The fixed seed leads to the same pair each time.
    while (a.empty()) {
        std::string name(10, 'a');
        for (char& c : name) {
            c = "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
        }
        auto [it, fresh] = seen.emplace(ZlibCrc(name), name);
        // emplace keeps the entry already there, so the iterator leads to the earlier name. The
        // same name drawn twice is no collision and is passed over.
        if (!fresh && it->second != name) {
            a = std::min(it->second, name);
            b = std::max(it->second, name);
        }
    }
    TempDir temp;
    WriteAll(temp.path() / "src" / a, "first");
    WriteAll(temp.path() / "src" / b, "second");
    pub::PublishOptions options;
    options.source = temp.path() / "src";
    options.output = temp.path() / "out";
    options.serverPath = kServerPath;
    options.installer = a;
    std::string error;
    pub::PublishResult result;
    ASSERT_TRUE(pub::Publish(options, error, &result)) << error;
    ASSERT_EQ(result.files.size(), 2u);
    const std::string& pieceA = result.files[0].entry.pieces[0].name;
    const std::string& pieceB = result.files[1].entry.pieces[0].name;
    EXPECT_NE(pieceA, pieceB);
    // Different names alone would not show that both pieces were written, so the files are
    // measured too.
    EXPECT_EQ(ReadAll(options.output / pieceA).size(),
              result.files[0].entry.pieces[0].transferSize);
    EXPECT_EQ(ReadAll(options.output / pieceB).size(),
              result.files[1].entry.pieces[0].transferSize);
}

TEST(Publish, LinksAreListedUnderTheirOwnName) {
    TempDir temp;
    const fs::path src = temp.path() / "src";
    WriteAll(src / "real.txt", "real");
    WriteAll(temp.path() / "elsewhere" / "outside.txt", "outside");
    // One link is relative and stays in the source folder, the other is absolute and leads out of
    // it. Both have to be published.
    fs::create_symlink("real.txt", src / "alias.txt");
    fs::create_symlink(temp.path() / "elsewhere" / "outside.txt", src / "outside.txt");
    pub::PublishOptions options;
    options.source = src;
    options.output = temp.path() / "out";
    options.serverPath = kServerPath;
    options.installer = "real.txt";
    std::string error;
    pub::PublishResult result;
    ASSERT_TRUE(pub::Publish(options, error, &result)) << error;
    std::map<std::string, std::uint32_t> sizes;
    for (const auto& file : result.files) {
        sizes[file.path] = file.entry.size;
    }
    // The sizes are those of the targets: "real" has 4 bytes and "outside" 7. The target outside
    // the tree appears under the link's name only.
    EXPECT_EQ(sizes, (std::map<std::string, std::uint32_t>{
                         {"alias.txt", 4}, {"outside.txt", 7}, {"real.txt", 4}}));

    // A link that leads nowhere is refused with a message that says so.
    fs::create_symlink("missing.txt", src / "dangling.txt");
    // A fresh output folder, so the first image plays no part in the refusal.
    options.output = temp.path() / "out2";
    EXPECT_FALSE(pub::Publish(options, error));
    EXPECT_THAT(error, testing::HasSubstr("symbolic link"));
}

// The starter cannot fetch a longer list, so publishing one would only make a
// server that fails every user.
TEST(Publish, ListOverLimitIsRefusedAndNothingWritten) {
    TempDir temp;
    const fs::path src = temp.path() / "src";
    // The contents differ from file to file and so do their CRC-32 values, which leaves the list
    // too varied to compress below the limit in the wrapped case.
    for (int i = 0; i < 2000; ++i) {
        WriteAll(src / ("file number " + std::to_string(i) + ".txt"), std::to_string(i * 7919));
    }
    struct Case {
        const char* label;
        bool outputExists;
        std::vector<std::string> extra;
    };
    // Both forms of the list are tried, and both states of the output folder, because leaving
    // nothing behind means something different for each.
    for (const Case& c : {Case{"wrapped, new output", false, {}},
                          Case{"plain, existing output", true, {"--plain-list"}}}) {
        SCOPED_TRACE(c.label);
        const fs::path out = temp.path() / (c.outputExists ? "existing" : "new");
        if (c.outputExists) {
            fs::create_directories(out);
        }
        std::vector<std::string> args{"--server-path", kServerPath, "--installer",
                                      "file number 0.txt"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {src.string(), out.string()});
        const RunResult run = RunTool("vlm-publish", args, temp.path());
        EXPECT_EQ(run.exitCode, 1);
        // The message has to name the limit, not just say that the list is too long.
        EXPECT_THAT(run.stderrText, testing::HasSubstr("16384"));
        // A folder that was missing must not have been made, and one that was there must not have
        // been removed.
        EXPECT_EQ(fs::exists(out), c.outputExists);
        // is_empty throws for a path that does not exist, so it is asked only where the folder is
        // expected.
        EXPECT_TRUE(!c.outputExists || fs::is_empty(out));
    }
}

// What a client fetching the list now sees: the list and the bytes of every
// piece it names, each checked against its listed CRC-32 and size. Empty
// when all of them match.
std::string ServedImageFaults(const fs::path& out) {
    // The list is unwrapped, so this works for images published without --plain-list.
    const List list = ParseList(Unwrap(ReadAll(out / "install.dat")));
    std::string faults;
    for (const File& file : list.files) {
        for (const Piece& piece : file.pieces) {
            const fs::path path = out / piece.name;
            // symlink_status does not follow links, so a link in the place of a piece counts as a
            // mismatch. A missing piece is read as empty text and reported in the same way instead
            // of throwing.
            const std::string bytes =
                fs::is_regular_file(fs::symlink_status(path)) ? ReadAll(path) : "";
            if (bytes.size() != piece.transferSize || ZlibCrc(bytes) != piece.transferCrc) {
                faults += piece.name + " does not match the list; ";
            }
        }
    }
    return faults;
}

class Republish : public testing::Test {
protected:
    void SetUp() override {
        WriteTree(src, SourceTree());
        // Compressed pieces, a wrapped list and list number 1. The tests publish again with the
        // same options.
        options = {src, out, kServerPath, "disk1/setup.exe", kPieceSize, false, false, 1};
        std::string error;
        ASSERT_TRUE(pub::Publish(options, error)) << error;
        // Kept because the tests need the names of the old pieces and the number of old files
        // after the source has changed.
        firstList = ParseList(Unwrap(ReadAll(out / "install.dat")));
        // The same names, other bytes.
        for (const SourceCase& file : SourceTree()) {
            // The lengths stay the same and only the bytes change, so an old piece overwritten too
            // early no longer matches its listed CRC-32. The empty file has nothing to change.
            if (!file.content.empty()) {
                WriteAll(src / file.path, std::string(file.content.size(), 'n'));
            }
        }
    }

    TempDir temp;
    fs::path src = temp.path() / "src";
    fs::path out = temp.path() / "out";
    pub::PublishOptions options;
    List firstList;
};

// The list is switched last and the old pieces stay until then: a republish
// that fails at the list leaves the old image served whole.
TEST_F(Republish, FailingAtTheListLeavesTheOldImage) {
    // A folder that is not empty now occupies the temporary name of the list, so no file can be
    // written there. The pieces come before that step.
    WriteAll(out / "install.dat.part" / "in the way", "x");
    std::string error;
    EXPECT_FALSE(pub::Publish(options, error));
    // Checks the old list against the pieces now on disk, so one removed or overwritten by the
    // failed run would be named.
    EXPECT_EQ(ServedImageFaults(out), "");
    EXPECT_EQ(ParseList(Unwrap(ReadAll(out / "install.dat"))).files.size(), firstList.files.size());
}

// After a republish only the new image is left: its pieces, no old ones.
TEST_F(Republish, SwitchesToTheNewImageAndRemovesTheOld) {
    std::string error;
    ASSERT_TRUE(pub::Publish(options, error)) << error;
    EXPECT_EQ(ServedImageFaults(out), "");
    const List list = ParseList(Unwrap(ReadAll(out / "install.dat")));
    // The list does not name itself, so it is added by hand.
    std::set<std::string> listed{"install.dat"};
    for (const File& file : list.files) {
        for (const Piece& piece : file.pieces) {
            listed.insert(piece.name);
        }
    }
    std::set<std::string> present;
    for (const auto& item : fs::recursive_directory_iterator(out)) {
        // Everything but folders is taken, links and other special files included, so forgotten
        // temporary files count as well.
        if (!item.is_directory()) {
            present.insert(fs::relative(item.path(), out).string());
        }
    }
    // Equal sets rule out both a missing piece and a leftover one.
    EXPECT_EQ(present, listed);
}

// Links at the temporary names lead nowhere the publisher writes, and a FIFO
// there does not hold it.
TEST_F(Republish, TemporaryNamesAreNeverFollowed) {
    const fs::path elsewhere = temp.path() / "elsewhere";
    WriteAll(elsewhere / "target", "untouched");
    // Puts a link in the way at the temporary name of each old piece. A publisher that opened one
    // of them for writing would change the target.
    for (const File& file : firstList.files) {
        for (const Piece& piece : file.pieces) {
            fs::create_symlink(elsewhere / "target", out / (piece.name + ".part"));
        }
    }
    fs::create_symlink(elsewhere / "target", out / "install.dat.part");
    std::string error;
    ASSERT_TRUE(pub::Publish(options, error)) << error;
    EXPECT_EQ(ReadAll(elsewhere / "target"), "untouched");
    // Had the link itself been renamed into place, install.dat would now be a link; symlink_status
    // tells the two apart.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / "install.dat")));
    EXPECT_EQ(ServedImageFaults(out), "");

    fs::remove(out / "install.dat.part");
    // Opening a FIFO for writing normally waits for a reader, and here none comes.
    ASSERT_EQ(mkfifo((out / "install.dat.part").c_str(), 0600), 0);
    // Run as a child, since a publisher that hangs can then be ended, while a call in this process
    // would hang the test with it.
    Child publisher({(BinDir() / "vlm-publish").string(), "--server-path", kServerPath,
                     "--installer", "disk1/setup.exe", src.string(), out.string()},
                    temp.path() / "publish.stderr");
    publisher.ReadRest(20000);  // until it exits, or 20 s without a word
    // If the publisher has finished, the signal changes nothing: its pid stays reserved until
    // Wait() collects it, and the exit code is still 0. A hanging one dies here and fails the next
    // check.
    kill(publisher.pid(), SIGKILL);
    EXPECT_EQ(publisher.Wait(), 0) << ReadAll(temp.path() / "publish.stderr");
    EXPECT_EQ(ServedImageFaults(out), "");
}

TEST(Publish, CommandLineErrorsGiveTheirExitCodes) {
    TempDir temp;
    WriteAll(temp.path() / "src" / "setup.exe", "x");
    const std::string src = (temp.path() / "src").string();
    const std::string out = (temp.path() / "out").string();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // Code 2 is for what the arguments alone show to be wrong: something missing, surplus,
    // malformed or unknown. Code 1 is for what only the folders show: no such installer, no such
    // source, or an output inside the source.
    const std::vector<Case> cases = {
        {{}, 2},
        {{"--installer", "setup.exe", src, out}, 2},
        {{"--server-path", kServerPath, src, out}, 2},
        {{"--server-path", kServerPath, "--installer", "setup.exe", src}, 2},
        {{"--server-path", kServerPath, "--installer", "setup.exe", src, out, out}, 2},
        {{"--server-path", "host/files/", "--installer", "setup.exe", src, out}, 2},
        {{"--server-path", "/host/files", "--installer", "setup.exe", src, out}, 2},
        {{"--server-path", kServerPath, "--installer", "setup.exe", "--piece-size", "0", src, out},
         2},
        {{"--server-path", kServerPath, "--installer", "setup.exe", "--piece-size", "8M", src, out},
         2},
        {{"--server-path", kServerPath, "--installer", "setup.exe", "--bogus", src, out}, 2},
        {{"--server-path", kServerPath, "--installer", "missing.exe", src, out}, 1},
        {{"--server-path", kServerPath, "--installer", "setup.exe", src + "/nothing", out}, 1},
        {{"--server-path", kServerPath, "--installer", "setup.exe", src, src + "/out"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult run = RunTool("vlm-publish", c.args, temp.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.stderrText;
        EXPECT_FALSE(run.stderrText.empty());
        // None of these errors may leave an output folder behind, so all arguments and the source
        // have to be checked before it is made.
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(ListedName, FollowsTheStarterRules) {
    struct Case {
        std::string path;
        bool ok;
        std::string listed;
    };
    // The limit is 259 bytes of the listed form, not of the path on disk. Slashes become
    // backslashes in the list, so a backslash within a name could not be told from a separator and
    // is refused, as are empty names, absolute paths, dot parts, doubled slashes and broken UTF-8.
    const std::vector<Case> cases = {
        {"setup.exe", true, "setup.exe"},
        {"a/b/c.txt", true, "a\\b\\c.txt"},
        {"ゲーム/セーブ.dat", true, "\x83\x51\x81\x5b\x83\x80\\\x83\x5a\x81\x5b\x83\x75.dat"},
        {"😀.txt", true, "\xf0\x9f\x98\x80.txt"},
        {std::string(259, 'n'), true, std::string(259, 'n')},
        {std::string(260, 'n'), false, {}},
        // 130 kana are 390 bytes of UTF-8 but 260 bytes of code page 932.
        {[] {
             std::string s;
             for (int i = 0; i < 130; ++i)
                 s += "あ";
             return s;
         }(),
         false,
         {}},
        {"", false, {}},
        {"/etc/passwd", false, {}},
        {"a/../b", false, {}},
        {"./a", false, {}},
        {"a//b", false, {}},
        {"a\\b", false, {}},
        {"bad\xff.txt", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string listed, error;
        EXPECT_EQ(pub::ListedName(c.path, listed, error), c.ok) << error;
        // The listed name counts only on success; a refusal has to give a reason instead.
        if (c.ok) {
            EXPECT_EQ(listed, c.listed);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(EncodeFileList, PackedCountsUseTheShortestForm) {
    // A count below 0xFF takes one byte. Otherwise 0xFF announces two bytes, low byte first, so
    // 0x1234 becomes ff 34 12. The value 0xFFFF in those two bytes announces four more, which is
    // why 0xFFFF itself already needs seven. Values that contain zero bytes are built with a
    // length, because a plain literal would end at the first zero.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, std::string(1, '\0')},
        {0xFE, "\xfe"},
        {0xFF, std::string("\xff\xff\x00", 3)},
        {0x1234, "\xff\x34\x12"},
        {0xFFFE, "\xff\xfe\xff"},
        {0xFFFF, std::string("\xff\xff\xff\xff\xff\x00\x00", 7)},
        {65536, std::string("\xff\xff\xff\x00\x00\x01\x00", 7)},
        {0xFFFFFFFF, "\xff\xff\xff\xff\xff\xff\xff"},
    };
    for (const auto& [value, bytes] : cases) {
        std::string out;
        pub::AppendPackedCount(out, value);
        EXPECT_EQ(out, bytes) << value;
        // Read back as well, so the writer and the reader have to agree on each limit.
        EXPECT_EQ(Reader(out).Count(), value);
    }
}

TEST(EncodeFileList, ChoosesShortFormOnlyWhenItLosesNothing) {
    // A piece with the file's own CRC-32 and size, 5 bytes of content carried in 17. As the only
    // piece it repeats what the file entry says, and the short form can drop those two values.
    pub::ListPiece piece{false, 0x11111111, 5, 0x22222222, 17, "p/a_000.mwc"};
    pub::ListFile same{false, 0x11111111, 5, 1, 2, "a.txt", {piece}, false};
    pub::ListFile differs = same;
    // Now the piece has 4 bytes and the file 5. The short form would lose that difference, so a
    // piece record is needed and the count becomes 1.
    differs.pieces[0].contentSize = 4;
    pub::ListFile forced = same;
    // Asks for the records although nothing would be lost without them.
    forced.pieceRecords = true;
    pub::ListFile many = same;
    many.stored = true;
    // The largest count that fits in six bits. With the stored bit the flag byte is 0x40 | 63, or
    // 0x7F.
    many.pieces.assign(63, piece);
    const List list =
        ParseList(pub::EncodeFileList({3, "/h/", "a.txt"}, {same, differs, forced, many}));
    ASSERT_EQ(list.files.size(), 4u);
    EXPECT_EQ(list.files[0].flagByte, 0x00);
    EXPECT_EQ(list.files[1].flagByte, 0x01);
    EXPECT_EQ(list.files[1].pieces[0].contentSize, 4u);
    EXPECT_EQ(list.files[2].flagByte, 0x01);
    EXPECT_EQ(list.files[3].flagByte, 0x40 | 63);
    // The short form still carries the transfer size and the name, which cannot be derived from
    // the file entry.
    EXPECT_EQ(list.files[0].pieces[0].transferSize, 17u);
    EXPECT_EQ(list.files[0].pieces[0].name, "p/a_000.mwc");

    // A count of 64 would need bit 0x40, which already means stored. Encoding therefore throws,
    // and ValidateListFile returns a text for the same entry.
    many.pieces.push_back(piece);
    EXPECT_THROW(pub::EncodeFileList({}, {many}), std::invalid_argument);
    EXPECT_FALSE(pub::ValidateListFile(many).empty());
}

TEST(WrapContainer, HoldsOneZlibStreamOfTheData) {
    // No data at all, text that shrinks and noise that does not: the header has to be right in
    // each case.
    for (const std::string& data : {std::string(), Pattern(70000), Noise(5000)}) {
        const std::string wrapped = pub::WrapContainer(data);
        Reader r(wrapped);
        // Read low byte first, this number is the bytes 4D 57 43 1A, the "MWC\x1a" that the round
        // trip looks for. The reader moves on with each call, so these checks have to stay in this
        // order.
        EXPECT_EQ(r.Le(4), 0x1A43574Du);
        EXPECT_EQ(r.Le(4), data.size());
        // The third field counts the bytes after the 12-byte header, so nothing may follow the
        // stream.
        EXPECT_EQ(r.Le(4) + 12, wrapped.size());
        EXPECT_TRUE(Unwrap(wrapped) == data);
    }
}

}  // namespace
}  // namespace vlm::tools_test
