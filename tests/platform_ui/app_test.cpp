// Message boxes, the nested pump, the folder browser, single-instance
// activation, session end, fonts and the wait cursor.
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QFontInfo>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/ui/ui_internal.h"
#include "tests/platform_ui/ui_test_support.h"

namespace {

using uitest::ModalAnswer;
using uitest::RequestClose;
using uitest::SendKey;
using uitest::WaitFor;

using AppTest = uitest::UiTest;

// One row of the message box table. The answer callback runs while the box is open and has to end
// it, because AfxMessageBox returns only after that.
struct BoxCase {
    UINT type;
    std::vector<QString> buttons;  // shown in this order of roles
    QString defaultText;
    std::function<void(QMessageBox*)> answer;
    int expected;
    QMessageBox::Icon icon;
};

// Matches on part of the text, so a button still counts when its label also carries a mnemonic, as
// "はい(&Y)" would. The first match wins and no match gives null; callers that click the result rely
// on the box having such a button.
QPushButton* ButtonWithText(QMessageBox* box, const QString& part) {
    for (QAbstractButton* b : box->buttons())
        if (b->text().contains(part))
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

TEST_F(AppTest, MessageBoxesAreJapaneseAndReturnTheButton) {
    // The rows cover a click on the first button, Return on a default button moved by
    // MB_DEFBUTTON2, and Escape ending a box that has Cancel.
    const std::vector<BoxCase> cases = {
        {MB_YESNO | MB_ICONEXCLAMATION,
         {"はい", "いいえ"},
         "はい",
         [](QMessageBox* b) { ButtonWithText(b, "はい")->click(); },
         IDYES,
         QMessageBox::Warning},
        {MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2,
         {"はい", "いいえ"},
         "いいえ",
         [](QMessageBox* b) { SendKey(b, Qt::Key_Return); },
         IDNO,
         QMessageBox::Warning},
        {MB_RETRYCANCEL | MB_ICONSTOP,
         {"再試行", "キャンセル"},
         "再試行",
         [](QMessageBox* b) { ButtonWithText(b, "再試行")->click(); },
         IDRETRY,
         QMessageBox::Critical},
        {MB_RETRYCANCEL | MB_ICONEXCLAMATION,
         {"再試行", "キャンセル"},
         "再試行",
         [](QMessageBox* b) { SendKey(b, Qt::Key_Escape); },
         IDCANCEL,
         QMessageBox::Warning},
        {MB_OK | MB_ICONSTOP,
         {"OK"},
         "OK",
         [](QMessageBox* b) { SendKey(b, Qt::Key_Return); },
         IDOK,
         QMessageBox::Critical},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.type);
        QString caption, text, defaultText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        bool allButtons = true;
        // The answer has to be in place before AfxMessageBox is called, since that call blocks.
        // The callback only copies what the box shows into locals, and the checks follow once the
        // box has gone.
        ModalAnswer answer([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            for (const QString& t : c.buttons)
                allButtons = allButtons && ButtonWithText(box, t);
            // The count is compared as well as the texts, so an extra button fails the row:
            // MB_YESNO must show はい and いいえ and exactly two buttons.
            allButtons =
                allButtons && box->buttons().size() == static_cast<qsizetype>(c.buttons.size());
            // A box without a default button leaves this text empty, and the later contains check
            // then fails because each row names a default text.
            defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
            // This comes last because it ends the box; the title, text, icon and buttons have to
            // be read before it.
            c.answer(box);
        });
        EXPECT_EQ(AfxMessageBox("インストールをキャンセルしますか？", c.type), c.expected);
        EXPECT_EQ(caption.toStdString(), uitest::kAppTitle);
        EXPECT_EQ(text, QStringLiteral("インストールをキャンセルしますか？"));
        EXPECT_EQ(icon, c.icon);
        EXPECT_TRUE(allButtons);
        EXPECT_TRUE(defaultText.contains(c.defaultText)) << defaultText.toStdString();
    }
}

// A Yes/No box has no close box and no answer for Escape: only its buttons
// end it. A box with a Cancel button keeps Escape and the close request.
TEST_F(AppTest, YesNoBoxEndsOnlyThroughItsButtons) {
    // staysOpen is the expected result both after Escape and after the close request. The Yes/No
    // rows expect IDYES even with MB_DEFBUTTON2, because the callback finally clicks はい whatever
    // the default is.
    const struct {
        UINT type;
        bool staysOpen;
        int expected;
    } cases[] = {
        {MB_YESNO | MB_ICONEXCLAMATION, true, IDYES},
        {MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, true, IDYES},
        {MB_RETRYCANCEL | MB_ICONEXCLAMATION, false, IDCANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // These start at the opposite of what the Yes/No rows expect, so those rows cannot pass
        // unless the callback really looked at the box.
        bool openAfterEscape = false, openAfterClose = false, closeBox = true;
        ModalAnswer answer([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            closeBox = box->windowFlags().testFlag(Qt::WindowCloseButtonHint);
            SendKey(box, Qt::Key_Escape);
            openAfterEscape = box->isVisible();
            // The close request goes only to a box that survived Escape. With MB_RETRYCANCEL the
            // box is gone by now, so openAfterClose keeps its false, which is what that row
            // expects.
            if (openAfterEscape) {
                RequestClose(box);
                openAfterClose = box->isVisible();
            }
            // A box that ignored both attempts still has to be ended here, or AfxMessageBox would
            // not return.
            if (box->isVisible())
                ButtonWithText(box, "はい")->click();
        });
        EXPECT_EQ(AfxMessageBox("インストールをキャンセルしますか？", c.type), c.expected);
        EXPECT_EQ(openAfterEscape, c.staysOpen);
        EXPECT_EQ(openAfterClose, c.staysOpen);
        EXPECT_EQ(closeBox, !c.staysOpen);
    }
}

// Without icon bits in the type the icon follows the buttons: MB_OK alone gives the warning icon,
// MB_YESNO alone the question icon.
TEST_F(AppTest, MessageBoxWithoutIconGetsTheLibraryDefault) {
    const std::pair<UINT, QMessageBox::Icon> cases[] = {{MB_OK, QMessageBox::Warning},
                                                        {MB_YESNO, QMessageBox::Question}};
    for (auto [type, expected] : cases) {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        ModalAnswer answer([&](QWidget* w) {
            icon = qobject_cast<QMessageBox*>(w)->icon();
            // Which button ends the box does not matter here, since the return value is not
            // compared.
            qobject_cast<QMessageBox*>(w)->buttons().first()->click();
        });
        AfxMessageBox(57344, type);
        EXPECT_EQ(icon, expected);
    }
}

// Main window that records the timers and application messages reaching it, so that a test can
// tell what one pass of the loop dispatched.
class PumpFrame : public CFrameWnd {
public:
    std::vector<UINT_PTR> timers;
    std::vector<UINT> messages;
    void OnTimer(UINT_PTR id) override { timers.push_back(id); }
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        // Only messages from WM_APP upward are kept. Window system traffic lies below that and
        // would make the exact comparisons in the tests depend on chance.
        if (msg >= WM_APP)
            messages.push_back(msg);
        // Recorded messages still go on to the base class, so the frame keeps its normal handling
        // of everything it receives.
        return CFrameWnd::WindowProc(msg, wParam, lParam);
    }
};

// Application whose idle work takes three calls: OnIdle asks for more at counts 0 and 1 and
// reports that it is done at count 2.
class IdleApp : public CWinApp {
public:
    IdleApp() : CWinApp("idle") {}
    std::vector<LONG> idleCounts;
    BOOL OnIdle(LONG count) override {
        idleCounts.push_back(count);
        return count < 2;
    }
};

// Gives each pump test a fresh frame as the application's main window. The application object
// outlives the test, so TearDown has to undo that registration.
class PumpTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(frame.LoadFrame(0));
        // The loop's wake-up timer is expected to arrive at this frame, so it has to be the main
        // window before a pass starts.
        AfxGetApp()->m_pMainWnd = &frame;
        uitest::Flush();  // nothing of earlier work may end the pass early
    }
    void TearDown() override {
        // Cleared before the frame is destroyed, so the application does not point at a window
        // that no longer exists.
        AfxGetApp()->m_pMainWnd = nullptr;
        frame.DestroyWindow();
        UiTest::TearDown();
    }
    PumpFrame frame;
};

