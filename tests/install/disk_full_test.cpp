// A build whose image folder is on a small, real disk file system that the
// copy fills: the user reads that the disk is full, not a question of access
// rights, and the codes stay those of the failed copy.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/wizard.h"
#include "install/install_messages.h"
#include "platform/resources/resources.h"
#include "platform/text/text.h"
#include "tests/install/install_fixture.h"

namespace {

namespace fs = std::filesystem;
using installtest::Answerer;
using installtest::kFinishErrorIndex;
using installtest::Question;
using installtest::Reply;
using installtest::SourceFile;

constexpr int kPlace = -376;

// A 4 MiB ext4 file system, loop-mounted over the destination while it lives.
class FullDisk : public installtest::InstallTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "mounting a small ext4 file system needs root";
        }
        const std::string image = work_.Join("disk.img");
        const std::string make = "truncate -s 4M '" + image + "' && mkfs.ext4 -q -F '" + image +
                                 "' && mount -o loop '" + image + "' '" + Destination() + "'";
        if (std::system(make.c_str()) != 0) {
            GTEST_SKIP() << "no loop-mounted ext4 here (loop devices or mkfs.ext4 missing)";
        }
        mounted_ = true;
    }
    void TearDown() override {
        CloseWizard();
        if (mounted_) {
            EXPECT_EQ(umount2(Destination().c_str(), MNT_DETACH), 0) << errno;
        }
    }

private:
    bool mounted_ = false;
};

TEST_F(FullDisk, TheCopyIntoAFullImageFolderSaysTheDiskIsFull) {
    // Bigger than the whole file system: the disk question is answered Yes,
    // the copy then runs out of room and its question is answered Cancel.
    const std::vector<SourceFile> files = {{"big.bin", vlm::test::PatternBytes(6 << 20)}};
    Publish(files, 1 << 20);
    Answerer answerer(
        [](const Question&, int index) { return index == 0 ? Reply::kYes : Reply::kCancel; });
    ASSERT_TRUE(ShowInstallPage());
    ASSERT_EQ(WaitForFinish(), kFinishErrorIndex);
    int type = 0, kind = 0, detail = 0;
    wizard().GetInstallResult(type, kind, detail);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(kind, kPlace);
    EXPECT_EQ(detail, ENOSPC);

    const std::string retry = FormatInstallRetry(kPlace, ENOSPC, Destination() + "big.bin");
    const std::string end = FormatErrorMessage(1, kPlace, ENOSPC);
    const std::vector<std::string> texts = answerer.Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], retry);
    EXPECT_EQ(texts[2], end);
    EXPECT_EQ(wizard().m_finishErrorPage.GetDlgItemText(1035), end);
    for (const std::string& text : {retry, end}) {
        EXPECT_NE(text.find("ディスクに書き込める容量が残っていない"), std::string::npos) << text;
        EXPECT_EQ(text.find("アクセス権"), std::string::npos) << text;
        EXPECT_NE(text.find("(-376:28)"), std::string::npos) << text;
    }
}

// Other causes of the same failed copy, and a full disk under other codes,
// keep their texts.
TEST(DiskFullText, OnlyAFullDiskUnderTheCopyCodeChangesTheText) {
    struct Case {
        int code;
        int err;
        UINT end;
        UINT retry;
    } cases[] = {
        {kPlace, ENOSPC, 10505, 11013}, {kPlace, EDQUOT, 10505, 11013},
        {kPlace, EACCES, 10500, 11011}, {kPlace, EIO, 10500, 11011},
        {-383, ENOSPC, 10500, 11005},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatErrorMessage(1, c.code, c.err),
                  vlm::text::Format(vlm::ui::LoadStr(c.end).c_str(), c.code, c.err))
            << c.code << ":" << c.err;
        EXPECT_EQ(FormatInstallRetry(c.code, c.err, "/x"),
                  vlm::text::Format(vlm::ui::LoadStr(c.retry).c_str(), c.code, c.err, "/x"))
            << c.code << ":" << c.err;
    }
}

}  // namespace
