// The dialog templates, in dialog units, as a resource script lays them out.
// platform/ui builds widgets from them.
#include <algorithm>
#include <iterator>

#include "res/res.h"

namespace vlm::res {
namespace {

constexpr const char* kGothicP = "ＭＳ Ｐゴシック";
constexpr const char* kUiGothic = "MS UI Gothic";
constexpr int kPoints = 9;

// Window styles of the three kinds of template.
constexpr DWORD kPage = WS_CHILD | DS_CONTROL | DS_SETFONT;
constexpr DWORD kPopup = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT;

// Control styles, with the defaults the resource compiler gives each statement
// (a text static starts a group, a push button is a tab stop).
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kDefPush = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kText = SS_LEFT | WS_GROUP;
constexpr DWORD kTextRight = SS_RIGHT | WS_GROUP;
constexpr DWORD kIcon = SS_ICON;
constexpr DWORD kField = ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kReadOnlyField = ES_LEFT | ES_READONLY | ES_AUTOHSCROLL | WS_BORDER;

constexpr const char* kFinishHint =
    "ウィザードを終了するには、[完了]ボタンをクリックしてください。";
constexpr const char* kImageBuilt = "インストーラーイメージの構築を完了しました。";

// 102: the wizard's button row; Next and Finish share one place.
constexpr DlgItemTemplate kWizard[] = {
    {1002, kClassButton, kPush, 0, 9, 7, 50, 14, "戻る(&<)"},
    {1003, kClassButton, kPush, 0, 60, 7, 50, 14, "次へ(&>)"},
    {1006, kClassButton, kPush, 0, 60, 7, 50, 14, "完了(&F)"},
    {IDCANCEL, kClassButton, kPush, 0, 114, 7, 50, 14, "キャンセル"},
};

// 129: welcome page. The Linux wording of the second sentence is longer than
// the original's: it is broken where it reads well, not where the width ends.
constexpr DlgItemTemplate kWelcome[] = {
    {IDC_STATIC, kClassStatic, kText, 0, 7, 21, 225, 28,
     "[次へ]ボタンをクリックすると、インストールを開始します。\n"
     "[キャンセル]ボタンをクリックすると、インストールを中止して、\nデスクトップへ戻ります。"},
};

// 130: destination-folder page; the folder changes only through Browse.
constexpr DlgItemTemplate kFolder[] = {
    {1000, kClassEdit, kReadOnlyField | WS_TABSTOP, 0, 19, 83, 200, 14, ""},
    {1001, kClassButton, kPush, 0, 166, 65, 50, 14, "参照(&B)..."},
    {IDC_STATIC, kClassStatic, kText, 0, 7, 7, 225, 18,
     "スターターは、次のフォルダに『Velmora "
     "ダウンロード版』のインストーラーイメージを構築します。"},
    {IDC_STATIC, kClassStatic, kText, 0, 7, 29, 225, 28,
     "このフォルダへの構築を始める場合は、[次へ]ボタンをクリックします。"
     "別のフォルダへ構築する場合は、[参照]ボタンをクリックしてフォルダを選択してください。"},
};

// 131: option page. The group caption is padded with 28 spaces so that button
// 1007 can sit on the group's top line after it.
constexpr DlgItemTemplate kOption[] = {
    {IDC_STATIC, kClassButton, BS_GROUPBOX, 0, 7, 15, 225, 83,
     "ダウンロード設定                            "},
    {1007, kClassButton, kPush, 0, 71, 13, 50, 14, "設定変更(&O)..."},
    {IDC_STATIC, kClassStatic, kText, 0, 15, 34, 87, 8, "ファイルのダウンロード先"},
    {1000, kClassEdit, ES_LEFT | ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP, 0, 18, 48, 200, 12, ""},
    {IDC_STATIC, kClassStatic, kText, 0, 14, 65, 99, 8, "ダウンロード時のプロキシ設定"},
    {1016, kClassStatic, kText, 0, 19, 81, 199, 8, ""},
    {1017, kClassButton, kCheck | BS_MULTILINE, 0, 7, 100, 225, 28,
     "イメージ構築完了後、ゲームのインストールを開始(&S)"},
};

// 132: install page. Line 1020's template text differs from string 7010,
// which replaces it when the page is initialised.
constexpr DlgItemTemplate kInstall[] = {
    {1019, kClassStatic, kText, 0, 7, 7, 220, 8, "・ファイル情報の取得"},
    {1020, kClassStatic, kText, 0, 7, 19, 220, 8, "・インストール済みファイルのチェック"},
    {1021, kClassStatic, kText, 0, 7, 31, 220, 8, "・ファイルのインストール"},
    {1025, kClassStatic, kText, 0, 14, 44, 130, 8, ""},
    {1028, kClassStatic, kTextRight, 0, 144, 44, 80, 8, ""},
    {1018, kClassProgress, 0, 0, 15, 55, 210, 10, ""},
    {1029, kClassStatic, kText, 0, 16, 71, 120, 8, "残りダウンロードファイル："},
    {1031, kClassStatic, kTextRight, 0, 134, 71, 90, 8, ""},
    {1030, kClassProgress, 0, 0, 15, 82, 210, 10, ""},
    {1034, kClassStatic, kTextRight, 0, 64, 95, 161, 8, "ダウンロード推定残り時間 不明"},
    {1033, kClassStatic, kText, 0, 15, 104, 120, 8, "インストール状況"},
    {1032, kClassProgress, 0, 0, 15, 116, 210, 10, ""},
};

// 133: finish page with the installer's path.
constexpr DlgItemTemplate kFinish[] = {
    {IDC_STATIC, kClassStatic, kText, 0, 13, 17, 150, 8, kImageBuilt},
    {IDC_STATIC, kClassStatic, kText, 0, 13, 34, 210, 20,
     "『Velmora ダウンロード版』をインストールする場合は、次のファイルを実行してください。"},
    {1000, kClassEdit, kReadOnlyField, 0, 18, 56, 200, 14, ""},
    {IDC_STATIC, kClassStatic, kText, 0, 13, 88, 210, 8, kFinishHint},
};

// 134: finish page that starts the installer.
constexpr DlgItemTemplate kFinishBoot[] = {
    {IDC_STATIC, kClassStatic, kText, 0, 13, 17, 150, 8, kImageBuilt},
    {IDC_STATIC, kClassStatic, kText, 0, 13, 34, 210, 20,
     "ウィザードを終了すると、引き続き『Velmora ダウンロード版』のインストールを開始します。"},
    {IDC_STATIC, kClassStatic, kText, 0, 13, 88, 210, 8, kFinishHint},
};

// 135: finish page after an error; 1035 receives the end-of-run message.
constexpr DlgItemTemplate kFinishError[] = {
    {IDC_STATIC, kClassStatic, kText, 0, 12, 17, 210, 21,
     "『Velmora "
     "ダウンロード版』のインストーラーイメージが構築される前に、ウィザードが中断されました。"},
    {IDC_STATIC, kClassStatic, kText, 0, 13, 103, 210, 8, kFinishHint},
    {1035, kClassStatic, kText, WS_EX_STATICEDGE, 21, 41, 200, 50, ""},
};

// 136: header pane with the application icon, title and subtitle.
constexpr DlgItemTemplate kHeader[] = {
    {IDC_STATIC, kClassStatic, kIcon, 0, 7, 7, 20, 21, "128"},
    {1004, kClassStatic, kText, 0, 35, 7, 197, 8, ""},
    {1005, kClassStatic, kText, 0, 37, 19, 195, 8, ""},
};

// 137: download-settings dialog.
constexpr DlgItemTemplate kNetwork[] = {
    {1008, kClassButton, kCheck, 0, 7, 7, 121, 10, "ファイルのダウンロード先を指定(&D)"},
    {1000, kClassEdit, kField, 0, 21, 22, 150, 14, ""},
    {1001, kClassButton, kPush, 0, 175, 22, 50, 14, "参照(&B)..."},
    {1009, kClassButton, kCheck, 0, 7, 43, 148, 10, "ファイルのダウンロードにプロキシを使用(&P)"},
    {1010, kClassButton, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0, 14, 59, 130, 10,
     "システムのプロキシ設定を使用(&E)"},
    {1011, kClassButton, BS_AUTORADIOBUTTON, 0, 14, 73, 90, 10, "プロキシ情報を設定(&R)"},
    {IDC_STATIC, kClassStatic, kText, 0, 23, 91, 37, 8, "ＩＰアドレス(&I)"},
    {1012, kClassEdit, kField, 0, 64, 89, 60, 14, ""},
    {IDC_STATIC, kClassStatic, kText, 0, 132, 91, 29, 8, "ポート(&T)"},
    {1013, kClassEdit, ES_LEFT | ES_NUMBER | WS_BORDER | WS_TABSTOP, 0, 164, 89, 25, 14, ""},
    {IDC_STATIC, kClassStatic, kText, 0, 23, 109, 215, 8,
     "プロキシにユーザー名とパスワードが必要な場合は入力してください"},
    {IDC_STATIC, kClassStatic, kText, 0, 37, 125, 52, 8, "ユーザー名(&N):"},
    {1014, kClassEdit, kField, 0, 91, 123, 80, 14, ""},
    {IDC_STATIC, kClassStatic, kText, 0, 37, 143, 51, 8, "パスワード(&W):"},
    {1015, kClassEdit, ES_LEFT | ES_PASSWORD | WS_BORDER | WS_TABSTOP, 0, 91, 141, 80, 14, ""},
    {IDOK, kClassButton, kPush, 0, 133, 164, 50, 14, "決定"},
    {IDCANCEL, kClassButton, kPush, 0, 187, 164, 50, 14, "中止"},
};

// 138: retry question. No system menu, so it has no close box; the message
// and the icon are set at run time.
constexpr DlgItemTemplate kRetry[] = {
    {1026, kClassStatic, kText, 0, 37, 7, 150, 25,
     "ファイルのダウンロード先に接続できませんでした(%d)。\nダウンロードをやり直しますか？"},
    {IDRETRY, kClassButton, kDefPush, 0, 43, 34, 50, 14, "再試行"},
    {IDCANCEL, kClassButton, kPush, 0, 100, 34, 50, 14, "キャンセル"},
    {1027, kClassStatic, kIcon, 0, 7, 7, 20, 21, ""},
};

template <std::size_t N>
constexpr DlgTemplate Page(UINT id, DWORD style, short cx, short cy,
                           const DlgItemTemplate (&items)[N]) {
    return {id, style, 0, 0, 0, cx, cy, "", kGothicP, kPoints, items, N};
}

template <std::size_t N>
constexpr DlgTemplate Popup(UINT id, DWORD style, short cx, short cy, const char* caption,
                            const char* font, const DlgItemTemplate (&items)[N]) {
    return {id, style, 0, 0, 0, cx, cy, caption, font, kPoints, items, N};
}

// Sorted by ID. Only the wizard is visible from creation; the pages and the
// header are shown by the wizard once it has laid them out.
constexpr DlgTemplate kTemplates[] = {
    Page(102, kPage | WS_VISIBLE, 171, 29, kWizard),
    Page(129, kPage, 239, 135, kWelcome),
    Page(130, kPage, 239, 135, kFolder),
    Page(131, kPage, 239, 135, kOption),
    Page(132, kPage, 240, 135, kInstall),
    Page(133, kPage, 239, 135, kFinish),
    Page(134, kPage, 239, 135, kFinishBoot),
    Page(135, kPage, 239, 135, kFinishError),
    Page(136, kPage, 239, 35, kHeader),
    Popup(137, kPopup | WS_SYSMENU, 245, 185, "ダウンロード設定", kGothicP, kNetwork),
    Popup(138, kPopup, 194, 55, "『Velmora ダウンロード版』 スターター", kUiGothic, kRetry),
};

static_assert(std::ranges::adjacent_find(kTemplates, std::ranges::greater_equal{},
                                         &DlgTemplate::id) == std::end(kTemplates),
              "template IDs must be unique and ascending");

}  // namespace

const DlgTemplate* Template(UINT id) {
    const auto it = std::ranges::lower_bound(kTemplates, id, {}, &DlgTemplate::id);
    return it != std::end(kTemplates) && it->id == id ? &*it : nullptr;
}

}  // namespace vlm::res
