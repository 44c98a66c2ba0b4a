// CDialog: dialogs built from templates, modal and modeless, and data exchange.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <cctype>
#include <cstring>

#include "platform/ui/ui_internal.h"

using namespace vlm::ui::detail;

namespace {

// Thrown by CDataExchange::Fail and caught by UpdateData, as the class
// library's user exception; it never leaves platform/ui.
struct DataExchangeAbort {};

// Pixels for 4 horizontal and 8 vertical dialog units. x stays 0 until a window has been built,
// and DialogUnitsToPixels tests for that.
struct BaseUnits {
    int x = 0, y = 0;
};

// Dialog base units as Windows derives them from a font: the average width of
// the 52 Latin letters (rounded) and the character height.
BaseUnits UnitsOf(const QFont& font) {
    const QFontMetrics fm(font);
    const int extent = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Halves are rounded up in integer arithmetic: an extent of 390 pixels gives 390 / 26 = 15,
    // and (15 + 1) / 2 = 8 for an average of 7.5.
    return BaseUnits{(extent / 26 + 1) / 2, fm.height()};
}

// Position and size are rounded separately, half away from zero. With units of 7 by 15, a control
// 50 wide and 14 high becomes 88 by 26 pixels (87.5 and 26.25 before rounding).
QRect ToPixels(const BaseUnits& u, int x, int y, int cx, int cy) {
    return QRect(MulDiv(x, u.x, 4), MulDiv(y, u.y, 8), MulDiv(cx, u.x, 4), MulDiv(cy, u.y, 8));
}

// Compares without regard to case. A null class matches nothing, so Make falls through to a static
// control for it.
bool SameClass(const char* cls, const char* name) {
    if (!cls)
        return false;
    for (; *cls && *name; ++cls, ++name)
        if (std::toupper(static_cast<unsigned char>(*cls)) !=
            std::toupper(static_cast<unsigned char>(*name)))
            return false;
    // Both strings must end together, otherwise a mere prefix would count as a match.
    return *cls == *name;
}

// Packs the id into the low word and the notification code into the high word, the way OnCommand
// takes them apart. Only the low 16 bits of the id survive.
void SendCommand(QWidget* dialog, int id, WORD code) {
    WidgetCallGuard guard;
    Dispatch(HandleOf(dialog), WM_COMMAND, MAKELONG(static_cast<WORD>(id), code), 0);
}

// Drops each mnemonic mark and keeps the character after it: "&Name" becomes "Name", "A && B"
// becomes "A & B". A single '&' at the very end stays.
QString WithoutMnemonics(QString text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

// Builds the controls of one template inside the dialog widget.
class ControlBuilder {
public:
    ControlBuilder(QWidget* dialog, const BaseUnits& units) : dialog_(dialog), units_(units) {}

    // Items must come in template order, because radio groups, label buddies and the first tab
    // stop all depend on what was added before.
    void Add(const DlgItemTemplate& item) {
        // The old group is closed before the control is made, so a radio button that itself
        // carries WS_GROUP starts a new group.
        if (item.style & WS_GROUP)
            group_ = nullptr;
        QWidget* w = Make(item);
        w->setProperty(kControlIdProperty, item.id);
        // An icon label is only moved to its place and not forced to the template's size;
        // MakeStatic sets the property tested here.
        if (!qobject_cast<QLabel*>(w) || !w->property("vlm_icon").toBool())
            w->setGeometry(ToPixels(units_, item.x, item.y, item.cx, item.cy));
        else
            w->move(ToPixels(units_, item.x, item.y, item.cx, item.cy).topLeft());
        if (item.style & WS_DISABLED)
            w->setEnabled(false);
        if (item.style & WS_TABSTOP && !firstTabStop_)
            firstTabStop_ = w;
        // A label with a mnemonic waits for the next control that can take focus. Labels and group
        // boxes take none, so they are passed over, including the waiting label itself.
        if (pendingBuddy_ && w->focusPolicy() != Qt::NoFocus) {
            pendingBuddy_->setBuddy(w);
            pendingBuddy_ = nullptr;
        }
        w->show();
    }

    // A mnemonic without a control to move to is shown as plain text.
    void Finish() {
        if (pendingBuddy_)
            pendingBuddy_->setText(WithoutMnemonics(pendingBuddy_->text()));
        // Siblings made later lie on top, so a frame listed after its contents would cover them.
        // Lowering the boxes makes the template's order irrelevant.
        for (QGroupBox* box : boxes_)
            box->lower();
    }

    QWidget* FirstTabStop() const { return firstTabStop_; }

private:
    // Any class other than button, edit or progress, and a missing one, becomes a static label.
    QWidget* Make(const DlgItemTemplate& item) {
        const QString text = Q(item.text ? item.text : "");
        if (SameClass(item.cls, kClassButton))
            return MakeButton(item, text);
        if (SameClass(item.cls, kClassEdit))
            return MakeEdit(item, text);
        if (SameClass(item.cls, kClassProgress))
            return MakeProgress();
        return MakeStatic(item, text);
    }

    // The low style bits choose the widget. Group boxes return early; every other kind shares the
    // click connection at the end.
    QWidget* MakeButton(const DlgItemTemplate& item, const QString& text) {
        const DWORD type = item.style & BS_TYPEMASK;
        QAbstractButton* b = nullptr;
        switch (type) {
            case BS_GROUPBOX: {
                auto* box = new QGroupBox(text, dialog_);
                // Clicks inside the frame pass through to what lies beneath it instead of stopping
                // at the box.
                box->setAttribute(Qt::WA_TransparentForMouseEvents);
                box->setFocusPolicy(Qt::NoFocus);
                boxes_.push_back(box);
                return box;
            }
            case 2:  // BS_CHECKBOX
            case BS_AUTOCHECKBOX:
            case 5:  // BS_3STATE
            case 6:  // BS_AUTO3STATE
            {
                auto* c = new QCheckBox(text, dialog_);
                c->setTristate(type == 5 || type == 6);
                b = c;
                break;
            }
            case 4:  // BS_RADIOBUTTON
            case BS_AUTORADIOBUTTON: {
                auto* r = new QRadioButton(text, dialog_);
                // An explicit group is needed because Qt otherwise makes all radio buttons of one
                // parent exclude each other. The group lasts until the next WS_GROUP item, and
                // DDX_Radio counts positions in it.
                if (!group_) {
                    group_ = new QButtonGroup(dialog_);
                    group_->setExclusive(true);
                }
                group_->addButton(r);
                b = r;
                break;
            }
            default: {
                auto* p = new QPushButton(text, dialog_);
                // The dialog decides what Enter does; buttons never take it themselves.
                p->setAutoDefault(false);
                // EnterCommandId looks for this flag when no push button has the focus.
                p->setDefault(type == BS_DEFPUSHBUTTON);
                b = p;
                break;
            }
        }
        const int id = item.id;
        QWidget* dialog = dialog_;
        // The id and the dialog are captured by value, since the builder is gone when the click
        // comes. The dialog as context ends the connection with it, and clicked is not emitted
        // when code merely changes the checked state.
        QObject::connect(b, &QAbstractButton::clicked, dialog,
                         [dialog, id] { SendCommand(dialog, id, 0); });
        return b;
    }

    QWidget* MakeEdit(const DlgItemTemplate& item, const QString& text) {
        const bool framed = (item.style & WS_BORDER) || (item.exStyle & WS_EX_CLIENTEDGE);
        if (item.style & ES_MULTILINE) {
            auto* p = new QPlainTextEdit(text, dialog_);
            p->setReadOnly(item.style & ES_READONLY);
            if (!framed)
                p->setFrameStyle(QFrame::NoFrame);
            return p;
        }
        auto* e = new QLineEdit(text, dialog_);
        e->setReadOnly(item.style & ES_READONLY);
        e->setFrame(framed);
        if (item.style & ES_PASSWORD)
            e->setEchoMode(QLineEdit::Password);
        // The pattern also accepts an empty field, so it can be cleared while typing;
        // ParseUnsigned rejects the empty text on saving. The edit owns the validator.
        if (item.style & ES_NUMBER)
            e->setValidator(
                new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
        // The two lowest style bits hold the alignment: 1 is centred, 2 is right, and anything
        // else keeps the left default.
        if ((item.style & 0x3) == 1)
            e->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        if ((item.style & 0x3) == 2)
            e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A line edit always scrolls, also without ES_AUTOHSCROLL: no template
        // relies on typing stopping at the visible width.
        return e;
    }

    QWidget* MakeProgress() {
        auto* p = new QProgressBar(dialog_);
        p->setRange(0, 100);
        p->setValue(0);
        p->setTextVisible(false);
        return p;
    }

    QWidget* MakeStatic(const DlgItemTemplate& item, const QString& text) {
        auto* l = new QLabel(dialog_);
        l->setTextFormat(Qt::PlainText);  // texts from the file list are never markup
        const DWORD type = item.style & SS_TYPEMASK;
        if ((item.style & SS_SUNKEN) || (item.exStyle & WS_EX_STATICEDGE))
            l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        else if (item.style & WS_BORDER)
            l->setFrameStyle(QFrame::Box | QFrame::Plain);
        if (type == SS_ICON) {
            // Set even when the text is no number, so Add treats the label as an icon in both
            // cases.
            l->setProperty("vlm_icon", true);
            bool numeric = false;
            // For an icon the item's text is the icon's resource id in decimal; other text leaves
            // the label empty.
            const UINT iconId = text.toUInt(&numeric);
            if (numeric)
                SetLabelIcon(l, iconId);
            return l;
        }
        Qt::Alignment h = Qt::AlignLeft;
        if (type == SS_CENTER)
            h = Qt::AlignHCenter;
        if (type == SS_RIGHT)
            h = Qt::AlignRight;
        l->setAlignment(h | ((item.style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop));
        l->setWordWrap(type != SS_LEFTNOWORDWRAP);
        l->setText(text);
        // QLabel treats '&' as a mnemonic only once it has a buddy, so the label is remembered for
        // Add to link or Finish to strip. With SS_NOPREFIX it gets no buddy and shows '&' as
        // written.
        if (!(item.style & SS_NOPREFIX) && text.contains(QLatin1Char('&')))
            pendingBuddy_ = l;
        return l;
    }

    QWidget* dialog_;
    BaseUnits units_;
    // The open radio group; null after a WS_GROUP item until the next radio button creates one.
    // The dialog owns it.
    QButtonGroup* group_ = nullptr;
    QLabel* pendingBuddy_ = nullptr;
    QWidget* firstTabStop_ = nullptr;
    std::vector<QGroupBox*> boxes_;
};

// Fallback for templates without a tab stop. The id property limits the search to controls built
// from the template; null when none can take focus.
QWidget* FirstFocusable(QWidget* dialog) {
    for (QObject* o : dialog->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w->property(kControlIdProperty).isValid() && w->isEnabled() &&
            w->focusPolicy() != Qt::NoFocus)
            return w;
    }
    return nullptr;
}

// CustomizeWindowHint removes the default decorations, so only those the style asks for appear.
// WS_CAPTION is made of several bits and is compared as a whole, or a plain border would bring a
// title bar.
Qt::WindowFlags PopupFlags(DWORD style) {
    Qt::WindowFlags f = Qt::Dialog | Qt::CustomizeWindowHint;
    if ((style & WS_CAPTION) == WS_CAPTION)
        f |= Qt::WindowTitleHint;
    if (style & WS_SYSMENU)
        f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    return f;
}

QWidget* MainWidget() {
    CWnd* main = AfxGetMainWnd();
    return main ? main->GetWidget() : nullptr;
}

}  // namespace

namespace vlm::ui::detail {

// A focused push button of this dialog wins, then the default button, then IDOK. The result is 0
// when the default button is disabled, which means that Enter does nothing.
int EnterCommandId(QWidget* dialog) {
    if (auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        focused && focused->parentWidget() == dialog &&
        focused->property(kControlIdProperty).isValid())
        return focused->property(kControlIdProperty).toInt();
    for (QObject* o : dialog->children()) {
        auto* b = qobject_cast<QPushButton*>(o);
        if (b && b->isDefault())
            return b->isEnabled() ? b->property(kControlIdProperty).toInt() : 0;
    }
    return IDOK;
}

// Returns true when the key is used up. FrameWidget also calls this to hand Escape to its visible
// child dialog.
bool HandleDialogKey(QWidget* dialog, QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            SendCommand(dialog, IDCANCEL, 0);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (const int id = EnterCommandId(dialog))
                SendCommand(dialog, id, 0);
            // Enter is used up even without a command; otherwise QDialog's own key handling would
            // get it.
            return true;
        default:
            return false;
    }
}

void ChildDialogWidget::keyPressEvent(QKeyEvent* event) {
    if (!HandleDialogKey(this, event))
        QWidget::keyPressEvent(event);
}

void PopupDialogWidget::keyPressEvent(QKeyEvent* event) {
    if (!HandleDialogKey(this, event))
        QDialog::keyPressEvent(event);
}

// Qt's own way of dismissing a dialog becomes an IDCANCEL command, so OnCancel decides. A dialog
// whose OnCancel does not end it stays open.
void PopupDialogWidget::reject() {
    SendCommand(this, IDCANCEL, 0);
}

// Without a close button in its flags the popup refuses close requests from the window manager,
// which would otherwise reach reject() through QDialog.
void PopupDialogWidget::closeEvent(QCloseEvent* event) {
    if (!windowFlags().testFlag(Qt::WindowCloseButtonHint)) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace vlm::ui::detail

struct CDialog::Impl {
    BaseUnits units;
    // True only while exec() runs, when EndDialog can stop the loop through done().
    bool executing = false;
    bool ended = false;

    // Makes the dialog window, WM_CREATE, the controls, WM_INITDIALOG.
    static bool Build(CDialog& dlg, const DlgTemplate& t, bool popup) {
        QWidget* parent = dlg.m_pParentWnd ? dlg.m_pParentWnd->GetWidget() : nullptr;
        QWidget* w = nullptr;
        if (popup) {
            // A popup is owned by the top-level window around its parent, or by the main window
            // when it has no parent.
            QWidget* owner = parent ? parent->window() : MainWidget();
            w = new PopupDialogWidget(owner, PopupFlags(t.style));
            w->setWindowTitle(Q(t.caption ? t.caption : ""));
        } else {
            w = new ChildDialogWidget(parent);
        }
        const QFont font =
            MakeFont(t.fontFace ? t.fontFace : "", t.fontPoints > 0 ? t.fontPoints : 9);
        w->setFont(font);
        // Set before OnCreate and OnInitDialog, so both can already convert dialog units with the
        // real font.
        dlg.impl_->units = UnitsOf(font);
        const QRect r = ToPixels(dlg.impl_->units, t.x, t.y, t.cx, t.cy);
        if (popup)
            w->setFixedSize(r.size());
        else
            w->setGeometry(r);
        dlg.owns_ = true;
        dlg.Attach(w);
        // OnCreate runs before any control exists, so it cannot reach them; returning -1 abandons
        // the dialog.
        if (dlg.OnCreate() == -1) {
            dlg.DestroyWindow();
            return false;
        }
        // The handler may have destroyed the window itself, and then there is nothing left to
        // fill. The same test follows OnInitDialog.
        if (!dlg.widget_)
            return false;
        ControlBuilder builder(w, dlg.impl_->units);
        for (std::size_t i = 0; i < t.itemCount; ++i)
            builder.Add(t.items[i]);
        builder.Finish();
        // Runs after the controls exist, because it fills them through UpdateData. Returning FALSE
        // leaves the focus where the handler put it.
        const BOOL focusFirst = dlg.OnInitDialog();
        if (!dlg.widget_)
            return false;
        if (focusFirst) {
            QWidget* first = builder.FirstTabStop() ? builder.FirstTabStop() : FirstFocusable(w);
            if (first && first->isEnabled())
                first->setFocus(Qt::OtherFocusReason);
        }
        return true;
    }
};

// Only remembers the template and parent; the window is made by DoModal or Create.
CDialog::CDialog(UINT templateId, CWnd* parent) : impl_(std::make_unique<Impl>()) {
    m_lpszTemplateName = templateId;
    m_nIDHelp = templateId;
    m_pParentWnd = parent;
}

CDialog::~CDialog() {
    if (owns_ && widget_)
        DestroyWindow();
}

// Returns the value given to EndDialog, or -1 when the template is unknown, a window already
// exists or building fails.
INT_PTR CDialog::DoModal() {
    const DlgTemplate* t = vlm::ui::FindTemplate(m_lpszTemplateName);
    if (!t || widget_)
        return -1;
    // These are set before Build because OnInitDialog may already call EndDialog, which reads
    // modal_ and sets ended. Resetting them lets the same object run again.
    modal_ = true;
    modalResult_ = -1;
    impl_->ended = false;
    if (!Impl::Build(*this, *t, true)) {
        modal_ = false;
        return -1;
    }
    if (auto* d = qobject_cast<QDialog*>(widget_); d && !impl_->ended) {
        impl_->executing = true;
        d->exec();
        impl_->executing = false;
    }
    // Copied first, so that an EndDialog call while the window is being destroyed cannot change
    // the answer.
    const int result = modalResult_;
    DestroyWindow();
    modal_ = false;
    return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    const DlgTemplate* t = vlm::ui::FindTemplate(templateId);
    if (!t || widget_)
        return FALSE;
    m_lpszTemplateName = templateId;
    m_nIDHelp = templateId;
    // A null parent keeps the one given to the constructor.
    if (parent)
        m_pParentWnd = parent;
    modal_ = false;
    // Templates with WS_CHILD become a widget inside the parent, all others a popup window.
    if (!Impl::Build(*this, *t, !(t->style & WS_CHILD)))
        return FALSE;
    widget_->setVisible(t->style & WS_VISIBLE);
    return TRUE;
}

// A modeless dialog is only hidden: its window still exists, so Create fails until it is
// destroyed. A modal one stores the result that DoModal returns.
void CDialog::EndDialog(int result) {
    modalResult_ = result;
    if (!modal_) {
        if (widget_)
            widget_->hide();
        return;
    }
    if (auto* d = qobject_cast<QDialog*>(widget_); d && impl_->executing)
        d->done(result);
    else
        impl_->ended = true;  // before the loop started: it is not entered
}

int CDialog::OnCreate() {
    return 0;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

// When the exchange fails the dialog stays open, with the focus already moved to the offending
// control by Fail.
void CDialog::OnOK() {
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

// Ends without UpdateData, so what was typed is not copied into the members.
void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

// TRUE copies controls into members, FALSE the other way. The first failure stops the exchange;
// members stored before it keep their new values.
BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const DataExchangeAbort&) {
        return FALSE;
    }
    return TRUE;
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
    // Only code 0, which button clicks and the dialog keys send, counts as a command here; other
    // notifications are left unhandled.
    if (HIWORD(wParam) != 0)
        return FALSE;
    switch (LOWORD(wParam)) {
        case IDOK:
            OnOK();
            return TRUE;
        case IDCANCEL:
            OnCancel();
            return TRUE;
        default:
            return FALSE;
    }
}

CSize CDialog::DialogUnitsToPixels(int dux, int duy) const {
    BaseUnits u = impl_->units;
    // No window has been built yet, so the units come from the template's font, or from the
    // application's font when there is no template.
    if (u.x == 0) {
        const DlgTemplate* t = vlm::ui::FindTemplate(m_lpszTemplateName);
        u = UnitsOf(t ? MakeFont(t->fontFace ? t->fontFace : "", t->fontPoints)
                      : QApplication::font());
    }
    return CSize{MulDiv(dux, u.x, 4), MulDiv(duy, u.y, 8)};
}

// --- data exchange ------------------------------------------------------------

void CDataExchange::Fail() {
    if (m_pDlgWnd && m_idLastControl) {
        if (QWidget* w = FindControl(m_pDlgWnd->GetWidget(), m_idLastControl)) {
            w->setFocus(Qt::OtherFocusReason);
            if (auto* e = qobject_cast<QLineEdit*>(w))
                e->selectAll();
        }
    }
    throw DataExchangeAbort{};
}

void DDX_Text(CDataExchange* pDX, int id, std::string& value) {
    pDX->PrepareCtrl(id);
    if (pDX->m_bSaveAndValidate)
        value = pDX->m_pDlgWnd->GetDlgItemText(id);
    else
        pDX->m_pDlgWnd->SetDlgItemText(id, value);
}

namespace {

// An unsigned decimal with optional surrounding blanks and a leading '+'.
bool ParseUnsigned(const std::string& text, UINT& out) {
    std::size_t i = 0, end = text.size();
    while (i < end && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    if (i < end && text[i] == '+')
        ++i;
    // Blank text and a lone '+' are not numbers. On every failure out is left untouched.
    if (i == end)
        return false;
    unsigned long long v = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
        // Testing after each digit keeps v small enough that the next step cannot overflow 64
        // bits: 4294967295 passes, 4294967296 is refused at its last digit.
        if (v > 0xFFFFFFFFull)
            return false;
    }
    out = static_cast<UINT>(v);
    return true;
}

constexpr UINT kParseUIntMessage = 61719;
constexpr UINT kRangeMessage = 61714;

}  // namespace

void DDX_Text(CDataExchange* pDX, int id, UINT& value) {
    pDX->PrepareCtrl(id);
    if (!pDX->m_bSaveAndValidate) {
        pDX->m_pDlgWnd->SetDlgItemText(id, std::to_string(value));
        return;
    }
    UINT parsed = 0;
    if (!ParseUnsigned(pDX->m_pDlgWnd->GetDlgItemText(id), parsed)) {
        AfxMessageBox(kParseUIntMessage, MB_OK);
        // Fail throws, so value keeps its old number when the text is not valid.
        pDX->Fail();
    }
    value = parsed;
}

// Both bounds are allowed, and nothing is checked while filling controls. Call it right after the
// DDX_Text of the same field, as Fail focuses the control prepared last.
void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal) {
    if (!pDX->m_bSaveAndValidate || (value >= minVal && value <= maxVal))
        return;
    std::string text = vlm::ui::LoadStr(kRangeMessage);
    // The first "%1" and "%2" are replaced by the bounds. The inserted text is digits only, so it
    // cannot create another placeholder.
    for (auto [key, number] : {std::pair{"%1", minVal}, std::pair{"%2", maxVal}})
        if (auto pos = text.find(key); pos != std::string::npos)
            text.replace(pos, 2, std::to_string(number));
    AfxMessageBox(text, MB_ICONEXCLAMATION);
    pDX->Fail();
}

void DDX_Check(CDataExchange* pDX, int id, int& value) {
    pDX->PrepareCtrl(id);
    if (pDX->m_bSaveAndValidate)
        value = pDX->m_pDlgWnd->IsDlgButtonChecked(id);
    else
        pDX->m_pDlgWnd->CheckDlgButton(id, value);
}

// value is the zero-based position counted from the button with this id, in the order the buttons
// joined the group: the second of three gives 1. No checked button gives -1, and -1 matches none
// when filling.
void DDX_Radio(CDataExchange* pDX, int id, int& value) {
    pDX->PrepareCtrl(id);
    auto* first = qobject_cast<QAbstractButton*>(FindControl(pDX->m_pDlgWnd->GetWidget(), id));
    if (!first)
        return;
    QList<QAbstractButton*> buttons{first};
    if (QButtonGroup* g = first->group()) {
        buttons = g->buttons();
        // Group members before the named button are dropped so that it counts as 0. A button
        // without a group stands alone.
        buttons.erase(buttons.begin(),
                      buttons.begin() + std::max<qsizetype>(buttons.indexOf(first), 0));
    }
    if (pDX->m_bSaveAndValidate) {
        value = -1;
        for (qsizetype i = 0; i < buttons.size(); ++i)
            if (buttons[i]->isChecked())
                value = static_cast<int>(i);
        return;
    }
    for (qsizetype i = 0; i < buttons.size(); ++i)
        SetRadioChecked(buttons[i], i == value);
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    pDX->PrepareCtrl(id);
    // UpdateData runs many times, but a control is bound only once; later passes find the handle
    // and leave it.
    if (control.m_hWnd)
        return;
    if (QWidget* w = FindControl(pDX->m_pDlgWnd->GetWidget(), id))
        WndAccess::Bind(&control, w);
}
