// The real wizard in its frame on the off-screen platform: layout, header
// texts, button states, Back/Next targets, Enter and Escape, Cancel and Finish.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <string>

#include "app/starter_app.h"
#include "app_test_support.h"

using apptest::ModalAnswerer;
using apptest::ProcessQueued;
using apptest::ShownFrame;

namespace {

// Drives the wizard through clicks, key presses and direct handler calls, then checks the current
// page, the controls, the questions asked and the exit commands counted by the frame. Each test
// gets its own ShownFrame from the fixture. A ModalAnswerer answers message boxes while it is in
// scope and records their texts, and ProcessQueued lets posted work run before the results are
// checked. Pages go by index 0 to 6, with the install page at 3; controls 1002, 1003 and 1006 are
// Back, Next and Finish.
const char* const kCancelQuestion = "インストールをキャンセルしますか？";

CRect RectOf(const CWnd& wnd) {
    CRect rc;
    wnd.GetWindowRect(&rc);
    return rc;
}

// The id must belong to an existing control, since the result of GetDlgItem is used at once. The
// assertion inside returns from this helper only, so the calling test carries on after a failure.
void Click(CQenStarterWizard& wizard, int id) {
    auto* button = qobject_cast<QAbstractButton*>(wizard.GetDlgItem(id)->GetWidget());
    ASSERT_NE(button, nullptr);
    // Qt ignores click() on a disabled button, so a caller must first bring the wizard into a
    // state where the button is enabled.
    button->click();
    ProcessQueued();
}

// The install page is made current without its OnSetActive, which would
// start an image build; only the wizard's routing is under test here.
void MakeInstallPageCurrent(CQenStarterWizard& wizard) {
    // Only the pointer moves. The page shown, the header and the buttons stay as they were, so
    // visibility checks mean nothing after this call.
    wizard.m_pCurPage = &wizard.m_installPage;
}

}  // namespace

class Wizard : public testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test works on a frame
    // that did not load.
    void SetUp() override { ASSERT_TRUE(shown.loaded); }
    CQenStarterWizard& wizard() { return shown.wizard(); }
    ShownFrame shown;
};

TEST_F(Wizard, OpensOnTheWelcomePageWithOnlyThatPageShown) {
    EXPECT_EQ(wizard().GetActiveIndex(), 0);
    EXPECT_TRUE(wizard().m_header.IsWindowVisible());
    for (int i = 0; i < CQenStarterWizard::kPageCount; ++i) {
        // IsWindowVisible returns a BOOL; comparing it with FALSE gives a real bool to match
        // against i == 0.
        EXPECT_EQ(wizard().m_pages[i]->IsWindowVisible() != FALSE, i == 0) << "page " << i;
    }
}

TEST_F(Wizard, LaysItselfOutAroundTheLargestPage) {
    CQenStarterWizard& w = wizard();
    int pageW = 0;
    int pageH = 0;
    // Width and height are maximised separately, so the two may come from different pages.
    for (CBasePage* page : w.m_pages) {
        pageW = std::max(pageW, RectOf(*page).Width());
        pageH = std::max(pageH, RectOf(*page).Height());
    }
    const CRect header = RectOf(w.m_header);
    const CSize buttonRow = w.DialogUnitsToPixels(171, 29);
    // The widest of the three parts decides. The header is then expected to span the full width,
    // while narrower pages are centred.
    const int width = std::max({pageW, header.Width(), buttonRow.cx});
    const int h = header.Height();

    const CRect self = RectOf(w);
    EXPECT_EQ(self.Width(), width);
    EXPECT_EQ(self.Height(), buttonRow.cy + pageH + h);
    EXPECT_EQ(header.left, 0);
    EXPECT_EQ(header.top, 0);
    EXPECT_EQ(header.Width(), width);
    for (CBasePage* page : w.m_pages) {
        const CRect rc = RectOf(*page);
        // Integer division puts an odd spare pixel on the right: with a width of 501 and a page of
        // 480, left is 21 / 2 = 10.
        EXPECT_EQ(rc.left, (width - rc.Width()) / 2);
        EXPECT_EQ(rc.top, h);
    }

    struct Button {
        int id;
        int x, y;  // template position, dialog units
    };
    // Next (1003) and Finish (1006) share one position, which works because the wizard shows only
    // one of them at a time.
    const Button buttons[] = {{1002, 9, 7}, {1003, 60, 7}, {1006, 60, 7}, {IDCANCEL, 114, 7}};
    // All buttons move right by the same amount, which keeps their spacing and their distance from
    // the right edge. With a 300 pixel row in a 500 pixel wizard, a button at 200 goes to 400.
    const int dx = width - buttonRow.cx;
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.id);
        const CSize at = w.DialogUnitsToPixels(b.x, b.y);
        const CRect rc = RectOf(*w.GetDlgItem(b.id));
        EXPECT_EQ(rc.left, at.cx + dx);
        EXPECT_EQ(rc.top, at.cy + pageH + h);
        EXPECT_GE(rc.top, h + pageH);  // below the tallest page
    }
    // Cancel keeps its template distance from the right edge.
    const CRect cancel = RectOf(*w.GetDlgItem(IDCANCEL));
    // In dialog units the margin is 171 - 114 - 50 = 7. Each part is converted on its own because
    // each conversion may round, so converting 7 directly could differ by a pixel.
    const int templateMargin =
        buttonRow.cx - w.DialogUnitsToPixels(114, 0).cx - w.DialogUnitsToPixels(50, 0).cx;
    EXPECT_EQ(width - cancel.right, templateMargin);
}

