#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/profile/ini_file.h"
#include "platform/text/text.h"
#include "tests/pages/wizard_fixture.h"

namespace {

using namespace vlm::test;

std::string Str(UINT id) {
    return vlm::ui::LoadStr(id);
}

// Tells a missing key from an empty one: the reader returns the sentinel default when the key is
// absent, while "InstallPath=" comes back as an empty string and not as nullopt.
std::optional<std::string> StoredInstallPath(const SettingsFile& ini) {
    const std::string absent = "<absent>";
    std::string v = vlm::profile::ReadIniString(ini.path(), "Main", "InstallPath", absent);
    return v == absent ? std::nullopt : std::optional<std::string>(v);
}

// Shows the folder page with path in its edit, as the folder browser leaves it.
void ShowFolderPage(CQenStarterWizard& w, const std::string& path) {
    // Arriving from page 0 through Next lets the page fill its edit first, so the text set below
    // is the last word. A failed ASSERT here returns from this helper alone; the calling test goes
    // on.
    w.SetActivePage(0);
    Click(w, IDC_WIZARD_NEXT);
    ASSERT_EQ(w.GetActiveIndex(), 1);
    w.m_folderPage.SetDlgItemText(1000, path);
}

// The test program is a copy in the user's own build folder: for a user that
// is where the image goes, as for a copy run from where it was unpacked. For
// root, who owns the system's folders too, only the home folder is his own.
TEST(FolderPage, DefaultIsBesideTheProgramAndNextCaptionIsSet) {
    const std::string home = std::getenv("HOME");
    fs::create_directories(home + "/ダウンロード");
    fs::create_directories(std::getenv("XDG_CONFIG_HOME"));
    WriteFile(std::string(std::getenv("XDG_CONFIG_HOME")) + "/user-dirs.dirs",
              "XDG_DOWNLOAD_DIR=\"$HOME/ダウンロード\"\n");
    SettingsFile ini;
    ShownWizard shown;
    ASSERT_TRUE(shown.loaded);
    CQenStarterWizard& w = shown.wizard();
    w.SetActivePage(1);
    // Beside the program only where it is a normal user's own, writable
    // folder (a build folder of his); for root or anyone else's folder, the
    // download folder.
    const std::string program = vlm::sys::ProgramFolder();
    struct stat st {};
    const bool own = ::geteuid() != 0 && ::stat(program.c_str(), &st) == 0 &&
                     st.st_uid == ::geteuid() && ::access(program.c_str(), W_OK) == 0;
    const std::string expected =
        own ? program + "VLMDlInstaller" : home + "/ダウンロード/VLMDlInstaller";
    EXPECT_EQ(w.m_folderPage.GetDlgItemText(1000), expected);
    EXPECT_EQ(w.GetDlgItemText(IDC_WIZARD_NEXT), Str(5100));
    EXPECT_TRUE(Enabled(w, IDC_WIZARD_BACK));
    EXPECT_TRUE(Enabled(w, IDC_WIZARD_NEXT));
}

TEST(FolderPage, EmptyStoredPathDisablesNext) {
    SettingsFile ini;
    // A key that is present but empty is not the same as no key: the default folder is not put in
    // its place, and the empty edit keeps Next disabled.
    ini.Write("[Main]\nInstallPath=\n");
    ShownWizard shown;
    ASSERT_TRUE(shown.loaded);
    CQenStarterWizard& w = shown.wizard();
    w.SetActivePage(1);
    EXPECT_EQ(w.m_folderPage.GetDlgItemText(1000), "");
    EXPECT_FALSE(Enabled(w, IDC_WIZARD_NEXT));
    EXPECT_TRUE(Enabled(w, IDC_WIZARD_BACK));
}

struct NextCase {
    const char* name;
    std::string path;  // relative to the scratch folder unless it starts with '/'
    // Rows that expect an error text leave this empty, since a box that merely reports needs no
    // scripted answer.
    std::deque<QMessageBox::StandardButton> answers;
    std::vector<std::string> messages;  // expected texts; "%s" filled with `named`
    std::string named;
    // 2 when the page lets the wizard go on, 1 when it holds it back.
    int pageAfter;
    bool created;  // scratch/Game/Image exists afterwards
};

TEST(FolderPage, NextValidatesCreatesAndStores) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string image = dir / "Game/Image";
    std::string gvfs;
    ASSERT_TRUE(vlm::sys::NetworkShortcutsFolder(gvfs));
    std::vector<NextCase> cases = {
        {"two missing levels", image, {QMessageBox::Yes}, {Str(10100)}, image, 2, true},
        {"trailing slash kept",
         image + "/",
         {QMessageBox::Yes},
         {Str(10100)},
         image + "/",
         2,
         true},
        {"declined", image, {QMessageBox::No}, {Str(10100)}, image, 2, false},
        {"file in the way", dir / "file/Image", {}, {Str(10102)}, dir / "file", 1, false},
        {"relative", "Game/Image", {}, {Str(10103)}, "", 1, false},
        {"unc", "//server/share/Image", {}, {Str(10106)}, "", 1, false},
        {"network shortcuts", gvfs + "share/Image", {}, {Str(10106)}, "", 1, false},
        {"too long", dir.path() + "/" + std::string(256, 'x'), {}, {Str(10112)}, "", 1, false},
        {"existing", dir.path(), {}, {}, "", 2, false},
    };
    if (vlm::sys::DriveKindOfPath("/dev/shm") == vlm::sys::kDriveRamdisk) {
        cases.push_back({"ram disk", "/dev/shm/Image", {}, {Str(10105)}, "", 1, false});
    }
    // The kernel's own file systems are no destination.
    vlm::sys::MountEntry mount;
    if (vlm::sys::FindMount("/proc", mount) && mount.fsType == "proc") {
        cases.push_back({"proc", "/proc/Image", {}, {Str(10103)}, "", 1, false});
    }
    if (vlm::sys::FindMount("/dev", mount) && mount.fsType == "devtmpfs") {
        cases.push_back({"devtmpfs", "/dev/Image", {}, {Str(10105)}, "", 1, false});
    }
    for (const auto& c : cases) {
        fs::remove_all(dir / "Game");
        WriteFile(dir / "file", "x");
        SettingsFile ini;
        ShownWizard shown;
        ASSERT_TRUE(shown.loaded);
        CQenStarterWizard& w = shown.wizard();
        ShowFolderPage(w, c.path);
        MessageBoxAnswerer boxes(c.answers);
        EXPECT_EQ(w.m_folderPage.OnWizardNext() == 0 ? 2 : 1, c.pageAfter) << c.name;
        ASSERT_EQ(boxes.texts().size(), c.messages.size()) << c.name;
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(boxes.texts()[i], vlm::text::Format(c.messages[i].c_str(), c.named.c_str()))
                << c.name;
        }
        EXPECT_EQ(fs::is_directory(image), c.created) << c.name;
        EXPECT_EQ(StoredInstallPath(ini),
                  c.pageAfter == 2 ? std::optional<std::string>(c.path) : std::nullopt)
            << c.name;
    }
}

