// Folders that a hostile local user or a faulty machine prepared: links and
// special files where listed files, folders or pieces go, pieces of someone
// else, an image folder removed during the run, forged container sizes,
// leftovers of killed runs and names longer than the file system allows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>

#include "fixtures.h"
#include "platform/system/system.h"
#include "platform/text/text.h"

namespace {

namespace fs = std::filesystem;
// Passed as both owner and group to chown, so it only has to differ from root, the user those
// tests run as.
constexpr uid_t kOtherUser = 65534;
// Result codes travel in the high word of wParam. Drain::resultCode() narrows that word to a
// signed 16-bit value, so -377 comes back as -377 and not as 65159.
constexpr int kBlockedSubfolder = -377;

// lstat looks at the name itself, so a link gives false even when it leads to a regular file, and
// so does a missing path.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsRoot() {
    return ::geteuid() == 0;
}

// The id of a process that has ended and been reaped.
std::uint32_t EndedProcessId() {
    // The child leaves through _exit, which runs none of the exit handlers and flushes none of the
    // buffers it inherited from the test. The waitpid matters too: until it is reaped, an ended
    // child still occupies its process id.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return static_cast<std::uint32_t>(child);
}

// The link stands at "data", the parent folder of the only listed file. With the file present
// outside, a check that went through the link would find nothing to do and report success, so both
// rounds must end in the same refusal.
TEST(Hostile, LinkAtAListedFolderIsNeverFollowed) {
    struct Case {
        const char* what;
        bool outsideHoldsTheFile;  // the check would find it "in place" through the link
    } cases[] = {{"empty outside folder", false}, {"outside folder with the file", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::Build build;
        vlm::test::TempDir outside;
        build.Add("data\\a.bin", "listed content");
        if (c.outsideHoldsTheFile) {
            fx::WriteBytes(outside.Join("a.bin"), "listed content");
        }
        // A bystander file: its name and bytes are compared after the run to show that the folder
        // behind the link was neither cleaned nor written to.
        fx::WriteBytes(outside.Join("keep.txt"), "someone's file");
        ASSERT_EQ(::symlink(outside.path().c_str(), build.ImagePath("data").c_str()), 0);
        build.Run();
        // Something that is not a real folder is where a folder goes.
        EXPECT_EQ(build.drain.resultType(), 1);
        EXPECT_EQ(build.drain.resultCode(), kBlockedSubfolder);
        // The listing must equal what was there before the run. In the first round that also
        // proves a.bin was not installed through the link.
        EXPECT_EQ(fx::ListFolder(outside.Folder()),
                  c.outsideHoldsTheFile ? (std::vector<std::string>{"a.bin", "keep.txt"})
                                        : (std::vector<std::string>{"keep.txt"}));
        EXPECT_EQ(vlm::test::ReadFileBytes(outside.Join("keep.txt")), "someone's file");
    }
}

using MakeAt = std::function<bool(const std::string& path, const std::string& target)>;

// Whatever stands at a listed file's name is replaced by the listed file,
// empty or not, and what a link leads to is left alone.
void ExpectReplacedByTheListedFile(const MakeAt& make) {
    for (const std::string content : {"", "listed content"}) {
        SCOPED_TRACE(content.empty() ? "empty file" : "file with content");
        fx::Build build;
        // Opening a FIFO without a peer blocks, so a mistake here would show as a silent worker.
        // Twenty seconds in place of the default 120 ends such a run sooner.
        build.drain.limit = std::chrono::seconds(20);
        vlm::test::TempDir outside;
        // This text differs from both listed contents, so writing or truncating through a link
        // would show in the last check, even in the empty round.
        fx::WriteBytes(outside.Join("target"), "target content");
        build.Add("sub\\f.bin", content);
        // symlink, mkfifo and mknod do not make parent folders, so "sub" has to exist before make
        // is called.
        fs::create_directories(build.ImagePath("sub"));
        ASSERT_TRUE(make(build.ImagePath("sub\\f.bin"), outside.Join("target")));
        build.Run();
        EXPECT_EQ(build.drain.resultType(), 0);
        // Code 1 goes with a file having been installed; a run that finds everything in place ends
        // with type 0 and code 0.
        EXPECT_EQ(build.drain.resultCode(), 1);
        EXPECT_TRUE(IsRegularFile(build.ImagePath("sub\\f.bin")));
        EXPECT_EQ(vlm::test::ReadFileBytes(build.ImagePath("sub\\f.bin")), content);
        EXPECT_EQ(vlm::test::ReadFileBytes(outside.Join("target")), "target content");
    }
}

TEST(Hostile, LinkOrFifoAtAListedFileIsReplaced) {
    struct Case {
        const char* what;
        MakeAt make;
    } cases[] = {
        {"link", [](const std::string& p,
                    const std::string& t) { return ::symlink(t.c_str(), p.c_str()) == 0; }},
        {"FIFO",
         [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0666) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectReplacedByTheListedFile(c.make);
    }
}

TEST(Hostile, DeviceAtAListedFileIsReplaced) {
    if (!IsRoot()) {
        GTEST_SKIP() << "making a device node needs root";
    }
    // A null device reads as empty and swallows writes, so it could pass for the empty listed
    // file. The IsRegularFile check in the helper tells the two apart.
    ExpectReplacedByTheListedFile([](const std::string& p, const std::string&) {
        return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // as /dev/null
    });
}

TEST(Hostile, SpecialFileAtAPiecePathIsRemovedAndFetched) {
    struct Case {
        const char* what;
        // Null selects the link case, which is set up inside the loop because it needs the bytes
        // of the piece that Add makes.
        std::function<bool(const std::string& path)> make;
    } cases[] = {
        {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0; }},
        {"link to a correct piece elsewhere", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::Build build;
        build.drain.limit = std::chrono::seconds(20);
        vlm::test::TempDir outside;
        const fx::File& file = build.Add("f.bin", "piece content");
        const std::string piecePath = build.download.Join("f.bin.p0");
        if (c.make) {
            ASSERT_TRUE(c.make(piecePath));
        } else {
            // The link leads to the exact bytes the server has, so size and CRC give no ground for
            // refusing it; only its being a link does.
            fx::WriteBytes(outside.Join("piece"), file.pieces[0].served);
            ASSERT_EQ(::symlink(outside.Join("piece").c_str(), piecePath.c_str()), 0);
        }
        // Starts false, so the check after the run also fails if the engine never asks for the
        // piece.
        bool goneAtTheFetch = false;
        // A handler set with On takes the place of the default one, which would copy missing
        // pieces. It must therefore deliver the piece itself, or the install has nothing to read.
        build.drain.On(NOTIFY_DOWNLOAD, [&](CCheckerCore&, CUpdateNotify& record) {
            // Fetched again, not taken as present, and already removed: a
            // transfer never meets the FIFO (opening it would block).
            auto& download = static_cast<CUpdateNotifyDownload&>(record);
            EXPECT_EQ(download.file->pieces[0].flags & kPiecePresent, 0);
            struct stat st {};
            goneAtTheFetch = ::lstat(piecePath.c_str(), &st) != 0;
            // copy_file refuses an existing target, so anything still at the path is cleared
            // first. A leftover then shows up through goneAtTheFetch and not as an exception from
            // the copy.
            fs::remove(piecePath);
            fs::copy_file(build.served.Join("f.bin.p0"), piecePath);
        });
        build.Run();
        EXPECT_TRUE(goneAtTheFetch);
        EXPECT_EQ(build.drain.resultCode(), 1);
        EXPECT_EQ(vlm::test::ReadFileBytes(build.ImagePath("f.bin")), "piece content");
        EXPECT_TRUE(fx::ListFolder(build.download.Folder()).empty());
        // Clearing the piece path must take away the link and not the file it leads to.
        if (!c.make) {
            EXPECT_TRUE(fs::exists(outside.Join("piece")));
        }
    }
}

TEST(Hostile, PiecesAnotherUserCouldHavePlantedAreNeverTrusted) {
    if (!IsRoot()) {
        GTEST_SKIP() << "a file of another user needs root";
    }
    struct Case {
        const char* what;
        mode_t folderMode;
        bool foreignPiece;
        // In our own 0700 folder the engine deletes the foreign piece before asking for it. In a
        // shared folder it leaves the piece standing and only withholds the present flag, so
        // replacing it falls to the transfer. The third case shows that our own ownership does not
        // help when others can write to the folder.
        bool removedBeforeTheFetch;
    } cases[] = {
        {"someone else's piece in our folder", 0700, true, true},
        {"someone else's piece in a shared folder", 01777, true, false},
        {"our piece in a shared folder", 01777, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::Build build;
        const fx::File& file = build.Add("f.bin", "listed content");
        const std::string piecePath = build.download.Join("f.bin.p0");
        fx::WriteBytes(piecePath, file.pieces[0].served);  // right size and CRC
        // chmod sets the mode exactly, whatever the umask, which is what lets 01777 really be open
        // to everyone.
        ASSERT_EQ(::chmod(build.download.path().c_str(), c.folderMode), 0);
        if (c.foreignPiece) {
            ASSERT_EQ(::chown(piecePath.c_str(), kOtherUser, kOtherUser), 0);
        }
        bool existedAtTheFetch = false;
        build.drain.On(NOTIFY_DOWNLOAD, [&](CCheckerCore&, CUpdateNotify& record) {
            auto& download = static_cast<CUpdateNotifyDownload&>(record);
            EXPECT_EQ(download.file->pieces[0].flags & kPiecePresent, 0);
            existedAtTheFetch = fs::exists(piecePath);
            fs::remove(piecePath);  // as the transfer does with what it cannot trust
            fs::copy_file(build.served.Join("f.bin.p0"), piecePath);
        });
        build.Run();
        EXPECT_EQ(existedAtTheFetch, !c.removedBeforeTheFetch);
        EXPECT_EQ(build.drain.resultCode(), 1);
        EXPECT_EQ(vlm::test::ReadFileBytes(build.ImagePath("f.bin")), "listed content");
    }
}

TEST(Hostile, ImageFolderRemovedDuringTheRunIsNeverReportedBuilt) {
    struct Case {
        const char* what;
        int removeAtInstallStageCount;  // notification 5 code 2 after this many files
        int code;
    } cases[] = {
        {"before the second file", 1, -378},  // its subfolder cannot be made any more
        {"after the last file", 2, -375},     // the confirmation finds the first file gone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::Build build;
        build.Add("a.bin", "first");
        build.Add("sub\\b.bin", "second");
        int installed = 0;
        // Only code 2 records are counted, because the comparison before && stops the increment
        // for others. With a threshold of 1 the folder goes after a.bin, and making "sub" then
        // fails with -378; with 2 both files are in, and only the final confirmation can notice,
        // with -375.
        build.drain.On(NOTIFY_INSTALL_STAGE, [&](CCheckerCore&, CUpdateNotify& record) {
            auto& text = static_cast<CUpdateNotifyText&>(record);
            if (text.code == 2 && ++installed == c.removeAtInstallStageCount) {
                fs::remove_all(build.image.path());
            }
        });
        build.Run();
        EXPECT_EQ(build.drain.resultType(), 1);
        EXPECT_EQ(build.drain.resultCode(), c.code);
        EXPECT_FALSE(fs::exists(build.image.path()));  // never made again
    }
}

TEST(Hostile, ImageFolderRenamedOrReplacedIsNeverReportedBuilt) {
    struct Case {
        const char* what;
        bool replaced;  // another folder made under the chosen name
        // The errno value expected in lParam: ENOENT when nothing stands at the chosen path any
        // more, ESTALE when a different folder does.
        int detail;
    } cases[] = {{"renamed", false, ENOENT}, {"renamed and replaced", true, ESTALE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::Build build;
        build.Add("a.bin", "first");
        build.Add("sub\\b.bin", "second");
        // A sibling of the image folder, so the rename stays within one file system and cannot
        // fail for crossing into another.
        const std::string moved = build.image.path() + ".moved";
        build.drain.On(NOTIFY_INSTALL_STAGE, [&](CCheckerCore&, CUpdateNotify& record) {
            if (static_cast<CUpdateNotifyText&>(record).code == 1) {  // the last file is in
                fs::rename(build.image.path(), moved);
                // The replacement holds the same names and contents, so checking the files by path
                // would find everything right. Only noticing that the folder itself is another one
                // gives the refusal.
                if (c.replaced) {
                    fs::create_directories(build.image.path() + "/sub");
                    fx::WriteBytes(build.ImagePath("a.bin"), "first");
                    fx::WriteBytes(build.ImagePath("sub\\b.bin"), "second");
                }
            }
        });
        build.Run();
        EXPECT_EQ(build.drain.resultType(), 1);
        EXPECT_EQ(build.drain.resultCode(), -375);
        EXPECT_EQ(build.drain.lParam, c.detail);
        // The folder no longer stands at the path of build.image, so it is removed by its new
        // name.
        fs::remove_all(moved);
    }
}

TEST(Hostile, TwoListedNamesForOneFileAreNeverReportedBuilt) {
    struct Case {
        const char* what;
        const char* second;
        const char* content;
    } cases[] = {
        {"one name twice, other content", "sub\\f.txt", "second content"},
        {"one name twice, same content", "sub\\f.txt", "first content"},
        {"the same path with either separator", "sub/f.txt", "second content"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::Build build;
        build.Add("sub\\f.txt", "first content");
        // A piece name of its own keeps the two downloads apart, so the refusal can only concern
        // the listed names.
        build.Add(c.second, c.content).pieces[0].name = "data/second.p0";
        build.Run();
        EXPECT_EQ(build.drain.resultType(), 1);
        EXPECT_EQ(build.drain.resultCode(), -372);
        EXPECT_EQ(build.drain.lParam, EEXIST);
    }
}

TEST(Hostile, PieceClaimingAnotherDecodedSizeIsRefusedAtOnce) {
    fx::Build build;
    // Noise does not shrink, so the packed piece stays about as large as its content.
    const std::string content = fx::Noise(16384);
    fx::File& file = build.Add("bomb.bin", content);
    // The header claims 16 MiB for a piece listed with 16 KiB.
    fx::Piece& piece = file.pieces[0];
    // Drops the 12 header bytes and keeps the zlib stream, which goes unchanged into a container
    // with a forged header.
    const std::string stream = piece.served.substr(12);
    piece.served = fx::ContainerRaw(16u << 20, static_cast<std::uint32_t>(stream.size()), stream);
    // CRC and size are taken again after the bytes change, so the piece still matches its list
    // entry as a download. What remains wrong is the header's 16,777,216 bytes against the listed
    // 16,384.
    piece.transferCrc = fx::Crc(piece.served);
    piece.transferSize = static_cast<std::uint32_t>(piece.served.size());
    build.Run();
    EXPECT_EQ(build.drain.resultCode(), -371);
    EXPECT_EQ(build.drain.lParam, 6);  // the decoder's result for an unreadable container
    // The refused piece stays in the download folder; it is not cleared away as an installed one
    // is.
    EXPECT_EQ(fx::ListFolder(build.download.Folder()), std::vector<std::string>{"bomb.bin.p0"});
}

TEST(Hostile, PiecesThatDoNotAddUpAreRefusedBeforeAnyFetch) {
    fx::Build build;
    // A 1,000-byte file listed with 40 pieces of 8 MiB, all one small download.
    fx::File& file = build.Add("small.bin", fx::Noise(1000));
    // A copy, because vector::assign must not be given a reference into the vector it refills.
    const fx::Piece one = file.pieces[0];
    file.pieces.assign(40, one);
    for (fx::Piece& piece : file.pieces) {
        // Forty pieces of 8 MiB add up to 320 MiB, while file.size still says 1,000. The transfer
        // values are left alone, so the contradiction is visible in the list itself, before any
        // byte is fetched.
        piece.contentSize = 8u << 20;
    }
    build.Run();
    EXPECT_EQ(build.drain.resultType(), 1);
    EXPECT_EQ(build.drain.resultCode(), -184);
    EXPECT_EQ(build.drain.CountOf(NOTIFY_DOWNLOAD), 0);
    EXPECT_TRUE(fx::ListFolder(build.download.Folder()).empty());
}

TEST(Hostile, LeftoversOfKilledRunsAreRemovedAndNothingElse) {
    fx::Build build;
    build.Add("f.bin", "content");
    const std::uint32_t ended = EndedProcessId();
    const std::string ours = vlm::sys::TemporaryName(ended, 0x1111u);
    const std::string running =
        vlm::sys::TemporaryName(static_cast<std::uint32_t>(::getppid()), 0x2222u);
    // Built from the same ended process id as ours, so once it is chowned the owner is the
    // difference that must save it.
    const std::string foreign = vlm::sys::TemporaryName(ended, 0x3333u);
    for (const std::string& name :
         {ours, running, foreign, std::string("_gsnothex.tmp"), std::string("notes.tmp")}) {
        fx::WriteBytes(build.download.Join(name), std::string(1000, 'x'));
    }
    // A running process's id is no sign of use (Placement.LeftoversAreTheUnlocked...).
    std::vector<std::string> kept = {"_gsnothex.tmp", "notes.tmp"};
    // Without root the file stays ours and is removed like the others, so it is expected to
    // survive only after the chown.
    if (IsRoot()) {
        ASSERT_EQ(::chown(build.download.Join(foreign).c_str(), kOtherUser, kOtherUser), 0);
        kept.push_back(foreign);
    }
    // ListFolder returns sorted names, and foreign was appended last.
    std::sort(kept.begin(), kept.end());
    build.Run();
    EXPECT_EQ(build.drain.resultCode(), 1);
    EXPECT_EQ(fx::ListFolder(build.download.Folder()), kept);
}

TEST(Hostile, NamesFollowTheFileSystemsLimits) {
    const auto kana = [](int count) {
        std::string name;
        for (int i = 0; i < count; ++i) {
            name += "あ";  // three bytes in UTF-8
        }
        return name;
    };
    struct Case {
        std::string name;
        int code;
    } cases[] = {
        {"sub\\" + kana(85), 1},                       // a 255-byte name fits
        {kana(86), -183},                              // 258 bytes: over NAME_MAX
        {std::string(130, 'd') + "\\" + kana(42), 1},  // 257 bytes, far over 260 with the folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::Build build;
        // Add names the piece after the file with ".p0" at its end, which would push a 255-byte
        // name to 258. A short piece name leaves the listed name as the only one under test.
        build.Add(c.name, "content").pieces[0].name = "data/short.p0";
        build.Run();
        EXPECT_EQ(build.drain.resultCode(), c.code);
        // A name that is too long has to be refused before anything is requested.
        EXPECT_EQ(build.drain.CountOf(NOTIFY_DOWNLOAD), c.code == 1 ? 1 : 0);
        if (c.code == 1) {
            EXPECT_EQ(vlm::test::ReadFileBytes(build.ImagePath(c.name)), "content");
        }
    }
}

// Only names that are made count, and only when they are made: a piece's
// file in the download folder exists only while its file is installed.
TEST(Hostile, PieceNamesCountOnlyWhenTheirFileIsInstalled) {
    struct Case {
        // Length of the part after the last '/', the name the piece gets in the download folder.
        std::size_t localName;
        bool inPlace;
        int type;
        int code;
    } cases[] = {
        {252, true, 0, 0},   // a legal name, nothing to fetch
        {252, false, 0, 1},  // a legal name, fetched
        {255, false, 0, 1},  // NAME_MAX itself
        {256, true, 0, 0},   // too long, but never made
        {256, false, 1, -183},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.localName) + (c.inPlace ? " in place" : " missing"));
        fx::Build build;
        // The "d/" in front does not count: with it, the 255 case would be 257 bytes and could not
        // succeed.
        build.Add("f.bin", "content").pieces[0].name = "d/" + std::string(c.localName, 'p');
        if (c.inPlace) {
            // Matching content in the image folder means the file is not installed, so its piece
            // name is never used, even at 256 bytes.
            build.Place("f.bin", "content");
        }
        build.Run();
        EXPECT_EQ(build.drain.resultType(), c.type);
        EXPECT_EQ(build.drain.resultCode(), c.code);
        EXPECT_EQ(build.drain.CountOf(NOTIFY_DOWNLOAD), c.code == 1 ? 1 : 0);
    }
}

TEST(Hostile, WholePathOverPathMaxIsRefusedBeforeAnyFetch) {
    fx::Build build;
    // An image folder so deep that the listed file's path passes PATH_MAX.
    std::string deep = build.image.path();
    // Each round adds 201 bytes, and the loop stops with deep between 3,885 and 4,085 bytes where
    // PATH_MAX is 4,096. The folder can thus still be made, while "/sub/" and the 250-byte name
    // add 255 more and reach at least 4,140.
    while (deep.size() + 201 < PATH_MAX - 10) {
        deep += "/" + std::string(200, 'd');
    }
    fs::create_directories(deep);
    build.core.SetImageFolder(deep + "/");
    // 250 bytes is a legal name on its own, so the refusal has to come from the length of the
    // whole path.
    build.Add("sub\\" + std::string(250, 'f'), "content").pieces[0].name = "data/short.p0";
    build.Run();
    EXPECT_EQ(build.drain.resultCode(), -183);
    EXPECT_EQ(build.drain.CountOf(NOTIFY_DOWNLOAD), 0);
}

}  // namespace
