// The dialog templates: each one the program creates exists, holds the
// controls its page or dialog works with, keeps its controls inside itself,
// and carries the styles that decide how a control behaves.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QRadioButton>
#include <QTextLayout>
#include <QTextOption>

#include <cstring>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/afx.h"
#include "res/res.h"

namespace {

// The class name is compared by its characters, not by its address, so a template may hold its own
// copy of the string.
struct Control {
    int id;
    const char* cls;
};

// One row of the table. Size, font and caption must match exactly. The control list sets a lower
// bound: a listed control that is missing fails the test, while an extra item in the template does
// not.
struct Expected {
    UINT id;
    short cx, cy;
    const char* font;
    const char* caption;
    std::vector<Control> controls;  // the IDs the code reaches by GetDlgItem or exchange
};

const char* const kGothicP = "ＭＳ Ｐゴシック";

// Several tests loop over this table, and some dereference the template of a row without a null
// check, so each row must name a template that exists. An empty control list, as for 129, still
// has its size, font and caption checked.
const std::vector<Expected> kExpected = {
    {102,
     171,
     29,
     kGothicP,
     "",
     {{1002, kClassButton}, {1003, kClassButton}, {1006, kClassButton}, {IDCANCEL, kClassButton}}},
    {129, 239, 135, kGothicP, "", {}},
    {130, 239, 135, kGothicP, "", {{1000, kClassEdit}, {1001, kClassButton}}},
    {131,
     239,
     135,
     kGothicP,
     "",
     {{1007, kClassButton}, {1000, kClassEdit}, {1016, kClassStatic}, {1017, kClassButton}}},
    {132,
     240,
     135,
     kGothicP,
     "",
     {{1019, kClassStatic},
      {1020, kClassStatic},
      {1021, kClassStatic},
      {1025, kClassStatic},
      {1028, kClassStatic},
      {1018, kClassProgress},
      {1029, kClassStatic},
      {1031, kClassStatic},
      {1030, kClassProgress},
      {1034, kClassStatic},
      {1033, kClassStatic},
      {1032, kClassProgress}}},
    {133, 239, 135, kGothicP, "", {{1000, kClassEdit}}},
    {134, 239, 135, kGothicP, "", {}},
    {135, 239, 135, kGothicP, "", {{1035, kClassStatic}}},
    {136, 239, 35, kGothicP, "", {{1004, kClassStatic}, {1005, kClassStatic}}},
    {137,
     245,
     185,
     kGothicP,
     "ダウンロード設定",
     {{1008, kClassButton},
      {1000, kClassEdit},
      {1001, kClassButton},
      {1009, kClassButton},
      {1010, kClassButton},
      {1011, kClassButton},
      {1012, kClassEdit},
      {1013, kClassEdit},
      {1014, kClassEdit},
      {1015, kClassEdit},
      {IDOK, kClassButton},
      {IDCANCEL, kClassButton}}},
    {138,
     194,
     55,
     "MS UI Gothic",
     "『Velmora ダウンロード版』 スターター",
     {{1026, kClassStatic},
      {IDRETRY, kClassButton},
      {IDCANCEL, kClassButton},
      {1027, kClassStatic}}},
};

// Returns the first item with this ID, or null when there is none. A repeated ID would hide the
// later item, which is why ControlIdsAreUniqueAndControlsLieInside lets only IDC_STATIC repeat.
const DlgItemTemplate* Item(const DlgTemplate& t, int id) {
    for (std::size_t i = 0; i < t.itemCount; ++i)
        if (t.items[i].id == id)
            return &t.items[i];
    return nullptr;
}

// Gives a reference in any case. When the template or the control is missing, the caller gets the
// shared value-initialised item, so the loss shows up as failed comparisons instead of a null
// dereference that ends the whole run.
const DlgItemTemplate& ItemOf(UINT templateId, int id) {
    static const DlgItemTemplate none{};
    const DlgTemplate* t = vlm::res::Template(templateId);
    const DlgItemTemplate* item = t ? Item(*t, id) : nullptr;
    return item ? *item : none;
}

TEST(Templates, EachHoldsTheControlsItsCodeUses) {
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.id);
        const DlgTemplate* t = vlm::res::Template(e.id);
        // ASSERT leaves the test at once, because the lines below dereference t. The rows after a
        // missing template are then not looked at in that run.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->id, e.id);
        EXPECT_EQ(t->cx, e.cx);
        EXPECT_EQ(t->cy, e.cy);
        EXPECT_STREQ(t->fontFace, e.font);
        // The point size is the same for all rows, unlike the font face, so it is not a column of
        // the table.
        EXPECT_EQ(t->fontPoints, 9);
        EXPECT_STREQ(t->caption, e.caption);
        for (const Control& c : e.controls) {
            const DlgItemTemplate* item = Item(*t, c.id);
            ASSERT_NE(item, nullptr) << "control " << c.id;
            EXPECT_STREQ(item->cls, c.cls) << "control " << c.id;
        }
    }
}