TEST_F(Wizard, HeaderTextsFollowThePage) {
    struct Row {
        int index;
        const char* title;
        const char* subtitle;
    };
    const Row rows[] = {
        {0, "『Velmora ダウンロード版』スターターへようこそ", " "},
        {1, "インストール先の選択", "インストーラーイメージを保存するフォルダを選択します"},
        {2, "オプション選択", "ご使用の環境に合わせてオプションを変更してください"},
        {3, "インストーラーイメージの構築中", "インストールが終わるまで、しばらくお待ちください"},
        {4, "インストールの完了", " "},
        {5, "インストールの完了", " "},
        {6, "スターターの完了", " "},
    };
    // Every step must replace the texts of the step before. Pages 4 and 5 have the same texts, so
    // a header left stale between those two would not be noticed here.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        ASSERT_TRUE(wizard().SetActivePage(row.index));
        EXPECT_EQ(wizard().m_header.m_title.GetWindowText(), row.title);
        EXPECT_EQ(wizard().m_header.m_subtitle.GetWindowText(), row.subtitle);
    }
}

TEST_F(Wizard, IndexOutsideThePagesChangesNothing) {
    // Starts on page 1, so a bad index that fell back to the first page would show up. Index 7 is
    // the first one past the end.
    ASSERT_TRUE(wizard().SetActivePage(1));
    EXPECT_FALSE(wizard().SetActivePage(-1));
    EXPECT_FALSE(wizard().SetActivePage(7));
    EXPECT_EQ(wizard().GetActiveIndex(), 1);
    EXPECT_TRUE(wizard().m_folderPage.IsWindowVisible());
}

TEST_F(Wizard, ButtonStatesFollowTheFlags) {
    struct Row {
        DWORD flags;
        bool back, nextShown, nextEnabled, finishShown, finishEnabled, cancel;
    };
    // Back and Next are enabled by their own flags. Either finish flag replaces Next with Finish,
    // and WIZB_FINISH enables it even when WIZB_DISABLEDFINISH is set too. Cancel is disabled by
    // WIZB_FINISH or WIZB_NOCANCEL, but not by WIZB_DISABLEDFINISH alone.
    const Row rows[] = {
        {0, false, true, false, false, false, true},
        {WIZB_BACK, true, true, false, false, false, true},
        {WIZB_NEXT, false, true, true, false, false, true},
        {WIZB_BACK | WIZB_NEXT, true, true, true, false, false, true},
        {WIZB_FINISH, false, false, false, true, true, false},
        {WIZB_DISABLEDFINISH, false, false, false, true, false, true},
        {WIZB_BACK | WIZB_FINISH | WIZB_DISABLEDFINISH, true, false, false, true, true, false},
        {WIZB_NOCANCEL, false, true, false, false, false, false},
        {WIZB_NEXT | WIZB_NOCANCEL, false, true, true, false, false, false},
        {WIZB_DISABLEDFINISH | WIZB_NOCANCEL, false, false, false, true, false, false},
    };
    CQenStarterWizard& w = wizard();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        // The rows run on one wizard without a reset, so each call has to set the state of every
        // button, including turning off what the previous row turned on.
        w.SetWizardButtons(row.flags);
        EXPECT_EQ(w.GetDlgItem(1002)->IsWindowEnabled() != FALSE, row.back);
        EXPECT_EQ(w.GetDlgItem(1003)->IsWindowVisible() != FALSE, row.nextShown);
        // The enabled state of a hidden button is not checked, so that column of the table has no
        // effect in such rows.
        if (row.nextShown) {
            EXPECT_EQ(w.GetDlgItem(1003)->IsWindowEnabled() != FALSE, row.nextEnabled);
        }
        EXPECT_EQ(w.GetDlgItem(1006)->IsWindowVisible() != FALSE, row.finishShown);
        if (row.finishShown) {
            EXPECT_EQ(w.GetDlgItem(1006)->IsWindowEnabled() != FALSE, row.finishEnabled);
        }
        EXPECT_EQ(w.GetDlgItem(IDCANCEL)->IsWindowEnabled() != FALSE, row.cancel);
    }
}