// Linux's limits, not 260 bytes: a kana is three bytes of UTF-8, so a folder
// of 124 characters is fine as long as no name passes NAME_MAX and the whole
// stays within PATH_MAX.
TEST(FolderPage, LongJapanesePathsFollowTheSystemsLimits) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const auto kana = [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            s += "ゲ";
        return s;
    };
    // 124 characters in all, 372 bytes: it exists and is taken.
    const std::string existing = dir / (kana(60) + "/" + kana(60));
    fs::create_directories(existing);
    ASSERT_GE(existing.size(), 372u);
    std::string deep = dir.path();
    while (deep.size() < PATH_MAX)
        deep += "/" + kana(80);
    const std::string tooLong = Str(10112);
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> messages;
        int pageAfter;
    } cases[] = {
        {"existing 124 characters", existing, {}, 2},
        {"a name over NAME_MAX", dir / kana(86), {tooLong}, 1},
        {"the whole over PATH_MAX", deep, {tooLong}, 1},
    };
    for (const Case& c : cases) {
        SettingsFile ini;
        ShownWizard shown;
        ASSERT_TRUE(shown.loaded);
        CQenStarterWizard& w = shown.wizard();
        ShowFolderPage(w, c.path);
        MessageBoxAnswerer boxes;
        EXPECT_EQ(w.m_folderPage.OnWizardNext() == 0 ? 2 : 1, c.pageAfter) << c.name;
        EXPECT_EQ(boxes.texts(), c.messages) << c.name;
    }
}

