/*
 * Drives the network settings dialog through its widgets and checks what reaches the settings
 * record it was given. RunModal runs a callback while the dialog is open and returns the ID of the
 * button that closed it, so the callback has to end the dialog itself. The record may change on OK
 * and must stay as it was on Cancel. Message boxes are handled by a MessageBoxAnswerer, which must
 * exist before the box opens and keeps the texts for comparison.
 */
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include <QLineEdit>
#include <QTest>

#include "platform/profile/ini_file.h"
#include "platform/text/text.h"
#include "settings/env_network_dialog.h"
#include "tests/settings/test_env.h"

namespace {

using vlm::test::Click;
using vlm::test::MessageBoxAnswerer;
using vlm::test::RunModal;
using vlm::test::ScratchDir;
using vlm::test::SettingsFile;
namespace fs = vlm::test::fs;

// Expected messages are taken from the string table, so a test checks which message appears and
// does not depend on its wording.
std::string Str(UINT id) {
    return vlm::ui::LoadStr(id);
}

bool Enabled(CWnd& dlg, int id) {
    return dlg.GetDlgItem(id)->IsWindowEnabled();
}

// Types into an edit as a user would: select all, then the new text.
void Type(CWnd& dlg, int id, const std::string& text) {
    QWidget* w = dlg.GetDlgItem(id)->GetWidget();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        // The first key replaces the selected text. An empty text sends no key and so leaves the
        // old contents in place.
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromStdString(text));
    } else {
        dlg.SetDlgItemText(id, text);
    }
}