TEST_F(Wizard, NextTextTakesATextOrAStringId) {
    wizard().SetNextText(5101);
    // The text comes back with its raw & mnemonic mark, not in the form drawn on the button.
    EXPECT_EQ(wizard().GetDlgItemText(1003), "開始(&>)");
    wizard().SetNextText("x");
    EXPECT_EQ(wizard().GetDlgItemText(1003), "x");
}

TEST_F(Wizard, NextAndBackButtonsMoveBetweenPages) {
    Click(wizard(), 1003);
    EXPECT_EQ(wizard().GetActiveIndex(), 1);
    EXPECT_TRUE(wizard().m_folderPage.IsWindowVisible());
    EXPECT_FALSE(wizard().m_welcomePage.IsWindowVisible());
    Click(wizard(), 1002);
    EXPECT_EQ(wizard().GetActiveIndex(), 0);
    // Going back has to set the header again; otherwise the title of the folder page would remain
    // above the welcome page.
    EXPECT_EQ(wizard().m_header.m_title.GetWindowText(),
              "『Velmora ダウンロード版』スターターへようこそ");
    EXPECT_EQ(wizard().m_header.m_subtitle.GetWindowText(), " ");
}

TEST_F(Wizard, StepsBeyondEitherEndOrToNoPageStay) {
    CQenStarterWizard& w = wizard();
    // Calling the handler directly tests the step itself, whatever state the button is in.
    w.OnBack();  // welcome: no previous page
    EXPECT_EQ(w.GetActiveIndex(), 0);
    ASSERT_TRUE(w.SetActivePage(6));
    w.OnNext();  // last page: nothing after it
    EXPECT_EQ(w.GetActiveIndex(), 6);
    ASSERT_TRUE(w.SetActivePage(4));
    w.OnBack();  // finish pages answer -1
    EXPECT_EQ(w.GetActiveIndex(), 4);
}

// The install page names the next page by template ID.
TEST_F(Wizard, NextFromTheInstallPageGoesToTheNamedTemplate) {
    struct Row {
        int target;
        int expectedIndex;
    };
    // 0 means the page that follows, 3 + 1 = 4. The values -1, 999 and 102 lead to no page, and
    // the wizard stays at 3.
    const Row rows[] = {{133, 4}, {134, 5}, {135, 6}, {0, 4}, {-1, 3}, {999, 3}, {102, 3}};
    CQenStarterWizard& w = wizard();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        // Needed in every round, because a successful step in the round before has left the
        // install page.
        MakeInstallPageCurrent(w);
        w.m_installPage.m_nNextPage = row.target;
        w.OnNext();
        EXPECT_EQ(w.GetActiveIndex(), row.expectedIndex);
    }
}

