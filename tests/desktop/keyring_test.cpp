// The proxy password in a real Secret Service (gnome-keyring-daemon on a
// private session bus): the settings file keeps only a reference.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <regex>

#include <QApplication>
#include <QTimer>
#include <string>

#include "pages/option_page.h"
#include "platform/protect/keyring.h"
#include "platform/protect/protect.h"
#include "settings/download_setting.h"
#include "settings/env_network_dialog.h"
#include "tests/settings/test_env.h"

namespace {

using vlm::test::SettingsFile;

// The value of ProxyPasswd in the file; "" when the key is absent.
std::string StoredPassword(const SettingsFile& ini) {
    std::smatch m;
    const std::string content = ini.Content();
    return std::regex_search(content, m, std::regex("ProxyPasswd=([^\r\n]*)")) ? m[1].str() : "";
}

::testing::AssertionResult OnlyAReference(const SettingsFile& ini, const std::string& password) {
    const std::string content = ini.Content();
    if (!std::regex_match(StoredPassword(ini), std::regex("ks1:[0-9a-f]{32}"))) {
        return ::testing::AssertionFailure() << "no reference in\n" << content;
    }
    if (content.find("dp1:") != std::string::npos || content.find(password) != std::string::npos) {
        return ::testing::AssertionFailure() << "protected or plain text in\n" << content;
    }
    return ::testing::AssertionSuccess();
}

std::string InKeyring(const std::string& reference) {
    std::string secret;
    vlm::protect::KeyringLookup(reference, secret);
    return secret;
}

GVariant* CallKeyring(GDBusConnection* bus, const char* interface, const char* method,
                      GVariant* args) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                       interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       5000, nullptr, nullptr);
}

// Locks the login keyring, or unlocks it with its password as the desktop's
// login does (through the daemon's own interface: no prompt).
bool SetLoginLocked(bool locked) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return false;
    }
    const char* login = "/org/freedesktop/secrets/collection/login";
    GVariant* reply = nullptr;
    if (locked) {
        const char* paths[] = {login, nullptr};
        reply = CallKeyring(bus, "org.freedesktop.Secret.Service", "Lock",
                            g_variant_new("(^ao)", paths));
    } else if (GVariant* session =
                   CallKeyring(bus, "org.freedesktop.Secret.Service", "OpenSession",
                               g_variant_new("(sv)", "plain", g_variant_new_string("")))) {
        const char* path = nullptr;
        g_variant_get(session, "(v&o)", nullptr, &path);
        const std::string pw = "test-login-pw";
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", path, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pw.data(), pw.size(), 1), "text/plain");
        reply =
            CallKeyring(bus, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                        "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", login, secret));
        g_variant_unref(session);
    }
    g_object_unref(bus);
    if (reply != nullptr) {
        g_variant_unref(reply);
    }
    return reply != nullptr;
}

// Each case starts with the login keyring unlocked, whatever the one before
// it left, so that the cases do not depend on their order.
class Keyring : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetLoginLocked(false)); }
};

CBinaryDownloadSetting Explicit(const std::string& password) {
    CBinaryDownloadSetting s;
    s.SetProxy(TRUE, FALSE, "127.0.0.1", 3128, "amy", password);
    return s;
}

// Only a password that the user enters goes into the keyring: a stored one
// keeps its form (the key file's byte for byte; the scrambled form of earlier
// versions becomes the key file's), so that no save wakes the keyring unasked.
TEST_F(Keyring, AStoredPasswordStaysOutOfTheKeyringUntilOneIsEntered) {
    std::string keyFileText;
    vlm::protect::SetKeyringEnabled(false);
    ASSERT_TRUE(vlm::protect::Protect("key-file pw", keyFileText));
    vlm::protect::SetKeyringEnabled(true);
    const std::pair<std::string, std::string> forms[] = {
        {keyFileText, "key-file pw"},
        // The scrambled form of earlier versions, saved at 1104796800.
        {"gGqd0IWzazhOLKBpfsX", "legacy pw"},
    };
    for (const auto& [stored, password] : forms) {
        SCOPED_TRACE(stored);
        SettingsFile ini;
        ini.Write("[Main]\nUseProxy=1\nProxyServer=127.0.0.1:3128\nProxyUser=amy\nProxyPasswd=" +
                  stored + "\n");
        CBinaryDownloadSetting s;
        s.Load();
        ASSERT_EQ(s.GetProxyPassword(), password);
        s.Save();
        const std::string kept = StoredPassword(ini);
        EXPECT_TRUE(vlm::protect::IsProtectedText(kept)) << kept;
        if (stored == keyFileText) {
            EXPECT_EQ(kept, keyFileText);
        }
        CBinaryDownloadSetting again;
        again.Load();
        EXPECT_EQ(again.GetProxyPassword(), password);

        again.SetProxy(TRUE, FALSE, "127.0.0.1", 3128, "amy", "entered pw");
        again.Save();
        EXPECT_TRUE(OnlyAReference(ini, "entered pw"));
        EXPECT_EQ(InKeyring(StoredPassword(ini)), "entered pw");
    }
}

