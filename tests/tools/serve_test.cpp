#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>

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

// Links inside the folder that lead out of it are not followed.
TEST_F(ServeTest, LinksOutOfTheFolderAreNotServed) {
    fs::create_symlink(temp.path(), served / "out");
    fs::create_symlink("../secret.txt", served / "secret-link.txt");
    fs::create_symlink("/", served / "root");
    for (const char* path : {"/out/secret.txt", "/secret-link.txt", "/root/etc/hostname"}) {
        SCOPED_TRACE(path);
        const auto res = Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_THAT(res->body, testing::Not(testing::HasSubstr("not for the network")));
    }
}

// One range is answered with its bytes; several (here the whole file a hundred
// times over) with the whole file once; one past the end with 416.
TEST_F(ServeTest, RangesAreAnsweredAtMostOnce) {
    const std::string piece = ReadAll(served / "p" / "piece_000.mwc");
    std::string hundred = "bytes=0-";
    for (int i = 1; i < 100; ++i) {
        hundred += ",0-";
    }
    struct Case {
        std::string range;
        int status;
        std::string body;
    };
    for (const Case& c : std::vector<Case>{{"bytes=10-19", 206, piece.substr(10, 10)},
                                           {"bytes=-5", 206, piece.substr(piece.size() - 5)},
                                           {"bytes=69990-", 206, piece.substr(69990)},
                                           {hundred, 200, piece},
                                           {"bytes=0-9,5-14", 200, piece},
                                           {"bytes=70000-", 416, "416\n"}}) {
        SCOPED_TRACE(c.range.substr(0, 40));
        httplib::Client client("127.0.0.1", port);
        const auto res = client.Get("/p/piece_000.mwc", {{"Range", c.range}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body.size(), c.body.size());
        EXPECT_TRUE(res->body == c.body);
    }
}

long PeakMemoryKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// A large file is sent without holding it in memory, whatever the number of
// clients at once (the file is sparse: nothing of it is on the disk).
TEST_F(ServeTest, LargeFilesAreSentInBoundedMemory) {
    constexpr std::uintmax_t kSize = 64u << 20;
    { std::ofstream(served / "big.bin"); }
    fs::resize_file(served / "big.bin", kSize);
    std::vector<std::future<std::size_t>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::async(std::launch::async, [this] {
            httplib::Client client("127.0.0.1", port);
            std::size_t received = 0;
            const auto res = client.Get("/big.bin", [&](const char*, std::size_t n) {
                received += n;
                return true;
            });
            return res && res->status == 200 ? received : 0;
        }));
    }
    for (auto& client : clients) {
        EXPECT_EQ(client.get(), kSize);
    }
    EXPECT_LT(PeakMemoryKiB(server->pid()), 48 * 1024);
}

int ConnectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect");
    }
    return fd;
}

// Clients that never finish their request, and clients that ask for a large
// file and read none of it, leave the server free for the next one.
TEST_F(ServeTest, SlowClientsDoNotBlockOthers) {
    { std::ofstream(served / "big.bin"); }
    fs::resize_file(served / "big.bin", 64u << 20);
    std::vector<int> slow;
    for (int i = 0; i < 16; ++i) {
        slow.push_back(ConnectTo(port));
        const std::string half = "GET /install.dat HTTP/1.1\r\nHost: x\r\n";
        ASSERT_EQ(send(slow.back(), half.data(), half.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(half.size()));
        slow.push_back(ConnectTo(port));
        const std::string whole = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(send(slow.back(), whole.data(), whole.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(whole.size()));
    }
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(3, 0);  // well under the server's deadlines for slow clients
    const auto res = client.Get("/install.dat");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    for (int fd : slow) {
        close(fd);
    }
}

// A client that starts a request and never ends it is dropped after the
// server's deadline for the request's header.
TEST_F(ServeTest, UnfinishedRequestsAreDropped) {
    const int fd = ConnectTo(port);
    const std::string half = "GET /install.dat HTTP/1.1\r\n";
    ASSERT_EQ(send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
    // Whatever it says before, the server closes the connection.
    char buffer[512];
    pollfd p{fd, POLLIN, 0};
    ssize_t n = 1;
    while (n > 0) {
        ASSERT_EQ(poll(&p, 1, 60000), 1) << "still open after a minute";
        n = recv(fd, buffer, sizeof buffer, 0);
    }
    EXPECT_EQ(n, 0);
    close(fd);
}

// A client that asks for a large file and reads none of it is dropped after
// the server's idle deadline, and the bytes queued for it with it: the
// connection is reset, not left to the kernel to drain.
TEST_F(ServeTest, ClientsThatReadNothingAreDropped) {
    { std::ofstream(served / "big.bin"); }
    fs::resize_file(served / "big.bin", 64u << 20);
    const int fd = ConnectTo(port);
    const int small = 4096;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    const std::string request = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    pollfd p{fd, POLLRDHUP, 0};  // a reset also gives POLLERR and POLLHUP
    ASSERT_EQ(poll(&p, 1, 90000), 1) << "still connected after 90 s";
    EXPECT_NE(p.revents & (POLLERR | POLLHUP), 0);
    close(fd);
}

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
