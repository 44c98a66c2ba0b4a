// Where the settings file goes, and the settings-file accessors of the application.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/starter_app.h"
#include "app_test_support.h"
#include "platform/profile/user_profile.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using vlm::test::ReadFileBytes;
using vlm::test::TempDir;
using vlm::test::WriteFileBytes;

// Checks which folder LocateSettingsFolder picks and creates, then how the application object
// reads and writes the settings file and the user's profile. The function takes the documents
// folder, or null when there is none, and a temporary folder to fall back on, and its result ends
// in a slash. The placement tests work in fresh temporary folders; the accessor tests point the
// shared application object at a file of their own and put the old path back afterwards.
TEST(SettingsPlacement, FirstRunCreatesBothFolders) {
    TempDir docs;
    TempDir temp;
    const std::string folder = LocateSettingsFolder(&docs.path(), temp.path());
    EXPECT_EQ(folder, docs.Join("Harrowick/Velmora/"));
    EXPECT_TRUE(fs::is_directory(docs.Join("Harrowick/Velmora")));
}

TEST(SettingsPlacement, ExistingFoldersAreKeptAndTrailingSlashIsNotDoubled) {
    TempDir docs;
    TempDir temp;
    fs::create_directories(docs.Join("Harrowick/Velmora"));
    WriteFileBytes(docs.Join("Harrowick/Velmora/VLMStarter.ini"), "[Main]\nInstallPath=/keep\n");
    const std::string withSlash = docs.path() + "/";
    // The given path already ends in a slash, so plain joining would produce two. The file written
    // above must also keep its exact bytes, which shows that finding an existing folder does not
    // reset the settings in it.
    EXPECT_EQ(LocateSettingsFolder(&withSlash, temp.path()), docs.Join("Harrowick/Velmora/"));
    EXPECT_EQ(ReadFileBytes(docs.Join("Harrowick/Velmora/VLMStarter.ini")),
              "[Main]\nInstallPath=/keep\n");
}

