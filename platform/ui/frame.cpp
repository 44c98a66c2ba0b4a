// CFrameWnd: the top-level frame window.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "platform/ui/ui_internal.h"

using namespace vlm::ui::detail;

namespace vlm::ui::detail {

// The window manager's close request goes to the frame as WM_CLOSE; the frame
// decides (OnClose), so Qt never closes the window by itself.
void FrameWidget::closeEvent(QCloseEvent* event) {
    // The event is refused before the dispatch because OnClose destroys the window by default, so
    // nothing after Dispatch may touch this widget.
    event->ignore();
    // While the guard lives, WidgetCallGuard::Active() is true, so code reached from OnClose can
    // tell that a widget's event handler is still on the stack.
    WidgetCallGuard guard;
    Dispatch(HandleOf(this), WM_CLOSE, 0, 0);
}

void FrameWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Only direct children are searched, and the first visible dialog takes Escape. The return
        // straight after it also keeps the loop from walking a child list that the key's handling
        // may have changed.
        for (QObject* child : children()) {
            auto* dialog = dynamic_cast<ChildDialogWidget*>(child);
            if (dialog != nullptr && dialog->isVisible()) {
                HandleDialogKey(dialog, event);
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vlm::ui::detail

namespace {

// CustomizeWindowHint switches off Qt's default decorations, so a title bar or button appears only
// if the style asks for it.
Qt::WindowFlags FrameFlags(DWORD style) {
    Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint;
    // On Windows WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so both must be set: a style
    // with WS_BORDER alone gets no title bar.
    if ((style & WS_CAPTION) == WS_CAPTION || style == WS_OVERLAPPEDWINDOW)
        f |= Qt::WindowTitleHint;
    if (style & WS_SYSMENU)
        f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (style & WS_MINIMIZEBOX)
        f |= Qt::WindowMinimizeButtonHint;
    if (style & WS_MAXIMIZEBOX)
        f |= Qt::WindowMaximizeButtonHint;
    return f;
}

}  // namespace

CFrameWnd::CFrameWnd() = default;

// The derived part is already gone here, so virtual calls made during DestroyWindow no longer
// reach a subclass's overrides.
CFrameWnd::~CFrameWnd() {
    if (owns_ && widget_)
        DestroyWindow();
}

// Runs before any widget exists, so an override can still change the style, title and geometry, or
// return FALSE to make LoadFrame give up with nothing to undo.
BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
    if (cs.lpszClass.empty())
        cs.lpszClass = "VlmFrameWnd";
    return TRUE;
}

BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent) {
    if (widget_)
        return FALSE;
    cs_ = CREATESTRUCT{};
    cs_.style = style;
    cs_.lpszName = vlm::ui::LoadStr(resourceId);
    if (!PreCreateWindow(cs_))
        return FALSE;
    QWidget* owner = parent ? parent->GetWidget() : nullptr;
    auto* w = new FrameWidget(owner, FrameFlags(cs_.style));
    w->setObjectName(Q(cs_.lpszClass));
    w->setWindowTitle(Q(cs_.lpszName));
    QPixmap icon;
    if (LoadIcon(resourceId, icon))
        w->setWindowIcon(QIcon(icon));
    if (cs_.cx > 0 && cs_.cy > 0)
        w->setGeometry(cs_.x, cs_.y, cs_.cx, cs_.cy);
    owns_ = true;
    Attach(w);
    if (OnCreate() == -1) {
        DestroyWindow();
        return FALSE;
    }
    return widget_ ? TRUE : FALSE;
}

int CFrameWnd::OnCreate() {
    return 0;
}
BOOL CFrameWnd::OnQueryEndSession() {
    return TRUE;
}
void CFrameWnd::OnClose() {
    DestroyWindow();
}

LRESULT CFrameWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CLOSE:
            OnClose();
            return 0;
        case WM_QUERYENDSESSION:
            return OnQueryEndSession();
        default:
            return CWnd::WindowProc(msg, wParam, lParam);
    }
}

// The exit command ends the frame directly: a frame that ignores the window
// manager's close requests must still be able to leave through its own command.
BOOL CFrameWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The high word is the notification code, 0 for a menu choice; other notifications carrying
    // the same ID go on to CWnd.
    if (LOWORD(wParam) == ID_APP_EXIT && HIWORD(wParam) == 0) {
        DestroyWindow();
        return TRUE;
    }
    return CWnd::OnCommand(wParam, lParam);
}

// Without a sizing border the frame is fixed at this client size, below the
// program's own title bar where it has one.
void CFrameWnd::SetClientSize(int width, int height) {
    if (!widget_)
        return;
    height += TitleBarHeight(widget_);
    if (cs_.style & WS_THICKFRAME)
        widget_->resize(width, height);
    else
        widget_->setFixedSize(width, height);
}

void CFrameWnd::CenterWindow() {
    if (!widget_)
        return;
    QScreen* screen = widget_->screen() ? widget_->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The available area leaves out panels and taskbars, and frameGeometry includes the title bar,
    // as move() expects. For an area of 1920x1040 at the origin, center() is (959, 519), so an
    // 800x600 frame goes to (559, 219).
    const QRect area = screen->availableGeometry();
    const QRect frame = widget_->frameGeometry();
    widget_->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}
