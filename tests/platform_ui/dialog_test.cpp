// Dialogs from templates: the retry question run modally, a child page with
// every kind of control, data exchange and its validation messages.
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QValidator>
#include <vector>

#include "platform/ui/ui_internal.h"
#include "tests/platform_ui/ui_test_support.h"

namespace {

using uitest::ModalAnswer;
using uitest::SendKey;

// Widget of a control by its ID, or null when the dialog has no such control. The tests cast the
// result to the Qt class they expect.
QWidget* Control(CWnd& dlg, int id) {
    CWnd* c = dlg.GetDlgItem(id);
    return c ? c->GetWidget() : nullptr;
}

// The retry question as the install page asks it.
class RetryDialog : public CDialog {
public:
    explicit RetryDialog(std::string message)
        : CDialog(uitest::kRetryTemplate), m_strMessage(std::move(message)) {}
    std::string m_strMessage;

    // Text 1026 is the message label. The exchange carries the constructor's message into it when
    // the dialog is initialised.
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, 1026, m_strMessage); }
    BOOL OnInitDialog() override {
        // The base class runs the data exchange that fills the message label, so it comes before
        // the additions below.
        CDialog::OnInitDialog();
        SetWindowText(vlm::ui::LoadStr(57344));
        if (CWnd* icon = GetDlgItem(1027))
            icon->SetSystemIcon(MB_ICONEXCLAMATION);
        // TRUE leaves the initial focus to the dialog; the test of its looks expects it on 再試行.
        return TRUE;
    }
    // Return may arrive as IDOK, an answer this question does not have, so it is turned into
    // IDRETRY.
    void OnOK() override { EndDialog(IDRETRY); }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        // CDialog ends itself only for IDOK and IDCANCEL, so the Retry button has to be handled
        // here. Everything else, Cancel included, goes on to the base class.
        if (LOWORD(wParam) == IDRETRY) {
            EndDialog(IDRETRY);
            return TRUE;
        }
        return CDialog::OnCommand(wParam, lParam);
    }
};

using DialogTest = uitest::UiTest;

// One way to answer the question and the result DoModal has to give for it.
struct RetryCase {
    const char* name;
    std::function<void(QWidget*)> answer;
    INT_PTR expected;
};

TEST_F(DialogTest, RetryQuestionAnswersEnterEscapeAndButtons) {
    const std::vector<RetryCase> cases = {
        {"Enter", [](QWidget* w) { SendKey(w, Qt::Key_Return); }, IDRETRY},
        {"Escape", [](QWidget* w) { SendKey(w, Qt::Key_Escape); }, IDCANCEL},
        {"Retry button",
         [](QWidget* w) {
             qobject_cast<QPushButton*>(vlm::ui::detail::FindControl(w, IDRETRY))->click();
         },
         IDRETRY},
        {"Cancel button",
         [](QWidget* w) {
             qobject_cast<QPushButton*>(vlm::ui::detail::FindControl(w, IDCANCEL))->click();
         },
         IDCANCEL},
        {"Enter on the focused Cancel button",
         [](QWidget* w) {
             // With the focus on Cancel, Return has to press that button and not the default one,
             // so the result is IDCANCEL.
             vlm::ui::detail::FindControl(w, IDCANCEL)->setFocus();
             SendKey(w, Qt::Key_Return);
         },
         IDCANCEL},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each row, so no result or window state carries over from the row
        // before.
        RetryDialog dlg("接続できませんでした(12029)。");
        ModalAnswer answer(c.answer);
        EXPECT_EQ(dlg.DoModal(), c.expected);
        // Shows that the result came from the callback and that the dialog did not end before it
        // could be answered.
        EXPECT_TRUE(answer.Answered());
        EXPECT_EQ(dlg.m_hWnd, 0u) << "the dialog is destroyed when DoModal returns";
    }
}

