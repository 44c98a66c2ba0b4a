// The disk-space check on one drive and on two, against small tmpfs mounts
// whose free space nothing else changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fixtures.h"
#include "platform/system/system.h"

namespace {

// The answers double as result codes: the code given to a question comes back from resultCode(),
// so it tells where a run ended. -297 means the disk question was asked and declined, -290 that
// the run got past the check to the download.
constexpr int kDeclined = -297;
constexpr int kStopDownload = -290;

// A missing file with the given sizes: F, M (transfer sizes), L. Its pieces
// add up to F (the list is refused otherwise): the first has content L and
// transfer size M, the others at most L each and nothing to transfer.
void AddClaim(fx::Build& build, std::uint64_t f, std::uint64_t m, std::uint64_t l) {
    // With L at most F, the first piece really has content L; F up to 63 * L keeps the list to 63
    // pieces. A failed ASSERT leaves only this helper, and the calling test goes on without the
    // file.
    ASSERT_LE(f, 63 * l);
    ASSERT_LE(l, f);
    fx::File& file = build.Add("claim.bin", "x");
    file.size = static_cast<std::uint32_t>(f);
    const fx::Piece first = file.pieces[0];
    file.pieces.clear();
    // F = 100 and L = 40 give pieces of 40, 40 and 20 bytes. The empty() test lets one piece
    // through even when F is 0.
    for (std::uint64_t left = f; left > 0 || file.pieces.empty();) {
        fx::Piece piece = first;
        piece.stored = true;
        // The number keeps the piece names distinct: ".0", ".1" and so on.
        piece.name += "." + std::to_string(file.pieces.size());
        piece.contentSize = static_cast<std::uint32_t>(std::min(left, l));
        // This must be read before the push_back below: the list is empty only while the first
        // piece is made, so M is counted once.
        piece.transferSize = file.pieces.empty() ? static_cast<std::uint32_t>(m) : 0;
        left -= piece.contentSize;
        file.pieces.push_back(piece);
    }
}

// Runs the build: the question is declined, the download is stopped.
void RunToQuestion(fx::Build& build) {
    // Both answers have to be in place before Run(). Without a question the run reaches the
    // download notification and stops there, so no case downloads anything.
    build.drain.Answer(NOTIFY_DISK_SHORT, kDeclined);
    build.drain.Answer(NOTIFY_DOWNLOAD, kStopDownload);
    build.Run();
}

// Gives the first disk question, or null when none was asked. The pointer leads into
// build.drain.seen and is good only while that build lives.
const fx::Seen* Question(const fx::Build& build) {
    for (const fx::Seen& s : build.drain.seen) {
        if (s.type == NOTIFY_DISK_SHORT) {
            return &s;
        }
    }
    return nullptr;
}

// A failed query marks the test as failed but does not stop it.
std::uint64_t Free(const std::string& path) {
    std::uint64_t bytes = 0;
    EXPECT_TRUE(vlm::sys::FreeSpace(path, bytes));
    return bytes;
}

TEST(DiskSpace, OneDriveNeedsTwiceTheFilePlusPiecesPlusLargest) {
    fx::TmpfsMount drive("1m");
    if (!drive.mounted()) {
        GTEST_SKIP() << drive.reason();
    }
    // Measured once for all cases, so the runs must leave the drive's free space as it was. It has
    // to exceed L + 60, or the unsigned subtractions below wrap.
    const std::uint64_t free = Free(drive.Folder());
    constexpr std::uint64_t kL = 65536;
    // M is 60 or 61, whichever makes free - L - M even, so that halving it loses nothing. With
    // 1048576 bytes free, M is 60 and F is 491490: 982980 + 60 + 65536 is 1048576 again.
    const std::uint64_t m = 60 + (free - kL - 60) % 2;  // 2F + M + L can be exactly free
    struct Case {
        std::uint64_t f, m, l;
        bool isShort;
    } cases[] = {
        {(free - kL - m) / 2, m, kL, true},       // exactly the free space is short
        {(free - kL - m) / 2, m - 1, kL, false},  // one byte less goes on
        {free, 0, kL, true},
        {100, 60, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        fx::Build build;
        // Both folders lie on the same mount, so the needs of image and download are added up for
        // one drive.
        build.core.SetImageFolder(drive.Folder() + "img");
        build.core.SetDownloadFolder(drive.Folder());
        AddClaim(build, c.f, c.m, c.l);
        RunToQuestion(build);
        const fx::Seen* question = Question(build);
        ASSERT_EQ(question != nullptr, c.isShort);
        EXPECT_EQ(build.drain.resultCode(), c.isShort ? kDeclined : kStopDownload);
        if (question != nullptr) {
            EXPECT_EQ(std::string(question->installDrive.root), drive.Folder());
            EXPECT_EQ(question->installDrive.required, 2 * c.f + c.m + c.l);
            EXPECT_EQ(question->installDrive.available, free);
            // On a single drive the whole sum is reported as the install drive's, and the download
            // drive's entry stays empty.
            EXPECT_EQ(question->downloadDrive.root[0], '\0');
            EXPECT_EQ(question->downloadDrive.required, 0u);
        }
    }
}

TEST(DiskSpace, TwoDrivesAreCheckedApart) {
    fx::TmpfsMount imageDrive("1m");
    fx::TmpfsMount downloadDrive("2m");
    if (!imageDrive.mounted() || !downloadDrive.mounted()) {
        GTEST_SKIP() << imageDrive.reason();
    }
    const std::uint64_t imageFree = Free(imageDrive.Folder());
    const std::uint64_t downloadFree = Free(downloadDrive.Folder());
    // The image drive needs F, the download drive M + F + L, and a need equal to the free space is
    // already short. "download only" hits that limit: (downloadFree - 2000) + 1000 + 1000 is
    // downloadFree. The image-only rows rely on the second mount being larger, so that F + L still
    // fits there.
    struct Case {
        const char* what;
        std::uint64_t f, m, l;
        bool imageShort, downloadShort;
    } cases[] = {
        {"neither", 1000, 1000, 1000, false, false},
        {"image only", imageFree, 1, 65536, true, false},
        {"download only", 1000, downloadFree - 2000, 1000, false, true},
        {"both", imageFree, downloadFree, 65536, true, true},
        {"image one byte under", imageFree - 1, 0, 65536, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::Build build;
        build.core.SetImageFolder(imageDrive.Folder());
        build.core.SetDownloadFolder(downloadDrive.Folder() + "work/");
        AddClaim(build, c.f, c.m, c.l);
        RunToQuestion(build);
        const fx::Seen* question = Question(build);
        ASSERT_EQ(question != nullptr, c.imageShort || c.downloadShort);
        if (question == nullptr) {
            EXPECT_EQ(build.drain.resultCode(), kStopDownload);
            continue;
        }
        EXPECT_EQ(build.drain.resultCode(), kDeclined);
        // One question covers both drives; an empty root marks the one that has enough space.
        EXPECT_EQ(question->installDrive.root[0] != '\0', c.imageShort);
        EXPECT_EQ(question->downloadDrive.root[0] != '\0', c.downloadShort);
        if (c.imageShort) {
            EXPECT_EQ(std::string(question->installDrive.root), imageDrive.Folder());
            EXPECT_EQ(question->installDrive.required, c.f);
            EXPECT_EQ(question->installDrive.available, imageFree);
        }
        if (c.downloadShort) {
            EXPECT_EQ(std::string(question->downloadDrive.root), downloadDrive.Folder());
            EXPECT_EQ(question->downloadDrive.required, c.m + c.f + c.l);
            EXPECT_EQ(question->downloadDrive.available, downloadFree);
        }
    }
}

TEST(DiskSpace, UnansweredQuestionGoesOn) {
    fx::TmpfsMount drive("1m");
    if (!drive.mounted()) {
        GTEST_SKIP() << drive.reason();
    }
    fx::Build build;
    build.core.SetImageFolder(drive.Folder());
    build.core.SetDownloadFolder(drive.Folder());
    // 2 * 4000000 + 1 + 65536 is 8065537 bytes, far more than the 1 MiB drive holds, so the
    // question is certain to come. F still keeps to AddClaim's limit of 63 * 65536 = 4128768.
    AddClaim(build, 4000000, 1, 65536);
    build.drain.Answer(NOTIFY_DOWNLOAD, kStopDownload);
    build.Run();
    EXPECT_EQ(build.drain.CountOf(NOTIFY_DISK_SHORT), 1);
    EXPECT_EQ(build.drain.resultCode(), kStopDownload);
}

TEST(DiskSpace, NoRootMeansNoFreeSpace) {
    fx::Build build;
    // A relative path has no root to measure. The check is announced, but the run ends with its
    // own error before any question is put.
    build.core.SetImageFolder("relative/image");
    AddClaim(build, 10, 10, 10);
    RunToQuestion(build);
    EXPECT_EQ(build.drain.CountOf(NOTIFY_DISK_CHECK), 1);
    EXPECT_EQ(build.drain.CountOf(NOTIFY_DISK_SHORT), 0);
    EXPECT_EQ(build.drain.resultCode(), -93);
}

TEST(DiskSpace, PresentPiecesAreNeverChecked) {
    fx::TmpfsMount drive("1m");
    if (!drive.mounted()) {
        GTEST_SKIP() << drive.reason();
    }
    fx::Build build;
    build.core.SetImageFolder(drive.Folder());
    build.core.SetDownloadFolder(drive.Folder());
    fx::File& file = build.Add("huge.bin", "tiny");
    file.size = 0xFFFFFFF0u;  // far beyond the drive, in four stored pieces of one download
    file.pieces.assign(4, file.pieces[0]);
    for (fx::Piece& piece : file.pieces) {
        piece.stored = true;
        // 0xFFFFFFF0 divides by four without a rest, so the pieces add up to exactly the file's
        // size.
        piece.contentSize = file.size / 4;
    }
    // The pieces go straight into the download folder before the run, which leaves nothing to
    // fetch.
    fx::ServePieces(drive.Folder(), build.files);
    build.drain.Answer(NOTIFY_DOWNLOAD, kStopDownload);
    build.Run();
    // The check is not even announced, which is more than passing it: a file of almost 4 GiB could
    // not pass on this drive.
    EXPECT_EQ(build.drain.CountOf(NOTIFY_DISK_CHECK), 0);
    EXPECT_EQ(build.drain.CountOf(NOTIFY_DISK_SHORT), 0);
    EXPECT_EQ(build.drain.resultCode(), kStopDownload);
}

}  // namespace