TEST_F(Keyring, ANewPasswordReplacesTheItemAndRemovalRemovesIt) {
    SettingsFile ini;
    CBinaryDownloadSetting s = Explicit("first pw");
    s.Save();
    const std::string reference = StoredPassword(ini);
    ASSERT_TRUE(OnlyAReference(ini, "first pw"));

    s = Explicit("second pw");
    s.Save();
    EXPECT_EQ(StoredPassword(ini), reference);  // the same item, replaced
    EXPECT_EQ(InKeyring(reference), "second pw");

    struct Case {
        const char* name;
        CBinaryDownloadSetting setting;
    };
    CBinaryDownloadSetting system;
    system.SetProxy(TRUE, TRUE, nullptr, 0, "", "");
    CBinaryDownloadSetting none;
    none.SetProxy(FALSE, FALSE, nullptr, 0, "", "");
    const Case removals[] = {
        {"empty password", Explicit("")}, {"system proxy", system}, {"no proxy", none}};
    for (const Case& c : removals) {
        SCOPED_TRACE(c.name);
        Explicit("again pw").Save();
        const std::string item = StoredPassword(ini);
        ASSERT_EQ(InKeyring(item), "again pw");
        CBinaryDownloadSetting removal = c.setting;
        removal.Save();
        EXPECT_EQ(StoredPassword(ini), "");
        EXPECT_EQ(InKeyring(item), "");
    }
}

// Run on a session bus without a Secret Service (with-keyring --no-keyring):
// the key file takes the password, and nothing waits for a keyring.
TEST(KeyringAbsent, TheKeyFileTakesThePassword) {
    std::string reference;
    EXPECT_FALSE(vlm::protect::KeyringStore("pw", reference));
    EXPECT_EQ(reference, "");
    SettingsFile ini;
    Explicit("no keyring pw").Save();
    EXPECT_TRUE(vlm::protect::IsProtectedText(StoredPassword(ini))) << ini.Content();
    CBinaryDownloadSetting back;
    back.Load();
    EXPECT_EQ(back.GetProxyPassword(), "no keyring pw");
}

// A locked keyring whose unlock is refused (no prompt can show here) is no
// answer: the reference stays, and the password is there again once unlocked.
TEST_F(Keyring, ALockedKeyringIsNoAnswerAndTheReferenceStays) {
    SettingsFile ini;
    Explicit("locked pw").Save();
    const std::string reference = StoredPassword(ini);
    ASSERT_TRUE(OnlyAReference(ini, "locked pw"));
    ASSERT_TRUE(SetLoginLocked(true));

    CBinaryDownloadSetting s;
    s.Load();
    EXPECT_FALSE(s.LookUpPassword());
    EXPECT_EQ(s.GetProxyPassword(), "");
    EXPECT_TRUE(s.Save());
    EXPECT_EQ(StoredPassword(ini), reference);

    ASSERT_TRUE(SetLoginLocked(false));
    CBinaryDownloadSetting unlocked;
    unlocked.Load();
    EXPECT_TRUE(unlocked.LookUpPassword());
    EXPECT_EQ(unlocked.GetProxyPassword(), "locked pw");
}

