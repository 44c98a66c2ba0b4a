// Installation of files: joining pieces, progress, verification, placing,
// clean-up, the series of attempts, and the failures of each step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <functional>
#include <regex>

#include "faulty_fuse_fs.h"
#include "fixtures.h"
#include "platform/system/system.h"
#include "platform/text/text.h"

namespace {

// Joining the pieces takes the first 75 percent, one step per piece: three pieces give 25, 50 and
// 75, two give 37.5, reported as 38, and then 75. The steps from 80 on are the same for each piece
// count.
TEST(Install, ProgressPerPieceCount) {
    struct Case {
        int pieces;
        std::vector<int> progress;
    } cases[] = {
        {3, {0, 25, 50, 75, 80, 85, 95, 100}},
        {2, {0, 38, 75, 80, 85, 95, 100}},
        {1, {0, 75, 80, 85, 95, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pieces);
        fx::Build build;
        std::string content(10000 + c.pieces, 'c');
        // One odd byte keeps the content from being uniform, so bytes that end up shifted show in
        // the final comparison.
        content[1234] = 'Z';
        const fx::File& file = build.Add("dir\\f.bin", content, c.pieces);
        build.Run();
        EXPECT_EQ(build.drain.ProgressValues(), c.progress);
        // In a run that succeeds, the result code is the number of files installed.
        EXPECT_EQ(build.drain.resultCode(), 1);
        // The listed write time is the modification and access time.
        vlm::sys::FileStatus status;
        ASSERT_TRUE(vlm::sys::GetStatus(build.ImagePath("dir\\f.bin"), status));
        EXPECT_EQ(status.mtimeNs, vlm::sys::FileTimeToUnixNs(file.writeTime));
        EXPECT_EQ(status.atimeNs, vlm::sys::FileTimeToUnixNs(file.writeTime));
        EXPECT_EQ(vlm::test::ReadFileBytes(build.ImagePath("dir\\f.bin")), content);
        // Neither pieces nor temporary file stay behind.
        EXPECT_TRUE(fx::ListFolder(build.download.Folder()).empty());
    }
}

// 40000 bytes in four pieces make 10000 each. Pieces 0 and 3 stay as Add made them, while 1 and 2
// meet where 'a' turns into 'b', so swapping them would change the file.
TEST(Install, StoredAndCompressedPiecesMix) {
    fx::Build build;
    std::string content = std::string(20000, 'a') + std::string(20000, 'b');
    fx::File& file = build.Add("mixed.bin", content, 4);
    // Piece 1 stored; piece 2 not marked stored but served plain, not as a container.
    for (int j : {1, 2}) {
        fx::Piece& piece = file.pieces[j];
        piece.stored = j == 1;
        piece.served = content.substr(j * 10000, 10000);
        // The served bytes are now the content itself, so the transfer CRC and size have to equal
        // those of the content.
        piece.transferCrc = piece.contentCrc;
        piece.transferSize = piece.contentSize;
    }
    build.Add("short.bin", "single piece in the short form").shortForm = true;
    build.Run();
    EXPECT_EQ(build.drain.resultType(), 0);
    EXPECT_EQ(build.drain.resultCode(), 2);
    EXPECT_EQ(vlm::test::ReadFileBytes(build.ImagePath("mixed.bin")), content);
    EXPECT_EQ(vlm::test::ReadFileBytes(build.ImagePath("short.bin")),
              "single piece in the short form");
}

TEST(Install, ReadOnlyDestinationIsReplaced) {
    fx::Build build;
    build.Add("ro.txt", "new content");
    build.Place("ro.txt", "old");
    // Mode 0444 denies writing to the owner too, so an ordinary user could not open the old file
    // and overwrite it in place.
    ASSERT_EQ(chmod(build.ImagePath("ro.txt").c_str(), 0444), 0);
    build.Run();
    EXPECT_EQ(build.drain.resultCode(), 1);
    EXPECT_EQ(vlm::test::ReadFileBytes(build.ImagePath("ro.txt")), "new content");
}

TEST(Install, TheListedInstallerBecomesExecutableAndNothingElse) {
    fx::Build build;
    build.installer = "bin\\setup.sh";
    build.Add("bin\\setup.sh", "#!/bin/sh\nexit 0\n");
    build.Add("data.txt", "plain data");
    build.Run();
    EXPECT_EQ(build.drain.resultCode(), 2);
    EXPECT_EQ(access(build.ImagePath("bin\\setup.sh").c_str(), X_OK), 0);
    struct stat st {};
    ASSERT_EQ(stat(build.ImagePath("data.txt").c_str(), &st), 0);
    // The execute bits of owner, group and others are read from the mode, since access only tells
    // what the current user may do.
    EXPECT_EQ(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH), 0u);
}

// The pieces lie in the download folder before the run starts, so there is nothing to fetch and no
// disk check is expected. The download notification still comes once, with each of the three
// pieces flagged as present.
TEST(Install, PiecesAlreadyPresentSkipTheDiskCheckButNotTheDownloadRequest) {
    fx::Build build;
    const fx::File& file = build.Add("f.bin", std::string(9000, 'p'), 3);
    fx::ServePieces(build.download.Folder(), build.files);
    // A temporary file left over for piece 1. The folder must be empty at the end, so this has to
    // go along with the pieces.
    fx::WriteBytes(build.download.Join("f.bin.p1_.tmp"), "leftover");
    build.Run();
    EXPECT_EQ(build.drain.CountOf(NOTIFY_DISK_CHECK), 0);
    ASSERT_EQ(build.drain.CountOf(NOTIFY_DOWNLOAD), 1);
    for (const fx::Seen& s : build.drain.seen) {
        if (s.type == NOTIFY_DOWNLOAD) {
            EXPECT_EQ(s.pieceFlags, std::vector<std::uint16_t>(3, kPiecePresent));
        }
    }
    EXPECT_EQ(build.drain.resultCode(), 1);
    EXPECT_EQ(vlm::test::ReadFileBytes(build.ImagePath("f.bin")), std::string(9000, 'p'));
    EXPECT_TRUE(fx::ListFolder(build.download.Folder()).empty());
    (void)file;
}

TEST(Install, PartlyPresentPiecesAreKeptAndOnlyTheOthersFetched) {
    fx::Build build;
    fx::File& file = build.Add("f.bin", std::string(9000, 'q'), 3);
    fx::WriteBytes(build.download.Join("f.bin.p0"), file.pieces[0].served);
    // Wrong bytes under the right name: finding the file is not enough, and the flag must be 0
    // just as for piece 1, which is missing.
    fx::WriteBytes(build.download.Join("f.bin.p2"), "damaged");
    build.Run();
    std::vector<std::uint16_t> flags;
    for (const fx::Seen& s : build.drain.seen) {
        if (s.type == NOTIFY_DOWNLOAD) {
            flags = s.pieceFlags;
        }
    }
    EXPECT_EQ(flags, (std::vector<std::uint16_t>{kPiecePresent, 0, 0}));
    EXPECT_EQ(build.drain.CountOf(NOTIFY_DISK_CHECK), 1);
    EXPECT_EQ(build.drain.resultCode(), 1);
}

TEST(Install, NestedSubfoldersAreCreated) {
    fx::Build build;
    build.Add("a\\b\\c\\deep.txt", "deep");
    // Both separators in one name: the slash and the backslash each start a folder level, giving
    // x/y/mixed.txt.
    build.Add("x/y\\mixed.txt", "mixed");
    build.Run();
    EXPECT_EQ(build.drain.resultCode(), 2);
    EXPECT_EQ(vlm::test::ReadFileBytes(build.image.Join("a/b/c/deep.txt")), "deep");
    EXPECT_EQ(vlm::test::ReadFileBytes(build.image.Join("x/y/mixed.txt")), "mixed");
}

// A step fails in every attempt; the unanswered question ends the run.
TEST(Install, FailingStepsEndWithTheirCodeAndDetail) {
    struct Case {
        const char* what;
        std::function<void(fx::Build&, fx::File&)> spoil;
        int code;
        int detail;
    } cases[] = {
        {"stored piece whose content size differs",
         [](fx::Build&, fx::File& f) {
             f.pieces[0].stored = true;
             f.pieces[0].served = "stored bytes";
             f.pieces[0].transferSize = 12;
             f.pieces[0].transferCrc = fx::Crc("stored bytes");
             f.size += 13 - f.pieces[0].contentSize;  // the pieces still add up
             f.pieces[0].contentSize = 13;
         },
         -389, 0},
        {"stored piece whose content CRC differs",
         [](fx::Build&, fx::File& f) {
             f.pieces[0].stored = true;
             f.pieces[0].served = "stored bytes";
             f.size += 12 - f.pieces[0].contentSize;
             f.pieces[0].transferSize = f.pieces[0].contentSize = 12;
             f.pieces[0].transferCrc = fx::Crc("stored bytes");
             f.pieces[0].contentCrc = 1;
         },
         -387, 0},
        {"corrupt container",
         [](fx::Build&, fx::File& f) {
             f.pieces[0].served[13] = static_cast<char>(f.pieces[0].served[13] ^ 0x01);
             f.pieces[0].transferCrc = fx::Crc(f.pieces[0].served);
         },
         -371, Z_DATA_ERROR},
        // A listed size other than its pieces' sum is refused with the list
        // (FileList.PiecesThatDoNotAddUpToTheFileAreMalformed), so -381 needs a
        // temporary file that lost bytes on the way.
        {"listed CRC differs", [](fx::Build&, fx::File& f) { f.crc ^= 1; }, -379, 0},
        {"a file in the way of a subfolder",
         [](fx::Build& b, fx::File& f) {
             f.name = "blocker\\f.txt";
             b.Place("blocker", "a file");
         },
         -377, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::Build build;
        fx::File& file = build.Add("f.txt", std::string(3000, 'f'), 2);
        c.spoil(build, file);
        build.Run();
        EXPECT_EQ(build.drain.CountOf(NOTIFY_INSTALL_RETRY), 1);
        EXPECT_EQ(build.drain.resultType(), 1);
        EXPECT_EQ(build.drain.resultCode(), c.code);
        EXPECT_EQ(build.drain.lParam, c.detail);
        const fx::Seen& question = build.drain.seen[build.drain.seen.size() - 2];
        EXPECT_EQ(question.type, NOTIFY_INSTALL_RETRY);
        EXPECT_EQ(question.code, c.code);
        EXPECT_EQ(question.value, c.detail);
        EXPECT_EQ(question.name, build.ImagePath(file.name));
        EXPECT_EQ(build.drain.seen.back().type, NOTIFY_INSTALL_STAGE);
        EXPECT_EQ(build.drain.seen.back().code, 1);  // closing record after a failure
    }
}

// A stored piece is checked before it is opened for copying: one that cannot
// be opened fails the read for its CRC, with the system's error number.
TEST(Install, UnreadableStoredPieceEndsWithTheReadCodeAndErrno) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bite as root";
    }
    fx::Build build;
    build.Add("f.txt", "stored bytes", 1, true);
    build.drain.On(NOTIFY_DOWNLOAD, [&](CCheckerCore&, CUpdateNotify&) {
        const std::string piece = build.download.Join("f.txt.p0");
        fx::WriteBytes(piece, "stored bytes");
        ASSERT_EQ(::chmod(piece.c_str(), 0), 0);
    });
    build.Run();
    EXPECT_EQ(build.drain.CountOf(NOTIFY_INSTALL_RETRY), 1);
    EXPECT_EQ(build.drain.resultCode(), -388);
    EXPECT_EQ(build.drain.lParam, EACCES);
}