TEST(Templates, UnknownIdsHaveNoTemplate) {
    // 101 and 139 lie just outside the used IDs, and 128 just below the run from 129 to 138. A
    // lookup that is off by one or takes the nearest entry would return a template here instead of
    // null.
    for (UINT id : {0u, 101u, 128u, 139u, 57344u})
        EXPECT_EQ(vlm::res::Template(id), nullptr) << id;
}

TEST(Templates, ControlIdsAreUniqueAndControlsLieInside) {
    for (const Expected& e : kExpected) {
        const DlgTemplate& t = *vlm::res::Template(e.id);
        std::set<int> ids;
        for (std::size_t i = 0; i < t.itemCount; ++i) {
            const DlgItemTemplate& c = t.items[i];
            // The index is part of the trace because several items may carry IDC_STATIC, and the
            // ID alone would not tell them apart.
            SCOPED_TRACE(testing::Message() << e.id << "/" << c.id << " #" << i);
            if (c.id != IDC_STATIC) {
                // insert().second is false when the ID is already in the set, so the second use of
                // an ID is the one reported.
                EXPECT_TRUE(ids.insert(c.id).second) << "repeated ID";
            }
            // An item without text has to hold an empty string. NoTextNamesAnotherSystem builds a
            // string_view from this pointer, which is undefined for null.
            EXPECT_NE(c.text, nullptr);
            const bool known =
                std::strcmp(c.cls, kClassButton) == 0 || std::strcmp(c.cls, kClassEdit) == 0 ||
                std::strcmp(c.cls, kClassStatic) == 0 || std::strcmp(c.cls, kClassProgress) == 0;
            EXPECT_TRUE(known) << c.cls;
            EXPECT_GE(c.x, 0);
            EXPECT_GE(c.y, 0);
            EXPECT_GT(c.cx, 0);
            EXPECT_GT(c.cy, 0);
            // Touching the edge is allowed. In template 137, which is 245 wide, a control at x =
            // 200 may be up to 45 wide; at 46 it would be cut off.
            EXPECT_LE(c.x + c.cx, t.cx);
            EXPECT_LE(c.y + c.cy, t.cy);
        }
    }
}

TEST(Templates, WindowStylesByKind) {
    for (UINT id : {102u, 129u, 130u, 131u, 132u, 133u, 134u, 135u, 136u}) {
        const DWORD style = vlm::res::Template(id)->style;
        // Comparing with the whole mask demands both flags. A test for non-zero would already be
        // content with one of them.
        EXPECT_EQ(style & (WS_CHILD | DS_CONTROL), WS_CHILD | DS_CONTROL) << id;
        EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_BORDER), 0u) << id;
        // Only the wizard shows itself; pages and the header wait for the layout.
        EXPECT_EQ((style & WS_VISIBLE) != 0, id == 102) << id;
    }
    for (UINT id : {137u, 138u}) {
        const DWORD style = vlm::res::Template(id)->style;
        // WS_CAPTION is made of more than one bit in Win32, one of them WS_BORDER, so the masked
        // value is compared exactly. A window with just a border would pass a test for non-zero.
        EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | DS_MODALFRAME),
                  WS_POPUP | WS_CAPTION | DS_MODALFRAME)
            << id;
        EXPECT_EQ(style & WS_CHILD, 0u) << id;
    }
    EXPECT_NE(vlm::res::Template(137)->style & WS_SYSMENU, 0u);
    EXPECT_EQ(vlm::res::Template(138)->style & WS_SYSMENU, 0u)
        << "the retry question has no close box";
}

// Flags named in neither set nor clear are not checked, so a template may change them without
// failing the test. For the extended style there is no list of forbidden flags.
struct StyleCase {
    UINT templateId;
    int id;
    DWORD set;    // flags that must be present
    DWORD clear;  // flags that must be absent
    DWORD exSet;
};