TEST_F(PumpTest, RunWithTimeoutReturnsAfterItsWakeUpTimer) {
    CIdleMessageLoop loop;
    // False means that the pass ended without a quit request. No message is posted by the test, so
    // the timer is what ends the wait.
    EXPECT_FALSE(loop.Run(500));
    EXPECT_EQ(frame.timers, (std::vector<UINT_PTR>{19990607}))
        << "the pass ended on the wake-up timer";
    // KillTimer fails for a timer that does not exist, so false here shows that Run removed its
    // own timer before returning.
    EXPECT_FALSE(frame.KillTimer(19990607)) << "the timer is gone after the pass";
}

TEST_F(PumpTest, RunWithoutTimeoutSetsNoTimerAndReturnsAfterAMessage) {
    CIdleMessageLoop loop;
    // Posted before Run because -1 sets no wake-up timer; without a waiting message nothing in
    // this test would end the pass.
    frame.PostMessage(WM_APP + 1);
    EXPECT_FALSE(loop.Run(-1));
    EXPECT_EQ(frame.messages, (std::vector<UINT>{WM_APP + 1}));
    EXPECT_TRUE(frame.timers.empty());
}

TEST_F(PumpTest, QuitRequestIsSeenAndPassedOn) {
    CIdleMessageLoop loop;
    // The zero timer fires only once events are being processed, so the quit request arrives
    // inside the pass and not before it.
    QTimer::singleShot(0, [] { AfxPostQuitMessage(5); });
    EXPECT_TRUE(loop.Run(500));
    // The pass reports the quit but does not use it up: the request stays pending so that the
    // loops around this one can end too.
    EXPECT_TRUE(vlm::ui::detail::QuitPending());
    EXPECT_TRUE(loop.Run(500)) << "a pending quit ends every later pass at once";
    // The outer loop is the one that consumes the request. After it nothing is pending, and the
    // next test starts without a leftover quit.
    EXPECT_EQ(AfxGetApp()->Run(), 0) << "the outer loop sees the re-posted request";
    EXPECT_FALSE(vlm::ui::detail::QuitPending());
}

