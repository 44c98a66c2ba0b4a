// CWnd: a thin owner of a widget, addressed by handle.
#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <string_view>

#include "platform/ui/ui_internal.h"

using namespace vlm::ui::detail;

namespace {

// The red part sits in the lowest byte, then green, then blue: 0x00112233 gives red 0x33, green
// 0x22 and blue 0x11. GetSysColor packs its result in the same order, so the two must change
// together.
QColor FromColorRef(COLORREF c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Draws the two-pixel sunken line along the bottom of a filled background.
// Found again by its object name: findChild<T> needs Q_OBJECT to tell types apart.
constexpr const char* kBottomEdgeName = "vlm_bottom_edge";

// An event filter rather than a subclass, so that the line can be added to an existing widget of
// whatever class. The widget is its parent and deletes it, which keeps widget_ valid for as long
// as the filter lives.
class BottomEdgePainter : public QObject {
public:
    explicit BottomEdgePainter(QWidget* widget) : QObject(widget), widget_(widget) {
        setObjectName(kBottomEdgeName);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt has already filled the background when the paint event arrives, so the line lands on
        // top of it. The rows are counted from the current height: at a height of 60 the shadow
        // goes on row 58 and the highlight on row 59.
        if (watched == widget_ && event->type() == QEvent::Paint) {
            QPainter p(widget_);
            const int w = widget_->width(), h = widget_->height();
            p.setPen(FromColorRef(GetSysColor(COLOR_BTNSHADOW)));
            p.drawLine(0, h - 2, w - 1, h - 2);
            p.setPen(FromColorRef(GetSysColor(COLOR_BTNHIGHLIGHT)));
            p.drawLine(0, h - 1, w - 1, h - 1);
        }
        // The event must go on to the widget, which then draws its own contents over the
        // background and the line.
        return false;
    }

private:
    QWidget* widget_;
};

}  // namespace

namespace vlm::ui::detail {

// Icons show at the system icon size, as an icon static sizes itself to its icon.
constexpr int kIconSize = 32;

namespace {

// The format the resource's first bytes name, for a built-in reader.
const char* IconFormat(const unsigned char* data, std::size_t size) {
    // The view carries the resource's length, so starts_with stays inside the data even when it is
    // shorter than a signature.
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    if (head.starts_with("/* XPM */"))
        return "XPM";
    if (head.starts_with("\x89PNG\r\n\x1a\n"))
        return "PNG";
    // No format named: LoadIcon then leaves the detection to the reader.
    return nullptr;
}

}  // namespace

// A reader left to detect the format, even when told it, first asks every
// image plugin whether it can read the bytes, and so loads them all.
bool LoadIcon(UINT iconId, QPixmap& out) {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    if (!vlm::ui::FindIcon(iconId, &data, &size))
        return false;
    // The bytes are wrapped, not copied, so the resource's memory must stay in place until read()
    // below has decoded them. The image made from them has its own storage.
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    const char* format = IconFormat(data, size);
    QImageReader reader(&buffer, format);
    // Detection is on by default in QImageReader; naming the format is not enough to turn it off.
    // It stays on where IconFormat recognised nothing.
    reader.setAutoDetectImageFormat(format == nullptr);
    const QImage image = reader.read();
    // Bytes that cannot be decoded leave a null pixmap in out along with the false result, whereas
    // an unknown icon ID returns earlier and leaves out as it was.
    out = QPixmap::fromImage(image);
    return !image.isNull();
}

void SetLabelIcon(QLabel* label, UINT iconId) {
    QPixmap pm;
    if (!LoadIcon(iconId, pm))
        return;
    // The proportions are kept, so a 64 by 32 icon is drawn as 32 by 16 while the label still
    // becomes 32 by 32. When the icon cannot be loaded the label keeps its old contents and size.
    label->setPixmap(
        pm.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label->resize(kIconSize, kIconSize);
}

void SetLabelSystemIcon(QLabel* label, UINT mbIcon) {
    QStyle::StandardPixmap sp = QStyle::SP_MessageBoxWarning;
    // The mask drops the button and default-button bits of a message box type, so a whole type
    // value can be passed. Values without a case below, zero included, show the warning sign.
    switch (mbIcon & 0xF0) {
        case MB_ICONSTOP:
            sp = QStyle::SP_MessageBoxCritical;
            break;
        case MB_ICONQUESTION:
            sp = QStyle::SP_MessageBoxQuestion;
            break;
        case MB_ICONINFORMATION:
            sp = QStyle::SP_MessageBoxInformation;
            break;
        default:
            break;
    }
    label->setPixmap(label->style()->standardIcon(sp, nullptr, label).pixmap(kIconSize, kIconSize));
    label->resize(kIconSize, kIconSize);
}

QWidget* FindControl(QWidget* parent, int id) {
    if (!parent)
        return nullptr;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w)
            continue;
        const QVariant v = w->property(kControlIdProperty);
        // A child without the property gives an invalid value, which toInt would turn into 0;
        // without the validity test a search for ID 0 would find such a child.
        if (v.isValid() && v.toInt() == id)
            return w;
    }
    return nullptr;
}

// Unchecking one radio button of an exclusive group needs the group opened briefly.
void SetRadioChecked(QAbstractButton* b, bool checked) {
    QButtonGroup* g = b->group();
    // An exclusive group ignores setChecked(false) on its checked button, so just that case takes
    // the longer way below. Checking a button goes straight through and lets the group uncheck the
    // others.
    if (checked || !g || !g->exclusive()) {
        b->setChecked(checked);
        return;
    }
    g->setExclusive(false);
    b->setChecked(false);
    g->setExclusive(true);
}

}  // namespace vlm::ui::detail

