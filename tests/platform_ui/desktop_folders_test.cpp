/*
 * Checks where the image folder goes by default: beside the program when it runs from a folder of
 * the user's own, else in the desktop's download folder, else in the home folder. Each test first
 * writes the user-dirs.dirs entry it needs and then asks for the folder. The tests share one home,
 * so folders made by one may still be there in the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ui/desktop_folders.h"

namespace {

namespace fs = std::filesystem;

// HOME has to be set, since a std::string cannot be made from null.
std::string Home() {
    return std::getenv("HOME");
}

// The desktop's folder names as a Japanese desktop writes them.
void WriteUserDirs(const std::string& downloadLine) {
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    fs::create_directories(config);
    // The temporary stream is closed at the end of the statement, so the line is on disk before
    // the code under test looks for it.
    std::ofstream(config / "user-dirs.dirs") << downloadLine << "\n";
}

struct DefaultCase {
    const char* name;
    std::string programFolder;
    std::string expected;
};

TEST(DesktopFolders, DefaultImageFolderIsBesideAPortableCopyElseInTheDownloadFolder) {
    const std::string downloads = Home() + "/ダウンロード";
    fs::create_directories(downloads);
    WriteUserDirs("XDG_DOWNLOAD_DIR=\"$HOME/ダウンロード\"");
    const std::string portable = Home() + "/unpacked/";
    fs::create_directories(portable);
    const std::string beside = downloads + "/VLMDlInstaller";

    // Root can write to / and /usr/bin/ too, yet both rows expect the download folder: write
    // access alone does not make a copy portable.
    std::vector<DefaultCase> cases = {
        {"portable copy in the user's own folder", portable, portable + "VLMDlInstaller"},
        {"installed copy", "/usr/bin/", beside},
        {"system folder", "/", beside},
    };
    // A folder of someone else's: root can change the owner, a user the mode
    // (root writes whatever the mode says).
    const std::string foreign = Home() + "/foreign/";
    fs::create_directories(foreign);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        cases.push_back({"folder of another user", foreign, beside});
    } else {
        ASSERT_EQ(::chmod(foreign.c_str(), 0555), 0);
        cases.push_back({"folder the user cannot write", foreign, beside});
    }
    for (const DefaultCase& c : cases) {
        EXPECT_EQ(vlm::ui::DefaultImageFolder(c.programFolder, "VLMDlInstaller"), c.expected)
            << c.name;
    }
    ::chmod(foreign.c_str(), 0755);
}

TEST(DesktopFolders, WithoutADownloadFolderTheImageGoesToTheHomeFolder) {
    // No test creates this folder, so the entry names a place that does not exist and counts as no
    // download folder.
    WriteUserDirs("XDG_DOWNLOAD_DIR=\"$HOME/Missing downloads\"");
    EXPECT_EQ(vlm::ui::DownloadFolder(), "");
    EXPECT_EQ(vlm::ui::DefaultImageFolder("/usr/bin/", "VLMDlInstaller"),
              Home() + "/VLMDlInstaller");
}

TEST(DesktopFolders, DownloadFolderIsTheDesktopsOwnName) {
    fs::create_directories(Home() + "/ダウンロード");
    WriteUserDirs("XDG_DOWNLOAD_DIR=\"$HOME/ダウンロード\"");
    EXPECT_EQ(vlm::ui::DownloadFolder(), Home() + "/ダウンロード/");
}

}  // namespace
