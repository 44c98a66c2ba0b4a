// The class-library shapes the starter is written in (application, window,
// frame, dialog, controls by ID, data exchange, message boxes, timers), each a
// thin owner of a Qt widget. Text is UTF-8 std::string throughout.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/message/message.h"
#include "platform/message/win_types.h"
#include "platform/resources/dialog_template.h"
#include "platform/resources/resources.h"

class QWidget;
class QFont;
class QApplication;

struct CPoint {
    int x = 0, y = 0;
};
struct CSize {
    int cx = 0, cy = 0;
};
struct CRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// A font: face, point size, weight (400 normal, 700 bold).
class CFont {
public:
    CFont();
    ~CFont();
    BOOL CreateFont(const std::string& face, int points, int weight);
    // Copy of another font with only the weight changed (bold titles in the dialog's face).
    BOOL CreateFrom(const CFont& base, int weight);
    BOOL IsValid() const;
    const QFont* font() const { return font_.get(); }
    void Set(const QFont& f);

private:
    std::unique_ptr<QFont> font_;
};

class CWnd;
class CDialog;

// Data exchange context, as the class library's CDataExchange.
class CDataExchange {
public:
    CDataExchange(CWnd* dlg, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dlg) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    int m_idLastControl = 0;
    // Puts the focus on the last exchanged control and aborts the exchange
    // (UpdateData then returns FALSE).
    [[noreturn]] void Fail();
    void PrepareCtrl(int id) { m_idLastControl = id; }
};

class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = 0;
    HWND GetSafeHwnd() const { return m_hWnd; }
    // The object that owns the live window of this handle, nullptr when dead.
    static CWnd* FromHandlePermanent(HWND hwnd);

    // Message dispatch. The default routes WM_COMMAND to OnCommand, WM_TIMER to
    // OnTimer, WM_DESTROY to OnDestroy and anything else to DefWindowProc.
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    // LOWORD(wParam) is the control or command ID. TRUE when handled.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual void OnTimer(UINT_PTR id);
    virtual void OnDestroy();

    BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

    // Timers keep their identifiers. With a procedure the tick calls it,
    // otherwise it arrives as WM_TIMER through WindowProc.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc = nullptr);
    BOOL KillTimer(UINT_PTR id);

    // Window text, state, geometry (pixels, relative to the parent).
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int cmdShow);
    BOOL IsWindowVisible() const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void GetWindowRect(CRect* rect) const;  // in the parent's coordinates (screen for top level)
    void GetClientRect(CRect* rect) const;
    void SetFont(const CFont* font, BOOL redraw = TRUE);
    // The window's current font (a copy), FALSE when it has none.
    BOOL GetFont(CFont* out) const;
    void SetFocus();
    void UpdateWindow();
    BOOL DestroyWindow();
    CWnd* GetParent() const;
    void SetForegroundWindow();

    // Child controls by dialog ID. The returned wrapper is owned by this window.
    CWnd* GetDlgItem(int id) const;
    void SetDlgItemText(int id, const std::string& text);
    std::string GetDlgItemText(int id) const;
    void CheckDlgButton(int id, int check);
    int IsDlgButtonChecked(int id) const;

    // Message box owned by this window, with the application title as caption.
    int MessageBox(const std::string& text, const std::string& caption, UINT type);

    // Controls: a button's check, an edit's read-only state, a progress bar, an icon.
    int GetCheck() const;
    void SetCheck(int check);
    void SetRange(int lower, int upper);  // progress bar
    int SetPos(int pos);                  // progress bar; returns the previous position
    int GetPos() const;
    void SetIcon(UINT iconId);        // icon static: an icon resource of res/
    void SetSystemIcon(UINT mbIcon);  // icon static: MB_ICONEXCLAMATION etc.

    // Background: fill with a colour (COLORREF 0x00BBGGRR); with bottomEdge a
    // two-pixel sunken line along the bottom, as a wizard header draws it.
    void SetBackgroundColor(COLORREF color, BOOL bottomEdge = FALSE);
    // Top-level windows: whether the title bar offers a close box.
    void SetCloseBox(BOOL enabled);

    QWidget* GetWidget() const { return widget_; }

