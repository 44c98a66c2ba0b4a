// Texts of the end of a run and of the questions, and the answers the
// questions write into the engine.
#include <gtest/gtest.h>

#include <QTest>
#include <cstring>
#include <initializer_list>
#include <string>

#include "app/wizard.h"
#include "engine/checker_core.h"
#include "engine/notify.h"
#include "install/install_messages.h"
#include "platform/resources/resources.h"
#include "platform/text/text.h"
#include "tests/install/install_fixture.h"

namespace {

using installtest::Answerer;
using installtest::Question;
using installtest::Reply;

// Pins the user-visible wording itself, so any edit to one of these resource strings fails here.
// The next test compares against the loaded string instead and so checks only which string a kind
// selects.
TEST(EndOfRunMessage, EveryKindHasItsText) {
    struct Row {
        int kind;
        int detail;
        const char* text;  // "" for no text
    };
    // Which numbers appear depends on the kind: -188 prints kind and detail as (-188:404), -300
    // and -296 print the detail alone, -93 prints the kind alone, and -297 and -286 print neither.
    // Kinds -92, -101, -189 and 0 must give an empty string.
    const Row rows[] = {
        {-188, 404,
         "サーバとの接続に失敗しました(-188:404)"
         "。しばらくしてからもう一度やり直してみてください。"},
        {-297, 5,
         "ハードディスクの空き容量が不足しているため、処理が中断されました。\n空き容量を確保して"
         "から、もう一度やり直してみてください。"},
        {-286, 0, "ファイルのダウンロードが中断されたため、処理を中止します。"},
        {-300, 13,
         "インストール済みファイルのチェック中に致命的なエラーが発生したため、これ以上続けられま"
         "せん(13)。\nファイルシステムに異常がないかご確認の上、もう一度やり直してみてください。"},
        {-296, -1,
         "ファイルのダウンロードが正常に行われなかったため、これ以上続けられません(-1)"
         "。\nコンピュータを"
         "再起動してから、もう一度やり直してみてください。"},
        {-93, 0,
         "致命的なエラーが発生したため、これ以上処理を続けられません(-93)"
         "。\nコンピュータを再起動してか"
         "ら、もう一度やり直してみてください。"},
        {-92, 0, ""},
        {-101, 0, ""},
        {-189, 0, ""},
        {0, 0, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FormatErrorMessage(1, row.kind, row.detail), row.text) << row.kind;
    }
}

// Each row lists kinds that must select the same resource string, together with how many numbers
// that string takes. A kind moved to another group has to move here too.
TEST(EndOfRunMessage, KindsShareTheirGroupsString) {
    struct Row {
        std::initializer_list<int> kinds;
        UINT stringId;
        int args;  // 2: kind and detail, 1: kind only
    };
    const Row rows[] = {
        {{-400, -399, -391, -390, -386, -384, -383, -382, -376, -375}, 10500, 2},
        {{-389, -387, -381, -379, -374, -372}, 10501, 2},
        {{-388, -380, -373}, 10502, 2},
        {{-385, -371, -370}, 10503, 2},
        {{-378, -377}, 10504, 2},
        {{-295, -294, -291, -290, -288}, 10405, 2},
        {{-293, -292, -287, -284}, 10406, 2},
        {{-285}, 10408, 0},
        {{-100, -99, -98, -97, -96, -95, -94, -93}, 10202, 1},
        {{-187, -186, -185}, 10400, 1},
        {{-184, -183, -182}, 10401, 1},
    };
    for (const Row& row : rows) {
        const std::string fmt = vlm::ui::LoadStr(row.stringId);
        for (int kind : row.kinds) {
            // With args 0, as for kind -285, the loaded string is expected exactly as it stands,
            // without formatting.
            std::string expected = fmt;
            if (row.args == 2) {
                // The order matters: kind first, then detail, so -295 fills the string of 10405
                // with -295 and then 42.
                expected = vlm::text::Format(fmt.c_str(), kind, 42);
            } else if (row.args == 1) {
                expected = vlm::text::Format(fmt.c_str(), kind);
            }
            // The detail 42 is passed even for kinds whose text doesn't show it, so a detail that
            // slips into such a text fails the comparison.
            EXPECT_EQ(FormatErrorMessage(1, kind, 42), expected) << kind;
        }
    }
}

// The first argument gates everything: the same -188 and 404 that give a full sentence for type 1
// give an empty string for 0 and 2.
TEST(EndOfRunMessage, OnlyTypeOneHasText) {
    EXPECT_EQ(FormatErrorMessage(0, -188, 404), "");
    EXPECT_EQ(FormatErrorMessage(2, -188, 404), "");
}

TEST(InstallRetryQuestion, CodesChooseTheirString) {
    struct Row {
        std::initializer_list<int> codes;
        UINT stringId;
    };
    // The grouping differs from the one at the end of a run: -391 shares 10500 with -400 there but
    // has its own question here, and -378 and -377 part ways. The last row is the fallback, with
    // -401 and -369 lying just outside the lowest and highest codes listed above it.
    const Row rows[] = {
        {{-400, -399, -390, -386, -384, -382, -375}, 11004},
        {{-391, -383}, 11005},
        {{-389, -387, -381, -379, -374, -372}, 11006},
        {{-388, -380, -373}, 11007},
        {{-385, -371, -370}, 11008},
        {{-378}, 11009},
        {{-377}, 11010},
        {{-376}, 11011},
        {{-401, -369, -300, 0}, 11012},
    };
    for (const Row& row : rows) {
        for (int code : row.codes) {
            EXPECT_EQ(InstallRetryStringId(code), row.stringId) << code;
        }
    }
    // The code and the system's number go into the brackets as (-376:13), and the path follows
    // after a blank line.
    EXPECT_EQ(
        FormatInstallRetry(-376, 13, "/img/data/a.bin"),
        "インストールフォルダへのコピー中にエラーが発生しました(-376:13)。フォルダへのアクセス"
        "権があるかご確認ください。インストールを再試行しますか？\n\n/img/data/a.bin");
}

// Only a drive that was set gets a line, and the opening sentence changes with which of the two
// are present. Sizes count in steps of 1024, with the decimals depending on the unit: 1572864 /
// 1048576 gives 1.50 MB, 1610612736 gives 1.500 GB, and 1023 stays in bytes.
TEST(DiskSpaceQuestion, NamesTheDrivesThatAreShort) {
    CUpdateNotifyDisk both;
    both.installDrive.Set("/mnt/img/", 1572864, 1048576);
    both.downloadDrive.Set("/var/", 1610612736, 1023);
    EXPECT_EQ(
        FormatDiskShort(both),
        "ハードディスクの空き容量が不足しているため、イメージの構築が\n正しく行われない可能性があ"
        "ります。このまま続けますか？\n\n　/mnt/img/[必要なディスク容量：1.50 MB　空き容量：1.00 "
        "MB]\n　/var/[必要なディスク容量：1.500 GB　空き容量：1023 BYTE]");

    // The download drive is left unset and so isn't listed. Whole KB carry no decimals, and 1024
    // is the first size written in KB.
    CUpdateNotifyDisk install;
    install.installDrive.Set("/mnt/img/", 2048, 1024);
    EXPECT_EQ(
        FormatDiskShort(install),
        "インストールドライブの空き容量が不足しているため、イメージの\n構築が正しく行われない可能"
        "性があります。このまま続けますか？\n\n　/mnt/img/[必要なディスク容量：2 KB　空き容量：1 "
        "KB]");

    CUpdateNotifyDisk download;
    // 1059840 / 1048576 is about 1.0107, shown as 1.01 MB. A free space of zero is still printed,
    // as 0 BYTE.
    download.downloadDrive.Set("/var/", 1059840, 0);
    EXPECT_EQ(
        FormatDiskShort(download),
        "ファイルダウンロード先のハードディスクの空き容量が不足しているため、\nイメージの構築が正"
        "しく行われない可能性があります。このまま続けますか？\n\n　/var/[必要なディスク容量：1.01 "
        "MB　空き容量：0 BYTE]");
}

// The questions of a drain, asked by the page of a shown wizard, answered
// into an engine that is not running.
class PageQuestions : public installtest::InstallTest {
protected:
    // ShowWizard stays on the first page, so no build starts and the page can be given this
    // fixture's engine to write its answers into.
    void SetUp() override {
        ASSERT_TRUE(ShowWizard());
        page().m_pCore = &core_;
    }
    // core_ belongs to this class and is destroyed before the base class's frame, which holds the
    // page. Clearing the pointer first keeps the page from outliving the engine it points to.
    void TearDown() override { page().m_pCore = nullptr; }
    CInstallPage& page() { return wizard().m_installPage; }

