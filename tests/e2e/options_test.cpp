// The command line and the answer policy of vlm-build-image, without the toolkit.
#include <gtest/gtest.h>

#include <cstdio>

#include "tools/vlm-build-image/options.h"
#include "tools/vlm-build-image/progress_line.h"

namespace {

using namespace vlm::build_image;

// Calls the argument parser, the answer policy and the output formatters directly, with no process
// or server started. The parser tests append options to a valid base command and give each parse
// fresh Options and a fresh error text. The retry test keeps one policy object across its calls,
// because an answer depends on the questions and progress before it. The terminal tests let
// ProgressOutput write to a temporary file, then compare the exact bytes read back.
const std::vector<std::string> kRequired = {"--url", "http://h/i.dat", "--dest", "/img"};

// Works on a copy, so the shared base stays as it is. The extras go last, which makes args.back()
// in a failure message name the option under test rather than "/img".
std::vector<std::string> With(std::vector<std::string> extra) {
    std::vector<std::string> args = kRequired;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(BuildImageOptions, ReadsEveryOption) {
    Options o;
    std::string error;
    ASSERT_TRUE(ParseArguments(
        With({"--download-folder", "/dl", "--proxy", "proxy.example:8080", "--proxy-user",
              "ユーザー", "--proxy-password-file", "/pw", "--retries", "0", "--on-low-disk",
              "continue", "--boot-installer", "--state-dir", "st", "--fetches-ahead", "2"}),
        o, error))
        << error;
    EXPECT_EQ(o.url, "http://h/i.dat");
    EXPECT_EQ(o.dest, "/img");
    EXPECT_EQ(o.downloadFolder, "/dl");
    EXPECT_EQ(o.proxy, ProxyKind::kExplicit);
    EXPECT_EQ(o.proxyHost, "proxy.example");
    EXPECT_EQ(o.proxyPort, 8080u);
    EXPECT_EQ(o.proxyUser, "ユーザー");
    EXPECT_EQ(o.proxyPasswordFile, "/pw");
    EXPECT_EQ(o.retries, 0);
    EXPECT_EQ(o.onLowDisk, LowDisk::kContinue);
    EXPECT_TRUE(o.bootInstaller);
    // A relative state folder is accepted and kept as written, unlike a relative --dest, which the
    // next test expects to be refused.
    EXPECT_EQ(o.stateDir, "st");
    EXPECT_EQ(o.fetchesAhead, 2);
}

TEST(BuildImageOptions, RefusesWhatMakesNoCommand) {
    // The numeric rows probe the edges: ports 0 and 65536 lie just outside 1 to 65535, and "3x"
    // catches a parser that stops at the first non-digit and takes the 3.
    const std::vector<std::vector<std::string>> cases = {
        {"--dest", "/img"},           // no URL
        {"--url", "http://h/i.dat"},  // no destination
        With({"--proxy"}),            // missing value
        With({"--proxy", "host"}),    // no port
        With({"--proxy", "host:0"}),  // port out of range
        With({"--proxy", "host:65536"}),
        With({"--proxy", ":80"}),  // no host
        With({"--retries", "-1"}),
        With({"--retries", "3x"}),
        With({"--on-low-disk", "maybe"}),
        With({"--fetches-ahead", "33"}),
        With({"--fetches-ahead", "-1"}),
        With({"--proxy-user", "u"}),           // a user needs an explicit proxy
        With({"--proxy-password", "secret"}),  // never on the command line
        With({"--settings-only"}),             // needs a state folder
        With({"stray"}),
        With({"--unknown", "x"}),
        {"--url", "http://h/i.dat", "--dest", "relative"},  // paths must be absolute
    };
    for (const auto& args : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(ParseArguments(args, o, error)) << args.back();
        // A refusal has to explain itself. The string is new for each case, so a message left from
        // an earlier one cannot satisfy this.
        EXPECT_FALSE(error.empty());
    }
}

TEST(BuildImageOptions, ProxyNoneAndSystem) {
    for (const auto& [text, kind] :
         {std::pair{"none", ProxyKind::kNone}, std::pair{"system", ProxyKind::kSystem}}) {
        Options o;
        std::string error;
        ASSERT_TRUE(ParseArguments(With({"--proxy", text}), o, error)) << error;
        EXPECT_EQ(o.proxy, kind);
    }
}

TEST(BuildImageOptions, HelpAndVersionNeedNothingElse) {
    // The last two rows show that --help and --version win over a missing destination and even
    // over an earlier bad value: "--retries bad" alone would be an error.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"--version"},
                                               {"--url", "x", "--help"},
                                               {"--retries", "bad", "--version"}}) {
        Options o;
        std::string error;
        ASSERT_TRUE(ParseArguments(args, o, error)) << error;
        // Exactly one of the two flags may be set.
        EXPECT_TRUE(o.help != o.version) << args.back();
    }
}

