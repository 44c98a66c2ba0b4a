// The program's own title bar, for the wayland platform. Where the compositor
// draws no decorations (GNOME, weston) the toolkit draws a bar of its own with
// minimise, maximise and close on every window whatever its flags, and clips
// the title; no other decoration can be built without the toolkit's private
// headers. There every top-level window is shown without the toolkit's
// decoration and carries this bar instead: the whole title, and only the
// buttons of the window's kind.
#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "platform/ui/ui_internal.h"

namespace {

constexpr const char* kBarName = "vlm_title_bar";
constexpr int kPadding = 6;  // around the title and between the buttons
constexpr int kEdge = 4;     // the width of the resizing edges of a resizable window

QFont TitleFont(const QFont& font) {
    QFont bold = font;
    bold.setBold(true);
    return bold;
}

int BarHeight(const QFont& font) {
    return QFontMetrics(TitleFont(font)).height() + 2 * kPadding;
}

int ButtonSize(const QFont& font) {
    return BarHeight(font) - kPadding;
}

bool IsResizable(const QWidget* w) {
    // A message box fixes its size in its own show handler, after the bar is made.
    return qobject_cast<const QMessageBox*>(w) == nullptr && w->minimumSize() != w->maximumSize();
}

enum class Glyph { Minimise, Maximise, Restore, Close };

// One button of the bar, drawn in the bar's text colour.
class CaptionButton : public QAbstractButton {
public:
    CaptionButton(const char* name, QWidget* bar) : QAbstractButton(bar) {
        setObjectName(QString::fromLatin1(name));
        setFocusPolicy(Qt::NoFocus);  // the window's own controls keep the keyboard
        setAttribute(Qt::WA_Hover);
    }
    void SetGlyph(Glyph glyph) {
        glyph_ = glyph;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette& pal = parentWidget()->palette();
        if (isEnabled() && (underMouse() || isDown())) {
            const QColor hover = glyph_ == Glyph::Close ? QColor(0xc4, 0x2b, 0x1c)
                                                        : pal.color(QPalette::Window).lighter(130);
            p.fillRect(rect(), isDown() ? hover.darker(115) : hover);
        }
        QColor ink = pal.color(QPalette::WindowText);
        if (!isEnabled())
            ink.setAlphaF(0.35);
        p.setPen(QPen(ink, 1.5));
        const int s = std::max(6, height() / 3);
        const QRectF r(QPointF(width() / 2.0 - s / 2.0, height() / 2.0 - s / 2.0), QSizeF(s, s));
        switch (glyph_) {
            case Glyph::Minimise:
                p.drawLine(QPointF(r.left(), r.bottom()), QPointF(r.right(), r.bottom()));
                break;
            case Glyph::Maximise:
                p.drawRect(r);
                break;
            case Glyph::Restore:
                p.drawRect(r.adjusted(0, 2, -2, 0));
                p.drawPolyline(
                    QPolygonF({QPointF(r.left() + 2, r.top() + 2), QPointF(r.left() + 2, r.top()),
                               r.topRight(), QPointF(r.right(), r.bottom() - 2),
                               QPointF(r.right() - 2, r.bottom() - 2)}));
                break;
            case Glyph::Close:
                p.drawLine(r.topLeft(), r.bottomRight());
                p.drawLine(r.topRight(), r.bottomLeft());
                break;
        }
    }

private:
    Glyph glyph_ = Glyph::Close;
};

// A strip along the edges of a resizable window that hands a press to the
// compositor's interactive resize.
class ResizeEdge : public QWidget {
public:
    ResizeEdge(Qt::Edges edges, QWidget* window) : QWidget(window), edges_(edges) {
        setObjectName(QStringLiteral("vlm_resize_edge"));
        const bool horizontal = edges.testAnyFlags(Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = edges.testFlag(Qt::BottomEdge);
        if (horizontal && vertical)
            setCursor(edges.testFlag(Qt::LeftEdge) ? Qt::SizeBDiagCursor : Qt::SizeFDiagCursor);
        else
            setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }
    void Place() {
        const QWidget* w = parentWidget();
        const int width = w->width(), height = w->height();
        const int top = vlm::ui::detail::TitleBarHeight(w);
        if (edges_ == Qt::BottomEdge)
            setGeometry(kEdge, height - kEdge, width - 2 * kEdge, kEdge);
        else if (edges_ == Qt::LeftEdge)
            setGeometry(0, top, kEdge, height - top - kEdge);
        else if (edges_ == Qt::RightEdge)
            setGeometry(width - kEdge, top, kEdge, height - top - kEdge);
        else if (edges_ == (Qt::BottomEdge | Qt::LeftEdge))
            setGeometry(0, height - kEdge, kEdge, kEdge);
        else
            setGeometry(width - kEdge, height - kEdge, kEdge, kEdge);
        raise();
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr)
            window()->windowHandle()->startSystemResize(edges_);
    }

private:
    Qt::Edges edges_;
};

class TitleBar : public QWidget {
public:
    explicit TitleBar(QWidget* window)
        : QWidget(window),
          window_(window),
          text_(new QLabel(this)),
          minimise_(new CaptionButton("vlm_title_minimize", this)),
          maximise_(new CaptionButton("vlm_title_maximize", this)),
          close_(new CaptionButton("vlm_title_close", this)) {
        setObjectName(QString::fromLatin1(kBarName));
        setAutoFillBackground(true);
        setFont(window->font());
        text_->setObjectName(QStringLiteral("vlm_title_text"));
        text_->setTextFormat(Qt::PlainText);
        text_->setFont(TitleFont(font()));
        text_->setAttribute(Qt::WA_TransparentForMouseEvents);  // a press on it moves the window
        minimise_->SetGlyph(Glyph::Minimise);
        close_->SetGlyph(Glyph::Close);
        connect(minimise_, &QAbstractButton::clicked, window, &QWidget::showMinimized);
        connect(maximise_, &QAbstractButton::clicked, this, &TitleBar::ToggleMaximised);
        // The same path as the compositor's close request: the window decides.
        connect(close_, &QAbstractButton::clicked, this, [this] {
            if (QWindow* handle = window_->windowHandle())
                handle->close();
            else
                window_->close();
        });
        for (Qt::Edges edges :
             {Qt::Edges(Qt::BottomEdge), Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge),
              Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge})
            edges_.push_back(new ResizeEdge(edges, window));
        window->installEventFilter(this);
    }