TEST(Templates, ControlStyles) {
    // WS_GROUP starts a group that runs to the next control with that flag. It must therefore be
    // on radio button 1010 and absent from 1011; otherwise the two would not exclude each other.
    const StyleCase kCases[] = {
        {130, 1000, ES_READONLY | WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, 0, 0},
        {131, 1000, ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP, WS_BORDER, 0},
        {133, 1000, ES_READONLY | WS_BORDER | ES_AUTOHSCROLL, WS_TABSTOP, 0},
        {137, 1000, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, ES_READONLY, 0},
        {137, 1012, WS_BORDER | ES_AUTOHSCROLL, ES_NUMBER | ES_PASSWORD, 0},
        {137, 1013, WS_BORDER | ES_NUMBER, ES_PASSWORD, 0},
        {137, 1014, WS_BORDER | ES_AUTOHSCROLL, ES_PASSWORD, 0},
        {137, 1015, WS_BORDER | ES_PASSWORD, ES_NUMBER, 0},
        {137, 1008, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 0},
        {137, 1009, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 0},
        {137, 1010, BS_AUTORADIOBUTTON | WS_GROUP, 0, 0},
        {137, 1011, BS_AUTORADIOBUTTON, WS_GROUP, 0},
        {131, 1017, BS_AUTOCHECKBOX | BS_MULTILINE | WS_TABSTOP, 0, 0},
        {138, IDRETRY, BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 0},
        {132, 1028, SS_RIGHT, 0, 0},
        {132, 1031, SS_RIGHT, 0, 0},
        {132, 1034, SS_RIGHT, 0, 0},
        {135, 1035, 0, SS_TYPEMASK, WS_EX_STATICEDGE},
    };
    for (const StyleCase& c : kCases) {
        const DlgItemTemplate& item = ItemOf(c.templateId, c.id);
        SCOPED_TRACE(testing::Message() << c.templateId << "/" << c.id);
        // This asks for the bits of set and accepts further ones. With the Win32 values,
        // BS_AUTOCHECKBOX is 3 and BS_AUTORADIOBUTTON is 9, and a button type of 11 would contain
        // both, so an exact type needs a comparison under BS_TYPEMASK.
        EXPECT_EQ(item.style & c.set, c.set);
        // A clear value of 0 makes this check pass whatever the style is. SS_TYPEMASK as clear,
        // used for 1035, means that the static's type must be 0, which is plain left-aligned text.
        EXPECT_EQ(item.style & c.clear, 0u);
        EXPECT_EQ(item.exStyle & c.exSet, c.exSet);
    }
    // The button types are exact values, not flags.
    EXPECT_EQ(ItemOf(137, 1011).style & BS_TYPEMASK, BS_AUTORADIOBUTTON);
    // None of the wizard's and the settings dialog's buttons is a default button.
    for (const auto& [t, id] : {std::pair{102u, 1002},
                                {102u, 1003},
                                {102u, 1006},
                                {102u, IDCANCEL},
                                {137u, IDOK},
                                {137u, IDCANCEL}}) {
        EXPECT_EQ(ItemOf(t, id).style & BS_TYPEMASK, BS_PUSHBUTTON) << t << "/" << id;
        // BS_PUSHBUTTON is 0 in Win32, so the blank item that ItemOf returns for a missing control
        // could pass the style check. The class check is what makes a missing button fail.
        EXPECT_STREQ(ItemOf(t, id).cls, kClassButton) << t << "/" << id;
    }
}

TEST(Templates, IconStatics) {
    const DlgTemplate& header = *vlm::res::Template(136);
    ASSERT_GT(header.itemCount, 0u);
    // The icon is found by its position, so it has to stay the first item of template 136. The
    // count is asserted first because items[0] must exist.
    const DlgItemTemplate& icon = header.items[0];
    EXPECT_EQ(icon.style & SS_TYPEMASK, SS_ICON);
    EXPECT_STREQ(icon.text, "128");
    EXPECT_EQ(ItemOf(138, 1027).style & SS_TYPEMASK, SS_ICON);
    EXPECT_STREQ(ItemOf(138, 1027).text, "") << "the exclamation icon is set at run time";
}

TEST(Templates, TextsThatDifferFromTheirStrings) {
    // The install page's template line differs from string 7010, which replaces it.
    EXPECT_STREQ(ItemOf(132, 1020).text, "・インストール済みファイルのチェック");
    EXPECT_STREQ(ItemOf(132, 1034).text, "ダウンロード推定残り時間 不明");
    EXPECT_STREQ(ItemOf(102, 1003).text, "次へ(&>)");
    // The group caption leaves room for button 1007 on the group's top line.
    const DlgTemplate& option = *vlm::res::Template(131);
    // The 28 trailing spaces are part of the expected caption, and the group box has to stay the
    // first item. The temporary std::string lives until the comparison is finished, so viewing it
    // is fine.
    EXPECT_EQ(std::string_view(option.items[0].text),
              std::string("ダウンロード設定") + std::string(28, ' '));
    EXPECT_EQ(option.items[0].style & BS_TYPEMASK, BS_GROUPBOX);
}