protected:
    friend class CDialog;
    friend struct WndAccess;
    // Binds this object to a widget and gives it a handle (the permanent map).
    // An object that created its widget sets owns_ first; only it destroys the widget.
    void Attach(QWidget* widget);
    void Detach();
    QWidget* widget_ = nullptr;
    bool owns_ = false;
    mutable std::map<int, std::unique_ptr<CWnd>> children_;  // GetDlgItem wrappers
};

// Dialog from a template: modal (DoModal) or modeless (Create) child or pop-up.
class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr);
    ~CDialog() override;

    // Modal: builds the dialog, runs a nested loop, returns the EndDialog value
    // (-1 when it cannot be created).
    virtual INT_PTR DoModal();
    // Modeless: builds the dialog as a child (WS_CHILD templates) or pop-up.
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    void EndDialog(int result);

    // WM_CREATE before the controls exist; -1 fails the creation.
    virtual int OnCreate();
    // After the controls exist; the default runs UpdateData(FALSE).
    virtual BOOL OnInitDialog();
    // Enter and the button IDOK; the default: UpdateData(TRUE), then EndDialog(IDOK).
    virtual void OnOK();
    // Escape and the button IDCANCEL; the default: EndDialog(IDCANCEL).
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* pDX);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // Routes button clicks (BN_CLICKED) as WM_COMMAND; IDOK/IDCANCEL call OnOK/OnCancel.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDHelp = 0;  // template ID
    // Dialog units to pixels with the template font, as Windows computes them.
    CSize DialogUnitsToPixels(int dux, int duy) const;

protected:
    UINT m_lpszTemplateName = 0;
    CWnd* m_pParentWnd = nullptr;
    bool modal_ = false;
    int modalResult_ = 0;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Top-level frame window.
struct CREATESTRUCT {
    DWORD style = 0;
    DWORD dwExStyle = 0;
    std::string lpszClass;
    std::string lpszName;
    int x = 0, y = 0, cx = 0, cy = 0;
};

class CFrameWnd : public CWnd {
public:
    CFrameWnd();
    ~CFrameWnd() override;
    // WM_CLOSE -> OnClose, WM_QUERYENDSESSION -> OnQueryEndSession.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // ID_APP_EXIT destroys the frame (the main window's end posts the quit request).
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    // Creates the top-level window (the style decides min/max/close buttons),
    // then calls OnCreate (WM_CREATE). FALSE when OnCreate returns -1.
    virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW,
                           CWnd* parent = nullptr);
    virtual int OnCreate();
    // Session end (commitDataRequest). TRUE lets the session end.
    virtual BOOL OnQueryEndSession();
    // A close request from the window manager; the default destroys the window.
    virtual void OnClose();
    // Sizes the window so that its client area is width x height, without moving it.
    void SetClientSize(int width, int height);
    void CenterWindow();
    const CREATESTRUCT& CreateParams() const { return cs_; }

protected:
    CREATESTRUCT cs_;
};

// The application object. One exists; AfxWinMain drives it.
class CWinApp {
public:
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // Idle processing between messages; FALSE when there is nothing more to do.
    virtual BOOL OnIdle(LONG count);
    // Pumps one event (waiting for one when none is queued). FALSE when a quit was seen.
    virtual BOOL PumpMessage();
    // Whether the last pumped message should restart idle processing.
    virtual BOOL IsIdleMessage();
    int Run();

    // Profile (the registry role): QSettings(registry key, profile name).
    void SetRegistryKey(const std::string& key);
    std::string GetProfileString(const std::string& section, const std::string& entry,
                                 const std::string& def = "");
    std::string m_strRegistryKey;
    std::string m_pszProfileName;
    std::string m_pszAppName;  // the title, string 57344

