/*
 * Runs the real vlm-serve program as a child process and talks to it over HTTP on the loopback
 * address. The fixture writes the folder first, then starts the server and learns the port from
 * its first output line, so a request needs that line to have been read. The tests check bodies
 * and lengths, paths that leave the folder, a port already taken and the exit status after a
 * signal. The argument cases skip the fixture, because they expect the program to end by itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/tools/tool_fixture.h"

namespace vlm::tools_test {
namespace {

// A running vlm-serve on a free port, over a folder that has a secret beside it.
class ServeTest : public testing::Test {
protected:
    void SetUp() override {
        // The explicit length keeps what follows the NUL: 4 + 1 + 5 = 10 bytes. Without it the
        // string would end after "list".
        WriteAll(served / "install.dat", std::string("list\0bytes", 10));
        WriteAll(served / "p" / "piece_000.mwc", std::string(70000, 'x'));
        WriteAll(temp.path() / "secret.txt", "not for the network");
        server = std::make_unique<Child>(
            std::vector<std::string>{(BinDir() / "vlm-serve").string(), served.string()},
            temp.path() / "serve.stderr");
        const std::string line = server->ReadLine();
        const std::string prefix = "serving " + served.string() + " at http://127.0.0.1:";
        // ReadLine gives "" when the server ends early. This check then leaves SetUp before stoi
        // sees a line without a port, and the test body does not run.
        ASSERT_THAT(line, testing::StartsWith(prefix));
        ASSERT_THAT(line, testing::EndsWith("/"));
        port = std::stoi(line.substr(prefix.size()));
    }

    httplib::Result Get(const std::string& path) {
        httplib::Client client("127.0.0.1", port);
        return client.Get(path.c_str());
    }

    TempDir temp;
    // Needs `temp` to be built first, so the order of these members matters. Destruction runs
    // backwards: the server is killed before its folder is removed.
    fs::path served = temp.path() / "www";
    std::unique_ptr<Child> server;
    int port = 0;
};

TEST_F(ServeTest, ServesFilesWithTheirLength) {
    for (const char* name : {"install.dat", "p/piece_000.mwc"}) {
        SCOPED_TRACE(name);
        const auto res = Get(std::string("/") + name);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        const std::string want = ReadAll(served / name);
        EXPECT_TRUE(res->body == want);
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(want.size()));
    }
}

TEST_F(ServeTest, MissingAndEscapingPathsAreNotServed) {
    for (const char* path :
         {"/missing.dat", "/../secret.txt", "/p/../../secret.txt", "/%2e%2e/secret.txt"}) {
        SCOPED_TRACE(path);
        const auto res = Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_THAT(res->body, testing::Not(testing::HasSubstr("not for the network")));
        EXPECT_TRUE(res->has_header("Content-Length"));
    }
}

// A second server on a port already in use fails; sharing the port would
// answer requests alternately from the two folders.
TEST_F(ServeTest, PortInUseIsAnError) {
    const fs::path other = temp.path() / "other";
    fs::create_directories(other);
    const fs::path errors = temp.path() / "second.stderr";
    Child second(
        {(BinDir() / "vlm-serve").string(), other.string(), "--port", std::to_string(port)},
        errors);
    const std::string line = second.ReadLine();  // "" when it ended without serving
    // A server that did start would keep Wait() blocked, so it is stopped here and the test fails
    // instead of hanging.
    if (!line.empty()) {
        second.Signal(SIGTERM);
    }
    EXPECT_EQ(line, "");
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_THAT(ReadAll(errors), testing::HasSubstr("address in use"));
    EXPECT_TRUE(Get("/install.dat"));  // the first one still serves
}

class ServeSignalTest : public ServeTest, public testing::WithParamInterface<int> {};

TEST_P(ServeSignalTest, StopsCleanly) {
    ASSERT_TRUE(Get("/install.dat"));
    server->Signal(GetParam());
    // Wait() gives -1 for a process killed by a signal, so 0 shows that the server ended by a
    // normal exit.
    EXPECT_EQ(server->Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServeSignalTest, testing::Values(SIGTERM, SIGINT));

TEST(Serve, BadArgumentsExitWithTwo) {
    TempDir temp;
    const std::string dir = temp.path().string();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // 70000 lies above 65535, the highest port. The absent folder expects 1 instead of 2, since
    // its argument list has the right form.
    for (const Case& c : std::vector<Case>{{{}, 2},
                                           {{dir, "--port"}, 2},
                                           {{dir, "--port", "70000"}, 2},
                                           {{dir, "--port", "http"}, 2},
                                           {{dir, dir}, 2},
                                           {{dir + "/absent"}, 1}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(RunTool("vlm-serve", c.args, temp.path()).exitCode, c.exitCode);
    }
}

}  // namespace
}  // namespace vlm::tools_test