// The platform builds every child template into widgets that answer to the
// control IDs of the table.
TEST(Templates, BuildIntoWidgets) {
    // Dialogs are created by ID after this call. Each test that creates one makes the call itself
    // so that it also works when run alone, which means Register has to bear being called
    // repeatedly in one process.
    vlm::res::Register();
    for (const Expected& e : kExpected) {
        // Leaves out 137 and 138, the two popup dialogs; LinuxTextsFitTheirControls creates 137
        // separately.
        if (vlm::res::Template(e.id)->style & WS_POPUP)
            continue;
        SCOPED_TRACE(e.id);
        CDialog dlg;
        ASSERT_TRUE(dlg.Create(e.id));
        for (const Control& c : e.controls)
            EXPECT_NE(dlg.GetDlgItem(c.id), nullptr) << "control " << c.id;
        // Visibility after Create follows the WS_VISIBLE flag that WindowStylesByKind checks: 102
        // shows at once, the others stay hidden.
        EXPECT_EQ(dlg.IsWindowVisible() != FALSE, e.id == 102);
        dlg.DestroyWindow();
    }
}

// The texts reworded for Linux, and their fit: a wrapped text within its
// static's height, a radio button's label within its width.
TEST(Templates, LinuxTextsFitTheirControls) {
    vlm::res::Register();
    const char* kWelcome =
        "[次へ]ボタンをクリックすると、インストールを開始します。\n"
        "[キャンセル]ボタンをクリックすると、インストールを中止して、\nデスクトップへ戻ります。";
    CDialog welcome;
    ASSERT_TRUE(welcome.Create(129));
    QLabel* label = nullptr;
    // The label is found by its full text, line breaks included, because the table lists no
    // control ID for template 129. If the template is reworded, kWelcome must change with it, or
    // label stays null and the test stops.
    for (QLabel* l : welcome.GetWidget()->findChildren<QLabel*>())
        if (l->text() == QString::fromUtf8(kWelcome))
            label = l;
    ASSERT_NE(label, nullptr);
    // The height of 10000 is there so that it does not limit the text. The rectangle returned then
    // tells how tall the text becomes when wrapped at the label's width.
    const QRect needed =
        QFontMetrics(label->font())
            .boundingRect(QRect(0, 0, label->width(), 10000), Qt::TextWordWrap, label->text());
    EXPECT_LE(needed.height(), label->height());
    // A paragraph that wraps leaves no fragment of a few characters alone on
    // its last line: that line is at least a third of the control's width.
    for (const QString& paragraph : label->text().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine last;
        int lines = 0;
        // createLine returns an invalid line once the text is used up. Each line must get its
        // width before the next one is created, because the width decides how much text the line
        // takes.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(label->width());
            last = line;
            ++lines;
        }
        layout.endLayout();
        if (lines > 1) {
            // Multiplying by 3 avoids a division. For a label 300 wide, the last line must be at
            // least 100 wide. A paragraph that fits on one line is exempt, however short it is.
            EXPECT_GE(last.naturalTextWidth() * 3, label->width())
                << paragraph.mid(last.textStart()).toStdString();
        }
    }
    welcome.DestroyWindow();

    CDialog settings(137, nullptr);
    ASSERT_TRUE(settings.Create(137, nullptr));
    auto* system = qobject_cast<QRadioButton*>(settings.GetDlgItem(1010)->GetWidget());
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->text(), QString::fromUtf8("システムのプロキシ設定を使用(&E)"));
    // The size hint of a radio button covers its round indicator and the spacing as well as the
    // label, so this compares the full width the button needs.
    EXPECT_LE(system->sizeHint().width(), system->width());
    settings.DestroyWindow();
}

TEST(Templates, NoTextNamesAnotherSystem) {
    for (const Expected& e : kExpected) {
        const DlgTemplate& t = *vlm::res::Template(e.id);
        for (std::size_t i = 0; i < t.itemCount; ++i) {
            const std::string_view text = t.items[i].text;
            // The search is case-sensitive and covers the item texts. Captions need no search here
            // because EachHoldsTheControlsItsCodeUses compares them with fixed strings.
            EXPECT_EQ(text.find("Windows"), std::string_view::npos) << e.id << " #" << i;
            EXPECT_EQ(text.find("InternetExplorer"), std::string_view::npos) << e.id << " #" << i;
        }
    }
}

}  // namespace