TEST(BuildImagePolicy, RetriesOneQuestionNTimesInARowThenCancels) {
    // With a limit of 2, the third equal question in a row is the one that gets Cancel.
    AnswerPolicy policy(2, LowDisk::kStop);
    EXPECT_EQ(policy.Decide(Question::kRetry, "A"), Answer::kRetry);
    EXPECT_EQ(policy.Decide(Question::kRetry, "A"), Answer::kRetry);
    EXPECT_EQ(policy.Decide(Question::kRetry, "A"), Answer::kCancel);
    // Another question starts its own series.
    EXPECT_EQ(policy.Decide(Question::kRetry, "B"), Answer::kRetry);
    // B came in between, so A counts from one again although its last answer was Cancel.
    EXPECT_EQ(policy.Decide(Question::kRetry, "A"), Answer::kRetry);
    // Progress between two equal questions breaks the series.
    policy.NoteProgress();
    EXPECT_EQ(policy.Decide(Question::kRetry, "A"), Answer::kRetry);
    // This answer proves the reset: without NoteProgress it would be the third A since B and get
    // Cancel.
    EXPECT_EQ(policy.Decide(Question::kRetry, "A"), Answer::kRetry);
    EXPECT_EQ(policy.Decide(Question::kRetry, "A"), Answer::kCancel);
}

TEST(BuildImagePolicy, ZeroRetriesCancelsAtOnce) {
    AnswerPolicy policy(0, LowDisk::kStop);
    EXPECT_EQ(policy.Decide(Question::kRetry, "A"), Answer::kCancel);
}

TEST(BuildImagePolicy, FixedAnswers) {
    struct Case {
        Question question;
        LowDisk lowDisk;
        Answer answer;
    };
    // The low-disk setting must sway the low-disk question alone: kOtherYesNo is still answered No
    // under kContinue.
    const Case cases[] = {
        {Question::kMessage, LowDisk::kStop, Answer::kOk},
        {Question::kCreateFolder, LowDisk::kStop, Answer::kYes},
        {Question::kLowDisk, LowDisk::kStop, Answer::kNo},
        {Question::kLowDisk, LowDisk::kContinue, Answer::kYes},
        {Question::kOtherYesNo, LowDisk::kContinue, Answer::kNo},
    };
    for (const Case& c : cases) {
        AnswerPolicy policy(3, c.lowDisk);
        EXPECT_EQ(policy.Decide(c.question, "text"), c.answer) << static_cast<int>(c.question);
    }
}

TEST(BuildImagePolicy, TellsQuestionsByTheirFixedText) {
    QuestionPrefixes prefixes;
    prefixes.createFolder = FixedPrefix("指定のフォルダは存在しません。\n作成しますか？\n%s");
    prefixes.lowDisk = {FixedPrefix("ハードディスクの空き容量が不足している%s"),
                        FixedPrefix("インストールドライブの空き容量%s")};
    EXPECT_EQ(ClassifyYesNo("指定のフォルダは存在しません。\n作成しますか？\n/img", prefixes),
              Question::kCreateFolder);
    // Matches the second low-disk prefix, so a classifier that tried just the first would fail
    // here.
    EXPECT_EQ(ClassifyYesNo("インストールドライブの空き容量 /", prefixes), Question::kLowDisk);
    EXPECT_EQ(ClassifyYesNo("ダウンロードを中断しますか？", prefixes), Question::kOtherYesNo);
}

TEST(BuildImageOutput, StageLinesLoseTheirAnimation) {
    // Trailing dots and spaces go; the dot inside "a.dat" and the leading "・" stay.
    EXPECT_EQ(WithoutAnimation("・ファイル情報を取得中 ...."), "・ファイル情報を取得中");
    EXPECT_EQ(WithoutAnimation("・チェック中 : a.dat "), "・チェック中 : a.dat");
    EXPECT_EQ(WithoutAnimation("・ファイルの取得 : Done"), "・ファイルの取得 : Done");
}

TEST(BuildImageOutput, FiguresAndTheirTexts) {
    EXPECT_EQ(FormatBytes(30), "30 B");
    // One byte short of 13 KB still shows 12: sizes are cut down, not rounded.
    EXPECT_EQ(FormatBytes(12 * 1024 + 1023), "12 KB");
    EXPECT_EQ(FormatBytes(1536 * 1024), "1.50 MB");
    // The ull suffix matters: 2048 * 1024 * 1024 is 2^31, which overflows a 32-bit int.
    EXPECT_EQ(FormatBytes(2048ull * 1024 * 1024), "2.00 GB");
    // Part seconds round up, so 6.2 s shows as 0:07.
    EXPECT_EQ(FormatDuration(6.2), "0:07");
    EXPECT_EQ(FormatDuration(3723), "1:02:03");
    EXPECT_EQ(FormatDuration(-1), "");
    EXPECT_EQ(FormatSpeed(0), "");
    EXPECT_EQ(FormatSpeed(300), "300 B/s");  // not "0 KB/s"
    EXPECT_EQ(FormatSpeed(850 * 1024), "850 KB/s");
    EXPECT_EQ(FormatSpeed(12.3 * 1024 * 1024), "12.3 MB/s");
    // Done, total and bytes per second: the 5 MB still to come at 1 MB/s give the 0:05 below.
    const DownloadFigures figures{3 * 1024 * 1024, 8 * 1024 * 1024, 1024 * 1024};
    EXPECT_EQ(StatusText(&figures, "stage", "name"), "3.00 MB/8.00 MB  1.0 MB/s  0:05 left  name");
    EXPECT_EQ(StatusText(nullptr, "stage", "name"), "stage  name");
    EXPECT_EQ(FiguresText(figures),
              "downloaded: 3.00 MB of 8.00 MB, speed: 1.0 MB/s, time left: 0:05");
    EXPECT_EQ(FiguresText(DownloadFigures{0, 10, 0}),
              "downloaded: 0 B of 10 B, speed: not known yet, time left: not known yet");
}