    // The buttons the window's kind has, from its flags and whether it can be
    // resized: close where it has a close box, greyed where the system menu
    // stays without one; minimise and maximise where asked for, maximise only
    // on a resizable window.
    void Refresh() {
        const Qt::WindowFlags flags = window_->windowFlags();
        const bool customised = flags.testFlag(Qt::CustomizeWindowHint);
        const bool resizable = IsResizable(window_);
        close_->setVisible(
            flags.testAnyFlags(Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint));
        close_->setEnabled(flags.testFlag(Qt::WindowCloseButtonHint));
        minimise_->setVisible(flags.testFlag(Qt::WindowMinimizeButtonHint));
        maximise_->setVisible(resizable &&
                              (!customised || flags.testFlag(Qt::WindowMaximizeButtonHint)));
        maximise_->SetGlyph(window_->isMaximized() ? Glyph::Restore : Glyph::Maximise);
        for (ResizeEdge* edge : edges_)
            edge->setVisible(resizable && !window_->isMaximized());
        text_->setText(window_->windowTitle());
        Colour();
        Place();
    }

    // The width that shows the whole title beside the buttons now shown.
    int NeededWidth() const {
        int buttons = 0;
        for (const QAbstractButton* b : {minimise_, maximise_, close_})
            buttons += b->isHidden() ? 0 : ButtonSize(font()) + kPadding / 2;
        return 2 * kPadding + QFontMetrics(text_->font()).horizontalAdvance(text_->text()) +
               kPadding + buttons;
    }

    void Place() {
        const int h = BarHeight(font());
        setGeometry(0, 0, window_->width(), h);
        const int size = ButtonSize(font());
        int right = width() - kPadding / 2;
        for (QAbstractButton* b : {close_, maximise_, minimise_}) {
            if (b->isHidden())
                continue;
            right -= size;
            b->setGeometry(right, (h - size) / 2, size, size);
            right -= kPadding / 2;
        }
        text_->setGeometry(kPadding, 0, std::max(0, right - 2 * kPadding), h);
        for (ResizeEdge* edge : edges_)
            edge->Place();
        raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_)
            return false;
        switch (event->type()) {
            case QEvent::Resize:
            case QEvent::WindowStateChange:
            case QEvent::WindowTitleChange:
                Refresh();
                break;
            case QEvent::ActivationChange:
                Colour();
                break;
            default:
                break;
        }
        return false;
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && window_->windowHandle() != nullptr)
            window_->windowHandle()->startSystemMove();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && !maximise_->isHidden())
            ToggleMaximised();
    }

