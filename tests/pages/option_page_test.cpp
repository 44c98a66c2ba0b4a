/*
 * Checks the option page's summary texts, its settings dialog and the moment at which its values
 * reach the settings file. Summary tests write a file, build a ShownWizard and read the two text
 * fields. Dialog tests go through InSettingsDialog, which opens the modal dialog and runs a
 * callback inside it. Edits are first held by the page, survive page changes and are written when
 * OnWizardNext runs, so the tests look at the file both before and after that call.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <optional>

#include "platform/profile/ini_file.h"
#include "platform/protect/protect.h"
#include "platform/text/text.h"
#include "settings/env_network_dialog.h"
#include "tests/pages/wizard_fixture.h"

namespace {

using namespace vlm::test;

std::string Str(UINT id) {
    return vlm::ui::LoadStr(id);
}

// The sentinel default separates a key that was never written from one written with an empty
// value, which the "nothing saved" checks rely on.
std::optional<std::string> Stored(const SettingsFile& ini, const char* key) {
    const std::string absent = "<absent>";
    std::string v = vlm::profile::ReadIniString(ini.path(), "Main", key, absent);
    return v == absent ? std::nullopt : std::optional<std::string>(v);
}

TEST(OptionPage, DefaultsWithoutSettingsFile) {
    SettingsFile ini;
    ShownWizard shown;
    ASSERT_TRUE(shown.loaded);
    CQenStarterWizard& w = shown.wizard();
    w.SetActivePage(2);
    COptionPage& page = w.m_optionPage;
    EXPECT_EQ(page.IsDlgButtonChecked(1017), BST_CHECKED);
    EXPECT_EQ(page.GetDlgItemText(1000), Str(6010));
    EXPECT_EQ(page.GetDlgItemText(1016), Str(6012));
    EXPECT_EQ(w.GetDlgItemText(IDC_WIZARD_NEXT), Str(5101));
    EXPECT_TRUE(Enabled(w, IDC_WIZARD_BACK));
    EXPECT_TRUE(Enabled(w, IDC_WIZARD_NEXT));
}

struct SummaryCase {
    const char* content;
    // When set, it is the text expected on the page and also the sign that the scratch folder has
    // to be appended to content.
    std::string folderText;  // "" for the temporary-folder text
    std::string proxyText;
};

TEST(OptionPage, SummaryShowsTheStoredSettings) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string fmt = Str(6013);
    // The format takes host, port and user. "px.local:3128" is split into px.local and 3128;
    // without a port the summary shows 80, and without a user an empty name. UseProxy=0 wins over
    // a stored server, and a download folder that does not exist falls back to the
    // temporary-folder text.
    const SummaryCase cases[] = {
        {"[Main]\nProxyServer=px.local:3128\nProxyUser=amy\nProxyPasswd=x\n", "",
         vlm::text::Format(fmt.c_str(), "px.local", 3128u, "amy")},
        {"[Main]\nProxyServer=px.local\n", "", vlm::text::Format(fmt.c_str(), "px.local", 80u, "")},
        {"[Main]\nUseProxy=0\nProxyServer=px.local:1\n", "", Str(6011)},
        {"[Main]\nDownloadPath=", dir.path() + "/", Str(6012)},
        {"[Main]\nDownloadPath=/no/such/folder\n", "", Str(6012)},
    };
    for (const auto& c : cases) {
        SettingsFile ini;
        std::string content = c.content;
        if (!c.folderText.empty()) {
            // The scratch path is known only at run time, so it completes the unfinished
            // "DownloadPath=" line. It is written without a trailing slash, and the page is
            // expected to show it with one.
            content += dir.path() + "\n";
        }
        ini.Write(content);
        ShownWizard shown;
        ASSERT_TRUE(shown.loaded);
        CQenStarterWizard& w = shown.wizard();
        w.SetActivePage(2);
        EXPECT_EQ(w.m_optionPage.GetDlgItemText(1000),
                  c.folderText.empty() ? Str(6010) : c.folderText)
            << c.content;
        EXPECT_EQ(w.m_optionPage.GetDlgItemText(1016), c.proxyText) << c.content;
    }
}

// The window object behind the active modal widget. The platform keeps each
// widget's handle in the "vlm_hwnd" property.
CWnd* ActiveModalWnd() {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr) {
        return nullptr;
    }
    // A widget without the property converts to 0, which is treated as having no window object.
    const auto hwnd = static_cast<HWND>(w->property("vlm_hwnd").toULongLong());
    return hwnd != 0 ? CWnd::FromHandlePermanent(hwnd) : nullptr;
}

// Presses button 1007 and runs body inside the settings dialog it opens.
void InSettingsDialog(COptionPage& page, std::function<void(CWnd&)> body) {
    // The click below does not return until the modal dialog is closed, so the timer has to be
    // running beforehand and fires in the dialog's own event loop. The body must close the dialog,
    // or the test hangs.
    QTimer poll;
    bool done = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        CWnd* dialog = ActiveModalWnd();
        // Another modal widget, or none yet, just means waiting for the next tick. The done flag
        // keeps the body from being entered twice while it processes events itself.
        if (done || dialog == nullptr || dynamic_cast<CEnvNetworkDialog*>(dialog) == nullptr) {
            return;
        }
        done = true;
        poll.stop();
        body(*dialog);
    });
    poll.start(5);
    Click(page, 1007);
    // Catches a button that opened no settings dialog; without this the checks in the body would
    // be skipped silently.
    EXPECT_TRUE(done);
}

void Type(CWnd& dlg, int id, const std::string& text) {
    auto* edit = qobject_cast<QLineEdit*>(dlg.GetDlgItem(id)->GetWidget());
    ASSERT_NE(edit, nullptr) << id;
    // With the old text selected, the first key replaces it instead of adding to it.
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromStdString(text));
}

TEST(OptionPage, CancelledDialogLeavesTheSummary) {
    SettingsFile ini;
    ShownWizard shown;
    ASSERT_TRUE(shown.loaded);
    CQenStarterWizard& w = shown.wizard();
    w.SetActivePage(2);
    InSettingsDialog(w.m_optionPage, [](CWnd& dlg) {
        // Changes something in the dialog before cancelling, so that the page has an edit to
        // ignore.
        Click(dlg, 1009);
        Click(dlg, IDCANCEL);
    });
    EXPECT_EQ(w.m_optionPage.GetDlgItemText(1016), Str(6012));
    EXPECT_EQ(w.m_optionPage.m_setting.GetProxyMode(), PROXY_MODE_SYSTEM);
}

TEST(OptionPage, EditedValuesSurviveBackAndNextUntilThisPageSavesThem) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    SettingsFile ini;
    ShownWizard shown;
    ASSERT_TRUE(shown.loaded);
    CQenStarterWizard& w = shown.wizard();
    w.SetActivePage(1);
    // An existing folder lets the folder page pass without a question box.
    w.m_folderPage.SetDlgItemText(1000, dir.path());
    Click(w, IDC_WIZARD_NEXT);
    ASSERT_EQ(w.GetActiveIndex(), 2);

    InSettingsDialog(w.m_optionPage, [&](CWnd& dlg) {
        Click(dlg, 1011);
        Type(dlg, 1012, "px.local");
        Type(dlg, 1013, "3128");
        Type(dlg, 1014, "amy");
        Type(dlg, 1015, "pa55");
        Click(dlg, 1008);
        Type(dlg, 1000, dir.path());
        Click(dlg, IDOK);
    });
    // The summary carries host, port and user but not the password.
    const std::string summary = vlm::text::Format(Str(6013).c_str(), "px.local", 3128u, "amy");
    EXPECT_EQ(w.m_optionPage.GetDlgItemText(1016), summary);
    EXPECT_EQ(w.m_optionPage.GetDlgItemText(1000), dir.path() + "/");
    Click(w.m_optionPage, 1017);  // untick the installer start

    // Going back and forth passes through the folder page's own save, which must not write this
    // page's keys.
    Click(w, IDC_WIZARD_BACK);
    ASSERT_EQ(w.GetActiveIndex(), 1);
    Click(w, IDC_WIZARD_NEXT);
    ASSERT_EQ(w.GetActiveIndex(), 2);
    EXPECT_EQ(w.m_optionPage.GetDlgItemText(1016), summary);
    EXPECT_EQ(w.m_optionPage.IsDlgButtonChecked(1017), BST_UNCHECKED);
    EXPECT_EQ(Stored(ini, "ProxyServer"), std::nullopt);  // nothing saved yet
    EXPECT_EQ(Stored(ini, "BootInstaller"), std::nullopt);

    // The page's Next hook, without moving on: the install page would start a build.
    EXPECT_EQ(w.m_optionPage.OnWizardNext(), 0);
    EXPECT_EQ(Stored(ini, "UseProxy"), "1");
    EXPECT_EQ(Stored(ini, "ProxyServer"), "px.local:3128");
    EXPECT_EQ(Stored(ini, "ProxyUser"), "amy");
    // Asserted before the value is dereferenced below.
    ASSERT_TRUE(Stored(ini, "ProxyPasswd").has_value());
    EXPECT_TRUE(vlm::protect::IsProtectedText(*Stored(ini, "ProxyPasswd")));
    // Searches the raw file, so the plain password would be found under whatever key it had been
    // written.
    EXPECT_EQ(ini.Content().find("pa55"), std::string::npos);
    EXPECT_EQ(Stored(ini, "DownloadPath"), dir.path() + "/");
    EXPECT_EQ(Stored(ini, "BootInstaller"), "0");
    EXPECT_FALSE(w.IsBootInstaller());
}

}  // namespace
