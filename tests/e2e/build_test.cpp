// Whole builds through vlm-build-image and real servers: the paths a user takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/e2e_text.h"
#include "tests/support/tinyproxy_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace vlm::e2e;
using std::chrono::seconds;

// Every finished build is expected to print this; the rest of the line varies, so the tests search
// for this start only.
constexpr const char* kBuilt = "result: built in ";

// Every test gets its own folder, server and published sample. The members are built in the order
// they are declared, and each needs the ones before it: the server's port goes into the published
// list, and the list's address goes into the arguments. Destruction runs backwards, so the server
// stops before its folder is deleted.
class E2eBuild : public ::testing::Test {
protected:
    E2eBuild()
        : server(scratch / "served"),
          published(PublishSample(scratch, SampleImage(), server.port())),
          args{published.url, scratch / "image", scratch / "downloads", scratch / "state", {}} {}

    Scratch scratch;
    FolderServer server;
    Published published;
    BuildArgs args;
};

TEST(E2eServe, FreshBuildFromVlmServe) {
    Scratch scratch;
    fs::create_directories(scratch / "served");
    Child serve(BinDir() + "/vlm-serve", {scratch / "served"});
    ASSERT_TRUE(serve.WaitForLine("127.0.0.1:", seconds(30))) << serve.output();
    const std::string line = serve.output();
    const int port = std::stoi(line.substr(line.rfind(':') + 1));
    // vlm-serve reads files at each request, so the image can be published now.
    const Published published = PublishSample(scratch, SampleImage(), port);

    const RunOutcome run =
        RunBuild({published.url, scratch / "image", scratch / "dl", scratch / "st", {}});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(ImageMatches(published.source, scratch / "image"));
    // The stages, the figures and the finish page reach the output.
    EXPECT_NE(run.output.find(Text(7002)), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(Text(7012)), std::string::npos);
    EXPECT_NE(run.output.find(Text(7022)), std::string::npos);
    EXPECT_NE(run.output.find(Prefix(8007)), std::string::npos);
    EXPECT_NE(run.output.find(kBuilt), std::string::npos);
    EXPECT_NE(run.output.find("finish: "), std::string::npos);
    EXPECT_TRUE(fs::is_empty(scratch / "dl")) << "pieces are deleted once installed";
}

// The first run is killed while the server holds the second piece at zero bytes. At that point one
// piece is complete, one has been asked for without delivering anything, and the rest have not
// been requested.
TEST_F(E2eBuild, KilledDuringADownloadFetchesOnlyWhatIsMissing) {
    const std::vector<std::string> pieces = PieceNames(published, kManyPieces);
    // One piece after the other: a piece fetched ahead vanishes with the
    // killed run and is fetched again.
    args.extra = {"--fetches-ahead", "0"};
    // Three pieces are the least that give one finished, one held and one not yet requested.
    ASSERT_GE(pieces.size(), 3u);
    // The second piece does not come until the first run is gone.
    server.HoldAfter(pieces[1], 0, false);
    {
        Child first(BinDir() + "/vlm-build-image", args.List(), NoProxyEnv());
        ASSERT_TRUE(server.WaitForHeld(seconds(120))) << first.output();
        // SIGKILL leaves the program no chance to tidy up or save anything, so the second run has
        // only what was already on disk.
        first.Kill();
    }
    EXPECT_EQ(server.Count(pieces[0]), 1);
    // No request path is empty, so this turns holding off for the next run. It must come before
    // Release(), because HoldAfter() also resets the released flag: in the other order, the
    // transfer still waiting could miss its release and sleep on.
    server.HoldAfter("", 0, false);
    server.Release();
    server.ClearRequests();

    const RunOutcome second = RunBuild(args);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(server.Count(pieces[0]), 0) << "a verified piece is not fetched again";
    // The loop starts at the held piece, which the first run asked for but never received.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        EXPECT_EQ(server.Count(pieces[i]), 1) << pieces[i];
    }
    EXPECT_TRUE(ImageMatches(published.source, args.dest));
}

