// Progress figures: byte sizes, the remaining-time estimate, and what the
// page's labels and bars show for them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/wizard.h"
#include "install/install_progress.h"
#include "tests/install/install_fixture.h"

namespace {

// Rounding would show 1048575 as 1024 KB and 1073741823 as 1024.00 MB. Cutting off instead keeps a
// value below the next unit until it really gets there.
TEST(FormatSize, TruncatesEveryUnit) {
    struct Row {
        std::uint64_t n;
        const char* text;
    };
    const Row rows[] = {
        {0, "0 BYTE"},
        {1023, "1023 BYTE"},
        {1024, "1 KB"},
        {1048575, "1023 KB"},
        {1048576, "1.00 MB"},
        {1572864, "1.50 MB"},
        {1059840, "1.01 MB"},
        {1073741823, "1023.99 MB"},
        {1073741824, "1.000 GB"},
        {1610612736, "1.500 GB"},
        {5ull * 1073741824 + 1048575, "5.000 GB"},  // a remainder below one MB counts nothing
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FormatSize(row.n), row.text) << row.n;
    }
}

// Exactly 60 seconds are still shown as seconds and exactly 3,600 as minutes; one second more
// moves to the next form. With hours the seconds are dropped, so 7,265 seconds become 2 hours 1
// minute. A speed below one byte a second gives no estimate.
TEST(RemainingTime, ChoosesUnitsAtTheBoundaries) {
    struct Row {
        std::uint64_t remaining;
        std::uint64_t sampleBytes;
        std::uint64_t sampleMs;
        const char* text;
    };
    // 1,000 bytes in 1,000 ms: 1,000 bytes a second.
    const Row rows[] = {
        {60000, 1000, 1000, "ダウンロード推定残り時間 約60秒"},
        {61000, 1000, 1000, "ダウンロード推定残り時間 約1分 1秒"},
        {3600000, 1000, 1000, "ダウンロード推定残り時間 約60分 0秒"},
        {3601000, 1000, 1000, "ダウンロード推定残り時間 約1時間 0分"},
        {7265000, 1000, 1000, "ダウンロード推定残り時間 約2時間 1分"},
        {1, 1000, 1000, "ダウンロード推定残り時間 約1秒"},  // less than a second's worth
        {0, 1000, 1000, "ダウンロード推定残り時間 約0秒"},
        {5000, 0, 0, "ダウンロード推定残り時間 不明"},          // nothing sampled yet
        {5000, 0, 1000, "ダウンロード推定残り時間 不明"},       // time but no bytes: no speed
        {5000, 999, 1000000, "ダウンロード推定残り時間 不明"},  // below one byte a second
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FormatRemainingTime(row.remaining, row.sampleBytes, row.sampleMs), row.text)
            << row.remaining << " " << row.sampleBytes << "/" << row.sampleMs;
    }
}

TEST(Ticks, ElapsedAllowsOneWrap) {
    EXPECT_EQ(ElapsedMs(1000, 1500), 500u);
    // Unsigned subtraction carries over the wrap: 0x100 ms before it and 0x100 after it make
    // 0x200.
    EXPECT_EQ(ElapsedMs(0xFFFFFF00u, 0x100u), 0x200u);
}

// The exact values are 33.33, 66.67 and 0.5. A zero divisor gives -1 instead of a division error.
TEST(MulDiv, RoundsToNearestAndRefusesZero) {
    EXPECT_EQ(MulDiv(1, 100, 3), 33);
    EXPECT_EQ(MulDiv(2, 100, 3), 67);
    EXPECT_EQ(MulDiv(1, 100, 200), 1);  // a half rounds up
    EXPECT_EQ(MulDiv(5, 100, 0), -1);
}

class PageFigures : public installtest::InstallTest {
protected:
    // The page is shown without an install run, so the tests call its figure methods directly. If
    // the wizard does not appear, the test body is not run.
    void SetUp() override { ASSERT_TRUE(ShowWizard()); }
    CInstallPage& page() { return wizard().m_installPage; }
    std::string Text(int id) { return page().GetDlgItemText(id); }
    int Pos(int id) { return page().GetDlgItem(id)->GetPos(); }
};

