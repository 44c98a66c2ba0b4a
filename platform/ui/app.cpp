// CWinApp, the message loop and its quit request, the nested pump, message
// boxes, the wait cursor and the toolkit's start-up.
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QScreen>
#include <QSessionManager>
#include <QSpacerItem>
#include <QTimer>
#include <QTranslator>
#include <atomic>
#include <thread>

#include "platform/profile/ini_file.h"
#include "platform/profile/user_profile.h"
#include "platform/ui/session_inhibit.h"
#include "platform/ui/ui_internal.h"

using namespace vlm::ui::detail;

namespace {

// The first CWinApp constructed stores itself here, and its destructor clears it. AfxGetApp,
// AfxGetMainWnd, AppTitle and AfxWinMain find the application through this pointer, so each of
// them has to cope with null before construction and after destruction.
CWinApp* g_app = nullptr;
// A quit request is a pending flag plus a code. Both are atomic because AfxPostQuitMessage may run
// off the UI thread. The request stays set until ClearQuit, so a pump or loop that starts later
// still sees it.
std::atomic<bool> g_quitPending{false};
std::atomic<int> g_quitCode{0};
// The loop of the innermost CWinApp::Run, null while none runs. ServiceQuit ends this loop.
QEventLoop* g_mainLoop = nullptr;
// Set only when AfxInitToolkit made the QApplication itself; AfxTermToolkit deletes nothing else.
QApplication* g_ownApplication = nullptr;

constexpr UINT_PTR kPumpTimerId = 19990607;
constexpr UINT kAppTitleString = 57344;
constexpr int kPumpWakeMs = 500;
// A message line is broken beyond this many line heights (about as many characters).
constexpr int kMessageEms = 40;

// Notes that some event was delivered, to any object.
class AnyEventSeen : public QObject {
public:
    bool seen = false;

protected:
    // Installed on qApp, it sees events bound for other objects too. Returning false lets each
    // event go on to its receiver.
    bool eventFilter(QObject*, QEvent*) override {
        seen = true;
        return false;
    }
};

// One pass of the event loop: waits until at least one event was delivered.
bool PumpOne() {
    // With a quit already pending no event is taken, so a nested loop unwinds without doing more
    // work.
    if (g_quitPending)
        return false;
    AnyEventSeen filter;
    qApp->installEventFilter(&filter);
    // processEvents can return after a mere wake-up with nothing delivered, so it is repeated
    // until the filter has seen an event. The quit flag is tested as well, because
    // AfxPostQuitMessage wakes the thread and the wait must then end.
    while (!filter.seen && !g_quitPending)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    qApp->removeEventFilter(&filter);
    // A quit posted by one of the delivered events gives false too, although events were handled.
    return !g_quitPending;
}

// The modal widget comes first, so that a box raised from a modal dialog belongs to that dialog
// and not to the window it blocks. Null means a box without an owner.
QWidget* DefaultOwner() {
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    CWnd* main = AfxGetMainWnd();
    return main ? main->GetWidget() : nullptr;
}

// The low four bits of type choose the button set, and an unknown set falls back to OK alone. The
// returned flags carry no order, so the sequence goes out through order, which ShowMessageBox
// needs to turn a default-button number into a button.
QMessageBox::StandardButtons ButtonsOf(UINT type, QList<QMessageBox::StandardButton>& order) {
    switch (type & 0xF) {
        case MB_OKCANCEL:
            order = {QMessageBox::Ok, QMessageBox::Cancel};
            break;
        case 2:  // MB_ABORTRETRYIGNORE
            order = {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore};
            break;
        case 3:  // MB_YESNOCANCEL
            order = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
            break;
        case MB_YESNO:
            order = {QMessageBox::Yes, QMessageBox::No};
            break;
        case MB_RETRYCANCEL:
            order = {QMessageBox::Retry, QMessageBox::Cancel};
            break;
        default:
            order = {QMessageBox::Ok};
            break;
    }
    QMessageBox::StandardButtons all;
    for (auto b : order)
        all |= b;
    return all;
}

int ResultOf(QMessageBox::StandardButton b, UINT type) {
    switch (b) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Abort:
            return IDABORT;
        case QMessageBox::Retry:
            return IDRETRY;
        case QMessageBox::Ignore:
            return IDIGNORE;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        default:
            // Closed without a button: the answer a box of this kind gives to Escape.
            return (type & 0xF) == MB_OK ? IDOK : (type & 0xF) == MB_YESNO ? IDNO : IDCANCEL;
    }
}