// No timer is set and no message posted, so only the worker's request can end the pass. It may
// come before or during the wait, and Run has to return true either way.
TEST_F(PumpTest, QuitFromWorkerWakesAWaitingPass) {
    CIdleMessageLoop loop;
    std::thread worker([] { AfxPostQuitMessage(0); });
    EXPECT_TRUE(loop.Run(-1));
    worker.join();
    // Takes up the quit that is still pending after the pass, so that it does not end the first
    // pass of a later test.
    AfxGetApp()->Run();
}

TEST_F(PumpTest, IdleProcessingRunsUntilDoneAndRestartsAfterAMessage) {
    IdleApp app;
    CIdleMessageLoop loop(&app);
    // Gives the pass something to end on, as -1 sets no timer.
    frame.PostMessage(WM_APP + 2);
    loop.Run(-1);
    // OnIdle is called with rising counts until it returns false: 0 and 1 ask for another call, 2
    // ends the idle work.
    EXPECT_EQ(app.idleCounts, (std::vector<LONG>{0, 1, 2}));
    // After the message the loop is ready for a new round of idle work, counting from 0 again.
    EXPECT_TRUE(loop.m_bIdle);
    EXPECT_EQ(loop.m_lIdleCount, 0);
}

TEST_F(AppTest, FolderBrowserOpensAtTheInitialSelection) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The Japanese name also checks that the path survives the conversion between std::string and
    // QString in both directions.
    const QString initial = dir.path() + QStringLiteral("/ダウンロード");
    ASSERT_TRUE(QDir().mkpath(initial));
    QString shownAt, title;
    ModalAnswer answer([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        shownAt = fd->directory().absolutePath();
        title = fd->windowTitle();
        // accept is a protected slot of QFileDialog, so it is called by name through the
        // meta-object.
        QMetaObject::invokeMethod(fd, "accept");
    });
    std::string chosen;
    EXPECT_TRUE(vlm::ui::BrowseForFolder(nullptr, "フォルダを選んでください", initial.toStdString(),
                                         chosen));
    EXPECT_EQ(shownAt, initial);
    EXPECT_EQ(title, QStringLiteral("フォルダを選んでください"));
    EXPECT_EQ(chosen, initial.toStdString());

    ModalAnswer cancel([](QWidget* w) { qobject_cast<QFileDialog*>(w)->reject(); });
    // A marker value: a cancelled browse has to return false and leave the caller's string as it
    // was.
    chosen = "unchanged";
    EXPECT_FALSE(vlm::ui::BrowseForFolder(nullptr, "t", initial.toStdString(), chosen));
    EXPECT_EQ(chosen, "unchanged");
}