// The retry question has no close box: the window manager's close request
// leaves it open (ending it would silently end the build), Escape stays Cancel.
TEST_F(DialogTest, RetryQuestionIgnoresCloseRequests) {
    RetryDialog dlg("接続できませんでした(12029)。");
    bool openAfterClose = false;
    ModalAnswer answer([&](QWidget* w) {
        // The close request must have no effect, so Escape is still needed afterwards to end
        // DoModal.
        uitest::RequestClose(w);
        openAfterClose = w->isVisible();
        SendKey(w, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(openAfterClose);
}

TEST_F(DialogTest, RetryQuestionLooksAsItsTemplateSays) {
    RetryDialog dlg("接続できませんでした(12029)。\nダウンロードをやり直しますか？");
    QString title, message, focusedText;
    bool closeBox = true, hasIcon = false;
    QSize size;
    QRect retryRect;
    CSize expectedSize, retryPos, retrySize;
    QString family;
    QFont dialogFont;
    ModalAnswer answer([&](QWidget* w) {
        title = w->windowTitle();
        closeBox = w->windowFlags().testFlag(Qt::WindowCloseButtonHint);
        message = qobject_cast<QLabel*>(vlm::ui::detail::FindControl(w, 1026))->text();
        hasIcon = !qobject_cast<QLabel*>(vlm::ui::detail::FindControl(w, 1027))->pixmap().isNull();
        if (auto* b = qobject_cast<QPushButton*>(w->focusWidget()))
            focusedText = b->text();
        size = w->size();
        retryRect = vlm::ui::detail::FindControl(w, IDRETRY)->geometry();
        family = QFontInfo(w->font()).family();
        dialogFont = w->font();
        // The dialog converts its template units itself, so the comparison with the real geometry
        // holds for whichever font is installed. The size is 194 by 55 units, and the Retry button
        // sits at 43, 34 and measures 50 by 14.
        expectedSize = dlg.DialogUnitsToPixels(194, 55);
        retryPos = dlg.DialogUnitsToPixels(43, 34);
        retrySize = dlg.DialogUnitsToPixels(50, 14);
        SendKey(w, Qt::Key_Escape);
    });
    dlg.DoModal();
    EXPECT_EQ(title.toStdString(), uitest::kAppTitle);
    EXPECT_FALSE(closeBox);
    EXPECT_EQ(message.toStdString(), dlg.m_strMessage);
    EXPECT_TRUE(hasIcon);
    EXPECT_EQ(focusedText, QStringLiteral("再試行"));
    EXPECT_EQ(family.toStdString(), vlm::ui::ResolveFontFace("MS UI Gothic"));
    EXPECT_EQ(size, QSize(expectedSize.cx, expectedSize.cy));
    // The button has to sit exactly where its template units put it, position as well as size.
    EXPECT_EQ(retryRect, QRect(retryPos.cx, retryPos.cy, retrySize.cx, retrySize.cy));
    // 9-point gothic at 96 dpi: base units near 6 pixels wide, as on the
    // original, and one line of the face high.
    const CSize units = dlg.DialogUnitsToPixels(4, 8);
    // Four horizontal units are one average character width and eight vertical units one character
    // height, so converting (4, 8) gives the base units themselves.
    EXPECT_GE(units.cx, 5);
    EXPECT_LE(units.cx, 7);
    EXPECT_EQ(units.cy, QFontMetrics(dialogFont).height());
}

TEST_F(DialogTest, EndDialogDuringInitDialogSkipsTheLoop) {
    struct Immediate : RetryDialog {
        Immediate() : RetryDialog("") {}
        BOOL OnInitDialog() override {
            RetryDialog::OnInitDialog();
            // Ends the dialog before its modal loop has begun. DoModal has to notice this and
            // return the result at once; no ModalAnswer is set up, so a loop that did start would
            // have nobody to end it.
            EndDialog(IDCANCEL);
            return TRUE;
        }
    } dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(DialogTest, MissingTemplateFailsCreation) {
    CDialog dlg(4711);
    // A missing template shows as -1 from DoModal and as FALSE from Create, so neither can be
    // mistaken for a button's ID.
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_FALSE(dlg.Create(4711));
}

// A page inside a parent window, as the wizard holds its pages.
class Page : public CDialog {
public:
    Page() : CDialog(uitest::kPageTemplate) {}
    // The wParam of each command in order of arrival. For a click it equals the control's ID,
    // because the notification code in the high word is 0.
    std::vector<WPARAM> commands;
    int oks = 0, cancels = 0;
    std::string folder;
    UINT port = 0;
    int useFolder = 0, kind = 0;
    // Bound to control 1018 by the data exchange, after which GetDlgItem returns this very object.
    CWnd progress;

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        commands.push_back(wParam);
        return CDialog::OnCommand(wParam, lParam);
    }
    // Return and Escape are only counted. The base handlers are not called, as they would end the
    // page, which belongs to its parent.
    void OnOK() override { ++oks; }
    void OnCancel() override { ++cancels; }
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, 1018, progress);
        DDX_Check(pDX, 1008, useFolder);
        DDX_Text(pDX, 1000, folder);
        // Takes the first button of the group and stores an index: 1010 is 0, 1011 is 1, and no
        // button checked is -1.
        DDX_Radio(pDX, 1010, kind);
        DDX_Text(pDX, 1013, port);
        // The range check has to follow the exchange of its own field directly, because a failure
        // puts the focus on the control exchanged last.
        DDV_MinMaxUInt(pDX, port, 0, 65535);
    }
};

class PageTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(frame.LoadFrame(0));
        // Set before Create, since initialising the dialog writes the members into the controls.
        page.port = 80;
        ASSERT_TRUE(page.Create(uitest::kPageTemplate, &frame));
    }
    void TearDown() override {
        // Only the frame is destroyed; the page has to go with it and have its handle cleared.
        frame.DestroyWindow();
        EXPECT_EQ(page.m_hWnd, 0u) << "a child window goes with its parent";
        UiTest::TearDown();
    }
    CFrameWnd frame;
    Page page;
};