// Each case makes the documents folder unusable in one way; the settings file
// must then sit directly in the temporary folder.
TEST(SettingsPlacement, FallsBackToTheTemporaryFolder) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything; whatever
        // a case needs has to come in through docs.
        void (*prepare)(const TempDir& docs);
        bool noDocuments;
    };
    const Case cases[] = {
        {"no documents folder reported", [](const TempDir&) {}, true},
        {"documents folder cannot be made",
         [](const TempDir& d) {
             // The temporary folder already exists as a directory, so it has to go before a file
             // can take its name.
             fs::remove_all(d.path());
             WriteFileBytes(d.path(), "a file where the folder would go");
         },
         false},
        {"Harrowick is a file", [](const TempDir& d) { WriteFileBytes(d.Join("Harrowick"), "x"); },
         false},
        {"Velmora is a file",
         [](const TempDir& d) {
             fs::create_directory(d.Join("Harrowick"));
             WriteFileBytes(d.Join("Harrowick/Velmora"), "x");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New folders for each case, so that a file put in the way by one case cannot cause the
        // fallback in the next.
        TempDir docs;
        TempDir temp;
        c.prepare(docs);
        const std::string folder =
            LocateSettingsFolder(c.noDocuments ? nullptr : &docs.path(), temp.path());
        EXPECT_EQ(folder, temp.path() + "/");
    }
}

// A missing documents folder is made, parents and all, rather than the
// settings going to the temporary folder, which is emptied at the next boot.
TEST(SettingsPlacement, MissingDocumentsFolderIsMade) {
    TempDir home;
    TempDir temp;
    // Neither Documents nor Mine exists yet, so two levels have to be made before the settings
    // folders themselves.
    const std::string docs = home.Join("Documents/Mine");
    const std::string folder = LocateSettingsFolder(&docs, temp.path());
    EXPECT_EQ(folder, docs + "/Harrowick/Velmora/");
    EXPECT_TRUE(fs::is_directory(docs + "/Harrowick/Velmora"));
}

TEST(SettingsPlacement, AFileInTheWayIsLeftUntouched) {
    TempDir docs;
    TempDir temp;
    WriteFileBytes(docs.Join("Harrowick"), "not a folder");
    // The returned folder is ignored here; the fallback cases above cover it. This test looks only
    // at what happens to the blocking file.
    LocateSettingsFolder(&docs.path(), temp.path());
    EXPECT_EQ(ReadFileBytes(docs.Join("Harrowick")), "not a folder");
}

// The accessors as the pages and the settings record use them.
class IniAccessors : public testing::Test {
protected:
    void SetUp() override {
        // The path belongs to the application object that all tests share, so it is kept here for
        // TearDown to restore.
        saved_ = theApp().m_strIniPath;
        theApp().m_strIniPath = dir_.Join("VLMStarter.ini");
    }
    void TearDown() override { theApp().m_strIniPath = saved_; }
    TempDir dir_;
    std::string saved_;
};

TEST_F(IniAccessors, MissingFileReadsDefaultsAndFirstWriteCreatesIt) {
    CQenStarterApp& app = theApp();
    EXPECT_EQ(app.GetIniString("Main", "InstallPath", nullptr), "");
    EXPECT_EQ(app.GetIniString("Main", "InstallPath", "/img"), "/img");
    EXPECT_EQ(app.GetIniInt("Main", "BootInstaller", 1), 1u);
    // Has to stay before the first write: it shows that the three reads above did not create the
    // file.
    EXPECT_FALSE(fs::exists(app.m_strIniPath));

    app.WriteIniInt("Main", "UseProxy", -3);
    EXPECT_TRUE(fs::exists(app.m_strIniPath));
    // An unsigned 32-bit result holds -3 as 4294967293; the cast turns it back for the comparison.
    EXPECT_EQ(static_cast<int>(app.GetIniInt("Main", "UseProxy", 1)), -3);
}

TEST_F(IniAccessors, LongValueIsCutAndNullValueDeletesTheKey) {
    CQenStarterApp& app = theApp();
    const std::string longValue(5000, 'a');
    app.WriteIniString("Main", "DownloadPath", longValue.c_str());
    // Of the 5000 characters written, 4095 come back. The check does not tell whether the cut
    // happens on writing or on reading.
    EXPECT_EQ(app.GetIniString("Main", "DownloadPath", nullptr), std::string(4095, 'a'));

    app.WriteIniString("Main", "ProxyUser", "user");
    app.WriteIniString("Main", "ProxyUser", nullptr);
    // The default comes back because the key is missing. The search in the file then shows that
    // the key name went too, not just its value.
    EXPECT_EQ(app.GetIniString("Main", "ProxyUser", "gone"), "gone");
    EXPECT_EQ(ReadFileBytes(app.m_strIniPath).find("ProxyUser"), std::string::npos);
}

// The install page reads the file-list address override from the profile.
TEST(Profile, StarterUrlIsReadFromTheUsersProfile) {
    CQenStarterApp& app = theApp();
    app.UseStarterProfile();
    EXPECT_EQ(app.GetProfileString("Starter", "url", "built-in"), "built-in");
    ASSERT_TRUE(vlm::profile::WriteProfileString("Harrowick", "Velmora", "Starter", "url",
                                                 "http://127.0.0.1:1/install.dat"));
    // The value was written under the two profile names given directly, so reading it through the
    // application shows that both ways reach the same store.
    EXPECT_EQ(app.GetProfileString("Starter", "url", "built-in"), "http://127.0.0.1:1/install.dat");
    EXPECT_TRUE(fs::exists(apptest::TestHome() + "/config/Harrowick/Velmora.conf"));
    // The profile file stays in the test home after this test, so the address is overwritten to
    // keep later reads from finding it.
    ASSERT_TRUE(vlm::profile::WriteProfileString("Harrowick", "Velmora", "Starter", "url", ""));
}