// A constant tick makes the names of temporary files predictable, as they are built from process
// id and tick: process 0x4d2 would first try _gs000004d200001234.tmp.
std::uint32_t FixedTick() {
    return 0x1234;
}

// Eleven failed attempts leave none of their temporary files and keep the
// piece; with `taken`, the first temporary name is already someone else's file.
void ExpectFailedAttemptsCleanUp(bool taken) {
    vlm::sys::SetTickSourceForTest(&FixedTick);
    fx::Build build;
    fx::File& file = build.Add("f.txt", "stored bytes", 1, true);
    file.pieces[0].contentSize = file.size = 13;  // passes the download check, fails -389
    const std::string takenName = vlm::sys::TemporaryName(vlm::sys::ProcessId(), 0x1234u);
    if (taken) {
        fx::WriteBytes(build.download.Join(takenName), "not ours");
        ASSERT_EQ(chown(build.download.Join(takenName).c_str(), 65534, 65534), 0);
    }
    int questions = 0;
    build.drain.On(NOTIFY_INSTALL_RETRY, [&](CCheckerCore& core, CUpdateNotify&) {
        if (++questions == 1) {
            core.SetAnswer(-368, 0);
        }
    });
    build.Run();
    vlm::sys::SetTickSourceForTest(nullptr);
    EXPECT_EQ(build.drain.resultCode(), -389);
    std::regex tempName("_gs[0-9a-f]{8}[0-9a-f]{8}\\.tmp");
    int temps = 0;
    for (const std::string& name : fx::ListFolder(build.download.Folder())) {
        temps += std::regex_match(name, tempName) ? 1 : 0;
    }
    EXPECT_EQ(temps, taken ? 1 : 0);  // none of the eleven attempts' own
    if (taken) {
        EXPECT_EQ(vlm::test::ReadFileBytes(build.download.Join(takenName)), "not ours");
    }
    EXPECT_EQ(vlm::test::ReadFileBytes(build.download.Join("f.txt.p0")),
              "stored bytes");  // piece kept
}