// Every test program runs in a home of its own: what the toolkit writes for
// the user (the file dialog's QtProject.conf, the runtime folder) lands there.
TEST_F(AppTest, TheToolkitWritesOnlyIntoThePrivateHome) {
    // VLM_TEST_HOME has to be set by whatever starts the test program. It is the root below which
    // each of the listed folders must lie.
    const char* root = std::getenv("VLM_TEST_HOME");
    ASSERT_NE(root, nullptr);
    const std::string home = root;
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_TRUE(std::string(value).starts_with(home)) << name << "=" << value;
    }
    // The runtime folder has to be open to its owner alone. The mask 0777 drops the file type bits
    // that st_mode also holds, leaving just the permissions.
    struct stat st {};
    ASSERT_EQ(::stat(std::getenv("XDG_RUNTIME_DIR"), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ModalAnswer cancel([](QWidget* w) { qobject_cast<QFileDialog*>(w)->reject(); });
    std::string chosen;
    // The dialog is cancelled at once, yet the toolkit still has to leave its settings file, so
    // opening the browser is enough to show where it writes.
    vlm::ui::BrowseForFolder(nullptr, "t", home, chosen);
    EXPECT_TRUE(QFile::exists(
        QString::fromStdString(std::string(std::getenv("XDG_CONFIG_HOME")) + "/QtProject.conf")));
}

// Texts in Latin letters: the browser's own texts must have none, whatever
// the locale (a folder's type read "Folder", dates followed the C locale).
bool HasLatinWord(const QString& text) {
    // Two Latin letters in a row make a word. A lone letter does not, so a mnemonic as in
    // "キャンセル(&C)" passes while "Folder" is caught. The expression is static so that it is built
    // only once.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    return word.match(text).hasMatch();
}

TEST_F(AppTest, FolderBrowserShowsNoEnglish) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/ゲーム")));
    // Read from the file system directly, to be compared with the date column the dialog shows.
    const QDateTime modified = QFileInfo(dir.path() + QStringLiteral("/ゲーム")).lastModified();
    QStringList english;
    QString type, date;
    ModalAnswer answer([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        fd->setViewMode(QFileDialog::Detail);
        // What the view shows: the dialog's proxy of its file model, if it has one.
        auto* files = fd->findChild<QFileSystemModel*>();
        // The proxy may be null, in which case the file model itself is what the view lists.
        QAbstractProxyModel* proxy = fd->proxyModel();
        QAbstractItemModel* listing = proxy ? static_cast<QAbstractItemModel*>(proxy) : files;
        // QFileSystemModel fills itself in the background, so the row may not exist yet. The
        // temporary folder holds just ゲーム, hence the wait for one row.
        EXPECT_TRUE(WaitFor([&] { return files->rowCount(files->index(dir.path())) == 1; }));
        QModelIndex row = files->index(dir.path() + QStringLiteral("/ゲーム"));
        // An index belongs to the model that made it. The file model's index has to be mapped
        // before it can be used with the proxy, whose rows may be in another order.
        if (proxy)
            row = proxy->mapFromSource(row);
        // QFileSystemModel has the type in column 2 and the modification time in column 3, after
        // name and size.
        type = listing->index(row.row(), 2, row.parent()).data().toString();
        date = listing->index(row.row(), 3, row.parent()).data().toString();
        QStringList shown;
        for (int column = 0; column < listing->columnCount(row.parent()); ++column)
            shown << listing->headerData(column, Qt::Horizontal).toString();
        for (QAbstractButton* b : fd->findChildren<QAbstractButton*>())
            if (b->isVisible())
                shown << b->text() << b->toolTip();
        for (QLabel* l : fd->findChildren<QLabel*>())
            if (l->isVisible())
                shown << l->text();
        // Actions are collected without a visibility check, so entries of menus that are not open
        // are searched for English too.
        for (QAction* a : fd->findChildren<QAction*>())
            shown << a->text();
        for (const QString& text : shown)
            if (HasLatinWord(text))
                english << text;
        fd->reject();
    });
    std::string chosen;
    vlm::ui::BrowseForFolder(nullptr, "フォルダを選んでください", dir.path().toStdString(), chosen);
    EXPECT_EQ(type.toStdString(), "ファイル フォルダー");
    // A single H gives the hour without a leading zero, so five past nine reads 9:05 and not
    // 09:05.
    EXPECT_EQ(date.toStdString(),
              modified.toString(QStringLiteral("yyyy/MM/dd H:mm")).toStdString());
    EXPECT_TRUE(english.isEmpty()) << english.join(" | ").toStdString();
}