private:
    void ToggleMaximised() {
        if (window_->isMaximized())
            window_->showNormal();
        else
            window_->showMaximized();
    }

    // The selection colours while the window is active, a shade of its own when not.
    void Colour() {
        const QPalette app = window_->palette();
        const bool active = window_->isActiveWindow();
        QPalette pal = palette();
        pal.setColor(QPalette::Window, active ? app.color(QPalette::Highlight)
                                              : app.color(QPalette::Window).darker(115));
        pal.setColor(QPalette::WindowText, active ? app.color(QPalette::HighlightedText)
                                                  : app.color(QPalette::WindowText));
        setPalette(pal);
        text_->setPalette(pal);
        update();
    }

    QWidget* window_;
    QLabel* text_;
    CaptionButton* minimise_;
    CaptionButton* maximise_;
    CaptionButton* close_;
    std::vector<ResizeEdge*> edges_;
};

// Found by its name: findChild<T> needs Q_OBJECT to tell types apart.
TitleBar* BarOf(const QWidget* window) {
    return window->findChild<TitleBar*>(QString::fromLatin1(kBarName), Qt::FindDirectChildrenOnly);
}

// The window's contents move below the bar, which the window grows by: laid
// out contents through the top margin, placed ones (templates, the frame's
// wizard) each by the bar's height.
void MakeRoom(QWidget* w, int height) {
    if (w->layout() != nullptr) {
        QMargins margins = w->contentsMargins();
        margins.setTop(margins.top() + height);
        w->setContentsMargins(margins);
    } else {
        for (QObject* child : w->children()) {
            auto* c = qobject_cast<QWidget*>(child);
            if (c != nullptr && !c->isWindow() && BarOf(w) != c &&
                c->objectName() != QStringLiteral("vlm_resize_edge"))
                c->move(c->x(), c->y() + height);
        }
    }
    if (w->minimumSize() == w->maximumSize())
        w->setFixedSize(w->width(), w->height() + height);
    else
        w->resize(w->width(), w->height() + height);
}

// Wide enough for the whole title, as far as the screen allows.
void Widen(QWidget* w, int needed) {
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr)
        needed = std::min(needed, screen->availableGeometry().width());
    if (w->width() >= needed)
        return;
    if (w->minimumSize() == w->maximumSize())
        w->setFixedWidth(needed);
    else
        w->resize(needed, w->height());
}

}  // namespace

namespace vlm::ui::detail {

bool DrawsOwnTitleBars() {
    return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

int OwnTitleBarWidth(const QString& title, const QFont& font) {
    return 3 * kPadding + QFontMetrics(TitleFont(font)).horizontalAdvance(title) +
           3 * (ButtonSize(font) + kPadding / 2);
}

int TitleBarHeight(const QWidget* window) {
    const TitleBar* bar = window != nullptr ? BarOf(window) : nullptr;
    return bar != nullptr ? bar->height() : 0;
}

int ClientTop(const QWidget* child) {
    const QWidget* parent = child->parentWidget();
    return parent != nullptr && parent->isWindow() ? TitleBarHeight(parent) : 0;
}

void InstallTitleBar(QWidget* w) {
    const Qt::WindowFlags flags = w->windowFlags() | Qt::FramelessWindowHint;
    if (w->windowFlags() != flags)
        w->overrideWindowFlags(flags);  // the widget is not made again
    if (QWindow* handle = w->windowHandle(); handle != nullptr && handle->flags() != flags)
        handle->setFlags(flags);  // before it is mapped: no decoration is made
    TitleBar* bar = BarOf(w);
    if (bar == nullptr) {
        bar = new TitleBar(w);
        MakeRoom(w, BarHeight(bar->font()));
    }
    bar->Refresh();
    Widen(w, bar->NeededWidth());
    bar->Place();  // a window not shown yet hears of its new size only when it shows
    bar->show();
}

void PrepareTopLevel(QWidget* w) {
    if (DrawsOwnTitleBars())
        InstallTitleBar(w);
    FitIntoScreen(w);
}

}  // namespace vlm::ui::detail
