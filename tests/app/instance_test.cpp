// Two real starts of the program with one user's runtime folder: the second
// ends at once without a message while the first keeps running.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/starter_app.h"
#include "app_test_support.h"
#include "platform/system/system.h"
#include "platform/ui/afx.h"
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

// The starter's environment: a home of its own (its documents folder is
// ~/Documents), its runtime and temporary folders below it at `run` and `tmp`.
QProcessEnvironment StarterEnvironment(const TempDir& home, const std::string& run = "run",
                                       const std::string& tmp = "tmp") {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString h = QString::fromStdString(home.path());
    env.insert("HOME", h);
    env.insert("XDG_CONFIG_HOME", h + "/config");
    env.insert("XDG_DATA_HOME", h + "/data");
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.Join(run)));
    env.insert("TMPDIR", QString::fromStdString(home.Join(tmp)));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// Points this process at the starter's runtime folder while it lives.
class RuntimeFolderOf {
public:
    explicit RuntimeFolderOf(const TempDir& home, const std::string& run = "run") {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        saved_ = old != nullptr ? old : "";
        setenv("XDG_RUNTIME_DIR", home.Join(run).c_str(), 1);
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

// Far beyond the 108 bytes of a socket path: the address must not depend on it.
constexpr const char* kLongRun =
    "run-of-a-runtime-folder-with-a-long-name/"
    "that-goes-on-and-on-past-every-limit-of-a-unix-socket-path/"
    "and-further-still-for-good-measure";

TEST(SingleInstance, ALongRuntimeFolderStillBringsTheFirstForward) {
    TempDir home;
    for (const std::string sub : {"config", "data", "Documents", kLongRun, "tmp"}) {
        fs::create_directories(home.Join(sub));
        fs::permissions(home.Join(sub), fs::perms::owner_all);
    }
    ASSERT_GT(home.Join(kLongRun).size(), 108u);
    RuntimeFolderOf runtime(home, kLongRun);
    QProcess first;
    first.setProcessEnvironment(StarterEnvironment(home, kLongRun, kLongRun));
    first.start(StarterPath(), {});
    ASSERT_TRUE(first.waitForStarted(10000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return first.state() != QProcess::Running ||
                   vlm::ui::RequestActivation(kMainFrameClassName);
        },
        20000))
        << "the first instance never answered";
    EXPECT_EQ(first.state(), QProcess::Running);

    QProcess second;
    second.setProcessEnvironment(StarterEnvironment(home, kLongRun, kLongRun));
    second.start(StarterPath(), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    const std::string errors = first.readAllStandardError().toStdString();
    EXPECT_EQ(errors.find("later starts cannot"), std::string::npos) << errors;
}

// Something else answers at the address: the first instance says that later
// starts cannot reach it instead of running on as if they could.
TEST(SingleInstance, AnAddressThatCannotBeTakenIsReported) {
    TempDir home;
    for (const char* sub : {"config", "data", "Documents", "run", "tmp"}) {
        fs::create_directory(home.Join(sub));
        fs::permissions(home.Join(sub), fs::perms::owner_all);
    }
    RuntimeFolderOf runtime(home);
    ASSERT_TRUE(vlm::ui::ListenForActivation(kMainFrameClassName));
    QProcess first;
    first.setProcessEnvironment(StarterEnvironment(home));
    first.start(StarterPath(), {});
    ASSERT_TRUE(first.waitForStarted(10000));
    QByteArray errors;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            errors += first.readAllStandardError();
            return errors.contains('\n') || first.state() != QProcess::Running;
        },
        20000));
    EXPECT_TRUE(errors.contains("later starts cannot")) << errors.toStdString();
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
}

// Another user of the machine can name the same abstract address; neither
// side takes the other's word.
class AnotherUser {
public:
    AnotherUser() {
        const passwd* nobody = getpwnam("nobody");
        uid_ = nobody != nullptr ? nobody->pw_uid : 65534;
    }
    // Runs body in a child process under that user; its exit code.
    template <typename F>
    int Run(F body) {
        const pid_t pid = fork();
        if (pid == 0) {
            _exit(setresgid(uid_, uid_, uid_) == 0 && setresuid(uid_, uid_, uid_) == 0 ? body()
                                                                                       : 99);
        }
        int status = 0;
        if (!QTest::qWaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    uid_t uid_ = 65534;
};

sockaddr_un AbstractAddress(const std::string& name, socklen_t& size) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

TEST(SingleInstance, AnotherUsersListenerIsNotTakenForTheFirstInstance) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a listener as another user";
    }
    TempDir home;
    fs::create_directory(home.Join("run"));
    RuntimeFolderOf runtime(home);
    const std::string className = "Velmora Peer Test " + std::to_string(getpid());
    socklen_t size = 0;
    const sockaddr_un address = AbstractAddress(vlm::ui::ActivationAddress(className), size);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t squatter = fork();
    if (squatter == 0) {
        // Listens as nobody and answers "ok" to anyone.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (setresuid(65534, 65534, 65534) != 0 ||
            bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
            listen(fd, 4) != 0) {
            _exit(1);
        }
        [[maybe_unused]] const ssize_t w = write(ready[1], "r", 1);
        for (;;) {
            const int peer = accept(fd, nullptr, nullptr);
            [[maybe_unused]] const ssize_t n = write(peer, "ok\n", 3);
            close(peer);
        }
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_FALSE(vlm::ui::RequestActivation(className));
    EXPECT_FALSE(vlm::ui::ListenForActivation(className)) << "the address is taken";
    kill(squatter, SIGKILL);
    waitpid(squatter, nullptr, 0);
}

TEST(SingleInstance, TheFirstInstanceAnswersNoOtherUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    TempDir home;
    fs::create_directory(home.Join("run"));
    RuntimeFolderOf runtime(home);
    const std::string className = "Velmora Peer Answer " + std::to_string(getpid());
    ASSERT_TRUE(vlm::ui::ListenForActivation(className));
    socklen_t size = 0;
    const sockaddr_un address = AbstractAddress(vlm::ui::ActivationAddress(className), size);
    // 0: connected and answered "ok"; 1: connected, no answer; 2: not connected.
    const int result = AnotherUser().Run([&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
            return 2;
        }
        [[maybe_unused]] const ssize_t w = write(fd, "activate\n", 9);
        char answer[3] = {};
        return read(fd, answer, 2) == 2 && std::string(answer) == "ok" ? 0 : 1;
    });
    EXPECT_EQ(result, 1);
}