CWnd::CWnd() = default;

// An object that created its widget takes the widget down with it; one that merely wraps a widget
// lets go of it and leaves it alive. The wrappers made by GetDlgItem go last.
CWnd::~CWnd() {
    if (owns_ && widget_)
        DestroyWindow();
    else
        Detach();
    children_.clear();
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    return Permanent(hwnd);
}

void CWnd::Attach(QWidget* widget) {
    // Detach also clears owns_, so an object moved from one widget to another is recorded below as
    // a non-owner of the new one.
    if (widget_)
        Detach();
    widget_ = widget;
    m_hWnd = AttachWnd(this, widget, owns_);
}

void CWnd::Detach() {
    if (m_hWnd)
        DetachWnd(this, m_hWnd);
    widget_ = nullptr;
    m_hWnd = 0;
    owns_ = false;
}

// A WM_COMMAND that OnCommand reports as handled ends here with 0; otherwise it goes on to
// DefWindowProc. Timer and destroy messages go to their handlers, whose lack of a result is
// reported as 0.
LRESULT CWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COMMAND:
            return OnCommand(wParam, lParam) ? 0 : DefWindowProc(msg, wParam, lParam);
        case WM_TIMER:
            OnTimer(wParam);
            return 0;
        case WM_DESTROY:
            OnDestroy();
            return 0;
        default:
            return DefWindowProc(msg, wParam, lParam);
    }
}

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM, LPARAM) {
    // Agreeing to the end of the session is the default; a window that must prevent it has to
    // answer this message itself. Other messages give 0.
    return msg == WM_QUERYENDSESSION ? TRUE : 0;
}
BOOL CWnd::OnCommand(WPARAM, LPARAM) {
    return FALSE;
}
void CWnd::OnTimer(UINT_PTR) {}
void CWnd::OnDestroy() {}

BOOL CWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // The qualified name is needed: inside the class the member of the same name hides the free
    // function.
    return vlm::ui::PostMessage(m_hWnd, msg, wParam, lParam);
}

LRESULT CWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return vlm::ui::SendMessage(m_hWnd, msg, wParam, lParam);
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    return SetWindowTimer(m_hWnd, id, elapseMs, proc);
}