TEST_F(Wizard, EscapeAsksTheQuestionOnlyBeforeTheBuild) {
    struct Row {
        const char* name;
        int index;  // -1: the install page
        // Tells whether the cancel question is expected. False does not mean silence: the install
        // page has a question of its own, which the next test checks.
        bool asks12000;
        bool toWizard;  // key to the wizard itself (a focused button) instead of the page
    };
    const Row rows[] = {
        {"welcome", 0, true, false},
        {"folder", 1, true, false},
        {"option", 2, true, false},
        {"welcome, on the buttons", 0, true, true},
        {"install", -1, false, false},
        {"finish", 4, false, false},
        {"finish boot", 5, false, false},
        {"finish error", 6, false, false},
        {"finish, on the buttons", 4, false, true},
    };
    CQenStarterWizard& w = wizard();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.index < 0) {
            MakeInstallPageCurrent(w);
        } else {
            ASSERT_TRUE(w.SetActivePage(row.index));
        }
        CBasePage* page = w.GetActivePage();
        // Created anew for each row, so the recorded texts belong to this key press alone.
        ModalAnswerer answerer;  // answers No
        QTest::keyClick(row.toWizard ? w.GetWidget() : page->GetWidget(), Qt::Key_Escape);
        ProcessQueued();
        EXPECT_EQ(answerer.texts.contains(QString::fromUtf8(kCancelQuestion)), row.asks12000)
            << answerer.texts.join('|').toStdString();
        // The number of questions is checked only where the cancel question is due, since other
        // pages may ask something else.
        if (row.asks12000) {
            EXPECT_EQ(answerer.texts.size(), 1);
        }
        // Answering No must leave the same page current. Comparing pointers also works for the
        // install page, which was set without SetActivePage.
        EXPECT_EQ(w.GetActivePage(), page);
    }
    EXPECT_EQ(shown.frame().exitCommands, 0);
}

// With every control of the page and the button row disabled, as on the
// install page during a build, no widget has the focus and Escape reaches the
// frame itself: it still asks the current page's question.
TEST_F(Wizard, EscapeWithNoFocusedControlReachesTheWizard) {
    const struct {
        const char* name;
        int index;  // -1: the install page
        const char* question;
    } rows[] = {
        {"welcome", 0, kCancelQuestion},
        {"install", -1, "ダウンロードを中断しますか？"},
    };
    CQenStarterWizard& w = wizard();
    // The widget of the frame, which lies outside the wizard: the key has to be passed on from
    // there to the current page.
    QWidget* window = shown.frame().GetWidget();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.index < 0) {
            MakeInstallPageCurrent(w);
        } else {
            ASSERT_TRUE(w.SetActivePage(row.index));
        }
        // Activating a page may leave the focus on one of its controls, which would take the case
        // back to the one tested above.
        if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
        }
        ASSERT_EQ(QApplication::focusWidget(), nullptr);
        ModalAnswerer answerer;  // answers No
        QTest::keyClick(window, Qt::Key_Escape);
        ProcessQueued();
        ASSERT_EQ(answerer.texts.size(), 1);
        // Only the start is compared, so a question may go on with further text after these words.
        EXPECT_TRUE(answerer.texts.front().startsWith(QString::fromUtf8(row.question)))
            << answerer.texts.front().toStdString();
    }
    EXPECT_EQ(shown.frame().exitCommands, 0);
}

TEST_F(Wizard, EnterDoesNothingOnAnyPage) {
    CQenStarterWizard& w = wizard();
    // Index 3 is left out because activating the install page would start a build.
    for (int index : {0, 1, 2, 4, 5, 6}) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(w.SetActivePage(index));
        ModalAnswerer answerer;
        // On the page itself: a focused wizard button would take Enter as its click.
        QTest::keyClick(w.GetActivePage()->GetWidget(), Qt::Key_Return);
        ProcessQueued();
        // Any question at all is a failure here, whereas the Escape test looks for one particular
        // text.
        EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('|').toStdString();
        EXPECT_EQ(w.GetActiveIndex(), index);
    }
    EXPECT_EQ(shown.frame().exitCommands, 0);
}

TEST_F(Wizard, CancelEndsTheProgramOnlyWhenConfirmed) {
    {
        // The block ends the life of this answerer before the one that says Yes is created, so the
        // two never overlap.
        ModalAnswerer no;
        Click(wizard(), IDCANCEL);
        ASSERT_EQ(no.texts, QStringList{QString::fromUtf8(kCancelQuestion)});
        // Lets a late exit command arrive before the count is checked; without it, a zero could
        // merely mean that the command was still queued.
        ProcessQueued();
        EXPECT_EQ(shown.frame().exitCommands, 0);
    }
    ModalAnswerer yes(true);
    Click(wizard(), IDCANCEL);
    ASSERT_EQ(yes.texts.size(), 1);
    ProcessQueued();
    // Exactly one: the frame counts the exit commands, so a confirmed Cancel that sent two would
    // fail as well.
    EXPECT_EQ(shown.frame().exitCommands, 1);
}

