/*
 * Tests two per-user stores: a settings file found through XDG_CONFIG_HOME, and secrets turned
 * into text with a key file kept under XDG_DATA_HOME. The protect fixtures point XDG_DATA_HOME at
 * a fresh folder, so each of their tests starts without a key and the first Protect creates one.
 * Unprotect reads that key but never makes it, and on failure it leaves the output string empty.
 * The key file tests damage a good key on disk, then check that old text is refused and that the
 * next Protect puts a new key in place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/profile/user_profile.h"
#include "platform/protect/protect.h"
#include "tests/platform/test_util.h"

namespace vlm {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(UserProfile, ReadsAndWritesTheUsersConfigFile) {
    // XDG_CONFIG_HOME is this test program's own folder (see main.cpp).
    const std::string conf =
        std::string(std::getenv("XDG_CONFIG_HOME")) + "/Harrowick/Velmora.conf";
    // Must run before the write below, while the key has no value, so that the default is
    // returned.
    EXPECT_EQ(profile::ReadProfileString("Harrowick", "Velmora", "Starter", "url", "builtin"),
              "builtin");
    ASSERT_TRUE(profile::WriteProfileString("Harrowick", "Velmora", "Starter", "url",
                                            "http://127.0.0.1:8080/list/install.dat"));
    EXPECT_TRUE(std::filesystem::exists(conf));
    EXPECT_EQ(profile::ReadProfileString("Harrowick", "Velmora", "Starter", "url", "builtin"),
              "http://127.0.0.1:8080/list/install.dat");
    // The same key in another section still gives the default, so values are kept apart by
    // section.
    EXPECT_EQ(profile::ReadProfileString("Harrowick", "Velmora", "Other", "url", "builtin"),
              "builtin");
}

class ProtectTest : public testing::Test {
protected:
    // Nothing exists here at first. Protect creates the folder, unless the test makes it
    // beforehand.
    std::string KeyFolder() const { return data_.Folder() + "Harrowick/Velmora"; }
    TempDir data_;
    // Must stay declared after data_: members are initialised in declaration order and this one
    // calls data_.Folder(). Destruction runs in reverse, so the folder outlives the changed
    // variable.
    ScopedEnv env_{"XDG_DATA_HOME", data_.Folder()};
};

TEST_F(ProtectTest, RoundTripWithAPrivateKey) {
    const std::string secrets[] = {"p@ss word", "", "日本語のパスワード", std::string(500, 'k')};
    for (const std::string& secret : secrets) {
        std::string text;
        ASSERT_TRUE(protect::Protect(secret, text));
        EXPECT_TRUE(protect::IsProtectedText(text));
        // find("") matches at position 0 of every string, so the check would fail for the empty
        // secret.
        if (!secret.empty()) {
            EXPECT_EQ(text.find(secret), std::string::npos);
        }
        // A non-empty start value shows that the output is replaced, which matters most for the
        // empty secret.
        std::string back = "stale";
        ASSERT_TRUE(protect::Unprotect(text, back));
        EXPECT_EQ(back, secret);
    }
    struct stat st {};
    // lstat does not follow links, so a link to a suitable folder or file would not pass these
    // checks.
    ASSERT_EQ(::lstat(KeyFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat((KeyFolder() + "/protect.key").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}

TEST_F(ProtectTest, SameSecretGivesDifferentTexts) {
    std::string a, b;
    ASSERT_TRUE(protect::Protect("secret", a));
    ASSERT_TRUE(protect::Protect("secret", b));
    EXPECT_NE(a, b);  // a fresh nonce each time
}

TEST_F(ProtectTest, AlteredOrForeignTextGivesNothing) {
    std::string text;
    ASSERT_TRUE(protect::Protect("secret", text));
    std::string altered = text;
    // Index 10 lies behind the four-character marker "dp1:", inside the encoded part. Swapping to
    // 'B' when it is already 'A' guarantees a change, and both are valid base64, so the refusal
    // must come from the content, not from decoding.
    altered[10] = altered[10] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        altered,
        text.substr(0, text.size() - 4),
        "dp1:",
        "dp1:not base64!",
        "dp1:AAAA",      // decodes, but far too short
        text.substr(4),  // no marker: the legacy form, not ours
        "",
    };
    for (const std::string& c : cases) {
        std::string out = "stale";
        EXPECT_FALSE(protect::Unprotect(c, out)) << c;
        // Callers may use the output without looking at the return value, so a refusal must not
        // leave old text in it.
        EXPECT_EQ(out, "");
    }
}

TEST_F(ProtectTest, TextOfAnotherKeyGivesNothing) {
    std::string text;
    ASSERT_TRUE(protect::Protect("secret", text));
    TempDir otherUser;
    ScopedEnv other("XDG_DATA_HOME", otherUser.Folder());
    std::string out = "stale";
    EXPECT_FALSE(protect::Unprotect(text, out));  // no key there yet: none is made
    EXPECT_FALSE(std::filesystem::exists(otherUser.Folder() + "Harrowick/Velmora/protect.key"));
    std::string own;
    ASSERT_TRUE(protect::Protect("mine", own));  // makes the other key
    // A key exists now, so this refusal comes from the key being a different one, not from its
    // absence.
    EXPECT_FALSE(protect::Unprotect(text, out));
    EXPECT_EQ(out, "");
}

// An unsafe key may be known to others: it unprotects nothing, and the next
// Protect replaces it with a fresh private key (a link is removed, never followed).
class UnsafeKeyTest : public ProtectTest {
protected:
    std::string Key() const { return KeyFolder() + "/protect.key"; }

    // Takes the key from good to spoiled to replaced. It can be called repeatedly, since each run
    // ends with a good key for the next to spoil. A failed ASSERT leaves only this helper, not the
    // calling test.
    void ExpectRefusedAndReplaced(const std::function<void()>& spoil) {
        std::string text;
        ASSERT_TRUE(protect::Protect("secret", text));  // makes a safe key
        spoil();
        std::string out = "stale";
        EXPECT_FALSE(protect::Unprotect(text, out));
        EXPECT_EQ(out, "");
        std::string fresh;
        // Must come after the refused Unprotect: this call replaces the spoiled key, and the
        // refusal could then no longer be seen.
        ASSERT_TRUE(protect::Protect("secret", fresh));
        struct stat st {};
        ASSERT_EQ(::lstat(Key().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_size, 32);
        EXPECT_TRUE(protect::Unprotect(fresh, out));
        EXPECT_EQ(out, "secret");
        EXPECT_FALSE(protect::Unprotect(text, out));  // the old key is gone for good
    }
};

TEST_F(UnsafeKeyTest, RefusesAndReplacesAnUnsafeKeyFile) {
    const std::string key = Key();
    TempDir elsewhere;
    const std::string target = elsewhere.Join("key");
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"readable by others", [&] { ::chmod(key.c_str(), 0644); }},
        {"group-writable", [&] { ::chmod(key.c_str(), 0620); }},
        {"a link",
         [&] {
             // The link leads to a copy of the real key with the right content and size, so being
             // a link is the only ground for refusing it. Overwriting lets the copy succeed if the
             // target already exists.
             std::filesystem::copy_file(key, target,
                                        std::filesystem::copy_options::overwrite_existing);
             ::unlink(key.c_str());
             ASSERT_EQ(::symlink(target.c_str(), key.c_str()), 0);
         }},
        {"of the wrong size", [&] { test::WriteFile(key, "short"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefusedAndReplaced(c.make);
    }
    EXPECT_EQ(test::ReadFileBytes(target).size(), 32u);  // the link's target was left alone
}

TEST_F(UnsafeKeyTest, RefusesAndReplacesAKeyFileOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving the key file to another user needs root";
    }
    // The mode stays 0600 and root can read the file anyway, so only a check of the owner can
    // refuse it.
    ExpectRefusedAndReplaced([&] { ASSERT_EQ(::chown(Key().c_str(), 65534, 65534), 0); });
}

// A key folder that others can enter is made private again.
TEST_F(ProtectTest, MakesAnOpenKeyFolderPrivate) {
    // The folder is made before the first Protect, with its mode set by chmod so that the umask
    // has no say. Protect must tighten an existing folder, not just create new ones correctly.
    ASSERT_TRUE(std::filesystem::create_directories(KeyFolder()));
    ::chmod(KeyFolder().c_str(), 0755);
    std::string text;
    ASSERT_TRUE(protect::Protect("secret", text));
    struct stat st {};
    ASSERT_EQ(::lstat(KeyFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace vlm
