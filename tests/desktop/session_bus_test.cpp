// The session bus that the program names for itself before the toolkit starts:
// the user bus in the runtime folder, or none, so that nothing autolaunches one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QProcess>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ui/session_inhibit.h"

namespace {

namespace fs = std::filesystem;

// Checks which bus address PinSessionBusAddress leaves in the environment when a daemon listens in
// the runtime folder, when none does, and when an address was set beforehand. The fixture points
// XDG_RUNTIME_DIR at a fresh folder and unsets the address, so each test starts without a bus. A
// returned marker tells an unset variable from one set to an empty value.
std::string Address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address != nullptr ? address : "<unset>";
}

// Whether a bus answers at address (asked by gdbus, which parses it as libdbus does).
bool Connects(const std::string& address) {
    QProcess call;
    call.start("/usr/bin/gdbus", {"call", "--address", QString::fromStdString(address), "--dest",
                                  "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                  "--method", "org.freedesktop.DBus.GetId"});
    // A gdbus that does not start, takes over 20 seconds, crashes or reports an error counts as no
    // connection.
    return call.waitForFinished(20000) && call.exitStatus() == QProcess::NormalExit &&
           call.exitCode() == 0;
}

class SessionBus : public ::testing::Test {
protected:
    void SetUp() override {
        runtimeBefore_ = std::getenv("XDG_RUNTIME_DIR");
        root_ = fs::path(runtimeBefore_) / "session-bus";
        // A space in the path: the address must escape it.
        runtime_ = root_ / "run time";
        fs::create_directories(runtime_);
        // Mode 0700, which the XDG rules ask of a runtime folder.
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void TearDown() override {
        // The daemon has to be gone before its folder is removed; only one test starts it.
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.kill();
            daemon_.waitForFinished();
        }
        fs::remove_all(root_);
        setenv("XDG_RUNTIME_DIR", runtimeBefore_.c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // A bus daemon listening on the runtime folder's bus socket.
    bool StartUserBus() {
        const std::string config = (root_ / "bus.conf").string();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the daemon reads it. The %20 stands for the space in the folder's name.
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path="
                              << root_.string() << "/run%20time/bus</listen>"
                              << "<policy context=\"default\"><allow send_destination=\"*\" "
                                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
                                 "own=\"*\"/></policy></busconfig>\n";
        daemon_.start("/usr/bin/dbus-daemon", {"--config-file=" + QString::fromStdString(config),
                                               "--nofork", "--print-address=1"});
        // The daemon prints its address once it listens, so the first output means that clients
        // can connect.
        return daemon_.waitForReadyRead(20000);
    }

    std::string runtimeBefore_;
    fs::path root_;
    fs::path runtime_;
    QProcess daemon_;
};

TEST_F(SessionBus, TheUserBusInTheRuntimeFolderIsNamed) {
    ASSERT_TRUE(StartUserBus()) << daemon_.readAllStandardError().toStdString();
    vlm::ui::PinSessionBusAddress();
    EXPECT_TRUE(Connects(Address())) << Address();
}

TEST_F(SessionBus, WithoutAUserBusNoneIsNamed) {
    vlm::ui::PinSessionBusAddress();
    // The variable must be set, yet lead to no bus: unset, it would let a client library look for
    // one itself.
    EXPECT_NE(Address(), "<unset>");
    EXPECT_FALSE(Connects(Address())) << Address();
}

TEST_F(SessionBus, AnAddressAlreadySetStays) {
    // Nothing listens at this path, so the test shows that a given address is kept without being
    // tried.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    vlm::ui::PinSessionBusAddress();
    EXPECT_EQ(Address(), "unix:path=/nonexistent/bus");
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