    // The settings file (a private-profile INI file), placed during start-up.
    // A null default reads as ""; a null value deletes the key. Writes report nothing.
    std::string m_strIniPath;
    UINT GetIniInt(const char* section, const char* key, int def);
    std::string GetIniString(const char* section, const char* key, const char* def = nullptr);
    // FALSE when the value could not be stored; the file is then unchanged.
    BOOL WriteIniInt(const char* section, const char* key, int value);
    BOOL WriteIniString(const char* section, const char* key, const char* value);
    CWnd* m_pMainWnd = nullptr;
    BOOL m_bQuitSeen = FALSE;
    int m_nExitCode = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
// Message box with the application title as caption, owned by the active window.
int AfxMessageBox(const std::string& text, UINT type = MB_OK);
int AfxMessageBox(UINT stringId, UINT type = MB_OK);
// Posts the quit request (WM_QUIT) to the event loop.
void AfxPostQuitMessage(int exitCode);

// Creates the QApplication (Japanese toolkit texts, fonts), runs InitInstance,
// the message loop and ExitInstance; returns the exit code.
int AfxWinMain(int argc, char** argv);
// For tests: a QApplication with the same set-up, without running the app object.
void AfxInitToolkit(int& argc, char** argv);
// Deletes the QApplication that AfxInitToolkit made.
void AfxTermToolkit();

// System colours (COLORREF 0x00BBGGRR) from the toolkit's palette.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_BTNHIGHLIGHT = 20;
COLORREF GetSysColor(int index);

// Data exchange, as the class library's DDX_/DDV_ functions.
void DDX_Text(CDataExchange* pDX, int id, std::string& value);
void DDX_Text(CDataExchange* pDX, int id, UINT& value);  // unsigned decimal; 61719 on bad input
void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal);  // 61714
void DDX_Check(CDataExchange* pDX, int id, int& value);
void DDX_Radio(CDataExchange* pDX, int id, int& value);  // id: first button of the group
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

// Nested message pump (the wizard's install page waits in it).
class CIdleMessageLoop {
public:
    explicit CIdleMessageLoop(CWinApp* thread = nullptr);
    virtual ~CIdleMessageLoop();
    // One pass; TRUE when the quit request was seen (and re-posted).
    BOOL Run(int timeoutMs);
    CWinApp* m_pThread;
    BOOL m_bIdle = TRUE;
    LONG m_lIdleCount = 0;
};

namespace vlm::ui {

// Runs work on a thread of its own while the calling UI thread turns the
// event loop in a nested pump (CIdleMessageLoop), so that windows repaint and
// answer the desktop meanwhile; which input is allowed is the caller's to
// arrange. Returns when work has ended and its thread is joined. A quit
// request seen meanwhile is kept for the loop outside; the work is still
// waited for.
void RunWithPump(const std::function<void()>& work);

}  // namespace vlm::ui

// Wait cursor for the life of the object.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    void Restore();
};

namespace vlm::ui {

// The folder browser: modal, with a title line and an initial selection.
// TRUE with the chosen folder's path in out.
BOOL BrowseForFolder(CWnd* owner, const std::string& title, const std::string& initial,
                     std::string& out);

// Single-instance activation: the first instance listens on a local socket
// named after the class name; a second start asks it to restore and raise its
// main window (or its active modal dialog). The address is an abstract socket
// name made of the user, the runtime folder and the class name, so it fits
// whatever the folder's length; each side takes the other only when it runs
// as the same user (SO_PEERCRED). ListenForActivation gives the reason it
// cannot listen in `error`.
std::string ActivationAddress(const std::string& className);
BOOL ListenForActivation(const std::string& className, std::string* error = nullptr);
BOOL RequestActivation(const std::string& className);

// The toolkit's session-end request is routed to the main frame's OnQueryEndSession.
// For tests: asks the main frame as the session manager would; TRUE when granted.
BOOL SimulateQueryEndSession();

// Maps the templates' gothic faces to the one installed proportional UI face
// (Noto Sans CJK JP, else IPAPGothic).
std::string ResolveFontFace(const std::string& face);

}  // namespace vlm::ui