TEST_F(PageTest, ChildPageSitsInsideItsParent) {
    EXPECT_EQ(page.GetWidget()->parentWidget(), frame.GetWidget());
    EXPECT_FALSE(page.GetWidget()->isWindow());
    EXPECT_EQ(page.GetParent(), &frame);
    // isHidden tells the page's own state, while isVisible would depend on the frame as well.
    EXPECT_TRUE(page.GetWidget()->isHidden()) << "the template has no WS_VISIBLE";
    page.ShowWindow(SW_SHOW);
    EXPECT_FALSE(page.GetWidget()->isHidden());
}

TEST_F(PageTest, ClicksAndKeysBecomeCommands) {
    qobject_cast<QCheckBox*>(Control(page, 1008))->click();
    qobject_cast<QRadioButton*>(Control(page, 1011))->click();
    qobject_cast<QPushButton*>(Control(page, 1041))->click();
    // Compared before any keys are sent, so the list holds just the three clicks.
    EXPECT_EQ(page.commands, (std::vector<WPARAM>{1008, 1011, 1041}));
    EXPECT_EQ(page.IsDlgButtonChecked(1008), BST_CHECKED);
    EXPECT_EQ(page.IsDlgButtonChecked(1011), BST_CHECKED);
    // Checking 1011 has to clear 1010, as both belong to one group.
    EXPECT_EQ(page.IsDlgButtonChecked(1010), BST_UNCHECKED);
    // Keys in an edit reach the page: no default button, so Enter is IDOK.
    Control(page, 1000)->setFocus();
    SendKey(page.GetWidget(), Qt::Key_Return);
    SendKey(page.GetWidget(), Qt::Key_Escape);
    EXPECT_EQ(page.oks, 1);
    EXPECT_EQ(page.cancels, 1);
}

TEST_F(PageTest, ControlsTakeTheirStyles) {
    auto* port = qobject_cast<QLineEdit*>(Control(page, 1013));
    ASSERT_NE(port, nullptr);
    QString typed = QStringLiteral("80a");
    int pos = 0;
    // The validator takes its text and position by reference, hence the two variables. Invalid,
    // unlike Intermediate, means that the letter cannot be typed at all.
    EXPECT_EQ(port->validator()->validate(typed, pos), QValidator::Invalid) << "digits only";
    EXPECT_EQ(qobject_cast<QLineEdit*>(Control(page, 1015))->echoMode(), QLineEdit::Password);
    auto* readOnly = qobject_cast<QLineEdit*>(Control(page, 1016));
    EXPECT_TRUE(readOnly->isReadOnly());
    EXPECT_FALSE(readOnly->hasFrame());
    EXPECT_TRUE(qobject_cast<QLineEdit*>(Control(page, 1000))->hasFrame());
    auto* sunken = qobject_cast<QLabel*>(Control(page, 1028));
    EXPECT_EQ(sunken->frameShadow(), QFrame::Sunken);
    EXPECT_TRUE(sunken->alignment().testFlag(Qt::AlignRight));
    auto* bar = qobject_cast<QProgressBar*>(Control(page, 1018));
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_FALSE(page.GetDlgItem(1042)->IsWindowEnabled());
    EXPECT_TRUE(page.GetDlgItem(1041)->IsWindowEnabled());
    // A mnemonic on a label moves to the control after it.
    QLabel* portLabel = nullptr;
    // The label is searched by its text, and the mnemonic is part of it.
    for (QLabel* l : page.GetWidget()->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("ポート(&T)"))
            portLabel = l;
    ASSERT_NE(portLabel, nullptr);
    EXPECT_EQ(portLabel->buddy(), port);
    EXPECT_EQ(page.GetDlgItem(4242), nullptr);
}

TEST_F(PageTest, ProgressBarClampsLikeTheOriginal) {
    CWnd* bar = page.GetDlgItem(1018);
    bar->SetRange(0, 100);
    // SetPos returns the position before the call. 40 gives back 0, then 250 gives back 40 and is
    // held at 100, and -5 is held at 0.
    EXPECT_EQ(bar->SetPos(40), 0);
    EXPECT_EQ(bar->SetPos(250), 40);
    EXPECT_EQ(bar->GetPos(), 100);
    bar->SetPos(-5);
    EXPECT_EQ(bar->GetPos(), 0);
}