BOOL CWnd::KillTimer(UINT_PTR id) {
    return KillWindowTimer(m_hWnd, id);
}

void CWnd::SetWindowText(const std::string& text) {
    if (!widget_)
        return;
    const QString t = Q(text);
    // The text goes where the widget's class shows it; check boxes and radio buttons are covered
    // by QAbstractButton. A class not listed gets a window title, which shows on a top-level
    // window. GetWindowText tests the same classes, so a class added here must be added there too.
    if (auto* l = qobject_cast<QLabel*>(widget_))
        l->setText(t);
    else if (auto* b = qobject_cast<QAbstractButton*>(widget_))
        b->setText(t);
    else if (auto* e = qobject_cast<QLineEdit*>(widget_))
        e->setText(t);
    else if (auto* g = qobject_cast<QGroupBox*>(widget_))
        g->setTitle(t);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(widget_))
        p->setPlainText(t);
    else
        widget_->setWindowTitle(t);
}

std::string CWnd::GetWindowText() const {
    if (!widget_)
        return {};
    if (auto* l = qobject_cast<QLabel*>(widget_))
        return U(l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(widget_))
        return U(b->text());
    if (auto* e = qobject_cast<QLineEdit*>(widget_))
        return U(e->text());
    if (auto* g = qobject_cast<QGroupBox*>(widget_))
        return U(g->title());
    if (auto* p = qobject_cast<QPlainTextEdit*>(widget_))
        return U(p->toPlainText());
    return U(widget_->windowTitle());
}

// As EnableWindow: TRUE when the window was disabled before.
BOOL CWnd::EnableWindow(BOOL enable) {
    if (!widget_)
        return FALSE;
    // Read before the change below. This attribute marks a widget disabled in its own right, while
    // isEnabled() is also false for an enabled control inside a disabled dialog.
    const BOOL wasDisabled = widget_->testAttribute(Qt::WA_ForceDisabled) ? TRUE : FALSE;
    widget_->setEnabled(enable != FALSE);
    return wasDisabled;
}

// The window's own state, not its parent's, as IsWindowEnabled reports it.
BOOL CWnd::IsWindowEnabled() const {
    return widget_ && !widget_->testAttribute(Qt::WA_ForceDisabled) ? TRUE : FALSE;
}

BOOL CWnd::ShowWindow(int cmdShow) {
    if (!widget_)
        return FALSE;
    // This is the widget's own hidden state: a shown child of a hidden parent counts as visible
    // here, whereas IsWindowVisible reports it as not visible.
    const BOOL wasVisible = widget_->isHidden() ? FALSE : TRUE;
    switch (cmdShow) {
        case SW_HIDE:
            widget_->hide();
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
            // A top-level window must also leave its minimised or maximised state; a child just
            // has to show.
            if (widget_->isWindow())
                widget_->showNormal();
            else
                widget_->show();
            break;
        case 2:  // SW_SHOWMINIMIZED
        case 6:  // SW_MINIMIZE
            widget_->showMinimized();
            break;
        case 3:  // SW_MAXIMIZE
            widget_->showMaximized();
            break;
        default:
            widget_->show();
            break;
    }
    return wasVisible;
}

BOOL CWnd::IsWindowVisible() const {
    return widget_ && widget_->isVisible() ? TRUE : FALSE;
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL) {
    // A child's y counts from below the parent's own title bar, where there is one. With a bar 30
    // pixels high, y = 10 becomes 40 in the parent widget, and GetWindowRect takes the 30 off
    // again.
    if (widget_)
        widget_->setGeometry(x, y + (widget_->isWindow() ? 0 : ClientTop(widget_)), width, height);
}