// Alt with a letter reaches one button: no two buttons share a mnemonic. The
// desktops' themes (GNOME's, KDE's) name Cancel "&Cancel", shown as
// キャンセル(C), so C counts as Cancel's even where this platform shows none.
TEST_F(AppTest, FolderBrowserButtonsHaveMnemonicsOfTheirOwn) {
    QStringList texts;
    ModalAnswer answer([&](QWidget* w) {
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->isVisible())
                texts << b->text();
        qobject_cast<QDialog*>(w)->reject();
    });
    std::string chosen;
    vlm::ui::BrowseForFolder(nullptr, "フォルダを選んでください", QDir::homePath().toStdString(),
                             chosen);
    // With fewer than two buttons no mnemonic could clash and the loop below would prove nothing.
    ASSERT_GE(texts.size(), 2) << texts.join(" | ").toStdString();
    QSet<QChar> keys;
    for (const QString& text : texts) {
        const qsizetype amp = text.indexOf(QLatin1Char('&'));
        // The key is the letter after the ampersand in upper case, as Alt with a letter ignores
        // case: "開く(&O)" gives O. A text without an ampersand, or with one at its very end, gives
        // a null character.
        QChar key = amp >= 0 && amp + 1 < text.size() ? text[amp + 1].toUpper() : QChar();
        if (text.startsWith(QStringLiteral("キャンセル")))
            key = QLatin1Char('C');
        // A button without a mnemonic cannot clash; entering its null key would make two such
        // buttons look like a pair.
        if (key.isNull())
            continue;
        EXPECT_FALSE(keys.contains(key)) << texts.join(" | ").toStdString();
        keys.insert(key);
    }
}