TEST_F(E2eBuild, DamagedFileInTheImageIsInstalledAgain) {
    ASSERT_EQ(RunBuild(args).exitCode, 0);
    const std::string damaged = args.dest + "/データ/乱数.bin";
    {
        // Opening for reading and writing keeps the contents; opening for output alone would empty
        // the file. One byte changes and the length stays at 100000, so the size gives no hint of
        // the damage.
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(5000);
        file.put('\x5A');
    }
    // This also proves that the byte at offset 5000 was not already 0x5A, in which case nothing
    // would be damaged.
    ASSERT_FALSE(ImageMatches(published.source, args.dest));
    server.ClearRequests();

    const RunOutcome again = RunBuild(args);
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(ImageMatches(published.source, args.dest));
    // Only the list and the damaged file's pieces were fetched.
    std::vector<std::string> expected = PieceNames(published, "データ/乱数.bin");
    expected.insert(expected.begin(), "/files/install.dat");
    // Pieces fetched ahead may be asked for in another order.
    std::vector<std::string> requests = server.Requests();
    std::sort(requests.begin(), requests.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(requests, expected);
}

TEST_F(E2eBuild, FileDeletedFromTheServerEndsWithThe404QuestionAndMinus292) {
    const std::vector<std::string> pieces = PieceNames(published, "データ/音声/効果音01.dat");
    ASSERT_EQ(pieces.size(), 1u);
    // Piece names begin with "/files/", so they can be appended directly to the served folder's
    // path.
    fs::remove(published.served + pieces[0]);
    // The server counts the page's own attempts only.
    args.extra = {"--retries", "1", "--fetches-ahead", "0"};

    const RunOutcome run = RunBuild(args);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const std::string question = "question: " + Text(11104, 6, 404);
    EXPECT_NE(run.output.find(question + " -> Retry"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(question + " -> Cancel"), std::string::npos);
    // One first attempt and the single retry allowed by the arguments.
    EXPECT_EQ(server.Count(pieces[0]), 2);
    EXPECT_NE(run.output.find("result: not built: " + Text(10406, -292, 404)), std::string::npos);
    // The build stopped early, so files may be missing; those that are there must still be
    // correct.
    EXPECT_TRUE(NoWrongFile(published.source, args.dest));
    EXPECT_FALSE(fs::exists(args.dest + "/データ/音声/効果音01.dat"));
}

TEST_F(E2eBuild, BootInstallerRunsTheInstallerAndWaitsForIt) {
    const std::string marker = scratch / "marker";
    const std::string gate = scratch / "gate";
    // The FIFO has to exist before the installer starts, or the script's read would fail at once
    // and it would end without waiting.
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    args.extra = {"--boot-installer"};
    std::vector<std::string> env = NoProxyEnv();
    env.insert(env.end(), {"VLM_E2E_MARKER=" + marker, "VLM_E2E_GATE=" + gate});

    // RunBuild() returns only after the program has ended, so the test drives the child itself.
    Child run(BinDir() + "/vlm-build-image", args.List(), env);
    ASSERT_TRUE(run.WaitForLine("installer started: " + args.dest + "/setup.sh", seconds(120)))
        << run.output();
    EXPECT_TRUE(run.Running()) << "the wizard waits while the installer runs";
    // The script writes the marker before it prints the line awaited above, so the marker is
    // complete here.
    EXPECT_EQ(ReadFile(marker), "started\n");
    {
        // Opening a FIFO for writing blocks until a reader has opened it, which keeps the test in
        // step with the script.
        const int fd = open(gate.c_str(), O_WRONLY);  // the installer is reading it
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "go\n", 3), 3);
        close(fd);
    }
    EXPECT_EQ(run.Wait(seconds(60)), 0) << run.output();
    EXPECT_EQ(ReadFile(marker), "started\nended\n");
    EXPECT_NE(run.output().find("the installer ran and ended"), std::string::npos);
    EXPECT_TRUE(ImageMatches(published.source, args.dest));
}

TEST_F(E2eBuild, ThroughTinyproxyWithAPassword) {
    const std::string password = "s3cretPass42";
    vlm::test::Tinyproxy proxy("velmora", password);
    ASSERT_TRUE(proxy.started()) << proxy.error();
    const std::string passwordFile = scratch / "password";
    // The temporary stream closes at the end of this statement, so the password is on disk before
    // the run starts.
    std::ofstream(passwordFile) << password << "\n";
    // Because "--proxy" is among the extra arguments, List() does not add its usual "--proxy
    // none".
    args.extra = {"--proxy", proxy.HostPort(),        "--proxy-user",
                  "velmora", "--proxy-password-file", passwordFile};

    const RunOutcome run = RunBuild(args);
    EXPECT_EQ(run.exitCode, 0) << run.output << proxy.Log();
    EXPECT_TRUE(ImageMatches(published.source, args.dest));
    // The list and every piece went through the proxy.
    const std::string log = proxy.Log();
    // The server records bare paths, while a proxy is asked for full addresses, so each path is
    // turned into its URL first.
    for (const std::string& path : server.Requests()) {
        EXPECT_NE(log.find(server.Url(path)), std::string::npos) << path;
    }
    // The settings file holds the password only in protected form.
    const std::string ini =
        ReadFile(args.state + "/home/Documents/Harrowick/Velmora/VLMStarter.ini");
    // Finding the user name shows that the proxy settings were really saved; without it, the
    // missing password below would prove nothing.
    EXPECT_NE(ini.find("ProxyUser=velmora"), std::string::npos) << ini;
    EXPECT_EQ(ini.find(password), std::string::npos) << ini;
}

}  // namespace