void CWnd::GetWindowRect(CRect* rect) const {
    if (!rect)
        return;
    *rect = CRect{};
    if (!widget_)
        return;
    // A top-level window gives its frame in screen coordinates, a child its place in the parent's
    // client area. The right and bottom edges are built from width and height because
    // QRect::right() is one less: left 10 and width 100 give 109 there, but 110 here.
    const QRect r = widget_->isWindow() ? widget_->frameGeometry()
                                        : widget_->geometry().translated(0, -ClientTop(widget_));
    *rect = CRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void CWnd::GetClientRect(CRect* rect) const {
    if (!rect)
        return;
    *rect = CRect{};
    // The program's own title bar is part of the widget but not of the client area: a widget 330
    // high with a bar of 30 has a client height of 300.
    if (widget_)
        *rect = CRect{0, 0, widget_->width(), widget_->height() - TitleBarHeight(widget_)};
}

void CWnd::SetFont(const CFont* font, BOOL) {
    if (widget_ && font && font->font())
        widget_->setFont(*font->font());
}

BOOL CWnd::GetFont(CFont* out) const {
    if (!widget_ || !out)
        return FALSE;
    out->Set(widget_->font());
    return TRUE;
}

void CWnd::SetFocus() {
    if (widget_)
        widget_->setFocus(Qt::OtherFocusReason);
}

void CWnd::UpdateWindow() {
    // This schedules a repaint for the event loop; nothing has been painted yet when the call
    // returns.
    if (widget_)
        widget_->update();
}

BOOL CWnd::DestroyWindow() {
    if (!widget_)
        return FALSE;
    // Kept in locals because the handlers called below may clear this object's members or destroy
    // the window.
    QWidget* w = widget_;
    const HWND self = m_hWnd;
    // WM_DESTROY goes to the window first, then to the windows inside it.
    std::vector<HWND> windows{self};
    // Inner windows are told just where an object created them; plain controls that GetDlgItem
    // wrapped are passed over.
    for (QWidget* child : w->findChildren<QWidget*>())
        if (HWND h = HandleOf(child); h && OwnerOf(h))
            windows.push_back(h);
    // Handles are listed, not pointers, and each is looked up just before its call, since an
    // earlier handler may have destroyed a window further on.
    for (HWND h : windows)
        if (CWnd* target = Permanent(h))
            target->WindowProc(WM_DESTROY, 0, 0);
    // Past this point w is used again, so it must still exist.
    if (!vlm::ui::IsWindow(self))
        return TRUE;  // a handler destroyed it already
    CWinApp* app = AfxGetApp();
    // Worked out before ForgetTree, which takes the handle away from the objects and would make
    // the comparison fail.
    const bool isMain = app && app->m_pMainWnd && app->m_pMainWnd->m_hWnd == self;
    // The objects must lose their widgets before the deletion, or they would be left pointing at
    // freed ones.
    ForgetTree(w);
    // Inside a widget's own event or signal handler the widget has to outlive that handler, so it
    // is hidden now and deleted by the event loop.
    if (WidgetCallGuard::Active()) {
        w->hide();
        w->deleteLater();
    } else {
        delete w;
    }
    if (isMain) {
        // The main window's end is also the program's: the pointer is cleared first, then the
        // message loop is asked to quit.
        app->m_pMainWnd = nullptr;
        AfxPostQuitMessage(0);
    }
    return TRUE;
}

CWnd* CWnd::GetParent() const {
    if (!widget_)
        return nullptr;
    // Ancestors without a handle, such as helper widgets of the toolkit, are skipped; the nearest
    // one with a handle decides the result, even if no object belongs to it.
    for (QWidget* p = widget_->parentWidget(); p; p = p->parentWidget())
        if (HWND h = HandleOf(p))
            return Permanent(h);
    return nullptr;
}

void CWnd::SetForegroundWindow() {
    if (!widget_)
        return;
    QWidget* top = widget_->window();
    top->raise();
    top->activateWindow();
}

CWnd* CWnd::GetDlgItem(int id) const {
    QWidget* child = FindControl(widget_, id);
    if (!child)
        return nullptr;
    // An object already bound to the control is preferred, so repeated calls give the same pointer
    // instead of a new wrapper.
    if (HWND h = HandleOf(child))
        if (CWnd* known = Permanent(h))
            return known;
    auto wrapper = std::make_unique<CWnd>();
    wrapper->Attach(child);
    CWnd* result = wrapper.get();
    // The wrapper belongs to this window, and callers must not delete it. Storing one under an ID
    // already present destroys the earlier wrapper, and pointers to that one end with it.
    children_[id] = std::move(wrapper);
    return result;
}

void CWnd::SetDlgItemText(int id, const std::string& text) {
    if (CWnd* c = GetDlgItem(id))
        c->SetWindowText(text);
}

std::string CWnd::GetDlgItemText(int id) const {
    CWnd* c = GetDlgItem(id);
    return c ? c->GetWindowText() : std::string();
}

void CWnd::CheckDlgButton(int id, int check) {
    if (CWnd* c = GetDlgItem(id))
        c->SetCheck(check);
}

int CWnd::IsDlgButtonChecked(int id) const {
    CWnd* c = GetDlgItem(id);
    return c ? c->GetCheck() : BST_UNCHECKED;
}

int CWnd::MessageBox(const std::string& text, const std::string& caption, UINT type) {
    // The owner is the top-level window around this widget, so a call from a child dialog is owned
    // by the whole window. An empty caption becomes the program's title.
    return ShowMessageBox(widget_ ? widget_->window() : nullptr, text,
                          caption.empty() ? AppTitle() : caption, type);
}

int CWnd::GetCheck() const {
    // Check boxes come first because they are abstract buttons too, and isChecked() is also true
    // for a partially checked one, which would hide the third state.
    if (auto* c = qobject_cast<QCheckBox*>(widget_)) {
        switch (c->checkState()) {
            case Qt::Checked:
                return BST_CHECKED;
            case Qt::PartiallyChecked:
                return 2;
            default:
                return BST_UNCHECKED;
        }
    }
    if (auto* b = qobject_cast<QAbstractButton*>(widget_))
        return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    return BST_UNCHECKED;
}

void CWnd::SetCheck(int check) {
    if (auto* c = qobject_cast<QCheckBox*>(widget_)) {
        // The third state stays available to the user's clicks afterwards, as nothing here turns
        // it off again.
        if (check == 2)
            c->setTristate(true);
        c->setCheckState(check == BST_CHECKED ? Qt::Checked
                         : check == 2         ? Qt::PartiallyChecked
                                              : Qt::Unchecked);
    } else if (auto* b = qobject_cast<QAbstractButton*>(widget_)) {
        // Other buttons have two states, so a value of 2 unchecks them. The helper is needed for
        // radio buttons in an exclusive group.
        SetRadioChecked(b, check == BST_CHECKED);
    }
}

void CWnd::SetRange(int lower, int upper) {
    if (auto* p = qobject_cast<QProgressBar*>(widget_))
        p->setRange(lower, upper);
}

namespace {

constexpr int kBarPaintIntervalMs = 33;

// Runs from a bar's repaint; at its end, a position set meanwhile (with the
// bar's updates held back) is painted.
QTimer& BarPaintTimer(QProgressBar& bar) {
    static const char* const kName = "vlm_bar_paint";
    if (auto* timer = bar.findChild<QTimer*>(kName, Qt::FindDirectChildrenOnly)) {
        return *timer;
    }
    // The timer is the bar's child, so it is deleted with the bar and its handler cannot run with
    // a dangling reference. The name lets later calls find it instead of making another.
    auto* timer = new QTimer(&bar);
    timer->setObjectName(kName);
    timer->setSingleShot(true);
    timer->setInterval(kBarPaintIntervalMs);
    QObject::connect(timer, &QTimer::timeout, &bar, [&bar] { bar.setUpdatesEnabled(true); });
    return *timer;
}

}  // namespace

// The position is clamped to the range, as the progress control does.
int CWnd::SetPos(int pos) {
    auto* p = qobject_cast<QProgressBar*>(widget_);
    if (!p)
        return 0;
    // A bar that was reset or not yet set holds a value below its minimum, such as -1 for a range
    // from 0 to 100; callers get the minimum instead.
    const int previous = std::max(p->value(), p->minimum());
    const int value = std::clamp(pos, p->minimum(), p->maximum());
    // Updates already off mean that an earlier step is waiting for the timer: the new value is
    // just stored, and the timer's repaint shows the latest one.
    if (value == p->value() || !p->updatesEnabled()) {
        p->setValue(value);
        return previous;
    }
    // The bar would paint itself at once on each visible step; a page that
    // moves it over a thousand times a second then waits on painting while a
    // transfer thread waits on the page. The change is shown on the next pass
    // of the event loop instead, as every other control's is, and at most
    // about thirty times a second: painting a bar costs more than the
    // progress message that moved it, on the thread the engine waits on.
    p->setUpdatesEnabled(false);
    p->setValue(value);
    QTimer& paced = BarPaintTimer(*p);
    // For steps at 0, 10 and 20 ms, the first is repainted on the next event pass and starts the
    // timer, the second leaves updates off, and the third is just stored. At 33 ms the timer turns
    // updates on and the third value appears.
    if (!paced.isActive()) {
        p->setUpdatesEnabled(true);  // schedules the repaint
        paced.start();
    }
    return previous;
}

int CWnd::GetPos() const {
    auto* p = qobject_cast<QProgressBar*>(widget_);
    return p ? std::max(p->value(), p->minimum()) : 0;
}

void CWnd::SetIcon(UINT iconId) {
    if (auto* label = qobject_cast<QLabel*>(widget_))
        SetLabelIcon(label, iconId);
}

void CWnd::SetSystemIcon(UINT mbIcon) {
    if (auto* label = qobject_cast<QLabel*>(widget_))
        SetLabelSystemIcon(label, mbIcon);
}

void CWnd::SetBackgroundColor(COLORREF color, BOOL bottomEdge) {
    if (!widget_)
        return;
    QPalette pal = widget_->palette();
    pal.setColor(QPalette::Window, FromColorRef(color));
    widget_->setPalette(pal);
    // Without this a child widget does not paint the palette's Window colour as its background.
    widget_->setAutoFillBackground(true);
    // A repeated call finds the first painter by name and adds no second one.
    if (bottomEdge && !widget_->findChild<QObject*>(kBottomEdgeName, Qt::FindDirectChildrenOnly))
        widget_->installEventFilter(new BottomEdgePainter(widget_));
    widget_->update();
}

void CWnd::SetCloseBox(BOOL enabled) {
    if (!widget_ || !widget_->isWindow())
        return;
    // Read before the flags change, since that change hides the window and the answer would be
    // lost.
    const bool visible = widget_->isVisible();
    // Qt honours the choice of single title bar buttons when this hint is set; the other flags are
    // kept as they are.
    Qt::WindowFlags flags = widget_->windowFlags() | Qt::CustomizeWindowHint;
    flags.setFlag(Qt::WindowCloseButtonHint, enabled != FALSE);
    widget_->setWindowFlags(flags);
    if (visible)
        widget_->show();  // changing the flags hides a top-level window
}

COLORREF GetSysColor(int index) {
    const QPalette pal = QApplication::palette();
    QColor c;
    switch (index) {
        case COLOR_WINDOW:
            c = pal.color(QPalette::Base);
            break;
        case COLOR_BTNSHADOW:
            c = pal.color(QPalette::Dark);
            break;
        case COLOR_BTNHIGHLIGHT:
            c = pal.color(QPalette::Light);
            break;
        default:
            c = pal.color(QPalette::Button);
            break;
    }
    // Red goes into the lowest byte, as FromColorRef expects: red 0x33, green 0x22 and blue 0x11
    // give 0x00112233. An index without a case above gives the button colour.
    return static_cast<COLORREF>(c.red() | (c.green() << 8) | (c.blue() << 16));
}
