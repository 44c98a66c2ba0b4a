// Faults made real against real servers. Each run must end with the question or
// code that belongs to the fault, and leave no wrong file in the image.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/e2e_text.h"
#include "tests/support/tinyproxy_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace vlm::e2e;
using std::chrono::seconds;

bool Has(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

// The status in the first "(6:status)" of question 11104.
int RefusalStatus(const std::string& output) {
    const std::string marker = Prefix(11104) + "6:";
    const std::size_t at = output.find(marker);
    return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + marker.size());
}

// A run of the sample against its own folder server.
struct FaultRun {
    explicit FaultRun(std::vector<SourceFile> files = SampleImage(), PublishChoice choice = {})
        : server(scratch / "served"),
          published(PublishSample(scratch, files, server.port(), choice)),
          args{published.url, scratch / "image", scratch / "downloads", scratch / "state", {}} {}
    Scratch scratch;
    FolderServer server;
    Published published;
    BuildArgs args;
};

TEST(E2eFault, ServerStopsDuringATransferAndIsBackBeforeRetry) {
    FaultRun s;
    const std::vector<std::string> pieces = PieceNames(s.published, kManyPieces);
    s.server.HoldAfter(pieces[1], PieceSize(s.published, pieces[1]) / 2, true);
    // The page's own transfer is to meet the break, not a fetch ahead of it.
    s.args.extra = {"--fetches-ahead", "0"};
    Child run(BinDir() + "/vlm-build-image", s.args.List(), NoProxyEnv());
    ASSERT_TRUE(s.server.WaitForHeld(seconds(120))) << run.output();
    // The old server stops taking connections and a new one listens on its
    // port before the transfer in flight breaks off.
    s.server.Restart();
    s.server.Release();

    EXPECT_EQ(run.Wait(seconds(120)), 0) << run.output();
    EXPECT_TRUE(Has(run.output(), "-> Retry")) << run.output();
    EXPECT_EQ(s.server.Count(pieces[1]), 2);
    EXPECT_TRUE(ImageMatches(s.published.source, s.args.dest));
}

TEST(E2eFault, PieceChangedAfterTheListWasMadeEndsWithMinus294) {
    FaultRun s;
    const std::vector<std::string> pieces = PieceNames(s.published, "データ/乱数.bin");
    {
        std::fstream piece(s.published.served + pieces[0],
                           std::ios::in | std::ios::out | std::ios::binary);
        piece.seekp(300);
        piece.put('\x01').put('\x02');
    }
    s.args.extra = {"--retries", "1"};

    const RunOutcome run = RunBuild(s.args);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(Has(run.output, "question: " + Text(11102) + " -> Retry")) << run.output;
    EXPECT_TRUE(Has(run.output, "question: " + Text(11102) + " -> Cancel"));
    EXPECT_TRUE(Has(run.output, "result: not built: " + Prefix(10405) + "-294:")) << run.output;
    EXPECT_TRUE(NoWrongFile(s.published.source, s.args.dest));
    EXPECT_FALSE(fs::exists(s.args.dest + "/データ/乱数.bin"));
}