TEST(EnvNetworkDialog, DefaultsWithoutSettingsFile) {
    SettingsFile ini;
    CBinaryDownloadSetting setting;
    setting.Load();
    CEnvNetworkDialog dlg(&setting);
    const INT_PTR result = RunModal(dlg, [&] {
        EXPECT_EQ(dlg.IsDlgButtonChecked(1008), BST_UNCHECKED);
        EXPECT_EQ(dlg.GetDlgItemText(1000), "");
        EXPECT_FALSE(Enabled(dlg, 1000));
        EXPECT_FALSE(Enabled(dlg, 1001));
        EXPECT_EQ(dlg.IsDlgButtonChecked(1009), BST_CHECKED);
        EXPECT_EQ(dlg.IsDlgButtonChecked(1010), BST_CHECKED);
        EXPECT_EQ(dlg.IsDlgButtonChecked(1011), BST_UNCHECKED);
        EXPECT_TRUE(Enabled(dlg, 1010));
        EXPECT_TRUE(Enabled(dlg, 1011));
        // The port field shows 80 without a stored server, the same port that SplitProxyServer
        // gives for an empty server text.
        EXPECT_EQ(dlg.GetDlgItemText(1013), "80");
        // The server, port, user and password fields depend on radio button 1011. Using a proxy is
        // ticked, but the system proxy is chosen, so they stay disabled while both radio buttons
        // are enabled.
        for (int id : {1012, 1013, 1014, 1015}) {
            EXPECT_FALSE(Enabled(dlg, id)) << id;
        }
        Click(dlg, IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST(EnvNetworkDialog, ExplicitProxyIsHandedToTheRecord) {
    CBinaryDownloadSetting setting;
    CEnvNetworkDialog dlg(&setting);
    const INT_PTR result = RunModal(dlg, [&] {
        Click(dlg, 1011);
        for (int id : {1012, 1013, 1014, 1015}) {
            EXPECT_TRUE(Enabled(dlg, id)) << id;
        }
        Type(dlg, 1012, "proxy.local");
        Type(dlg, 1013, "3128");
        Type(dlg, 1014, "amy");
        Type(dlg, 1015, "pw");
        Click(dlg, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(setting.GetProxyMode(), PROXY_MODE_EXPLICIT);
    // The record keeps host and port as one text, joined from fields 1012 and 1013.
    EXPECT_EQ(setting.GetProxyServer(), "proxy.local:3128");
    EXPECT_EQ(setting.GetProxyUser(), "amy");
    EXPECT_EQ(setting.GetProxyPassword(), "pw");
}

TEST(EnvNetworkDialog, ClearingUseProxyDisablesButKeepsAndThenEmpties) {
    CBinaryDownloadSetting setting;
    setting.SetProxy(TRUE, FALSE, "px", 8080, "amy", "pw");
    CEnvNetworkDialog dlg(&setting);
    const INT_PTR result = RunModal(dlg, [&] {
        EXPECT_EQ(dlg.IsDlgButtonChecked(1011), BST_CHECKED);
        // The box starts ticked because the record uses a proxy, so this click clears it.
        Click(dlg, 1009);
        for (int id : {1010, 1011, 1012, 1013, 1014, 1015}) {
            EXPECT_FALSE(Enabled(dlg, id)) << id;
        }
        // Disabling does not erase the fields, so ticking the box again would bring the entries
        // back. The record is emptied by OK.
        EXPECT_EQ(dlg.GetDlgItemText(1012), "px");
        EXPECT_EQ(dlg.GetDlgItemText(1013), "8080");
        Click(dlg, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(setting.GetProxyMode(), PROXY_MODE_NONE);
    EXPECT_EQ(setting.GetProxyServer(), "");
    EXPECT_EQ(setting.GetProxyUser(), "");
    EXPECT_EQ(setting.GetProxyPassword(), "");
}

TEST(EnvNetworkDialog, PortOutOfRangeKeepsTheDialogOpen) {
    CBinaryDownloadSetting setting;
    CEnvNetworkDialog dlg(&setting);
    MessageBoxAnswerer boxes;
    const INT_PTR result = RunModal(dlg, [&] {
        Click(dlg, 1011);
        Type(dlg, 1012, "px");
        Type(dlg, 1013, "70000");
        Click(dlg, IDOK);
        // 70000 is above 65535, so OK shows a message and leaves the dialog open. The Cancel that
        // follows is needed for RunModal to return.
        EXPECT_TRUE(dlg.GetWidget()->isVisible());
        Click(dlg, IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_EQ(boxes.texts()[0], vlm::text::FormatPositional(Str(61714), "0", "65535"));
    // Choosing the explicit proxy in the dialog has not reached the record, because the refused OK
    // hands nothing over.
    EXPECT_EQ(setting.GetProxyMode(), PROXY_MODE_SYSTEM);
}

// Opens the dialog, ticks 1008, enters folder and presses OK.
INT_PTR OkWithFolder(CBinaryDownloadSetting& setting, const std::string& folder,
                     bool cancelIfOpen) {
    CEnvNetworkDialog dlg(&setting);
    return RunModal(dlg, [&] {
        // A click toggles the box, so it has to start unticked; the check that edit 1000 is
        // enabled confirms this. A record whose stored folder no longer exists must open unticked
        // as well.
        Click(dlg, 1008);
        EXPECT_TRUE(Enabled(dlg, 1000));
        Type(dlg, 1000, folder);
        Click(dlg, IDOK);
        // A refused folder leaves the dialog open, and RunModal would then not return. With this
        // Cancel, the result tells the outcome: IDOK for accepted, IDCANCEL for refused.
        if (cancelIfOpen && dlg.GetWidget()->isVisible()) {
            Click(dlg, IDCANCEL);
        }
    });
}

TEST(EnvNetworkDialog, TwoMissingLevelsAreAskedOnceAndCreated) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // Neither "work" nor "pieces" exists yet. One question naming the full path covers both
    // levels.
    const std::string folder = dir / "work/pieces";
    CBinaryDownloadSetting setting;
    MessageBoxAnswerer boxes({QMessageBox::Yes});
    EXPECT_EQ(OkWithFolder(setting, folder, true), IDOK);
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_EQ(boxes.texts()[0], vlm::text::Format(Str(10100).c_str(), folder.c_str()));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(setting.m_strDownloadPath, folder + "/");
}

TEST(EnvNetworkDialog, DecliningTheFolderLeavesNoFolder) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    CBinaryDownloadSetting setting;
    setting.m_strDownloadPath = dir / "gone/";  // stored but no longer there
    MessageBoxAnswerer boxes({QMessageBox::No});
    // Answering No does not keep the dialog open: OK goes through with the default folder, and the
    // old path in the record is cleared too.
    EXPECT_EQ(OkWithFolder(setting, dir / "new", true), IDOK);
    EXPECT_EQ(boxes.texts().size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_EQ(setting.m_strDownloadPath, "");
}

TEST(EnvNetworkDialog, FileInTheWayIsNamedAndKeepsTheDialogOpen) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    vlm::test::WriteFile(dir / "blocker", "x");
    CBinaryDownloadSetting setting;
    // A mode other than the initial system mode, so that the last check can tell an untouched
    // record from one that was reset.
    setting.SetProxy(FALSE, FALSE, nullptr, 0, "", "");
    MessageBoxAnswerer boxes;
    EXPECT_EQ(OkWithFolder(setting, dir / "blocker/sub", true), IDCANCEL);
    ASSERT_EQ(boxes.texts().size(), 1u);
    // The message names the file that blocks the path and not the folder the user typed.
    EXPECT_EQ(boxes.texts()[0], vlm::text::Format(Str(10102).c_str(), (dir / "blocker").c_str()));
    EXPECT_EQ(setting.GetProxyMode(), PROXY_MODE_NONE);  // untouched
}

TEST(EnvNetworkDialog, FolderOnUnusableDriveFallsBackToTheDefault) {
    std::vector<std::pair<std::string, UINT>> cases = {
        {"relative/folder", 10107},
        {"//server/share", 10110},
    };
    // Whether this path is a RAM disk depends on the machine, so the case is added only where the
    // platform code reports it as one.
    if (vlm::sys::DriveKindOfPath("/dev/shm") == vlm::sys::kDriveRamdisk) {
        cases.push_back({"/dev/shm", 10109});
    }
    // The kernel's own file systems are no download folder.
    for (const auto& [folder, fsType, message] : {std::tuple{"/proc", "proc", 10107u},
                                                  {"/sys", "sysfs", 10107u},
                                                  {"/dev", "devtmpfs", 10109u}}) {
        vlm::sys::MountEntry mount;
        // Containers may mount something else at these paths or nothing at all. Comparing the file
        // system type leaves such a case out instead of letting it fail.
        if (vlm::sys::FindMount(folder, mount) && mount.fsType == fsType) {
            cases.push_back({folder, message});
        }
    }
    for (const auto& [folder, message] : cases) {
        CBinaryDownloadSetting setting;
        MessageBoxAnswerer boxes;
        // Unlike a file in the way, an unusable location does not keep the dialog open: after one
        // message, OK completes and the record has the default folder.
        EXPECT_EQ(OkWithFolder(setting, folder, true), IDOK) << folder;
        ASSERT_EQ(boxes.texts().size(), 1u) << folder;
        EXPECT_EQ(boxes.texts()[0], Str(message)) << folder;
        EXPECT_EQ(setting.m_strDownloadPath, "") << folder;
    }
}

TEST(EnvNetworkDialog, ExistingFolderIsShownAndCancelChangesNothing) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    CBinaryDownloadSetting setting;
    setting.m_strDownloadPath = dir.path();
    CEnvNetworkDialog dlg(&setting);
    const INT_PTR result = RunModal(dlg, [&] {
        EXPECT_EQ(dlg.IsDlgButtonChecked(1008), BST_CHECKED);
        // The dialog shows the folder with a closing slash that the record lacks. After Escape the
        // record must still hold the text without it, so merely opening the dialog changes
        // nothing.
        EXPECT_EQ(dlg.GetDlgItemText(1000), dir.path() + "/");
        Click(dlg, 1008);
        Click(dlg, 1009);
        QTest::keyClick(dlg.GetWidget(), Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(setting.m_strDownloadPath, dir.path());
    EXPECT_EQ(setting.GetProxyMode(), PROXY_MODE_SYSTEM);
}

}  // namespace

namespace {

TEST(EnvNetworkDialog, BrowseStartsAtTheEditedFolderAndReplacesIt) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    fs::create_directories(dir / "typed");
    fs::create_directories(dir / "picked");
    CBinaryDownloadSetting setting;
    CEnvNetworkDialog dlg(&setting);
    std::string startedIn;
    RunModal(dlg, [&] {
        Click(dlg, 1008);
        Type(dlg, 1000, dir / "typed");
        // The return value is the folder the chooser opened in. It has to be the text typed just
        // before, which is not in the record yet.
        startedIn = vlm::test::BrowseAndPick(dlg, 1001, dir / "picked");
        EXPECT_EQ(dlg.GetDlgItemText(1000), dir / "picked");
        Click(dlg, IDCANCEL);
    });
    EXPECT_EQ(startedIn, dir / "typed");
}

}  // namespace

namespace {

// The value of ProxyPasswd; "" when the key is absent.
std::string StoredPassword(const SettingsFile& ini) {
    return vlm::profile::ReadIniString(ini.path(), "Main", "ProxyPasswd", "");
}

}  // namespace

// Opened while the keyring cannot be read (none runs here), the dialog shows
// that a password is stored and keeps it unless the user types another.
TEST(EnvNetworkDialog, AStoredPasswordThatCannotBeReadIsShownAndKept) {
    const std::string reference = "ks1:00112233445566778899aabbccddeeff";
    struct Case {
        const char* name;
        std::optional<std::string> typed;  // nullopt: the field is left alone
        std::string expected;              // "dp1:" for a new protected password
    };
    const Case cases[] = {
        {"left alone", std::nullopt, reference},
        {"new password", std::string("typed pw"), "dp1:"},
        {"emptied", std::string(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFile ini;
        ini.Write("[Main]\nProxyServer=px:3128\nProxyUser=amy\nProxyPasswd=" + reference + "\n");
        CBinaryDownloadSetting setting;
        // Load has to come before the dialog, because the record carries the stored reference that
        // an untouched field must preserve.
        setting.Load();
        CEnvNetworkDialog dlg(&setting);
        const INT_PTR result = RunModal(dlg, [&] {
            const std::string shown = dlg.GetDlgItemText(1015);
            // The field shows some text although the password could not be read, so the user sees
            // that one is stored. The reference itself must not appear in it.
            EXPECT_FALSE(shown.empty());
            EXPECT_EQ(shown.find(reference), std::string::npos);
            if (c.typed) {
                auto* edit = qobject_cast<QLineEdit*>(dlg.GetDlgItem(1015)->GetWidget());
                ASSERT_NE(edit, nullptr);
                // Cleared explicitly because typing an empty text sends no keys, and the "emptied"
                // case would otherwise leave the field as it was.
                edit->clear();
                QTest::keyClicks(edit, QString::fromStdString(*c.typed));
            }
            Click(dlg, IDOK);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_TRUE(setting.Save());
        const std::string stored = StoredPassword(ini);
        // The protected text is not known in advance, so just its prefix is compared. The other
        // cases demand the exact value, where "" also stands for a removed key.
        if (c.expected == "dp1:") {
            EXPECT_TRUE(stored.starts_with("dp1:")) << stored;
        } else {
            EXPECT_EQ(stored, c.expected);
        }
    }
}