    // Clears the previous answer first, so an answer code of 0 afterwards means that this record's
    // handler wrote none. The page handles the record before the call returns, so a record on the
    // stack is enough.
    void Dispatch(CUpdateNotify& record) {
        core_.SetAnswer(0, 0);
        page().DispatchNotification(record.type, &record);
    }
    // The meaning of code and value depends on the type: an error and its detail for the retry
    // questions, 0 for begin and 1 for end in a check stage, and a percentage in value when
    // NOTIFY_FILE_PROGRESS has code 1.
    static CUpdateNotifyText Text(int type, int code, int value, const char* name) {
        CUpdateNotifyText r;
        r.type = type;
        r.code = code;
        r.value = value;
        r.SetName(name);
        return r;
    }

    CCheckerCore core_;
};

TEST_F(PageQuestions, DiskSpaceIsDeclinedByDefaultAndYesWritesNothing) {
    CUpdateNotifyDisk disk;
    disk.type = NOTIFY_DISK_SHORT;
    disk.downloadDrive.Set("/var/", 1059840, 0);
    struct Row {
        Reply reply;
        int answer;
    };
    // Pressing the preselected button must equal No, which writes -297. Yes leaves the 0 that
    // Dispatch put there.
    for (const Row& row :
         {Row{Reply::kDefault, -297}, Row{Reply::kNo, -297}, Row{Reply::kYes, 0}}) {
        // The answerer must exist before Dispatch, because the question is modal and would
        // otherwise wait for a press. A new one each round starts the recorded questions from
        // zero.
        Answerer answerer([&](const Question&, int) { return row.reply; });
        Dispatch(disk);
        ASSERT_EQ(answerer.questions().size(), 1u);
        EXPECT_TRUE(answerer.questions()[0].noIsDefault);
        EXPECT_EQ(answerer.questions()[0].text, FormatDiskShort(disk));
        EXPECT_EQ(core_.answerCode, row.answer);
    }
}

TEST_F(PageQuestions, InstallErrorAsksByCodeAndAnEmptyNameRetriesSilently) {
    {
        // Kept with no policy, only to show that nothing opened. The empty name must produce -368,
        // the same answer as pressing Retry below.
        Answerer answerer;
        CUpdateNotifyText silent = Text(NOTIFY_INSTALL_RETRY, -376, 13, "");
        Dispatch(silent);
        EXPECT_TRUE(answerer.questions().empty());
        EXPECT_EQ(core_.answerCode, -368);
    }
    struct Row {
        Reply reply;
        int answer;
    };
    for (const Row& row : {Row{Reply::kRetry, -368}, Row{Reply::kCancel, -367}}) {
        Answerer answerer([&](const Question&, int) { return row.reply; });
        CUpdateNotifyText record = Text(NOTIFY_INSTALL_RETRY, -376, 13, "/img/a.bin");
        Dispatch(record);
        ASSERT_EQ(answerer.questions().size(), 1u);
        EXPECT_EQ(answerer.questions()[0].text, FormatInstallRetry(-376, 13, "/img/a.bin"));
        EXPECT_EQ(core_.answerCode, row.answer);
    }
}

TEST_F(PageQuestions, CheckErrorRetriesOrGivesUp) {
    struct Row {
        Reply reply;
        int answer;
    };
    // Unlike the install error, this question is asked even though the name is empty. Retry writes
    // -299 and Cancel -298.
    for (const Row& row : {Row{Reply::kRetry, -299}, Row{Reply::kCancel, -298}}) {
        Answerer answerer([&](const Question&, int) { return row.reply; });
        CUpdateNotifyText record = Text(NOTIFY_CHECK_RETRY, -300, 5, "");
        Dispatch(record);
        ASSERT_EQ(answerer.questions().size(), 1u);
        EXPECT_EQ(answerer.questions()[0].text,
                  "インストール済みファイルのチェック中にエラー(-300:5)が発生しました。\nファイルシ"
                  "ステムに異常がないかご確認ください。\nチェックを再試行しますか？");
        EXPECT_EQ(core_.answerCode, row.answer);
    }
}

TEST_F(PageQuestions, CancelIsAskedOnceWhileTheRequestStands) {
    {
        // The inner scope ends this answerer before the next one is made, so that two never
        // compete for one window. No leaves the flag clear, which lets the question be asked
        // again.
        Answerer no([](const Question&, int) { return Reply::kNo; });
        page().ConfirmCancel();
        EXPECT_FALSE(page().m_bCancelRequested);
    }
    Answerer yes([](const Question&, int) { return Reply::kYes; });
    page().ConfirmCancel();
    // The flag set by the first Yes makes this second call return without asking, hence the single
    // question counted below.
    page().ConfirmCancel();
    EXPECT_TRUE(page().m_bCancelRequested);
    ASSERT_EQ(yes.questions().size(), 1u);
    EXPECT_EQ(yes.questions()[0].text, vlm::ui::LoadStr(11101));
}

TEST_F(PageQuestions, CheckStageLineWaitsForANameBeforeItAnimates) {
    const std::string running = "・インストール済みのファイルをチェック中 : ";
    auto line = [&] { return page().GetDlgItemText(1020); };
    // Sends the timer message straight to the page, so each call is one animation step and the
    // test doesn't depend on real time.
    auto tick = [&] { page().SendMessage(WM_TIMER, CInstallPage::kAnimTimerId); };

    CUpdateNotifyText begin = Text(NOTIFY_CHECK_STAGE, 0, 0, "setup\\install.sh");
    Dispatch(begin);
    // The begin record carries the installer's path in its name. It is kept with its backslash,
    // whereas names shown on the line are converted.
    EXPECT_EQ(page().GetInstallerRelPath(), "setup\\install.sh");
    EXPECT_EQ(line(), running);
    tick();
    EXPECT_EQ(line(), running);  // no name yet: no dots either

    // Listed names are shown with '/' between folders, as every path on screen.
    CUpdateNotifyText file = Text(NOTIFY_CHECK_FILE, 0, 0, "data\\a.bin");
    Dispatch(file);
    EXPECT_EQ(line(), running + "data/a.bin ");
    // The animation has seventeen states, from no dots to sixteen.
    for (int dots = 1; dots <= 16; ++dots) {
        tick();
        EXPECT_EQ(line(), running + "data/a.bin " + std::string(dots, '.'));
    }
    tick();  // the seventeenth state starts over
    EXPECT_EQ(line(), running + "data/a.bin ");

    CUpdateNotifyText end = Text(NOTIFY_CHECK_STAGE, 1, 0, "");
    Dispatch(end);
    EXPECT_EQ(line(), "・インストール済みのファイルのチェック : Done");
    tick();  // the animation has stopped; a stray tick changes nothing it owns
    EXPECT_EQ(line(), "・インストール済みのファイルのチェック : Done");
}

TEST_F(PageQuestions, InstallStageLineShowsTheListedNameWithSlashes) {
    CUpdateNotifyText begin = Text(NOTIFY_INSTALL_STAGE, 0, 0, "");
    Dispatch(begin);
    // The name mixes both separators: the backslash becomes a slash, and the slash and the
    // Japanese characters must come through unchanged.
    CUpdateNotifyText file = Text(NOTIFY_INSTALL_FILE, 0, 0, "ゲーム\\データ/表.bin");
    Dispatch(file);
    EXPECT_EQ(page().GetDlgItemText(1021), "・ファイルのインストール中 : ゲーム/データ/表.bin ");
}

TEST_F(PageQuestions, LabelTextsOfTheInstallStage) {
    CUpdateNotifyText verify = Text(NOTIFY_VERIFY_DOWNLOADS, 0, 0, "");
    Dispatch(verify);
    EXPECT_EQ(page().GetDlgItemText(1025), "ダウンロード済みのファイルを確認中");
    CUpdateNotifyText disk = Text(NOTIFY_DISK_CHECK, 0, 0, "");
    Dispatch(disk);
    EXPECT_EQ(page().GetDlgItemText(1025), "ハードディスクの空き容量を確認中");

    // Code 0 names the file being installed: label and m_strCurrentName take only the part after
    // the last slash, so /img/data/big.bin becomes big.bin.
    CUpdateNotifyText installing = Text(NOTIFY_FILE_PROGRESS, 0, 0, "/img/data/big.bin");
    Dispatch(installing);
    EXPECT_EQ(page().GetDlgItemText(1025), "big.bin のインストール中");
    EXPECT_EQ(page().m_strCurrentName, "big.bin");
    // Code 1 moves the progress bar to the value and carries no name.
    CUpdateNotifyText percent = Text(NOTIFY_FILE_PROGRESS, 1, 42, "");
    Dispatch(percent);
    EXPECT_EQ(page().GetDlgItem(1018)->GetPos(), 42);
    EXPECT_EQ(core_.answerCode, 0);  // none of these answers anything
}

}  // namespace