// A Yes/No box has no answer for Escape and no close box: the question is
// answered only by its buttons. Every other box ends on Escape or a close
// request with its Escape answer.
class MessageBox : public QMessageBox {
public:
    MessageBox(QWidget* owner, bool buttonsOnly) : QMessageBox(owner), buttonsOnly_(buttonsOnly) {
        // CustomizeWindowHint drops the default decorations, so only the title is asked for and no
        // close box appears.
        if (buttonsOnly_)
            setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Accepting the key without calling the base class swallows it; QMessageBox would
        // otherwise look for an escape button.
        if (buttonsOnly_ && event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        // The window manager can ask for a close even without a close box, so the request is
        // refused here as well.
        if (buttonsOnly_) {
            event->ignore();
            return;
        }
        QMessageBox::closeEvent(event);
    }

private:
    bool buttonsOnly_;
};

QMessageBox::Icon IconOf(UINT type) {
    switch (type & 0xF0) {
        case MB_ICONSTOP:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONEXCLAMATION:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

void InstallJapaneseTranslation() {
    static QTranslator* translator = nullptr;
    // The static pointer makes repeated set-ups install the translator once. A failed load leaves
    // Qt's own texts in place and is not tried again.
    if (translator)
        return;
    translator = new QTranslator(qApp);
    if (translator->load(QStringLiteral("qtbase_ja"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

void SetUpToolkit() {
    QApplication::setQuitOnLastWindowClosed(false);  // the main window's end posts the quit
    InstallJapaneseTranslation();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        FitFontsToScreen(screen->availableGeometry().height());
    QApplication::setFont(MakeFont("MS UI Gothic", 9));
    EnsureDispatcher();
    InstallScreenFit();
#if QT_CONFIG(sessionmanager)
    static bool connected = false;
    if (!connected) {
        connected = true;
        QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp,
                         [](QSessionManager& manager) {
                             if (!vlm::ui::SimulateQueryEndSession())
                                 manager.cancel();
                         });
    }
#endif
}

}  // namespace

namespace vlm::ui::detail {

bool QuitPending() {
    return g_quitPending;
}
int QuitCode() {
    return g_quitCode;
}
void ClearQuit() {
    g_quitPending = false;
    g_quitCode = 0;
}

// On the UI thread: the quit request ends the running message loop.
void ServiceQuit() {
    // Without a running main loop nothing happens here, but the request stays pending and
    // CWinApp::Run finds it on entry.
    if (g_quitPending && g_mainLoop)
        g_mainLoop->exit(g_quitCode);
}

std::string AppTitle() {
    // A name set on the application object wins over the string resource.
    if (g_app && !g_app->m_pszAppName.empty())
        return g_app->m_pszAppName;
    return vlm::ui::LoadStr(kAppTitleString);
}

int TitleBarWidth(const QString& title, const QFont& font, bool drawnByProgram) {
    QFont titleFont = font;
    titleFont.setBold(true);
    const QFontMetrics tm(titleFont);
    const int managed = tm.horizontalAdvance(title) + 4 * tm.height() + 2 * tm.averageCharWidth();
    return drawnByProgram ? std::max(managed, OwnTitleBarWidth(title, font)) : managed;
}

// The toolkit would wrap the text at about 500 pixels wherever a character
// ends and size the box for a title in a small font. Here the text keeps its
// own lines and is broken only where a line would leave a reasonable width,
// evenly and at line-break opportunities, and the box is at least as wide as
// its title in a bold face plus the window manager's buttons. The lines are
// shown by a label of our own in the toolkit's label's place: the box's
// text() stays the text as given, for whoever reads it. Called when the box
// is otherwise complete: a layout made again would drop the two.
void LayOutMessage(QMessageBox& box, const QString& text) {
    box.setText(text);
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    if (label == nullptr || grid == nullptr || screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    const QFontMetrics fm(label->font());
    const int limit = std::min(area.width() * 2 / 3, kMessageEms * fm.height());
    auto* lines = new QLabel(BreakText(text, fm, limit), &box);
    lines->setObjectName(QStringLiteral("vlm_msgbox_lines"));
    lines->setTextFormat(Qt::PlainText);
    lines->setWordWrap(false);
    lines->setAlignment(label->alignment());
    lines->setContentsMargins(label->contentsMargins());
    lines->setTextInteractionFlags(label->textInteractionFlags());
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(label), &row, &column, &rows, &columns);
    label->hide();
    grid->addWidget(lines, row, column, rows, columns);
    const int title = TitleBarWidth(box.windowTitle(), box.font(), DrawsOwnTitleBars());
    grid->addItem(new QSpacerItem(std::min(title, area.width() - 16), 0, QSizePolicy::Fixed,
                                  QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

int ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption, UINT type) {
    MessageBox box(owner ? owner : DefaultOwner(), (type & 0xF) == MB_YESNO);
    box.setWindowTitle(Q(caption));
    box.setTextFormat(Qt::PlainText);
    box.setIcon(IconOf(type));
    QList<QMessageBox::StandardButton> order;
    box.setStandardButtons(ButtonsOf(type, order));
    const auto defIndex = static_cast<qsizetype>((type >> 8) & 0xF);
    box.setDefaultButton(order.value(defIndex < order.size() ? defIndex : 0));
    LayOutMessage(box, Q(text));
    box.exec();
    return ResultOf(box.standardButton(box.clickedButton()), type);
}

}  // namespace vlm::ui::detail

// --- CWinApp ------------------------------------------------------------------

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName ? appName : "") {
    // A later application object does not replace the first.
    if (!g_app)
        g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}
int CWinApp::ExitInstance() {
    // Run stores the code here. When InitInstance fails, Run is skipped and the member keeps its
    // initial 0 unless something else sets it.
    return m_nExitCode;
}
BOOL CWinApp::OnIdle(LONG) {
    // FALSE ends the idle phase, so with this default CIdleMessageLoop::Run calls the handler once
    // per phase.
    return FALSE;
}
BOOL CWinApp::PumpMessage() {
    return PumpOne() ? TRUE : FALSE;
}
BOOL CWinApp::IsIdleMessage() {
    return TRUE;
}

// Runs until the quit request; the request is consumed here.
int CWinApp::Run() {
    // A quit posted during InitInstance had no loop to end, so it is honoured here by not starting
    // one. The loop below is Qt's own: PumpMessage and OnIdle are not called from Run, only from
    // CIdleMessageLoop.
    if (!g_quitPending) {
        QEventLoop loop;
        // The outer loop is put back afterwards, so a nested Run does not leave g_mainLoop
        // pointing at a dead local.
        QEventLoop* outer = g_mainLoop;
        g_mainLoop = &loop;
        loop.exec();
        g_mainLoop = outer;
    }
    m_bQuitSeen = TRUE;
    // The code must be copied before ClearQuit resets it to 0.
    m_nExitCode = g_quitCode;
    ClearQuit();
    return m_nExitCode;
}

void CWinApp::SetRegistryKey(const std::string& key) {
    m_strRegistryKey = key;
    // A profile name set before this call is kept; otherwise the title as it stands now is used.
    if (m_pszProfileName.empty())
        m_pszProfileName = AppTitle();
}

std::string CWinApp::GetProfileString(const std::string& section, const std::string& entry,
                                      const std::string& def) {
    return vlm::profile::ReadProfileString(m_strRegistryKey, m_pszProfileName, section, entry, def);
}

UINT CWinApp::GetIniInt(const char* section, const char* key, int def) {
    return vlm::profile::ReadIniInt(m_strIniPath, section ? section : "", key ? key : "", def);
}

std::string CWinApp::GetIniString(const char* section, const char* key, const char* def) {
    return vlm::profile::ReadIniString(m_strIniPath, section ? section : "", key ? key : "",
                                       def ? def : "", 4095);
}

BOOL CWinApp::WriteIniInt(const char* section, const char* key, int value) {
    return vlm::profile::WriteIniString(m_strIniPath, section ? section : "", key ? key : "",
                                        std::to_string(value));
}

BOOL CWinApp::WriteIniString(const char* section, const char* key, const char* value) {
    // A null value must stay distinct from "": null travels on as an empty optional, which deletes
    // the key, while "" is stored as a value.
    std::optional<std::string> v;
    if (value)
        v = value;
    return vlm::profile::WriteIniString(m_strIniPath, section ? section : "", key ? key : "", v);
}

CWinApp* AfxGetApp() {
    return g_app;
}
CWnd* AfxGetMainWnd() {
    return g_app ? g_app->m_pMainWnd : nullptr;
}

// A box without an icon gets the one the class library adds: exclamation for
// OK boxes, question for Yes/No boxes.
int AfxMessageBox(const std::string& text, UINT type) {
    // Only a type with no icon bits is changed. Button set 3 is Yes/No/Cancel; a Retry/Cancel box
    // stays without an icon.
    if ((type & 0xF0) == 0) {
        const UINT buttons = type & 0xF;
        if (buttons == MB_OK || buttons == MB_OKCANCEL)
            type |= MB_ICONEXCLAMATION;
        if (buttons == MB_YESNO || buttons == 3)
            type |= MB_ICONQUESTION;
    }
    return ShowMessageBox(nullptr, text, AppTitle(), type);
}

int AfxMessageBox(UINT stringId, UINT type) {
    return AfxMessageBox(vlm::ui::LoadStr(stringId), type);
}

void AfxPostQuitMessage(int exitCode) {
    // The code is stored before the flag, so a thread that sees the request pending also reads its
    // code.
    g_quitCode = exitCode;
    g_quitPending = true;
    if (OnUiThread())
        ServiceQuit();
    WakeUiThread();  // also wakes a pump waiting for events; off the UI thread it ends the loop
}

void AfxInitToolkit(int& argc, char** argv) {
    if (!qApp) {
        vlm::ui::PinSessionBusAddress();  // before the toolkit asks for a bus
        g_ownApplication = new QApplication(argc, argv);
    }
    SetUpToolkit();
}

void AfxTermToolkit() {
    delete g_ownApplication;
    g_ownApplication = nullptr;
}

int AfxWinMain(int argc, char** argv) {
    static int s_argc = 0;  // QApplication keeps a reference to it
    s_argc = argc;
    AfxInitToolkit(s_argc, argv);
    CWinApp* app = AfxGetApp();
    // No application object was constructed, so there is nothing to run.
    if (!app)
        return 1;
    int code = 0;
    if (app->InitInstance()) {
        app->Run();
        code = app->ExitInstance();
    } else {
        // After a failed InitInstance the window goes before ExitInstance; after a normal run it
        // is still there during ExitInstance and goes below.
        if (app->m_pMainWnd)
            app->m_pMainWnd->DestroyWindow();
        code = app->ExitInstance();
    }
    if (app->m_pMainWnd)
        app->m_pMainWnd->DestroyWindow();
    // Destroying the main window can post another quit request. It is dropped here, or the next
    // loop in this process would end at once.
    ClearQuit();
    return code;
}

// --- CIdleMessageLoop ---------------------------------------------------------

CIdleMessageLoop::CIdleMessageLoop(CWinApp* thread) : m_pThread(thread ? thread : AfxGetApp()) {}
CIdleMessageLoop::~CIdleMessageLoop() = default;

// Qt offers no look at the queue without taking from it, so idle processing
// runs until the idle handler reports nothing more to do, then one pass of the
// event loop waits for at least one event.
BOOL CIdleMessageLoop::Run(int timeoutMs) {
    CWinApp* thread = m_pThread;
    // OnIdle gets a rising count until it returns FALSE. If it answers TRUE, TRUE, FALSE it sees
    // 0, 1 and 2, and the phase ends with the count at 3. Without an application object the phase
    // ends after one round.
    while (m_bIdle) {
        if (!(thread && thread->OnIdle(m_lIdleCount)))
            m_bIdle = FALSE;
        ++m_lIdleCount;
    }
    CWnd* main = AfxGetMainWnd();
    // The handle is kept because the main window may be destroyed while events are pumped; it is
    // checked again before the timer is killed.
    const HWND mainHandle = main ? main->m_hWnd : 0;
    QTimer wake;  // without a main window the wake-up is a plain timer
    // -1 waits without a limit. For other values a timer supplies the event that lets the pump
    // return; negative ones count as 0.
    if (timeoutMs != -1) {
        const UINT period = timeoutMs < 0 ? 0u : static_cast<UINT>(timeoutMs);
        if (mainHandle)
            SetWindowTimer(mainHandle, kPumpTimerId, period, nullptr);
        else
            wake.start(static_cast<int>(period));
    }
    BOOL quit = FALSE;
    const BOOL pumped = thread ? thread->PumpMessage() : (PumpOne() ? TRUE : FALSE);
    if (!pumped) {
        AfxPostQuitMessage(0);  // keep the request for the loop outside
        quit = TRUE;
    } else if (!thread || thread->IsIdleMessage()) {
        // Starts a new idle phase for the next call. When IsIdleMessage says FALSE, the next call
        // goes straight to waiting.
        m_bIdle = TRUE;
        m_lIdleCount = 0;
    }
    if (timeoutMs != -1 && vlm::ui::IsWindow(mainHandle))
        KillWindowTimer(mainHandle, kPumpTimerId);
    return quit;
}

namespace vlm::ui {

void RunWithPump(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
        WakeUiThread();  // the pump below waits for any event
    });
    CIdleMessageLoop loop;
    while (!done) {
        if (loop.Run(kPumpWakeMs))
            break;  // quitting: no pass waits any more, so the work is joined below
    }
    worker.join();
}

}  // namespace vlm::ui

// --- CWaitCursor --------------------------------------------------------------

CWaitCursor::CWaitCursor() {
    // Qt stacks override cursors: each object pushes one and its destructor pops one, so nested
    // wait cursors are fine. Without a QApplication nothing is pushed.
    if (qApp)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

CWaitCursor::~CWaitCursor() {
    if (qApp)
        QApplication::restoreOverrideCursor();
}

void CWaitCursor::Restore() {
    // Replaces the top of the cursor stack without pushing, so the destructor's single pop still
    // balances.
    if (qApp)
        QApplication::changeOverrideCursor(Qt::WaitCursor);
}

namespace vlm::ui {

BOOL SimulateQueryEndSession() {
    CWnd* main = AfxGetMainWnd();
    // With no live main window there is nobody to object, so the session may end.
    if (!main || !main->m_hWnd)
        return TRUE;
    return detail::Dispatch(main->m_hWnd, WM_QUERYENDSESSION, 0, 0) ? TRUE : FALSE;
}

}  // namespace vlm::ui