// The option page's Next (開始) with the keyring locked: the build goes on
// without the password (the proxy refuses it, as a wrong one), and the file
// keeps its reference for when the keyring is unlocked again.
TEST_F(Keyring, NextWithALockedKeyringKeepsTheReference) {
    SettingsFile ini;
    Explicit("page pw").Save();
    const std::string reference = StoredPassword(ini);
    ASSERT_TRUE(OnlyAReference(ini, "page pw"));
    ASSERT_TRUE(SetLoginLocked(true));
    COptionPage page;
    EXPECT_EQ(page.OnWizardNext(), 0);
    EXPECT_EQ(page.m_setting.GetProxyPassword(), "");
    EXPECT_EQ(StoredPassword(ini), reference);
    ASSERT_TRUE(SetLoginLocked(false));
    EXPECT_EQ(InKeyring(reference), "page pw");
}

// A locked keyring that cannot ask for its password (no display here) refuses; the key file takes
// the password instead.
TEST_F(Keyring, ARefusingKeyringLeavesTheKeyFileFallback) {
    ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets "
                          "--object-path /org/freedesktop/secrets "
                          "--method org.freedesktop.Secret.Service.Lock "
                          "\"['/org/freedesktop/secrets/aliases/default']\" >/dev/null"),
              0);
    SettingsFile ini;
    Explicit("fallback pw").Save();
    EXPECT_TRUE(vlm::protect::IsProtectedText(StoredPassword(ini))) << ini.Content();
    EXPECT_EQ(ini.Content().find("fallback pw"), std::string::npos);
    CBinaryDownloadSetting back;
    back.Load();
    EXPECT_EQ(back.GetProxyPassword(), "fallback pw");
}

}  // namespace

namespace {

constexpr const char* kReference = "ks1:00112233445566778899aabbccddeeff";

void WriteReference(const SettingsFile& ini) {
    ini.Write(std::string("[Main]\nUseProxy=1\nProxyServer=127.0.0.1:3128\nProxyUser=amy\n"
                          "ProxyPasswd=") +
              kReference + "\n");
}

}  // namespace

// A bus without a Secret Service while the file holds a reference: nothing
// to read, and the reference stays.
TEST(KeyringAbsent, AReferenceStaysWhileNoKeyringRuns) {
    SettingsFile ini;
    WriteReference(ini);
    CBinaryDownloadSetting s;
    s.Load();
    EXPECT_FALSE(s.LookUpPassword());
    EXPECT_EQ(s.GetProxyPassword(), "");
    EXPECT_TRUE(s.Save());
    EXPECT_EQ(StoredPassword(ini), kReference);
}

// A Secret Service that takes every call and never answers (with-keyring
// --silent-keyring): the option page, made with the first window, does not
// ask it; the settings dialog asks it with the window answering meanwhile,
// and after the call's limit shows the password as stored and unread.
TEST(KeyringSilent, TheFirstWindowDoesNotWaitAndTheDialogWaitsWithTheWindowAnswering) {
    const char* log = std::getenv("VLM_SECRETS_LOG");
    ASSERT_NE(log, nullptr) << "run inside with-keyring --silent-keyring";
    SettingsFile ini;
    WriteReference(ini);
    COptionPage page;
    EXPECT_EQ(vlm::test::ReadFile(log).find("secrets "), std::string::npos)
        << vlm::test::ReadFile(log);

    int ticksWhileAsking = 0;
    bool dialogSeen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        const auto hwnd =
            modal != nullptr ? static_cast<HWND>(modal->property("vlm_hwnd").toULongLong()) : 0;
        auto* dialog = dynamic_cast<CEnvNetworkDialog*>(CWnd::FromHandlePermanent(hwnd));
        if (dialog == nullptr) {
            if (vlm::test::ReadFile(log).find("secrets ") != std::string::npos) {
                ++ticksWhileAsking;
            }
            return;
        }
        poll.stop();
        dialogSeen = true;
        EXPECT_FALSE(dialog->GetDlgItemText(1015).empty());
        dialog->EndDialog(IDCANCEL);
    });
    poll.start(20);
    page.OnChangeSettings();
    EXPECT_TRUE(dialogSeen);
    EXPECT_GT(ticksWhileAsking, 0);
    EXPECT_TRUE(page.m_setting.IsPasswordUnread());
}
