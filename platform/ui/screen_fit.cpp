// Top-level windows kept inside their screen's available area. At a high
// scale factor on a small screen the folder browser would be taller than the
// screen and a centred fixed window's title bar would leave it at the top.
#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/ui/ui_internal.h"

namespace {

// The position along one axis that keeps [pos, pos + length) inside
// [start, start + room), the start first when the length is larger.
int Clamped(int pos, int length, int start, int room) {
    return std::max(start, std::min(pos, start + room - length));
}

bool IsFixedSize(const QWidget* w) {
    return w->minimumSize() == w->maximumSize();
}

class ScreenFit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!w->isWindow() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
            return false;
        if (event->type() == QEvent::Show) {
            // Sent before the window is mapped.
            vlm::ui::detail::PrepareTopLevel(w);
        } else if (event->type() == QEvent::WindowStateChange && IsFixedSize(w) &&
                   w->windowState().testFlag(Qt::WindowMaximized)) {
            // A compositor's shortcut or the toolkit's own title bar may still
            // ask to maximise: a fixed-size window stays as it is instead of
            // moving to the corner of a maximised area it cannot fill.
            w->setWindowState(w->windowState() & ~Qt::WindowMaximized);
        }
        return false;
    }
};

}  // namespace

namespace vlm::ui::detail {

void FitIntoScreen(QWidget* w) {
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = w->frameGeometry();
    const QSize decoration = frame.size() - w->size();
    if (!IsFixedSize(w)) {
        const QSize fitted =
            w->size().boundedTo(area.size() - decoration).expandedTo(w->minimumSize());
        if (fitted != w->size())
            w->resize(fitted);
    }
    const QSize outer = w->size() + decoration;
    const int x = Clamped(frame.x(), outer.width(), area.x(), area.width());
    const int y = Clamped(frame.y(), outer.height(), area.y(), area.height());
    if (x != frame.x() || y != frame.y())
        w->move(x, y);  // a window's position is that of its frame
}

void InstallScreenFit() {
    static ScreenFit* filter = nullptr;
    if (filter == nullptr) {
        filter = new ScreenFit(qApp);
        qApp->installEventFilter(filter);
    }
}

}  // namespace vlm::ui::detail