TEST_F(PageTest, DataExchangeRoundTrips) {
    page.folder = "/srv/ダウンロード/";
    page.useFolder = 1;
    page.kind = 1;
    page.port = 8080;
    // FALSE carries the members into the controls, TRUE reads the controls back into the members.
    ASSERT_TRUE(page.UpdateData(FALSE));
    EXPECT_EQ(page.GetDlgItemText(1000), "/srv/ダウンロード/");
    EXPECT_EQ(page.GetDlgItemText(1013), "8080");
    EXPECT_EQ(page.IsDlgButtonChecked(1011), BST_CHECKED);
    EXPECT_EQ(page.IsDlgButtonChecked(1010), BST_UNCHECKED);
    // The bound member is the permanent object of its control.
    EXPECT_EQ(CWnd::FromHandlePermanent(page.progress.m_hWnd), &page.progress);
    EXPECT_EQ(page.GetDlgItem(1018), &page.progress);

    // The blanks around the number must not matter: " 3128 " is read as 3128.
    page.SetDlgItemText(1013, " 3128 ");
    page.CheckDlgButton(1008, BST_UNCHECKED);
    qobject_cast<QRadioButton*>(Control(page, 1010))->click();
    ASSERT_TRUE(page.UpdateData(TRUE));
    EXPECT_EQ(page.port, 3128u);
    EXPECT_EQ(page.useFolder, 0);
    EXPECT_EQ(page.kind, 0);
    // No radio button of the group checked reads as -1.
    page.kind = -1;
    page.UpdateData(FALSE);
    // Writing -1 clears each button of the group, so reading back finds none checked and gives -1
    // again.
    page.UpdateData(TRUE);
    EXPECT_EQ(page.kind, -1);
}

struct BadPort {
    const char* text;
    const char* message;
    UINT portAfter;  // a number out of range is stored before the range check fails
};

TEST_F(PageTest, BadPortShowsTheLibraryMessageAndFails) {
    // 70000 is a number and is stored before the range check refuses it. The empty text has no
    // digits and 99999999999 exceeds the 32-bit limit of 4294967295, so both fail as numbers and
    // port keeps its 1.
    const BadPort cases[] = {
        {"70000", "0 から 65535 までの整数を入力してください。", 70000},
        {"", "正の整数を入力してください。", 1},
        {"99999999999", "正の整数を入力してください。", 1},
    };
    for (const BadPort& c : cases) {
        SCOPED_TRACE(c.text);
        // A known start value, so an untouched member can be told from one that was overwritten.
        page.port = 1;
        page.SetDlgItemText(1013, c.text);
        QString shown, caption;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The message box opens inside UpdateData, so the answer has to be ready before that call.
        ModalAnswer answer([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            shown = box->text();
            caption = box->windowTitle();
            icon = box->icon();
            SendKey(w, Qt::Key_Return);
        });
        EXPECT_FALSE(page.UpdateData(TRUE));
        EXPECT_EQ(shown.toStdString(), c.message);
        EXPECT_EQ(caption.toStdString(), uitest::kAppTitle);
        EXPECT_EQ(icon, QMessageBox::Warning);
        EXPECT_EQ(page.port, c.portAfter);
        // The user has to be able to correct the entry at once, so the focus must be back on the
        // port field when the box is gone.
        EXPECT_EQ(page.GetWidget()->window()->focusWidget(), Control(page, 1013))
            << "focus on the bad field";
    }
}

// A modeless pop-up with a close box: closing it is Cancel.
TEST_F(DialogTest, PopupCloseBoxIsCancel) {
    struct Popup : CDialog {
        int cancels = 0;
        // Counts the call and then lets the base class end the dialog, so both the route and its
        // effect can be checked.
        void OnCancel() override {
            ++cancels;
            CDialog::OnCancel();
        }
    } dlg;
    ASSERT_TRUE(dlg.Create(uitest::kPopupTemplate));
    dlg.ShowWindow(SW_SHOW);
    EXPECT_TRUE(dlg.GetWidget()->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(dlg.GetWindowText(), "ダウンロード設定");
    // close delivers its event before it returns, so the count can be read on the next line
    // without waiting.
    dlg.GetWidget()->close();
    EXPECT_EQ(dlg.cancels, 1);
    EXPECT_FALSE(dlg.IsWindowVisible());
    // Cancel has only hidden the modeless dialog; the window itself still has to be destroyed.
    dlg.DestroyWindow();
}

}  // namespace
