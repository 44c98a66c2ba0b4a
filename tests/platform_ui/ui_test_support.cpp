/*
 * Supplies the toolkit tests with small dialog templates, strings and an icon, and with helpers
 * that pump events, answer modal widgets and send input. RegisterResources hands three lookup
 * functions to the platform layer; UiTest::SetUp calls it, and TearDown drains the queue, checks
 * for windows left behind and consumes a pending quit request. WaitFor and Flush run events on the
 * calling thread, so they belong on the UI thread. A ModalAnswer acts from a timer inside the
 * modal loop, so it must exist before the call that opens the modal widget.
 */
#include "tests/platform_ui/ui_test_support.h"

#include <QCloseEvent>
#include <QWindow>

#include <QKeyEvent>
#include <QVariant>

#include "platform/ui/ui_internal.h"

namespace uitest {
namespace {

constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

// Template 138: the retry question.
const DlgItemTemplate kRetryItems[] = {
    {1026, kClassStatic, SS_LEFT, 0, 37, 7, 150, 25,
     "ファイルのダウンロード先に接続できませんでした(%d)。\nダウンロードをやり直しますか？"},
    {IDRETRY, kClassButton, kButton | BS_DEFPUSHBUTTON, 0, 43, 34, 50, 14, "再試行"},
    {IDCANCEL, kClassButton, kButton | BS_PUSHBUTTON, 0, 100, 34, 50, 14, "キャンセル"},
    {1027, kClassStatic, SS_ICON, 0, 7, 7, 20, 21, ""},
};
// The closing 4 is the number of entries in kRetryItems and must change with them; the other two
// templates use std::size instead.
const DlgTemplate kRetry = {kRetryTemplate,
                            WS_POPUP | WS_CAPTION | DS_MODALFRAME,
                            0,
                            0,
                            0,
                            194,
                            55,
                            "『Velmora ダウンロード版』 スターター",
                            "MS UI Gothic",
                            9,
                            kRetryItems,
                            4};

// WS_GROUP starts a group that lasts until the next item with that style. Radio buttons 1010 and
// 1011 therefore form one pair, and the port label after them ends it.
const DlgItemTemplate kPageItems[] = {
    {1008, kClassButton, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 7, 7, 121, 10,
     "ファイルのダウンロード先を指定(&D)"},
    {1000, kClassEdit, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, 0, 21, 22, 150, 14, ""},
    {1010, kClassButton, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0, 14, 59, 117, 10,
     "設定を使用(&E)"},
    {1011, kClassButton, BS_AUTORADIOBUTTON, 0, 14, 73, 90, 10, "プロキシ情報を設定(&R)"},
    {IDC_STATIC, kClassStatic, SS_LEFT | WS_GROUP, 0, 132, 91, 29, 8, "ポート(&T)"},
    {1013, kClassEdit, WS_BORDER | ES_NUMBER | WS_TABSTOP, 0, 164, 89, 25, 14, ""},
    {1015, kClassEdit, WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP, 0, 91, 141, 80, 14,
     ""},
    {1016, kClassEdit, ES_READONLY, 0, 7, 160, 80, 14, "read only"},
    {1028, kClassStatic, SS_RIGHT | SS_SUNKEN, 0, 144, 44, 80, 8, ""},
    {1018, kClassProgress, 0, 0, 15, 55, 210, 10, ""},
    {1040, kClassButton, BS_GROUPBOX, 0, 5, 40, 230, 50, "グループ"},
    {1041, kClassButton, BS_PUSHBUTTON | WS_TABSTOP, 0, 175, 22, 50, 14, "参照(&B)..."},
    {1042, kClassButton, BS_PUSHBUTTON | WS_DISABLED, 0, 175, 160, 50, 14, "無効"},
};
const DlgTemplate kPage = {kPageTemplate,
                           WS_CHILD | DS_CONTROL,
                           WS_EX_CONTROLPARENT,
                           0,
                           0,
                           240,
                           180,
                           "",
                           "ＭＳ Ｐゴシック",
                           9,
                           kPageItems,
                           std::size(kPageItems)};

// Neither button has BS_DEFPUSHBUTTON, unlike the retry question, so this template names no
// default button.
const DlgItemTemplate kPopupItems[] = {
    {1013, kClassEdit, WS_BORDER | ES_NUMBER | WS_TABSTOP, 0, 10, 10, 40, 14, ""},
    {IDOK, kClassButton, kButton | BS_PUSHBUTTON, 0, 10, 40, 50, 14, "決定"},
    {IDCANCEL, kClassButton, kButton | BS_PUSHBUTTON, 0, 70, 40, 50, 14, "中止"},
};
const DlgTemplate kPopup = {kPopupTemplate,
                            WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                            0,
                            0,
                            0,
                            130,
                            60,
                            "ダウンロード設定",
                            "ＭＳ Ｐゴシック",
                            9,
                            kPopupItems,
                            std::size(kPopupItems)};

// An identifier without a text gives null, not an empty string.
const char* Strings(UINT id) {
    switch (id) {
        case 57344:
            return kAppTitle;
        case 61714:
            return "%1 から %2 までの整数を入力してください。";
        case 61719:
            return "正の整数を入力してください。";
        default:
            return nullptr;
    }
}

const DlgTemplate* Templates(UINT id) {
    switch (id) {
        case kRetryTemplate:
            return &kRetry;
        case kPageTemplate:
            return &kPage;
        case kPopupTemplate:
            return &kPopup;
        default:
            return nullptr;
    }
}

// A 2x2 image in XPM, which QPixmap reads without plug-ins.
const unsigned char kIcon[] =
    "/* XPM */\nstatic char *i[] = {\"2 2 1 1\", \"a c #FF0000\", \"aa\", \"aa\"};\n";

// An unknown identifier returns false and leaves both outputs untouched. The size excludes the
// literal's terminating zero, which is not part of the image.
bool Icons(UINT id, const unsigned char** data, std::size_t* size) {
    if (id != 128)
        return false;
    *data = kIcon;
    *size = sizeof(kIcon) - 1;
    return true;
}

}  // namespace

void RegisterResources() {
    vlm::ui::SetResourceProviders(Strings, Templates, Icons);
}

// pred is checked before any event runs, so a condition that already holds returns at once. It is
// called repeatedly and once more at the end, so it should have no side effects.
bool WaitFor(const std::function<bool()>& pred, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!pred() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

void Flush() {
    // Handling an event or deleting an object can queue more events, so one round is not enough. A
    // chain longer than three rounds may still leave something behind.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        // processEvents does not carry out deleteLater requests made at this level, so they are
        // sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

ModalAnswer::ModalAnswer(std::function<void(QWidget*)> action, const char* className)
    : action_(std::move(action)) {
    timer_.setInterval(5);
    // The lambda keeps this and the className pointer, not a copy of the text. The string has to
    // outlive the object, as a literal does.
    QObject::connect(&timer_, &QTimer::timeout, [this, className] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || answered_ || (className && !w->inherits(className)))
            return;
        // Marked and stopped before the action runs: the action may process events itself, and
        // another tick would then answer a second time.
        answered_ = true;
        timer_.stop();
        action_(w);
    });
    timer_.start();
}

ModalAnswer::~ModalAnswer() {
    timer_.stop();
}

void SendKey(QWidget* modal, int key) {
    // Keys go to the focused child, as real typing does, and to the modal widget itself when no
    // child has the focus.
    QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

void RequestClose(QWidget* window) {
    QCloseEvent close;
    // The event goes to the QWindow, the level at which the window system delivers it.
    // windowHandle() is null before the widget has a native window, so the window must have been
    // shown.
    QApplication::sendEvent(window->windowHandle(), &close);
}

void UiTest::SetUp() {
    RegisterResources();
}

void UiTest::TearDown() {
    // Windows waiting for deferred deletion must be gone before the check, or they would count as
    // left behind.
    Flush();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(w->isVisible()) << "visible window left: " << w->metaObject()->className();
        // Catches windows that are hidden but not destroyed. Widgets without the property, or with
        // a null one, have no handle to test and pass.
        EXPECT_FALSE(w->property("vlm_hwnd").isValid() && !w->property("vlm_hwnd").isNull() &&
                     vlm::ui::IsWindow(static_cast<HWND>(w->property("vlm_hwnd").toULongLong())))
            << "live window left: " << w->metaObject()->className();
    }
    // A main window's end posts the quit request; consume it as the outer loop would.
    if (vlm::ui::detail::QuitPending())
        AfxGetApp()->Run();
    // The main window may be a frame local to the test that is ending, so the pointer must not
    // survive into the next one.
    AfxGetApp()->m_pMainWnd = nullptr;
}

}  // namespace uitest
