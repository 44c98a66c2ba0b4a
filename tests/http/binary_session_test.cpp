// CHTTPBinarySession against a real server, a real proxy and a real window on
// the off-screen platform.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "http/binary_session.h"
#include "http_test_util.h"
#include "platform/inet/http_get.h"
#include "tests/support/reserved_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "tests/support/tinyproxy_fixture.h"

namespace {

using httptest::NotifyWindow;
using vlm::test::PatternBytes;
using vlm::test::ReadFileBytes;
using vlm::test::TempDir;
using vlm::test::TestHttpServer;

std::uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::uint32_t CrcOf(const std::string& bytes) {
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

// The CRC the session reports is that of the file it leaves.
void ExpectWrittenCrcOfFile(const CHTTPBinarySession& session, const std::string& path) {
    std::uint32_t crc = 0;
    std::uint64_t bytes = 0;
    ASSERT_TRUE(session.WrittenCrc(crc, bytes));
    const std::string content = ReadFileBytes(path);
    EXPECT_EQ(bytes, content.size());
    EXPECT_EQ(crc, CrcOf(content));
}

class BinarySession : public ::testing::Test {
protected:
    TestHttpServer server;
    TempDir dir{"vlm-binary"};
    NotifyWindow wnd;
    std::string local = dir.Join("piece.bin");
    std::unique_ptr<CHTTPBinarySession> session = std::make_unique<CHTTPBinarySession>();

    void SetUp() override { session->SetNotifyWindow(wnd.GetSafeHwnd(), httptest::kNotifyMsg); }

    // A new session for the next case, its notifications to the recording window.
    void NewSession() {
        wnd.events.clear();
        session = std::make_unique<CHTTPBinarySession>();
        session->SetNotifyWindow(wnd.GetSafeHwnd(), httptest::kNotifyMsg);
    }

    // Waits for the final kind, closes, and delivers whatever came late.
    void Finish() {
        EXPECT_TRUE(wnd.WaitForFinal());
        session->Close();
        httptest::DrainPosted();
        EXPECT_EQ(wnd.FinalCount(), 1);
    }
    void Run(const std::string& url) {
        CFileException error;
        ASSERT_TRUE(session->Start(url, local, &error));
        Finish();
    }
};

// Kinds in order: sent ones first, then the final one.
TEST_F(BinarySession, NotificationsFollowTheBody) {
    struct Case {
        const char* path;
        std::vector<WPARAM> kinds;  // without kind 2, counted apart
        std::size_t progressCount;  // exactly; SIZE_MAX: at least one
        LPARAM finalValue;
        std::size_t fileBytes;
    };
    const Case cases[] = {
        {"/bytes/0", {3, 1, 0}, 0, 0, 0},
        {"/bytes/4096", {3, 1, 0}, 0, 4096, 4096},
        // 4097 bytes cross the step only with the last byte, however they are read.
        {"/bytes/4097", {3, 1, 0}, 1, 4097, 4097},
        {"/nolength/10000", {3, 0}, SIZE_MAX, 10000, 10000},
        {"/redirect/2", {3, 1, 0}, 0, 1000, 1000},
        // Short of its Content-Length and still kind 0: the caller checks the size.
        {"/cut/10000/6000", {3, 1, 0}, SIZE_MAX, 6000, 6000},
        {"/status/404", {6}, 0, 404, 0},
        {"/status/500", {6}, 0, 500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NewSession();
        Run(server.Url(c.path));
        std::vector<WPARAM> kinds;
        for (WPARAM k : wnd.Kinds()) {
            if (k != 2)
                kinds.push_back(k);
        }
        EXPECT_EQ(kinds, c.kinds);
        const std::size_t progress = wnd.Values(2).size();
        if (c.progressCount == SIZE_MAX)
            EXPECT_GE(progress, 1u);
        else
            EXPECT_EQ(progress, c.progressCount);
        EXPECT_EQ(wnd.Final()->value, c.finalValue);
        EXPECT_EQ(ReadFileBytes(local), PatternBytes(c.fileBytes).substr(0, c.fileBytes));
        ExpectWrittenCrcOfFile(*session, local);
    }
}

TEST_F(BinarySession, SizeIsTheAnnouncedLength) {
    Run(server.Url("/cut/10000/6000"));
    EXPECT_EQ(wnd.Values(1), std::vector<LPARAM>{10000});
}

// Progress is sent: while the window handles it the worker waits, so the file
// holds exactly the reported bytes; steps are more than 4096 bytes apart.
TEST_F(BinarySession, ProgressIsSentAndSpaced) {
    std::vector<std::pair<LPARAM, std::uint64_t>> seen;  // value, file size then
    wnd.onNotify = [&](WPARAM kind, LPARAM value) {
        if (kind == 2)
            seen.emplace_back(value, FileSize(local));
    };
    Run(server.Url("/bytes/1000000"));
    ASSERT_FALSE(seen.empty());
    LPARAM last = 0;
    for (const auto& [value, size] : seen) {
        EXPECT_EQ(static_cast<std::uint64_t>(value), size);
        EXPECT_GT(value - last, 4096);
        last = value;
    }
    EXPECT_EQ(wnd.Final()->kind, 0u);
    EXPECT_EQ(wnd.Final()->value, 1000000);
    EXPECT_EQ(ReadFileBytes(local), PatternBytes(1000000));
    ExpectWrittenCrcOfFile(*session, local);
}

TEST_F(BinarySession, FailuresEndWithTheirKind) {
    const vlm::test::ReservedPort closed;  // bound, never listening: refused
    const std::string refused = closed.Url("/p");
    struct Case {
        std::string url;
        WPARAM kind;
        LPARAM value;
    };
    const Case cases[] = {
        {refused, 11, vlm::inet::kErrCannotConnect},
        {"http://vlm-no-such-host.invalid/p", 11, vlm::inet::kErrNameNotResolved},
        // https is accepted, and certificate checks come with it.
        {"https://127.0.0.1:" + std::to_string(server.port()) + "/bytes/10", 11,
         vlm::inet::kErrSecureFailure},
        {server.Url("/stall/10000/0"), 8, vlm::inet::kErrTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        NewSession();
        session->SetReceiveTimeout(1000);
        Run(c.url);
        EXPECT_EQ(wnd.Final()->kind, c.kind);
        EXPECT_EQ(wnd.Final()->value, c.value);
    }
}

// A server that keeps the transfer alive with a byte now and then cannot hold
// it: headers that never end, or a body far below the minimum speed, end as
// the receive time-out does, and TooSlow() says why. The limits are small
// here and the servers many times slower than they allow.
TEST_F(BinarySession, TricklingServerEndsAsTimedOut) {
    vlm::test::SlowHeaderServer slowHeaders(50);  // a header line every 50 ms
    struct Case {
        std::string url;
        WPARAM kind;
        LPARAM value;
        bool started;
        bool tooSlow;
        DWORD minBytesPerSecond = 1000;
    };
    const Case cases[] = {
        {slowHeaders.Url("/p"), 11, vlm::inet::kErrTimeout, false, true},
        {server.Url("/trickle/100000/20"), 8, vlm::inet::kErrTimeout, true, true},  // 50 B/s
        {server.Url("/bytes/300000"), 0, 300000, true, false},
        // Slow but above the minimum (about 200 B/s against 50): it ends.
        {server.Url("/trickle/400/5"), 0, 400, true, false, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        NewSession();
        session->SetReceiveTimeout(1000);
        session->SetMinimumSpeed(c.minBytesPerSecond, 500);
        Run(c.url);
        EXPECT_EQ(wnd.Final()->kind, c.kind);
        EXPECT_EQ(wnd.Final()->value, c.value);
        EXPECT_EQ(wnd.Values(TRANSFER_STARTED).size(), c.started ? 1u : 0u);
        EXPECT_EQ(session->TooSlow(), c.tooSlow);
    }
}

// A hostile server cannot fill the disk: the transfer stops at once when the
// body would pass the listed size, and nothing past that size is written.
TEST_F(BinarySession, BodyPastTheMaxSizeStopsAtOnce) {
    struct Case {
        const char* path;
        std::vector<WPARAM> kinds;
        bool tooLarge;
        std::size_t fileBytes;
    };
    const Case cases[] = {
        {"/huge/3221225472", {0}, true, 0},  // refused by its Content-Length
        {"/endless", {3, 0}, true, 0},       // refused with its first read
        {"/bytes/27", {3, 1, 0}, false, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NewSession();
        session->SetMaxSize(27);
        Run(server.Url(c.path));
        EXPECT_EQ(wnd.Kinds(), c.kinds);
        EXPECT_EQ(session->TooLarge(), c.tooLarge);
        EXPECT_EQ(wnd.Final()->value, static_cast<LPARAM>(c.fileBytes));
        EXPECT_EQ(FileSize(local), c.fileBytes);
    }
}

TEST_F(BinarySession, EveryNotificationNamesItsAttempt) {
    session->SetAttempt(513);
    Run(server.Url("/bytes/10000"));
    ASSERT_FALSE(wnd.events.empty());
    for (const httptest::Event& e : wnd.events) {
        EXPECT_EQ(TransferAttemptOf(e.kind), 513u);
        EXPECT_LE(TransferKindOf(e.kind), 11u);
    }
    EXPECT_EQ(TransferKindOf(wnd.events.back().kind), 0u);
}

TEST_F(BinarySession, FullDiskIsAWriteFailure) {
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    local = "/dev/full";
    Run(server.Url("/bytes/100000"));
    EXPECT_EQ(wnd.Final()->kind, 7u);
    EXPECT_EQ(wnd.Final()->value, vlm::sys::kCauseDiskFull);
    std::uint32_t crc = 0;
    std::uint64_t bytes = 0;
    EXPECT_FALSE(session->WrittenCrc(crc, bytes));  // the file's content is unknown
}

TEST_F(BinarySession, StartRefusesWhatItCannotFetchOrWrite) {
    ASSERT_EQ(::symlink(dir.Join("target").c_str(), dir.Join("link").c_str()), 0);
    struct Case {
        std::string url;
        std::string path;
        int cause;  // in the file-error object; 0: untouched
    };
    const Case cases[] = {
        {"ftp://127.0.0.1:21/p", dir.Join("a.bin"), vlm::sys::kCauseNone},
        {"not a url", dir.Join("a.bin"), vlm::sys::kCauseNone},
        {server.Url("/bytes/10"), dir.Join("missing/a.bin"), vlm::sys::kCauseFileNotFound},
        // Never written through a link, wherever it points.
        {server.Url("/bytes/10"), dir.Join("link"), vlm::sys::kCauseGeneric},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " -> " + c.path);
        CHTTPBinarySession s;
        s.SetNotifyWindow(wnd.GetSafeHwnd(), httptest::kNotifyMsg);
        CFileException error;
        EXPECT_FALSE(s.Start(c.url, c.path, &error));
        EXPECT_EQ(error.m_cause != vlm::sys::kCauseNone, c.cause != vlm::sys::kCauseNone);
        if (c.cause != vlm::sys::kCauseNone) {
            EXPECT_EQ(error.m_strFileName, c.path);
        }
        EXPECT_FALSE(vlm::sys::Exists(dir.Join("a.bin")));
        EXPECT_FALSE(vlm::sys::Exists(dir.Join("target")));
    }
    httptest::DrainPosted();
    EXPECT_TRUE(wnd.events.empty());
}

TEST_F(BinarySession, ExistingFileIsTruncatedAlsoWhenTheTransferFails) {
    ASSERT_TRUE(vlm::test::WriteFileBytes(local, "left over from an earlier attempt"));
    Run(server.Url("/status/404"));
    EXPECT_EQ(wnd.Kinds(), std::vector<WPARAM>{6});
    EXPECT_EQ(FileSize(local), 0u);
    EXPECT_TRUE(vlm::sys::Exists(local));
}

TEST_F(BinarySession, ReloadAsksCachesForAFreshCopy) {
    for (BOOL reload : {FALSE, TRUE}) {
        NewSession();
        session->SetReload(reload);
        Run(server.Url("/headers"));
        const auto sent = server.LastRequest("/headers");
        EXPECT_EQ(sent.Header("Cache-Control"), reload ? "no-cache" : "");
        EXPECT_EQ(sent.Header("Pragma"), reload ? "no-cache" : "");
        EXPECT_EQ(sent.Header("User-Agent"), httptest::kTitle);
        EXPECT_EQ(sent.version, "HTTP/1.1");
    }
}

// Each attempt has its own session and thread, and yet one kept connection
// serves them all, as WinINet's pool did.
TEST_F(BinarySession, SessionsInARowShareOneConnection) {
    for (int i = 0; i < 5; ++i) {
        NewSession();
        Run(server.Url("/bytes/300000"));
        EXPECT_EQ(wnd.Final()->kind, WPARAM{TRANSFER_DONE});
    }
    EXPECT_EQ(server.Requests().size(), 5u);
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

// Cancel while the body is on its way: kind 4 and nothing else final, and
// the bytes read after the stop request are not written.
TEST_F(BinarySession, CancelDuringASlowBodyWritesNoByteOfTheReadInProgress) {
    LPARAM reported = -1;
    wnd.onNotify = [&](WPARAM kind, LPARAM value) {
        if (kind != 2 || reported >= 0)
            return;
        reported = value;
        session->Cancel();     // the worker still waits for this send ...
        server.ReleaseSlow();  // ... while the rest of the body is already coming
    };
    Run(server.Url("/slow/500000/10000"));
    EXPECT_EQ(wnd.Final()->kind, 4u);
    EXPECT_EQ(wnd.Values(2).size(), 1u);
    ASSERT_GT(reported, 0);
    EXPECT_EQ(ReadFileBytes(local), PatternBytes(static_cast<std::size_t>(reported)));
}

// No byte arrives after the headers, and the stop is still honoured (the
// receive time-out of 120 s would end it far later, with kind 8).
TEST_F(BinarySession, CancelIsHonouredWhileNoDataArrives) {
    wnd.onNotify = [&](WPARAM kind, LPARAM) {
        if (kind == 1)
            session->Cancel();
    };
    Run(server.Url("/stall/10000/0"));
    EXPECT_EQ(wnd.Kinds(), (std::vector<WPARAM>{3, 1, 4}));
}

// Close from inside the window procedure of a sent notification: the worker
// waits for that very call to return, and Close waits for the worker.
TEST_F(BinarySession, CloseDuringASentNotificationReturns) {
    for (WPARAM during : {WPARAM{3}, WPARAM{1}, WPARAM{2}}) {
        SCOPED_TRACE(during);
        NewSession();
        bool closed = false;
        wnd.onNotify = [&](WPARAM kind, LPARAM) {
            if (kind != during || closed)
                return;
            session->Close();
            closed = true;
        };
        CFileException error;
        ASSERT_TRUE(session->Start(server.Url("/slow/500000/10000"), local, &error));
        ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 60000));
        httptest::DrainPosted();
        EXPECT_EQ(wnd.FinalCount(), 1);
        EXPECT_EQ(wnd.Final()->kind, 4u);
        session.reset();
        wnd.onNotify = nullptr;
    }
}

TEST_F(BinarySession, CloseWithoutStartAndDeletionWhileRunning) {
    CHTTPBinarySession idle;
    idle.Close();  // nothing to stop
    CFileException error;
    ASSERT_TRUE(session->Start(server.Url("/stall/10000/0"), local, &error));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wnd.events.empty(); }, 60000));
    session.reset();  // joins its worker
    httptest::DrainPosted();
    EXPECT_EQ(wnd.Final()->kind, 4u);
}

class BinarySessionProxy : public BinarySession {
protected:
    vlm::test::Tinyproxy proxy{"alice", "s3cret-pw"};
    void SetUp() override {
        BinarySession::SetUp();
        if (!proxy.started())
            GTEST_SKIP() << proxy.error();
        server.SetFile("/piece.bin", PatternBytes(300000));
    }
    void RunWithProxy(const char* proxyServer, const char* user, const char* password) {
        CFileException error;
        ASSERT_TRUE(session->StartWithProxy(server.Url("/piece.bin"), local, &error, proxyServer,
                                            user, password));
        Finish();
    }
};

TEST_F(BinarySessionProxy, RightPasswordFetchesThroughTheProxy) {
    RunWithProxy(proxy.HostPort().c_str(), "alice", "s3cret-pw");
    EXPECT_EQ(wnd.Final()->kind, 0u) << proxy.Log();
    EXPECT_EQ(ReadFileBytes(local), PatternBytes(300000));
    ExpectWrittenCrcOfFile(*session, local);  // no byte of the proxy's refusal counted
    EXPECT_TRUE(httptest::CameThroughProxy(server.LastRequest("/piece.bin")));
    EXPECT_FALSE(httptest::OriginSawCredentials(server, "s3cret-pw"));
}

TEST_F(BinarySessionProxy, RefusedCredentialsEndWithKind6) {
    struct Case {
        const char* user;
        const char* password;
    };
    // Empty texts are passed as none: the proxy then asks for credentials.
    for (const Case& c : {Case{"alice", "wrong"}, Case{"", ""}}) {
        SCOPED_TRACE(std::string(c.user) + ":" + c.password);
        NewSession();
        RunWithProxy(proxy.HostPort().c_str(), c.user, c.password);
        EXPECT_EQ(wnd.Kinds(), std::vector<WPARAM>{6});
        const LPARAM status = wnd.Final()->value;
        EXPECT_TRUE(status == 407 || status == 401) << status;
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(BinarySessionProxy, SystemSettingsTakeHttpProxyAndStartIgnoresIt) {
    const std::string env = "http://alice:s3cret-pw@" + proxy.HostPort();
    httptest::ScopedEnv httpProxy("http_proxy", env.c_str());
    RunWithProxy(nullptr, "ignored", "ignored");
    EXPECT_EQ(wnd.Final()->kind, 0u) << proxy.Log();
    EXPECT_TRUE(httptest::CameThroughProxy(server.LastRequest("/piece.bin")));

    NewSession();
    Run(server.Url("/piece.bin"));
    EXPECT_EQ(wnd.Final()->kind, 0u);
    EXPECT_FALSE(httptest::CameThroughProxy(server.LastRequest("/piece.bin")));
    EXPECT_FALSE(httptest::OriginSawCredentials(server, "s3cret-pw"));
}

}  // namespace
