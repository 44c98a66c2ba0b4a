// Two real starts of the program with one user's runtime folder: the second
// ends at once without a message while the first keeps running.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/starter_app.h"
#include "app_test_support.h"
#include "platform/system/system.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using vlm::test::TempDir;

namespace {

QString StarterPath() {
    // The program is built beside the test binary unless told otherwise.
    const char* dir = std::getenv("VLM_BIN_DIR");
    const std::string folder = dir != nullptr ? std::string(dir) + "/" : vlm::sys::ProgramFolder();
    return QString::fromStdString(folder + "vlmstarter");
}

// The starter's environment: a home of its own (its documents folder is ~/Documents).
QProcessEnvironment StarterEnvironment(const TempDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString h = QString::fromStdString(home.path());
    env.insert("HOME", h);
    env.insert("XDG_CONFIG_HOME", h + "/config");
    env.insert("XDG_DATA_HOME", h + "/data");
    env.insert("XDG_RUNTIME_DIR", h + "/run");
    env.insert("TMPDIR", h + "/tmp");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// Points this process at the starter's runtime folder while it lives.
class RuntimeFolderOf {
public:
    explicit RuntimeFolderOf(const TempDir& home) {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        saved_ = old != nullptr ? old : "";
        setenv("XDG_RUNTIME_DIR", home.Join("run").c_str(), 1);
    }
    ~RuntimeFolderOf() { setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1); }

private:
    std::string saved_;
};

}  // namespace

TEST(SingleInstance, SecondStartEndsAtOnceAndTheFirstKeepsRunning) {
    ASSERT_TRUE(fs::exists(StarterPath().toStdString())) << "build vlmstarter first";
    TempDir home;
    for (const char* sub : {"config", "data", "Documents", "run", "tmp"}) {
        fs::create_directory(home.Join(sub));
        fs::permissions(home.Join(sub), fs::perms::owner_all);
    }
    RuntimeFolderOf runtime(home);

    QProcess first;
    first.setProcessEnvironment(StarterEnvironment(home));
    first.start(StarterPath(), {});
    ASSERT_TRUE(first.waitForStarted(10000));
    // Ready once it answers on the activation channel.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return first.state() != QProcess::Running ||
                   vlm::ui::RequestActivation(kMainFrameClassName);
        },
        20000));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    EXPECT_TRUE(vlm::sys::InstanceMarker::IsHeldElsewhere(kInstanceMutexName));
    // Start-up placed the settings folder under the documents folder.
    EXPECT_TRUE(fs::is_directory(home.Join("Documents/Harrowick/Velmora")));

    QProcess second;
    second.setProcessEnvironment(StarterEnvironment(home));
    second.start(StarterPath(), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_FALSE(vlm::sys::InstanceMarker::IsHeldElsewhere(kInstanceMutexName));
}

TEST(SingleInstance, TheMarkerIsSeenOnlyWhileHeld) {
    TempDir home;
    fs::create_directory(home.Join("run"));
    fs::permissions(home.Join("run"), fs::perms::owner_all);
    RuntimeFolderOf runtime(home);
    const std::string name = "Velmora Dl Starter Mutex test";
    EXPECT_FALSE(CQenStarterApp::FindRunningInstance(name.c_str(), nullptr));
    {
        CMutexObject mutex;
        ASSERT_TRUE(mutex.Create(name));
        EXPECT_TRUE(mutex.m_hMutex != nullptr);
        EXPECT_TRUE(CQenStarterApp::FindRunningInstance(name.c_str(), nullptr));
    }
    EXPECT_FALSE(CQenStarterApp::FindRunningInstance(name.c_str(), nullptr));
}
