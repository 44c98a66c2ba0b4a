/*
 * Drives the real wizard to its closing pages at index 4, 5 and 6 and checks what they show, which
 * buttons they leave and how the installer is started. A test fills public members of the folder
 * and install pages, as the earlier steps would, and then activates the closing page. The settings
 * file is set up before the wizard, whose pages read it when they are constructed. Where an
 * installer has to run, it is a small shell script whose record in a marker file is read back
 * after the call.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>

#include "install/install_messages.h"
#include "tests/pages/wizard_fixture.h"

namespace {

using namespace vlm::test;

std::string Str(UINT id) {
    return vlm::ui::LoadStr(id);
}

// Next has to be hidden, while Back and Cancel need only be disabled and may stay in view.
void ExpectOnlyFinish(CQenStarterWizard& w) {
    EXPECT_TRUE(Visible(w, IDC_WIZARD_FINISH));
    EXPECT_TRUE(Enabled(w, IDC_WIZARD_FINISH));
    EXPECT_FALSE(Visible(w, IDC_WIZARD_NEXT));
    EXPECT_FALSE(Enabled(w, IDC_WIZARD_BACK));
    EXPECT_FALSE(Enabled(w, IDCANCEL));
}

TEST(FinishPages, InstallerPathHasExactlyOneSeparator) {
    SettingsFile ini;
    ShownWizard shown;
    ASSERT_TRUE(shown.loaded);
    CQenStarterWizard& w = shown.wizard();
    w.m_installPage.m_strInstallerPath = "setup/install.sh";
    // The folder comes with and without a closing slash, and both have to join with
    // "setup/install.sh" to the same text, with neither a doubled nor a missing slash.
    for (const std::string folder : {"/srv/Image", "/srv/Image/"}) {
        w.m_folderPage.m_strInstallPath = folder;
        w.SetActivePage(4);
        EXPECT_EQ(w.m_finishPage.GetDlgItemText(1000), "/srv/Image/setup/install.sh") << folder;
        ExpectOnlyFinish(w);
        // In a wizard page -1 refuses the move, so the page holds even if Back is triggered past
        // its disabled button.
        EXPECT_EQ(w.m_finishPage.OnWizardBack(), -1);
    }
}

TEST(FinishPages, ErrorPageShowsTheEndResultText) {
    SettingsFile ini;
    ShownWizard shown;
    ASSERT_TRUE(shown.loaded);
    CQenStarterWizard& w = shown.wizard();
    // Each row is type, kind and detail. The success row has to stay last, because the check for
    // an empty text after the loop reads what that row left on the page.
    const int results[][3] = {{1, -300, 5}, {1, -101, 12029}, {0, 0, 0}};
    for (const auto& r : results) {
        w.m_installPage.m_nResultType = r[0];
        w.m_installPage.m_nResultKind = r[1];
        w.m_installPage.m_nResultDetail = r[2];
        // The page is already current from the second row on, so activating it again has to
        // rebuild the text from the new result.
        w.SetActivePage(6);
        EXPECT_EQ(w.m_finishErrorPage.GetDlgItemText(1035), FormatErrorMessage(r[0], r[1], r[2]));
        ExpectOnlyFinish(w);
    }
    EXPECT_EQ(w.m_finishErrorPage.GetDlgItemText(1035), "");  // success has no message
    EXPECT_EQ(w.m_header.GetDlgItemText(1005), Str(5014));
}

// An installer image with a script that records how it was started.
class InstallerImage {
public:
    // Makes the folders but no script, so a test that never calls WriteScript has an image whose
    // installer is missing. The marker lies beside Image, not in it.
    InstallerImage() : dir_("vlm image with spaces") {
        fs::create_directories(dir_ / "Image/setup dir");
        marker_ = dir_ / "ran.txt";
    }
    std::string folder() const { return dir_ / "Image"; }
    const std::string& marker() const { return marker_; }
    std::string installer() const { return dir_ / "Image/setup dir/install me.sh"; }
    void WriteScript(const std::string& path, bool executable) const {
        // The record is the script's own path, a bar and its argument count, with no newline, so
        // it can be compared whole. A path cut at a blank would change the record. The marker path
        // sits in single quotes and so must not contain one.
        WriteFile(path, "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > '" + marker_ + "'\n");
        // With 0644 no execute bit is set for anyone, so even root cannot run the file directly.
        chmod(path.c_str(), executable ? 0755 : 0644);
    }
    bool ok() const { return dir_.ok(); }
    const ScratchDir& dir() const { return dir_; }

private:
    ScratchDir dir_;
    std::string marker_;
};

TEST(FinishPages, BootPageStartsTheInstallerWholeAndWaitsForIt) {
    InstallerImage image;
    ASSERT_TRUE(image.ok());
    image.WriteScript(image.installer(), true);
    SettingsFile ini;
    ShownWizard shown;
    ASSERT_TRUE(shown.loaded);
    CQenStarterWizard& w = shown.wizard();
    w.m_folderPage.m_strInstallPath = image.folder();
    w.m_installPage.m_strInstallerPath = "setup dir/install me.sh";
    w.SetActivePage(5);
    ExpectOnlyFinish(w);

    MessageBoxAnswerer boxes;
    EXPECT_TRUE(w.m_finishBootPage.RunInstaller(nullptr));
    // The script has ended when the call returns: its record is complete.
    EXPECT_EQ(ReadFile(image.marker()), image.installer() + "|0");
    // Without this the marker of the first run would satisfy the check after OnWizardFinish, which
    // has to start the installer by itself.
    fs::remove(image.marker());
    EXPECT_TRUE(w.m_finishBootPage.OnWizardFinish());
    EXPECT_TRUE(fs::exists(image.marker()));
    EXPECT_TRUE(boxes.texts().empty());
}

// The folder page takes folders up to the system's limits; the installer in
// one longer than the old 260 bytes (three bytes a kana) still starts.
TEST(FinishPages, InstallerInALongJapaneseFolderStarts) {
    InstallerImage image;
    ASSERT_TRUE(image.ok());
    std::string name;
    // 80 kana make 240 bytes, which still fits a single file name of at most 255. Two such levels
    // bring the path to over 480 bytes.
    for (int i = 0; i < 80; ++i)
        name += "ゲ";
    const std::string folder = image.folder() + "/" + name + "/" + name;
    fs::create_directories(folder);
    const std::string installer = folder + "/install.sh";
    ASSERT_GT(installer.size(), 260u);
    image.WriteScript(installer, true);
    SettingsFile ini;
    ShownWizard shown;
    ASSERT_TRUE(shown.loaded);
    CQenStarterWizard& w = shown.wizard();
    w.m_folderPage.m_strInstallPath = folder;
    w.m_installPage.m_strInstallerPath = "install.sh";
    w.SetActivePage(5);
    MessageBoxAnswerer boxes;
    EXPECT_TRUE(w.m_finishBootPage.RunInstaller(nullptr));
    EXPECT_EQ(ReadFile(image.marker()), installer + "|0");
    EXPECT_TRUE(boxes.texts().empty());
}

// The installer waits for a line that only a timer of this test writes: the
// line arrives only if the window keeps turning the event loop meanwhile. The
// wait has a bound, so that a frozen window fails the test instead of hanging.
TEST(FinishPages, WindowKeepsTurningAndTakesNoInputWhileTheInstallerRuns) {
    InstallerImage image;
    ASSERT_TRUE(image.ok());
    const std::string fifo = image.dir() / "go";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The script needs bash for the time limit of read. Opening the pipe for both reading and
    // writing does not wait for a partner, so the 20 second limit covers the whole wait; when it
    // runs out, the marker is left empty and the comparison with "go" fails.
    WriteFile(image.installer(), "#!/bin/bash\nexec 3<>'" + fifo +
                                     "'\nread -t 20 line <&3\nprintf '%s' \"$line\" > '" +
                                     image.marker() + "'\n");
    chmod(image.installer().c_str(), 0755);
    SettingsFile ini;
    ShownWizard shown;
    ASSERT_TRUE(shown.loaded);
    CQenStarterWizard& w = shown.wizard();
    w.m_folderPage.m_strInstallPath = image.folder();
    w.m_installPage.m_strInstallerPath = "setup dir/install me.sh";
    w.SetActivePage(5);

    int fd = -1;
    bool frameOff = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The timer fires every 10 ms, but the line is sent once: an open fd marks it as done.
        if (fd >= 0)
            return;
        // Sampled here because the installer is still waiting for its line, so the frame has to be
        // disabled at this moment.
        frameOff = !shown.frame().IsWindowEnabled();
        // Opening for both directions does not block on Linux even if the script has not opened
        // the pipe yet; a write-only open could stall the event loop under test.
        fd = open(fifo.c_str(), O_RDWR);  // kept open until the installer has read
        EXPECT_EQ(write(fd, "go\n", 3), 3);
    });
    tick.start(10);
    EXPECT_TRUE(w.m_finishBootPage.RunInstaller(nullptr));
    tick.stop();
    if (fd >= 0)
        close(fd);
    EXPECT_EQ(ReadFile(image.marker()), "go");
    EXPECT_TRUE(frameOff) << "the wizard took input while the installer ran";
    EXPECT_TRUE(shown.frame().IsWindowEnabled());
}

TEST(FinishPages, MissingInstallerShowsMessageAndStillFinishes) {
    InstallerImage image;
    ASSERT_TRUE(image.ok());
    SettingsFile ini;
    ShownWizard shown;
    ASSERT_TRUE(shown.loaded);
    CQenStarterWizard& w = shown.wizard();
    w.m_folderPage.m_strInstallPath = image.folder() + "/";
    w.m_installPage.m_strInstallerPath = "setup dir/install me.sh";
    w.SetActivePage(5);
    MessageBoxAnswerer boxes;
    EXPECT_FALSE(w.m_finishBootPage.RunInstaller(nullptr));
    EXPECT_TRUE(w.m_finishBootPage.OnWizardFinish());
    // One message comes from RunInstaller and one from OnWizardFinish, which tries again and lets
    // the wizard finish although the start failed.
    ASSERT_EQ(boxes.texts().size(), 2u);
    EXPECT_EQ(boxes.texts()[0], Str(10001));
    EXPECT_FALSE(fs::exists(image.marker()));
}

TEST(FinishPages, FileWithoutExecutePermissionGoesToTheDesktopOpener) {
    InstallerImage image;
    ASSERT_TRUE(image.ok());
    // A stand-in opener first on PATH records what it was handed.
    fs::create_directories(image.dir() / "bin");
    image.WriteScript(image.installer(), false);
    WriteFile(image.dir() / "bin/xdg-open",
              "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$#\" > '" + image.marker() + "'\n");
    chmod((image.dir() / "bin/xdg-open").c_str(), 0755);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    // The old PATH stays behind the new folder, so the shell and other tools are still found.
    setenv("PATH", (image.dir() / "bin:" + oldPath).c_str(), 1);
    const BOOL started = vlm::pages::StartInstallerAndWait(image.installer());
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_TRUE(started);
    EXPECT_EQ(ReadFile(image.marker()), image.installer() + "|1");
}

}  // namespace