TEST(Install, FailedAttemptsRemoveTheirTemporaryFilesAndNeverTruncate) {
    ExpectFailedAttemptsCleanUp(false);
}

TEST(Install, FailedAttemptsLeaveAnotherUsersFileAtTheirTemporaryName) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a file of another user needs root";
    }
    ExpectFailedAttemptsCleanUp(true);
}

TEST(Install, FullDiskEndsWithTheRetryQuestionAndCauseThirteen) {
    fx::TmpfsMount small("1m");
    if (!small.mounted()) {
        GTEST_SKIP() << small.reason();
    }
    fx::Build build;
    // Only the download folder moves to the 1 MiB mount. The file is put together there, so 3 MiB
    // of content cannot fit although the compressed pieces do.
    build.core.SetDownloadFolder(small.Folder());
    build.Add("big.bin", std::string(3 * 1024 * 1024, '\0'), 3);  // tiny containers, 3 MiB out
    build.drain.Answer(NOTIFY_DISK_SHORT, 0);                     // go on anyway
    build.Run();
    EXPECT_EQ(build.drain.CountOf(NOTIFY_DISK_SHORT), 1);
    EXPECT_EQ(build.drain.CountOf(NOTIFY_INSTALL_RETRY), 1);
    EXPECT_EQ(build.drain.resultType(), 1);
    // The full disk may show at more than one step, so either code will do; the cause in lParam is
    // the same for both.
    EXPECT_TRUE(build.drain.resultCode() == -391 || build.drain.resultCode() == -383)
        << build.drain.resultCode();
    EXPECT_EQ(build.drain.lParam, vlm::sys::kCauseDiskFull);
}