TEST_F(PageFigures, PieceBarReachesHundredOnlyWhenComplete) {
    // A piece of size 0 leaves the bar at 0 instead of dividing by its size.
    page().BeginFile(0);
    EXPECT_EQ(Text(1028), "0 BYTE/0 BYTE");
    EXPECT_EQ(Pos(1018), 0);

    page().BeginFile(2048);
    page().SetFileDone(2047);
    EXPECT_EQ(Text(1028), "1 KB/2 KB");
    // 2047 of 2048 is 99.95 percent, which rounding would turn into 100. The bar holds at 99 until
    // the last byte is in.
    EXPECT_EQ(Pos(1018), 99);
    page().SetFileDone(2048);
    EXPECT_EQ(Pos(1018), 100);
    page().BeginFile(4096);
    EXPECT_EQ(Pos(1018), 0);
    // Fills both label and bar although no bytes were reported for this piece.
    page().MarkFileComplete();
    EXPECT_EQ(Text(1028), "4 KB/4 KB");
    EXPECT_EQ(Pos(1018), 100);
}

TEST_F(PageFigures, ListedFileTotalsCountFinishedPiecesOnly) {
    page().m_nTotalBytes = 3 * 1048576;
    page().m_nDoneBytes = 0;
    page().BeginFile(1048576);
    // Half of the running piece does not move the total. Only AddDoneBytes does, once for the
    // finished piece.
    page().SetFileDone(524288);
    EXPECT_EQ(Text(1031), "0 BYTE/3.00 MB");
    page().AddDoneBytes(1048576);
    EXPECT_EQ(Text(1031), "1.00 MB/3.00 MB");
}

TEST_F(PageFigures, FileCountAndInstallStatus) {
    page().ShowFileCount(5, 12);
    EXPECT_EQ(Text(1029), "残りダウンロードファイル：  5/ 12");
    // This bar counts finished files and not percent: 5 of 12 remaining puts it at 7.
    EXPECT_EQ(Pos(1030), 7);

    struct Row {
        int value;
        const char* text;
        int bar;
    };
    // One int carries both numbers, the total in the upper 16 bits and the finished count in the
    // lower. The bar is rounded, so 2 of 3 gives 67.
    const Row rows[] = {
        {(3 << 16) | 1, "インストール状況 :  1/ 3", 33},
        {(3 << 16) | 2, "インストール状況 :  2/ 3", 67},
        {(3 << 16) | 3, "インストール状況 :  3/ 3", 100},
        {0, "インストール状況 :  0/ 0", 0},  // total 0 leaves the bar at its minimum
    };
    for (const Row& row : rows) {
        page().ShowInstallStatus(row.value);
        EXPECT_EQ(Text(1033), row.text);
        EXPECT_EQ(Pos(1032), row.bar) << row.text;
    }
}

TEST_F(PageFigures, EstimateStartsUnknownAndFollowsTheSamples) {
    page().m_nTotalBytes = 10000;
    page().m_nDoneBytes = 0;
    page().m_nSampleBytes = 0;
    page().m_nSampleMs = 0;
    // True counts the bytes of the piece in transfer as already done, false leaves them in the
    // remainder. After 4,000 of 10,000 bytes at 1,000 a second, that makes 6 seconds against 10.
    page().ShowRemainingTime(true);
    EXPECT_EQ(Text(1034), "ダウンロード推定残り時間 不明");

    page().BeginFile(10000);
    page().SetFileDone(4000);
    // The raised millisecond joins the next sample's 3,999, which makes the full 4,000 ms used
    // below.
    page().AddTransferSample(4000, 0, false);  // 0 ms with bytes counts as 1 ms
    EXPECT_EQ(page().m_nSampleMs, 1u);
    page().AddTransferSample(0, 3999, false);  // 4,000 bytes in 4 s: 1,000 bytes a second
    page().ShowRemainingTime(true);
    EXPECT_EQ(Text(1034), "ダウンロード推定残り時間 約6秒");
    page().ShowRemainingTime(false);  // the piece in transfer not yet counted as done
    EXPECT_EQ(Text(1034), "ダウンロード推定残り時間 約10秒");
}

}  // namespace