TEST(E2eFault, ListCutShortOrGarbageEndsWithItsMessage) {
    struct Case {
        const char* name;
        bool plainList;
        std::function<std::string(const std::string&)> spoil;
        std::vector<int> codes;  // any of these
    };
    const Case cases[] = {
        {"plain list cut inside a record",
         true,
         [](const std::string& list) { return list.substr(0, list.size() / 2); },
         {-184}},
        {"container cut short",
         false,
         [](const std::string& list) { return list.substr(0, list.size() - 7); },
         {-185}},
        {"garbage", false, [](const std::string&) { return NoiseBytes(700, 9); }, {-184, -185}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PublishChoice choice;
        choice.plainList = c.plainList;
        FaultRun s(SampleImage(), choice);
        const std::string listPath = s.published.served + "/files/install.dat";
        const std::string spoiled = c.spoil(ReadFile(listPath));
        std::ofstream(listPath, std::ios::binary | std::ios::trunc) << spoiled;

        const RunOutcome run = RunBuild(s.args);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        bool matched = false;
        for (int code : c.codes) {
            const std::string text = Text(code == -185 ? 10400 : 10401, code);
            matched = matched || (Has(run.output, "message: " + text + " -> OK") &&
                                  Has(run.output, "result: not built: " + text));
        }
        EXPECT_TRUE(matched) << run.output;
        EXPECT_FALSE(fs::exists(s.args.dest) && !fs::is_empty(s.args.dest));
    }
}

// A small tmpfs, mounted for the test and taken away after it.
class SmallTmpfs {
public:
    SmallTmpfs(const std::string& path, const char* size) : path_(path) {
        fs::create_directories(path);
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, size) == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) {
            umount2(path_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST(E2eFault, DownloadFolderDiskFills) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting the small file system that fills needs root";
    }
    std::vector<SourceFile> files = SampleImage();
    files.push_back({"大きい.bin", NoiseBytes(2 * 1024 * 1024, 3), false});
    struct Case {
        const char* policy;
        std::string question;  // asked after the disk-space question, if any
        std::string closing;   // the end-of-run text
    };
    const Case cases[] = {
        {"stop", "", Text(10403)},
        // Going on, the piece writes meet the full disk (cause 13, disk full).
        {"continue", "question: " + Text(11105, 7, 13) + " -> Cancel", Text(10405, -291, 13)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        FaultRun s(files);
        SmallTmpfs small(s.scratch / "small", "size=1m");
        ASSERT_TRUE(small.mounted());
        // A RAM disk is no download folder, so the system's temporary folder,
        // here the small file system, takes the pieces.
        s.args.downloads.clear();
        s.args.extra = {"--on-low-disk", c.policy, "--retries", "1"};

        const RunOutcome run = RunBuild(s.args, {"TMPDIR=" + (s.scratch / "small")});
        EXPECT_EQ(run.exitCode, 1) << run.output;
        const std::string answer = c.policy == std::string("stop") ? " -> No" : " -> Yes";
        EXPECT_TRUE(Has(run.output, "question: " + Prefix(11002)) ||
                    Has(run.output, "question: " + Prefix(11000)))
            << run.output;
        EXPECT_TRUE(Has(run.output, answer)) << run.output;
        EXPECT_TRUE(Has(run.output, c.question)) << run.output;
        EXPECT_TRUE(Has(run.output, "result: not built: " + c.closing)) << run.output;
        EXPECT_TRUE(NoWrongFile(s.published.source, s.args.dest));
        EXPECT_FALSE(fs::exists(s.args.dest + "/大きい.bin"));
    }
}

TEST(E2eFault, KilledDuringTheInstallationOfAFileEndsCorrectOnTheNextRun) {
    std::vector<SourceFile> files = SampleImage();
    files.push_back({"大きい.bin", NoiseBytes(32 * 1024 * 1024, 4), false});
    PublishChoice choice;
    choice.store = true;
    choice.pieceSize = 8 * 1024 * 1024;
    FaultRun s(files, choice);
    {
        Child first(BinDir() + "/vlm-build-image", s.args.List(), NoProxyEnv());
        ASSERT_TRUE(first.WaitForLine(Text(8006, "大きい.bin"), seconds(120))) << first.output();
        first.Kill();
    }
    const RunOutcome again = RunBuild(s.args);
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(ImageMatches(s.published.source, s.args.dest));
    // The killed run's partial temporary file went before the installation.
    for (const auto& entry : fs::directory_iterator(s.args.downloads)) {
        EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    }
}

// The name of a piece in the download folder.
std::string LocalName(const std::string& requestPath) {
    return requestPath.substr(requestPath.rfind('/') + 1);
}

TEST(E2eFault, FifosInTheImageAndDownloadFoldersNeverBlockTheBuild) {
    FaultRun s;
    const std::vector<std::string> pieces = PieceNames(s.published, kManyPieces);
    fs::create_directories(s.args.dest + "/データ");
    fs::create_directories(s.args.downloads);
    ASSERT_EQ(::mkfifo((s.args.dest + "/データ/乱数.bin").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo((s.args.downloads + "/" + LocalName(pieces[0])).c_str(), 0666), 0);
    // A regression would block in an open: the limit turns it into a failure.
    const RunOutcome run = RunBuild(s.args, {}, seconds(60));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(ImageMatches(s.published.source, s.args.dest));
}

TEST(E2eFault, PieceAnotherUserPlantedInTheSharedTemporaryFolderIsFetchedAgain) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a file of another user needs root";
    }
    FaultRun s;
    const std::string shared = s.scratch / "shared-tmp";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // The right size and CRC-32: all a forger needs to match.
    const std::vector<std::string> pieces = PieceNames(s.published, kManyPieces);
    const std::string planted = shared + "/" + LocalName(pieces[0]);
    fs::copy_file(s.published.served + pieces[0], planted);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    s.args.downloads.clear();  // the system's temporary folder takes the pieces

    const RunOutcome run = RunBuild(s.args, {"TMPDIR=" + shared});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(s.server.Count(pieces[0]), 1);
    EXPECT_TRUE(ImageMatches(s.published.source, s.args.dest));
    EXPECT_TRUE(fs::exists(planted));  // someone else's file is left alone
}

TEST(E2eFault, ProxyRefusesThePassword) {
    FaultRun s;
    vlm::test::Tinyproxy proxy("velmora", "rightPassword");
    ASSERT_TRUE(proxy.started()) << proxy.error();
    const std::string passwordFile = s.scratch / "password";
    std::ofstream(passwordFile) << "wrongPassword\n";
    s.args.url = "http://localhost:" + std::to_string(s.server.port()) + "/files/install.dat";
    const std::vector<std::string> exempt = {"no_proxy=localhost", "NO_PROXY=localhost"};

    // A named proxy has no bypass list: the list meets the refusal too.
    s.args.extra = {"--proxy",
                    proxy.HostPort(),
                    "--proxy-user",
                    "velmora",
                    "--proxy-password-file",
                    passwordFile,
                    "--retries",
                    "0"};
    const RunOutcome named = RunBuild(s.args, exempt);
    EXPECT_EQ(named.exitCode, 1) << named.output;
    EXPECT_TRUE(Has(named.output, "result: not built: " + Text(10311, -188, 407)) ||
                Has(named.output, "result: not built: " + Text(10311, -188, 401)))
        << named.output;
    EXPECT_FALSE(Has(named.output, "wrongPassword"));

    // The system settings keep their bypass: the list comes directly (localhost
    // is exempt), so that the refusal meets the piece downloads and their question.
    s.args.extra = {"--proxy", "system", "--retries", "0"};
    std::vector<std::string> env = exempt;
    env.push_back("http_proxy=http://velmora:wrongPassword@" + proxy.HostPort());
    const RunOutcome run = RunBuild(s.args, env);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // Whatever status the proxy refuses with is what the question shows.
    const int status = RefusalStatus(run.output);
    EXPECT_TRUE(status == 407 || status == 401) << run.output;
    EXPECT_TRUE(Has(run.output, "question: " + Text(11104, 6, status) + " -> Cancel"));
    EXPECT_TRUE(Has(run.output, "result: not built: " + Text(10406, -292, status)));
    EXPECT_FALSE(Has(run.output, "wrongPassword"));
    EXPECT_TRUE(NoWrongFile(s.published.source, s.args.dest));
}

TEST(E2eFault, ProxyRefusingTheListEndsWithMinus188) {
    FaultRun s;
    vlm::test::Tinyproxy proxy("velmora", "rightPassword");
    ASSERT_TRUE(proxy.started()) << proxy.error();
    const std::string passwordFile = s.scratch / "password";
    std::ofstream(passwordFile) << "wrongPassword\n";
    s.args.extra = {"--proxy", proxy.HostPort(),        "--proxy-user",
                    "velmora", "--proxy-password-file", passwordFile};

    const RunOutcome run = RunBuild(s.args);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(Has(run.output, "result: not built: " + Text(10311, -188, 407)) ||
                Has(run.output, "result: not built: " + Text(10311, -188, 401)))
        << run.output;
}

}  // namespace
