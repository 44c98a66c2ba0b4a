// Internals of platform/ui shared by its implementation files: the handle
// table, message dispatch, quit state and the widget classes behind dialogs
// and frames. Not for use outside platform/ui.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <atomic>
#include <string>

#include "platform/ui/afx.h"

namespace vlm::ui::detail {

inline constexpr const char* kHandleProperty = "vlm_hwnd";
inline constexpr const char* kControlIdProperty = "vlm_id";

// --- handle table (handles.cpp) ---------------------------------------------

// Gives the widget a handle (or reuses the one it has) and records wnd as one
// of its objects; owner marks the object that created the widget.
HWND AttachWnd(CWnd* wnd, QWidget* widget, bool owner);
// Removes wnd from its handle; the handle itself lives as long as the widget.
void DetachWnd(CWnd* wnd, HWND hwnd);
CWnd* Permanent(HWND hwnd);
// The object that created the widget of this handle, nullptr when none.
CWnd* OwnerOf(HWND hwnd);
HWND HandleOf(const QWidget* widget);
QWidget* WidgetOf(HWND hwnd);
// Ends every handle in the widget's subtree: objects lose their widget, timers stop.
void ForgetTree(QWidget* root);

// Calls the window procedure of the live window; 0 when the handle is dead.
LRESULT Dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool OnUiThread();
// The UI-thread object that receives posted and sent messages; made on first use.
QObject* EnsureDispatcher();
// Wakes a thread waiting for events in the UI thread's event loop.
void WakeUiThread();

void KillTimersOf(HWND hwnd);
// Threads blocked in a cross-thread SendMessage right now (for tests).
int WaitingSendCount();
UINT_PTR SetWindowTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillWindowTimer(HWND hwnd, UINT_PTR id);

// Calls from a widget's own event or signal handler into the window procedure
// are counted, so that a window destroyed inside one is deleted later, not
// under the handler that is still running.
class WidgetCallGuard {
public:
    WidgetCallGuard();
    ~WidgetCallGuard();
    static bool Active();
};

// --- quit state (app.cpp) -----------------------------------------------------

bool QuitPending();
void ClearQuit();
int QuitCode();
// On the UI thread: ends the running message loop when a quit is pending.
void ServiceQuit();

// --- fonts, text, resources ---------------------------------------------------

QFont MakeFont(const std::string& face, int points, int weight = 400);
// Makes MakeFont's fonts smaller when the screen's available height is less
// than the templates need; called once the toolkit knows its screens.
void FitFontsToScreen(int availableHeight);
int MulDiv(int value, int numerator, int denominator);
QString Q(const std::string& utf8);
std::string U(const QString& text);
std::string AppTitle();
std::uint32_t TickNow();
std::string RuntimeDir();

// A message text with its lines wider than limit broken, evenly, at line-break
// opportunities; its own line breaks stay.
QString BreakText(const QString& text, const QFontMetrics& fm, int limit);
// The width a message box needs for its whole title: the title in bold and
// the window manager's buttons, or, where the program draws the title bar
// itself (the wayland platform), what that bar needs.
int TitleBarWidth(const QString& title, const QFont& font, bool drawnByProgram);
QStringList BreakLine(const QString& line, const QFontMetrics& fm, int limit);

// Message box owned by owner (nullptr: the active window or the main window).
int ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption, UINT type);

// The icon resource as a pixmap; false when there is none or it cannot be read.
bool LoadIcon(UINT iconId, QPixmap& out);
void SetLabelIcon(QLabel* label, UINT iconId);
void SetLabelSystemIcon(QLabel* label, UINT mbIcon);
// A control of the dialog widget by its ID (direct children only, as GetDlgItem).
QWidget* FindControl(QWidget* parent, int id);
void SetRadioChecked(QAbstractButton* button, bool checked);

// --- widgets ------------------------------------------------------------------

// The command that Enter gives in a dialog: the focused push button, else the
// default push button (none when that is disabled), else IDOK.
int EnterCommandId(QWidget* dialog);
// Enter and Escape as the dialog manager turns them into commands.
bool HandleDialogKey(QWidget* dialog, QKeyEvent* event);

// A child dialog (WS_CHILD template).
class ChildDialogWidget : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A pop-up dialog (modal or modeless).
class PopupDialogWidget : public QDialog {
public:
    using QDialog::QDialog;
    void reject() override;  // close box and Escape paths: IDCANCEL to the dialog

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Without a close box (no system menu) the window manager's close request
    // does nothing: such a dialog waits for an answer that only its buttons give.
    void closeEvent(QCloseEvent* event) override;
};

// A frame window: the window manager's close request becomes WM_CLOSE.
class FrameWidget : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape with no control focused reaches the frame itself; the dialog that
    // fills its client area takes it, as it would with a control focused.
    void keyPressEvent(QKeyEvent* event) override;
};

// Keeps a top-level window inside its screen's available area: no larger
// than the area where it can be resized, its frame moved inside, the title
// bar first. InstallScreenFit applies it to every window when it shows.
void FitIntoScreen(QWidget* w);
void InstallScreenFit();

// --- the program's own title bar (title_bar.cpp) ---------------------------

// On the wayland platform the program draws every top-level window's title bar:
// the toolkit's own one shows all three buttons on every window and clips the title.
bool DrawsOwnTitleBars();
// What a shown top-level window goes through before it is mapped: the
// program's title bar where it draws them, then the fit into its screen.
void PrepareTopLevel(QWidget* w);
// Shows the window without the toolkit's decoration and with the program's
// bar at its top: the whole title (the window widened if it must be) and the
// buttons of its kind; the contents move below the bar. Made once, brought up
// to date on each call.
void InstallTitleBar(QWidget* w);
// The width the program's bar needs for the whole title and all three buttons.
int OwnTitleBarWidth(const QString& title, const QFont& font);
// The height of the window's own title bar, 0 without one: its client area
// starts below it.
int TitleBarHeight(const QWidget* window);
// Where a child's client coordinates start in its parent widget.
int ClientTop(const QWidget* child);

}  // namespace vlm::ui::detail

// Friend access to CWnd internals for the implementation files.
struct WndAccess {
    static void Reset(CWnd* wnd) { wnd->widget_ = nullptr, wnd->m_hWnd = 0; }
    static void Bind(CWnd* wnd, QWidget* widget) { wnd->Attach(widget); }
};
