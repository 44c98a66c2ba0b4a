/*
 * Checks which folders ValidateDownloadFolder accepts and how GetPathDriveType sorts paths into
 * drive kinds, using real directories in a scratch folder. An accepted folder comes back cleaned
 * up and ending in one slash, while a refused one leaves the output as it was. The kind of drive
 * matters to the check: network locations and RAM disks are refused even where the folder exists.
 */
#include <gtest/gtest.h>

#include "settings/download_setting.h"
#include "tests/settings/test_env.h"

namespace {

using vlm::test::ScratchDir;
namespace fs = vlm::test::fs;

bool IsTmpfs(const std::string& path) {
    // The directory test comes first, so a system without the path gets false and the test is
    // skipped.
    return fs::is_directory(path) && vlm::sys::DriveKindOfPath(path) == vlm::sys::kDriveRamdisk;
}

TEST(DownloadFolder, AcceptedFoldersAreNormalised) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    fs::create_directories(dir / "a/b");
    // In the fourth row "." is dropped and "b/.." cancels out, which leaves a/b/. The root must
    // not gain a second slash.
    const std::pair<std::string, std::string> cases[] = {
        {dir / "a", dir / "a/"},
        {dir / "a/", dir / "a/"},
        {dir / "a///", dir / "a/"},
        {dir / "a/./b/../b", dir / "a/b/"},
        {"/", "/"},  // the root of a fixed disk, a mount point
    };
    for (const auto& [path, expected] : cases) {
        std::string normalized = "unchanged";
        EXPECT_TRUE(ValidateDownloadFolder(path, normalized)) << path;
        EXPECT_EQ(normalized, expected) << path;
    }
}

TEST(DownloadFolder, UnusableFoldersAreRefused) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    vlm::test::WriteFile(dir / "file", "x");
    std::string longPath = dir.path();
    // Many short parts push only the total length over the limit: from 20 characters, 56 rounds of
    // five reach 300.
    while (longPath.size() < 300) {
        longPath += "/deep";
    }
    fs::create_directories(longPath);
    std::string gvfs;
    ASSERT_TRUE(vlm::sys::NetworkShortcutsFolder(gvfs));
    // The folder name already ends in a slash, so names are appended directly.
    fs::create_directories(gvfs + "share");

    const std::string cases[] = {
        dir / "missing",  dir / "file",   "relative/folder", "",
        "//server/share", gvfs + "share", longPath,
    };
    for (const auto& path : cases) {
        // A marker value, to show that a refusal does not touch the output.
        std::string normalized = "unchanged";
        EXPECT_FALSE(ValidateDownloadFolder(path, normalized)) << path;
        EXPECT_EQ(normalized, "unchanged") << path;
    }
}

TEST(DownloadFolder, RamDiskIsRefused) {
    if (!IsTmpfs("/dev/shm")) {
        GTEST_SKIP() << "/dev/shm is not a tmpfs here";
    }
    std::string normalized;
    EXPECT_EQ(GetPathDriveType("/dev/shm"), vlm::sys::kDriveRamdisk);
    EXPECT_FALSE(ValidateDownloadFolder("/dev/shm", normalized));
}

TEST(DownloadFolder, DriveTypes) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    std::string gvfs;
    ASSERT_TRUE(vlm::sys::NetworkShortcutsFolder(gvfs));
    // Without its slash the name still means the network folder, but it is also a plain prefix of
    // the "-other" sibling, which must count as fixed.
    const std::string bare = gvfs.substr(0, gvfs.size() - 1);
    const std::pair<std::string, int> cases[] = {
        {dir.path(), vlm::sys::kDriveFixed},
        {dir / "not/yet/made", vlm::sys::kDriveFixed},
        {"relative", vlm::sys::kDriveNoRootDir},
        {"", vlm::sys::kDriveNoRootDir},
        {"//server/share/dir", vlm::sys::kDriveRemote},
        {bare, vlm::sys::kDriveRemote},
        {gvfs + "smb-share:server=x/dir", vlm::sys::kDriveRemote},
        {bare + "-other", vlm::sys::kDriveFixed},  // beside the folder, not in it
    };
    for (const auto& [path, kind] : cases) {
        EXPECT_EQ(GetPathDriveType(path), kind) << path;
    }
}

}  // namespace