TEST_F(Wizard, FinishOnAFinishPageEndsTheProgram) {
    ASSERT_TRUE(wizard().SetActivePage(4));
    // Finish has to be shown and enabled first, since a click on a disabled button has no effect.
    wizard().SetWizardButtons(WIZB_FINISH);
    Click(wizard(), 1006);
    ProcessQueued();
    EXPECT_EQ(shown.frame().exitCommands, 1);
}

TEST_F(Wizard, QueriesReportTheCurrentPageKind) {
    CQenStarterWizard& w = wizard();
    EXPECT_FALSE(w.IsInstallPageActive());
    EXPECT_FALSE(w.IsFinishPageActive());
    for (int index : {4, 5, 6}) {
        ASSERT_TRUE(w.SetActivePage(index));
        EXPECT_TRUE(w.IsFinishPageActive());
        EXPECT_FALSE(w.IsInstallPageActive());
    }
    // Changing the current page pointer is enough to change both answers, so the queries depend on
    // that pointer and not on which page is visible.
    MakeInstallPageCurrent(w);
    EXPECT_TRUE(w.IsInstallPageActive());
    EXPECT_FALSE(w.IsFinishPageActive());
}

TEST_F(Wizard, InstallerPathJoinsTheDestinationAndTheListedPath) {
    struct Row {
        const char* destination;
        const char* listed;
        const char* expected;
    };
    // A slash is added only when the destination lacks one, backslashes in the listed path become
    // slashes, and spaces are kept in both parts.
    const Row rows[] = {
        {"/img", "setup.exe", "/img/setup.exe"},
        {"/img/", "setup.exe", "/img/setup.exe"},
        {"/my img", "disk 1\\setup.sh", "/my img/disk 1/setup.sh"},
    };
    CQenStarterWizard& w = wizard();
    for (const Row& row : rows) {
        w.m_folderPage.m_strInstallPath = row.destination;
        w.m_installPage.m_strInstallerPath = row.listed;
        std::string path;
        w.GetInstallerPath(path);
        EXPECT_EQ(path, row.expected);
    }
}

TEST_F(Wizard, InstallResultAndBootChoiceComeFromThePages) {
    CQenStarterWizard& w = wizard();
    // Three different values, none of them the 0 that the outputs start with, so a swapped or
    // unset output would be noticed.
    w.m_installPage.m_nResultType = 1;
    w.m_installPage.m_nResultKind = -184;
    w.m_installPage.m_nResultDetail = 7;
    int type = 0;
    int kind = 0;
    int detail = 0;
    w.GetInstallResult(type, kind, detail);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(kind, -184);
    EXPECT_EQ(detail, 7);
    w.m_optionPage.m_bBootInstaller = FALSE;
    EXPECT_FALSE(w.IsBootInstaller());
    // Compares addresses: the wizard hands out the option page's own setting and not a copy, so
    // changes made to either are seen by both.
    EXPECT_EQ(&w.GetDownloadSetting(), &w.m_optionPage.m_setting);
}

TEST_F(Wizard, HeaderTitleIsBoldOnTheWindowColour) {
    CFramePane& header = wizard().m_header;
    CFont title;
    CFont subtitle;
    ASSERT_TRUE(header.m_title.GetFont(&title));
    ASSERT_TRUE(header.m_subtitle.GetFont(&subtitle));
    // Both fonts must be valid before font() is dereferenced below, hence an assertion that stops
    // the test.
    ASSERT_TRUE(title.IsValid() && subtitle.IsValid());
    EXPECT_TRUE(title.font()->bold());
    EXPECT_FALSE(subtitle.font()->bold());
    // Title and subtitle share one font family, so the title stands out by its weight and not by
    // another typeface.
    EXPECT_EQ(title.font()->family(), subtitle.font()->family());
    EXPECT_EQ(header.m_clrBrush, GetSysColor(COLOR_WINDOW));
}