// A piece is decoded while the one before it is still being written: when
// that write fails, its code comes first, as it would one piece at a time.
TEST(Install, AFailedWriteIsReportedBeforeTheNextPiecesDecodeFailure) {
    fx::TmpfsMount small("1m");
    if (!small.mounted()) {
        GTEST_SKIP() << small.reason();
    }
    fx::Build build;
    build.core.SetDownloadFolder(small.Folder());
    fx::File& file = build.Add("big.bin", std::string(3 * 1024 * 1024, '\0'), 3);
    file.pieces[1].served[13] = static_cast<char>(file.pieces[1].served[13] ^ 0x01);
    file.pieces[1].transferCrc = fx::Crc(file.pieces[1].served);
    build.drain.Answer(NOTIFY_DISK_SHORT, 0);
    build.Run();
    EXPECT_EQ(build.drain.CountOf(NOTIFY_INSTALL_RETRY), 1);
    EXPECT_EQ(build.drain.resultCode(), -391);
    EXPECT_EQ(build.drain.lParam, vlm::sys::kCauseDiskFull);
}

TEST(Install, DownloadAnswerEndsTheRun) {
    fx::Build build;
    build.Add("f", "content");
    // The drain answers with a code and a detail, and both must reach the result unchanged, before
    // any piece is joined.
    build.drain.Answer(NOTIFY_DOWNLOAD, -290, 404);
    build.Run();
    EXPECT_EQ(build.drain.resultCode(), -290);
    EXPECT_EQ(build.drain.lParam, 404);
    EXPECT_EQ(build.drain.CountOf(NOTIFY_FILE_PROGRESS), 0);
}

// The written bytes' CRC stands in for reading the temporary file back, so a
// failed close, which can be the only report of a lost write (a network file
// system writes back at close), must fail the attempt like a failed write.
TEST(Install, FailedCloseOfTheTemporaryFileEndsTheAttemptWithTheWriteCode) {
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored pieces" : "compressed pieces");
        fx::FaultyFuseMount downloads({.temporaryCloseFails = true});
        if (!downloads.mounted()) {
            GTEST_SKIP() << downloads.reason();
        }
        fx::Build build;
        build.core.SetDownloadFolder(downloads.Folder());
        build.Add("f.bin", fx::Noise(100000), 2, stored);
        build.Run();
        EXPECT_EQ(build.drain.CountOf(NOTIFY_INSTALL_RETRY), 1);
        EXPECT_EQ(build.drain.resultType(), 1);
        EXPECT_EQ(build.drain.resultCode(), -391);
        EXPECT_EQ(build.drain.lParam, vlm::sys::kCauseHardIO);
        EXPECT_GE(downloads.failedCloses(), 5);  // at least one per attempt
        EXPECT_FALSE(vlm::sys::Exists(build.ImagePath("f.bin")));
        // Each attempt removed its temporary file; the pieces stay for the next run.
        EXPECT_EQ(fx::ListFolder(downloads.Folder()),
                  (std::vector<std::string>{"f.bin.p0", "f.bin.p1"}));
    }
}

}  // namespace