TEST(BuildImageOutput, ControlCharactersAreShownEscaped) {
    // The literal is split because a hex escape takes as many hex digits as follow: "\x07b" would
    // be read as one escape.
    EXPECT_EQ(EscapeControls("a\x1b]0;t\x07"
                             "b\r\n"),
              "a\\x1b]0;t\\x07b\\x0d\\x0a");
    EXPECT_EQ(EscapeControls("\xc2\x9b"
                             "2J"),
              "\\xc2\\x9b2J");  // the one-character CSI
    EXPECT_EQ(EscapeControls("\xff\x7f"), "\\xff\\x7f");
    // These characters contain UTF-8 bytes between 0x80 and 0x9f, so escaping must judge whole
    // characters; a test byte by byte would damage the name.
    EXPECT_EQ(EscapeControls("データ/世界.map"), "データ/世界.map");
}

TEST(BuildImageOutput, LinesFitTheTerminalByColumns) {
    // Japanese characters take two columns; nothing is cut inside a character.
    EXPECT_EQ(DisplayWidth("ab"), 2);
    EXPECT_EQ(DisplayWidth("・ファイル"), 10);
    // Two characters fill 4 columns and a third would need 6, so the result is narrower than the 5
    // allowed.
    EXPECT_EQ(FitColumns("ファイル a", 5), "ファ");
    EXPECT_EQ(FitColumns("ファイル a", 20), "ファイル a");
}

TEST(BuildImageOutput, SpeedOverTheLastSeconds) {
    SpeedMeter meter;
    EXPECT_EQ(FormatSpeed(meter.BytesPerSecond()), "");
    meter.Add(0.0, 0);
    meter.Add(1.0, 2 * 1024 * 1024);
    EXPECT_EQ(FormatSpeed(meter.BytesPerSecond()), "2.0 MB/s");
    // Add takes a time and the running total. The sample at 1.0 must remain as the starting point;
    // measured from 0.0 the result would be about 85 KB/s.
    meter.Add(30.0, 2 * 1024 * 1024 + 512 * 1024);              // the old samples fall out
    EXPECT_EQ(FormatSpeed(meter.BytesPerSecond()), "18 KB/s");  // 512 KB in 29 s
    // The sample at 1.0 has to be gone by now, or 512 KB over 32 s would still show 16 KB/s.
    meter.Add(33.0, 2 * 1024 * 1024 + 512 * 1024);              // standing still: no speed
    EXPECT_EQ(FormatSpeed(meter.BytesPerSecond()), "");
}

// Flushes and rewinds first, since a stream needs repositioning between writing and reading. The
// file stays open for the caller to close.
std::string Written(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    // c is an int so that a 0xff byte is not mistaken for EOF.
    for (int c; (c = std::fgetc(file)) != EOF;) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

TEST(BuildImageOutput, OnATerminalTheStatusLineIsRewrittenInPlace) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        // The inner scope destroys the output before the file is read, so anything it wrote on the
        // way out would be compared too. The file must outlive it.
        ProgressOutput out(file, true, [] { return 11; });
        // The full text is 13 columns wide; at width 11 only 10 are used, leaving "stage  | f".
        out.Status(StatusText(nullptr, "stage", "| file"));
        out.Line("question");
        out.Status("next stage and more");
        out.EndStatus();
    }
    // Cut to one column short of the width; cleared before a lasting line.
    EXPECT_EQ(Written(file), "\rstage  | f\x1b[K\r\x1b[Kquestion\n\rnext stage\x1b[K\r\x1b[K");
    std::fclose(file);
}

TEST(BuildImageOutput, ElsewhereOnlyPlainLines) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        // With false for the terminal flag, Status and EndStatus leave no bytes at all, so a log
        // holds no carriage returns or escape sequences.
        ProgressOutput out(file, false, [] { return 80; });
        out.Status("stage");
        out.Line("question");
        out.EndStatus();
    }
    EXPECT_EQ(Written(file), "question\n");
    std::fclose(file);
}

}  // namespace