TEST(FolderPage, NextButtonMovesOnAndBackShowsTheWelcomePage) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    SettingsFile ini;
    ShownWizard shown;
    ASSERT_TRUE(shown.loaded);
    CQenStarterWizard& w = shown.wizard();
    // The scratch folder exists, so Next has nothing to ask and no box needs an answer.
    ShowFolderPage(w, dir.path());
    Click(w, IDC_WIZARD_NEXT);
    EXPECT_EQ(w.GetActiveIndex(), 2);
    EXPECT_EQ(w.GetDlgItemText(IDC_WIZARD_NEXT), Str(5101));
    Click(w, IDC_WIZARD_BACK);
    EXPECT_EQ(w.GetActiveIndex(), 1);
    EXPECT_EQ(w.GetDlgItemText(IDC_WIZARD_NEXT), Str(5100));
    EXPECT_EQ(w.m_folderPage.GetDlgItemText(1000), dir.path());
    Click(w, IDC_WIZARD_BACK);
    EXPECT_EQ(w.GetActiveIndex(), 0);
}

}  // namespace

namespace {

using namespace vlm::test;

TEST(FolderPage, BrowseStartsAtTheShownFolderAndReplacesIt) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    fs::create_directories(dir / "start");
    fs::create_directories(dir / "picked");
    SettingsFile ini;
    // An empty path starts the page with Next disabled, which makes it visible that the first pick
    // enables the button.
    ini.Write("[Main]\nInstallPath=\n");
    ShownWizard shown;
    ASSERT_TRUE(shown.loaded);
    CQenStarterWizard& w = shown.wizard();
    w.SetActivePage(1);
    ASSERT_FALSE(Enabled(w, IDC_WIZARD_NEXT));
    BrowseAndPick(w.m_folderPage, 1001, dir / "start");
    EXPECT_EQ(w.m_folderPage.GetDlgItemText(1000), dir / "start");
    EXPECT_TRUE(Enabled(w, IDC_WIZARD_NEXT));

    // BrowseAndPick returns the folder the browser opened at, here the one chosen in the first
    // round.
    EXPECT_EQ(BrowseAndPick(w.m_folderPage, 1001, dir / "picked"), dir / "start");
    EXPECT_EQ(w.m_folderPage.GetDlgItemText(1000), dir / "picked");
}

}  // namespace

namespace {

using namespace vlm::test;

// A destination whose name starts or ends in a blank is the one the next
// start shows, not the name without the blank.
TEST(FolderPage, AStoredFolderWithBlanksAtItsEdgesReadsBackTheSame) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    SettingsFile ini;
    // Leading, trailing and multi-byte blanks are tried in turn. The settings file is shared by
    // the rounds, so each one overwrites the path stored before it.
    for (const std::string name : {"image ", " image", "image\xE3\x80\x80"}) {
        SCOPED_TRACE("[" + name + "]");
        {
            // The inner scope closes the first wizard before the next is built. The second has to
            // read the file after the save, and the destructor clears theApp().m_pMainWnd, which
            // would otherwise wipe the second frame's entry.
            ShownWizard shown;
            ASSERT_TRUE(shown.loaded);
            ShowFolderPage(shown.wizard(), dir / name);
            MessageBoxAnswerer yes({QMessageBox::Yes});  // make the folder
            ASSERT_EQ(shown.wizard().m_folderPage.OnWizardNext(), 0);
        }
        ShownWizard next;
        ASSERT_TRUE(next.loaded);
        next.wizard().SetActivePage(1);
        EXPECT_EQ(next.wizard().m_folderPage.GetDlgItemText(1000), dir / name);
    }
}

// Both pages that save: a settings file that does not take the values says
// so, and the run goes on with what the user chose.
TEST(SavingPages, ASettingsFileThatRefusesTheWriteIsReported) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    SettingsFile ini;
    fs::create_directory(ini.path());  // cannot be read, so it is never replaced
    ShownWizard shown;
    ASSERT_TRUE(shown.loaded);
    CQenStarterWizard& w = shown.wizard();
    const std::string expected = vlm::text::Format(Str(10111).c_str(), ini.path().c_str());
    ShowFolderPage(w, dir.path());
    {
        MessageBoxAnswerer boxes;
        // The failed save is reported once and the hook still returns 0, so the user is not held
        // on the page.
        EXPECT_EQ(w.m_folderPage.OnWizardNext(), 0);
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{expected});
    }
    {
        MessageBoxAnswerer boxes;
        EXPECT_EQ(w.m_optionPage.OnWizardNext(), 0);
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{expected});
    }
    EXPECT_TRUE(fs::is_directory(ini.path()));
}

}  // namespace