TEST_F(AppTest, SecondProcessActivatesTheFirst) {
    // The process ID keeps the name apart from that of another run of the tests on the same
    // desktop.
    const std::string className =
        "Velmora Test MainFrame " + std::to_string(QCoreApplication::applicationPid());
    CFrameWnd frame;
    ASSERT_TRUE(frame.LoadFrame(0));
    // The activation is expected to restore the application's main window, so the frame is
    // registered before anyone can ask for it.
    AfxGetApp()->m_pMainWnd = &frame;
    frame.ShowWindow(2);  // minimised, as in the task bar
    ASSERT_TRUE(WaitFor([&] { return frame.GetWidget()->isMinimized(); }));
    // Listening has to begin before the second process starts, or its request would find nobody.
    ASSERT_TRUE(vlm::ui::ListenForActivation(className));

    QProcess second;
    // The second instance is this same test program, started with a switch that makes it send the
    // request; exit code 0 is taken as success.
    second.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--request-activation"), QString::fromStdString(className)});
    // WaitFor is used and not QProcess's own blocking wait, because this process has to keep
    // handling events in order to answer the request.
    ASSERT_TRUE(WaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    // The window system reports the restored state with some delay, so the change is waited for as
    // well.
    EXPECT_TRUE(WaitFor([&] { return !frame.GetWidget()->isMinimized(); }));
    EXPECT_TRUE(frame.GetWidget()->isVisible());
    AfxGetApp()->m_pMainWnd = nullptr;
    frame.DestroyWindow();

    EXPECT_FALSE(vlm::ui::RequestActivation(className + " nobody"))
        << "no first instance, no activation";
}

// A second start ends at once even when the first instance is too busy to
// answer: here the first instance is this thread, blocked in the request.
TEST_F(AppTest, ActivationRequestGivesUpSoonOnABusyFirstInstance) {
    const std::string className =
        "Velmora Busy MainFrame " + std::to_string(QCoreApplication::applicationPid());
    ASSERT_TRUE(vlm::ui::ListenForActivation(className));
    QElapsedTimer elapsed;
    elapsed.start();
    // Listener and requester share this thread, so no answer can come while the call waits. It has
    // to give up by itself and return false.
    EXPECT_FALSE(vlm::ui::RequestActivation(className));
    // The limit is a few hundred milliseconds; the bound leaves room for a slow machine.
    EXPECT_LT(elapsed.elapsed(), 2000);
}

// The frame's icon is the icon resource of its ID, read by the toolkit's own
// reader; without such a resource the window has none.
TEST_F(AppTest, AFrameShowsTheIconResourceOfItsId) {
    CFrameWnd withIcon;
    ASSERT_TRUE(withIcon.LoadFrame(128));
    const QIcon icon = withIcon.GetWidget()->windowIcon();
    ASSERT_FALSE(icon.isNull());
    // The top left pixel being pure red shows that the image itself was decoded, not only that
    // some icon was set.
    EXPECT_EQ(icon.pixmap(QSize(2, 2)).toImage().pixel(0, 0), qRgb(0xFF, 0, 0));
    withIcon.DestroyWindow();
    CFrameWnd without;
    ASSERT_TRUE(without.LoadFrame(0));
    // An icon without available sizes holds no image.
    EXPECT_TRUE(without.GetWidget()->windowIcon().availableSizes().isEmpty());
    without.DestroyWindow();
}

TEST_F(AppTest, SessionEndAsksTheMainFrame) {
    struct Frame : CFrameWnd {
        // The answer the frame gives; the test changes it between two requests to see both
        // outcomes from the same window.
        BOOL grant = TRUE;
        BOOL OnQueryEndSession() override { return grant; }
    } frame;
    ASSERT_TRUE(frame.LoadFrame(0));
    AfxGetApp()->m_pMainWnd = &frame;
    EXPECT_TRUE(vlm::ui::SimulateQueryEndSession());
    frame.grant = FALSE;
    EXPECT_FALSE(vlm::ui::SimulateQueryEndSession());
    // grant is still FALSE at this point, so the TRUE that follows shows that the frame is no
    // longer asked.
    AfxGetApp()->m_pMainWnd = nullptr;
    EXPECT_TRUE(vlm::ui::SimulateQueryEndSession()) << "no main window, nothing refuses";
    frame.DestroyWindow();
}

// The face every window shows: Noto Sans CJK JP where installed, else IPA's
// proportional gothic. Families as the font system resolved them.
QString UiFace() {
    // Has to follow the same order of preference as the product's font choice, since the font
    // tests compare against this name.
    return QFontDatabase::hasFamily(QStringLiteral("Noto Sans CJK JP"))
               ? QStringLiteral("Noto Sans CJK JP")
               : QStringLiteral("IPAPGothic");
}

TEST_F(AppTest, TemplateFacesResolveToTheOneProportionalFace) {
    for (const char* face :
         {"ＭＳ Ｐゴシック", "MS PGothic", "MS UI Gothic", "ＭＳ ゴシック", "MS Gothic"})
        EXPECT_EQ(vlm::ui::ResolveFontFace(face), UiFace().toStdString()) << face;
    // A face that is none of the Japanese template names comes back unchanged.
    EXPECT_EQ(vlm::ui::ResolveFontFace("Courier"), "Courier");
    CFont bold, base;
    ASSERT_TRUE(base.CreateFont("MS UI Gothic", 9, 400));
    // Takes over the size of the base font and changes only the weight.
    ASSERT_TRUE(bold.CreateFrom(base, 700));
    EXPECT_EQ(bold.font()->weight(), QFont::Bold);
    // 9 points at 96 dpi are 9 * 96 / 72 = 12 pixels.
    EXPECT_EQ(bold.font()->pixelSize(), 12);
}

// Message boxes and the folder browser are the toolkit's own windows: they
// must show the face of the pages too, not what the locale's fonts suggest.
TEST_F(AppTest, MessageBoxesAndTheFolderBrowserShowTheUiFace) {
    QString boxFace;
    QString browserFace;
    {
        // Each dialog has its own scope, so the answer meant for the message box is gone before
        // the folder browser opens.
        ModalAnswer answer([&](QWidget* w) {
            // The label is found by its object name. If it is absent, boxFace stays empty and the
            // comparison below fails.
            if (auto* label = w->findChild<QLabel*>(QStringLiteral("vlm_msgbox_lines")))
                boxFace = QFontInfo(label->font()).family();
            SendKey(w, Qt::Key_Escape);
        });
        AfxMessageBox("フォルダ", MB_OK);
    }
    {
        ModalAnswer answer([&](QWidget* w) {
            if (auto* view = w->findChild<QAbstractItemView*>())
                browserFace = QFontInfo(view->font()).family();
            qobject_cast<QDialog*>(w)->reject();
        });
        std::string chosen;
        vlm::ui::BrowseForFolder(nullptr, "フォルダ", QDir::homePath().toStdString(), chosen);
    }
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), UiFace());
    EXPECT_EQ(boxFace, UiFace());
    EXPECT_EQ(browserFace, UiFace());
}

TEST_F(AppTest, WaitCursorLastsForItsScope) {
    {
        CWaitCursor wait;
        // An assertion that stops the test, because the next line dereferences the cursor.
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    // Leaving the scope has to take the override away again; null means that no override is left.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
