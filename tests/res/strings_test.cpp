// The string table: texts byte for byte, the IDs the program loads, and the
// printf conversions its callers rely on.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resources/resources.h"
#include "res/res.h"
#include "res/string_table.h"

namespace {

// Pairs an ID with the exact text expected for it. The views point at string literals, so they
// stay valid for the whole run.
struct Sample {
    UINT id;
    std::string_view text;
};

// Copied from the texts the program must show; line breaks, ideographic spaces,
// full-width signs and trailing spaces included.
const Sample kSamples[] = {
    {128, "VLM8DlStarter"},
    {5000, "『Velmora ダウンロード版』スターターへようこそ"},
    {5010, " "},
    {5014, " "},
    {5101, "開始(&>)"},
    {6013, "プロキシ情報を設定 : %s:%u （ユーザー名 : %s）"},
    {7011, "・インストール済みのファイルをチェック中 : "},
    {7012, "・インストール済みのファイルのチェック : Done"},
    {8002, "ダウンロード推定残り時間 約%u時間 %u分"},
    {8004, "残りダウンロードファイル：%3d/%3d"},
    {6012, "システムのプロキシ設定を使用"},
    {10000,
     "致命的なエラーが発生したため、起動に失敗しました。\nコンピュータを再起動してから、もう一度や"
     "り直してみてください。"},
    {10201,
     "致命的なエラーが発生したため、インストールを開始できません。\nコンピュータを再起動してから、"
     "もう一度やり直してみてください。"},
    {10100, "指定のフォルダは存在しません。\n作成しますか？\n%s"},
    {10107,
     "指定されたドライブは無効であるため、ファイルのダウンロード先に指定することはできません\n"
     "デフォルトの設定を使用します。"},
    {10311,
     "サーバとの接続に失敗しました(%d:%d)。しばらくしてからもう一度やり直してみてください。"},
    {11000,
     "ハードディスクの空き容量が不足しているため、イメージの構築が\n正しく行われない可能性がありま"
     "す。"
     "このまま続けますか？\n\n　%s[必要なディスク容量：%s　空き容量：%s]\n　%s["
     "必要なディスク容量：%s　空き容量：%s]"},
    {11012, "ファイルの更新中にエラー(%d:%d)が発生しました。再試行しますか？\n\n%s"},
    {11101,
     "ダウンロードを中断しますか？\n\n※同じ設定でもう一度実行すれば、前回の続きからダウンロードが再"
     "開されます。"},
    {11106, "ファイルのダウンロードがタイムアウトになりました(%d)。ダウンロードをやり直しますか？"},
    {12000, "インストールをキャンセルしますか？"},
    {57344, "『Velmora ダウンロード版』スターター Ver.1.0"},
    {61714, "%1 から %2 までの整数を入力してください。"},
    {61719, "正の整数を入力してください。"},
};

TEST(StringTable, TextsAreExact) {
    for (const Sample& s : kSamples) {
        const char* text = vlm::res::String(s.id);
        // An unknown ID gives a null pointer, and making a string_view from null is undefined, so
        // the test must stop here first.
        ASSERT_NE(text, nullptr) << s.id;
        EXPECT_EQ(std::string_view(text), s.text) << s.id;
    }
}

TEST(StringTable, KeepsIdeographicSpacesAndLineBreaks) {
    // U+3000 is three bytes in UTF-8; an ASCII space in its place changes the layout.
    const std::string text = vlm::res::String(11002);
    // Both searches must stop at the same place: the first blank line is followed directly by the
    // ideographic space and the placeholder. With an ASCII space there, the left search would find
    // nothing or a later spot.
    EXPECT_EQ(text.find("\n\n\xE3\x80\x80%s["), text.find("\n\n"));
    EXPECT_NE(text.find("%s\xE3\x80\x80空き容量"), std::string::npos);
    EXPECT_EQ(std::string(vlm::res::String(5010)), "\x20");
}

// Every string ID that the program loads.
const std::vector<UINT> kUsedIds = {
    128,   5000,  5001,  5002,  5003,  5004,  5005,  5010,  5011,  5012,  5013,  5014,  5100,
    5101,  6000,  6001,  6010,  6011,  6012,  6013,  7000,  7001,  7002,  7010,  7011,  7012,
    7020,  7021,  7022,  7023,  7024,  8000,  8001,  8002,  8003,  8004,  8005,  8006,  8007,
    10000, 10001, 10100, 10101, 10102, 10103, 10104, 10105, 10106, 10107, 10108, 10109, 10110,
    10111, 10112, 10200, 10201, 10202, 10311, 10400, 10401, 10402, 10403, 10404, 10405, 10406,
    10407, 10408, 10500, 10501, 10502, 10503, 10504, 10505, 11000, 11001, 11002, 11003, 11004,
    11005, 11006, 11007, 11008, 11009, 11010, 11011, 11012, 11013, 11101, 11102, 11103, 11104,
    11105, 11106, 12000, 57344, 61714, 61719,
};

TEST(StringTable, HoldsEveryUsedIdOnce) {
    std::vector<UINT> ids;
    for (const auto& e : vlm::res::StringTable())
        ids.push_back(e.id);
    // A set drops duplicates, so IDs 128, 128, 5000 would give 2 against 3.
    EXPECT_EQ(std::set<UINT>(ids.begin(), ids.end()).size(), ids.size()) << "an ID is repeated";
    // Comparing the vectors checks the order too, so the table must run in the same ascending
    // order as kUsedIds. A string added to or removed from the table needs the same change in that
    // list.
    EXPECT_EQ(ids, kUsedIds);
}

// Walks the text one sequence at a time: the lead byte gives the length, and each byte after it
// must be a continuation byte. For E3 80 80, E3 shifted right by 4 is 0xE, so the length is 3 and
// two bytes of the form 10xxxxxx must follow.
bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // Plain char may be signed; 0xE3 would then be negative, pass as less than 0x80 and count
        // as ASCII.
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80           ? 1
                              : (c >> 5) == 0x6  ? 2
                              : (c >> 4) == 0xE  ? 3
                              : (c >> 3) == 0x1E ? 4
                                                 : 0;
        // Length 0 means that the byte cannot start a sequence, such as a stray continuation byte.
        // The size check catches a sequence cut off at the end and keeps the loop below inside the
        // text.
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

TEST(StringTable, EveryEntryIsFoundAndIsUtf8) {
    for (const auto& e : vlm::res::StringTable()) {
        // Both sides are character pointers, so this compares addresses: String must return the
        // table's own text, not a copy.
        EXPECT_EQ(vlm::res::String(e.id), e.text) << e.id;
        EXPECT_FALSE(std::string_view(e.text).empty()) << e.id;
        EXPECT_TRUE(IsUtf8(e.text)) << e.id;
    }
}

TEST(StringTable, UnknownIdsHaveNoText) {
    // The IDs lie around and between the used ones: 127 just below the first, 5006 in the gap
    // after 5005, 57345 just above 57344. The result must be null, not an empty text.
    for (UINT id : {0u, 1u, 127u, 5006u, 7003u, 10199u, 57345u, 65535u})
        EXPECT_EQ(vlm::res::String(id), nullptr) << id;
}

// The printf conversions of a text, in order ("%%" is not one).
std::string Conversions(std::string_view s) {
    // Collects one letter for each conversion, so "%3d/%3d" gives "dd" and "%s:%u" gives "su".
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%')
            continue;
        if (i + 1 < s.size() && s[i + 1] == '%') {
            // Steps over the second percent sign as well; otherwise "%%d" would count as a
            // conversion.
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        // Passes over width, precision and the minus flag to reach the conversion letter. Length
        // modifiers are not in the set, so "%ld" would be recorded as "l" and fail the comparison.
        while (j < s.size() &&
               std::string_view("0123456789.-").find(s[j]) != std::string_view::npos)
            ++j;
        // A percent sign with nothing but digits after it to the end of the text adds no letter.
        if (j < s.size())
            out += s[j];
        // The loop's own increment then moves past the letter.
        i = j;
    }
    return out;
}

// Callers format these with fixed argument lists; a wrong conversion would
// read the wrong argument.
TEST(StringTable, FormatsMatchTheirArguments) {
    // The letters stand in the order in which a caller passes its arguments, so a change to a
    // text's placeholders must be matched here and in the call. Text 11000 names two folders with
    // two sizes each, hence six times s. Text 61714 is not listed, as its %1 and %2 are not printf
    // conversions.
    const struct {
        UINT id;
        const char* conversions;
    } kFormats[] = {
        {6013, "sus"},  {8000, "u"},    {8001, "uu"},   {8002, "uu"},   {8004, "dd"},
        {8005, "s"},    {8006, "s"},    {8007, "dd"},   {10100, "s"},   {10102, "s"},
        {10111, "s"},   {10202, "d"},   {10311, "dd"},  {10400, "d"},   {10401, "d"},
        {10402, "d"},   {10404, "d"},   {10405, "dd"},  {10406, "dd"},  {10500, "dd"},
        {10501, "dd"},  {10502, "dd"},  {10503, "dd"},  {10504, "dd"},  {11000, "ssssss"},
        {11001, "sss"}, {11002, "sss"}, {11003, "dd"},  {11004, "dds"}, {11005, "dds"},
        {11006, "dds"}, {11007, "dds"}, {11008, "dds"}, {11009, "dds"}, {11010, "dds"},
        {11011, "dds"}, {11012, "dds"}, {11013, "dds"}, {10505, "dd"},  {11104, "dd"},
        {11105, "dd"},  {11106, "d"},   {10403, ""},    {10407, ""},    {10408, ""},
        {11101, ""},    {11102, ""},    {11103, ""},    {12000, ""},    {57344, ""},
        {10000, ""},    {10112, ""},
    };
    for (const auto& f : kFormats)
        EXPECT_EQ(Conversions(vlm::res::String(f.id)), f.conversions) << f.id;
}

TEST(StringTable, RegisterMakesTheTableThePlatformsResources) {
    // The platform's lookups below read whatever has been registered, so this must come first.
    vlm::res::Register();
    EXPECT_EQ(vlm::ui::LoadStr(57344), "『Velmora ダウンロード版』スターター Ver.1.0");
    // LoadStr turns an unknown ID into an empty string, where String returns a null pointer.
    EXPECT_EQ(vlm::ui::LoadStr(4242), "");
    EXPECT_EQ(vlm::ui::FindTemplate(132), vlm::res::Template(132));
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    // The icon comes back through the two out parameters; the size starts at 0, so the check below
    // shows that it was filled in.
    EXPECT_TRUE(vlm::ui::FindIcon(128, &data, &size));
    EXPECT_GT(size, 0u);
}

}  // namespace

namespace {

// The program runs on Linux: no text may send the user to another system.
TEST(StringTable, NoTextNamesAnotherSystem) {
    // Goes through the whole table, so a text added later is checked too. The search is
    // case-sensitive and finds the name anywhere in a text, also inside a longer word.
    for (const auto& entry : vlm::res::StringTable()) {
        const std::string_view text = entry.text;
        EXPECT_EQ(text.find("Windows"), std::string_view::npos) << entry.id;
        EXPECT_EQ(text.find("InternetExplorer"), std::string_view::npos) << entry.id;
    }
}

}  // namespace
