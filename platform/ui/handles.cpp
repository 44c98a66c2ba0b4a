// Window handles, posted and sent messages, and timers.
//
// A handle is an id in a process-wide table; ids are never reused, so a
// handle of a destroyed window stays recognisably dead. This file is the
// delivery behind platform/message: posted and sent messages travel as Qt
// events to one dispatcher object on the UI thread, which looks the handle up
// again when the event arrives.
#include <QApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/message/delivery.h"
#include "platform/ui/ui_internal.h"

namespace vlm::ui::detail {
namespace {

// Gives each attached widget a numeric handle and routes messages and timer ticks through it to
// CWnd objects. AttachWnd creates the table entry, and EraseHandle removes it when the widget is
// destroyed or ForgetTree runs. A queued message carries the handle rather than a pointer, so
// Dispatch resolves it through Permanent on arrival and a dead handle yields 0. Until
// EnsureDispatcher has created the dispatcher, Post and Send return false. The mutex covers the
// table alone; the timer map has no lock.
struct Entry {
    QWidget* widget = nullptr;
    CWnd* owner = nullptr;
    std::vector<CWnd*> wnds;  // every object bound to the widget, latest last
};

// Not recursive: a function holding it must not call HandleOf, Permanent or another function here
// that locks it.
std::mutex g_tableMutex;
std::unordered_map<HWND, Entry> g_table;
// The first handle is 0x10000 and the next 0x10001; 0 means no window.
std::atomic<HWND> g_nextHandle{0x10000};
std::atomic<QObject*> g_dispatcher{nullptr};
std::atomic<int> g_widgetCallDepth{0};

const QEvent::Type kPostedEvent = static_cast<QEvent::Type>(QEvent::User + 0x101);
const QEvent::Type kSentEvent = static_cast<QEvent::Type>(QEvent::User + 0x102);
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::User + 0x103);

class MessageEvent : public QEvent {
public:
    explicit MessageEvent(const Message& m) : QEvent(kPostedEvent), message(m) {}
    Message message;
};

// A sent message; the waiting sender is woken however the event ends.
class SentEvent : public QEvent {
public:
    explicit SentEvent(std::unique_ptr<SentMessage> m)
        : QEvent(kSentEvent), message(std::move(m)) {}
    std::unique_ptr<SentMessage> message;
};

// Messages travel as Qt events to the dispatcher on the UI thread.
class QtDelivery final : public MessageDelivery {
public:
    bool IsWindow(HWND hwnd) override {
        std::lock_guard lock(g_tableMutex);
        return g_table.count(hwnd) != 0;
    }
    bool OnWindowThread() override { return OnUiThread(); }
    LRESULT Dispatch(const Message& m) override {
        return detail::Dispatch(m.hwnd, m.msg, m.wParam, m.lParam);
    }
    // True means queued, not handled. Qt takes ownership of the event.
    bool Post(const Message& m) override {
        QObject* d = g_dispatcher.load();
        if (!d)
            return false;
        QCoreApplication::postEvent(d, new MessageEvent(m));
        return true;
    }
    // On false the message is destroyed on return; on true the event owns it until Qt deletes the
    // event.
    bool Send(std::unique_ptr<SentMessage> m) override {
        QObject* d = g_dispatcher.load();
        if (!d)
            return false;
        QCoreApplication::postEvent(d, new SentEvent(std::move(m)));
        return true;
    }
};
QtDelivery g_delivery;

class Dispatcher : public QObject {
public:
    using QObject::QObject;
    ~Dispatcher() override;

    bool event(QEvent* e) override {
        if (e->type() == kPostedEvent) {
            // The reference holds through the call because Qt deletes a posted event only after
            // event() has returned.
            const Message& m = static_cast<MessageEvent*>(e)->message;
            Dispatch(m.hwnd, m.msg, m.wParam, m.lParam);
            return true;
        }
        if (e->type() == kSentEvent) {
            static_cast<SentEvent*>(e)->message->Handle(g_delivery);
            return true;
        }
        if (e->type() == kWakeEvent) {
            ServiceQuit();
            return true;
        }
        return QObject::event(e);
    }
};

// Timers live on the UI thread only, keyed by (handle, identifier).
struct TimerSlot {
    QTimer* timer = nullptr;
    TIMERPROC proc = nullptr;
};
std::map<std::pair<HWND, UINT_PTR>, TimerSlot> g_timers;
// The timer whose tick is running, the innermost one when ticks nest, or null.
QTimer* g_firingTimer = nullptr;

// Leaves the map alone: the caller must erase the slot, whose pointer is no longer usable.
void DropTimer(QTimer* timer) {
    timer->stop();
    // A timer killed from its own tick is deleted once the tick has returned.
    if (timer == g_firingTimer)
        timer->deleteLater();
    else
        delete timer;
}

// The slot must still hold this very timer, so a tick from one since replaced under the same key
// is ignored. The callback is copied out first because it may kill its own timer and erase the
// slot; the previous firing timer is restored afterwards for nested ticks.
void FireTimer(QTimer* timer, HWND hwnd, UINT_PTR id) {
    auto it = g_timers.find({hwnd, id});
    if (it == g_timers.end() || it->second.timer != timer)
        return;
    TIMERPROC proc = it->second.proc;
    QTimer* outer = g_firingTimer;
    g_firingTimer = timer;
    if (proc)
        proc(hwnd, WM_TIMER, id, TickNow());
    else
        Dispatch(hwnd, WM_TIMER, id, 0);
    g_firingTimer = outer;
}

// The timers are children of the dispatcher and go with it.
Dispatcher::~Dispatcher() {
    // Cleared before the base destructor deletes the child timers, so later posts return false.
    // The map holds plain pointers and only forgets them.
    g_dispatcher.store(nullptr);
    g_timers.clear();
}

// A second call for the same handle finds no entry and returns, as when a widget is destroyed
// after ForgetTree. The objects are moved out so that resetting them and killing timers happens
// without the mutex held.
void EraseHandle(HWND hwnd) {
    std::vector<CWnd*> wnds;
    {
        std::lock_guard lock(g_tableMutex);
        auto it = g_table.find(hwnd);
        if (it == g_table.end())
            return;
        wnds = std::move(it->second.wnds);
        g_table.erase(it);
    }
    for (CWnd* wnd : wnds)
        WndAccess::Reset(wnd);
    KillTimersOf(hwnd);
}

}  // namespace

WidgetCallGuard::WidgetCallGuard() {
    ++g_widgetCallDepth;
}
WidgetCallGuard::~WidgetCallGuard() {
    --g_widgetCallDepth;
}
int WaitingSendCount() {
    // The qualification matters: unqualified, the name would resolve to this function and recurse.
    return vlm::ui::WaitingSendCount();
}

bool WidgetCallGuard::Active() {
    return g_widgetCallDepth.load() > 0;
}

bool OnUiThread() {
    return qApp && QThread::currentThread() == qApp->thread();
}

// Returns null while no application exists, though the delivery is registered even then. The
// creating call belongs on the UI thread, since a QObject receives its events on the thread that
// made it.
QObject* EnsureDispatcher() {
    SetMessageDelivery(&g_delivery);
    QObject* d = g_dispatcher.load();
    if (!d && qApp) {
        d = new Dispatcher(qApp);
        g_dispatcher.store(d);
    }
    return d;
}

void WakeUiThread() {
    if (QObject* d = g_dispatcher.load())
        QCoreApplication::postEvent(d, new QEvent(kWakeEvent));
}

HWND HandleOf(const QWidget* widget) {
    if (!widget)
        return 0;
    const QVariant v = widget->property(kHandleProperty);
    if (!v.isValid())
        return 0;
    const HWND h = static_cast<HWND>(v.toULongLong());
    std::lock_guard lock(g_tableMutex);
    // The property can outlast its entry, for example after ForgetTree, so the table decides
    // whether the handle is live.
    return g_table.count(h) ? h : 0;
}

// A widget with a live handle keeps it and gains another object; otherwise it gets a new one. The
// handle is looked up before locking because HandleOf takes the same mutex.
HWND AttachWnd(CWnd* wnd, QWidget* widget, bool owner) {
    EnsureDispatcher();
    HWND h = HandleOf(widget);
    if (!h) {
        h = g_nextHandle++;
        widget->setProperty(kHandleProperty, QVariant::fromValue<qulonglong>(h));
        // Captures the handle by value, so cleanup never touches the dying widget.
        QObject::connect(widget, &QObject::destroyed, EnsureDispatcher(), [h] { EraseHandle(h); });
    }
    std::lock_guard lock(g_tableMutex);
    Entry& e = g_table[h];
    e.widget = widget;
    if (owner)
        e.owner = wnd;
    e.wnds.push_back(wnd);
    return h;
}

// The entry stays even when its last object leaves, so the handle remains valid while the widget
// lives.
void DetachWnd(CWnd* wnd, HWND hwnd) {
    std::lock_guard lock(g_tableMutex);
    auto it = g_table.find(hwnd);
    if (it == g_table.end())
        return;
    auto& wnds = it->second.wnds;
    std::erase(wnds, wnd);
    if (it->second.owner == wnd)
        it->second.owner = nullptr;
}

// The owner wins over later objects: with A attached as owner and then B, this returns A; once A
// detaches, it returns B.
CWnd* Permanent(HWND hwnd) {
    std::lock_guard lock(g_tableMutex);
    auto it = g_table.find(hwnd);
    if (it == g_table.end())
        return nullptr;
    if (it->second.owner)
        return it->second.owner;
    return it->second.wnds.empty() ? nullptr : it->second.wnds.back();
}

CWnd* OwnerOf(HWND hwnd) {
    std::lock_guard lock(g_tableMutex);
    auto it = g_table.find(hwnd);
    return it == g_table.end() ? nullptr : it->second.owner;
}

QWidget* WidgetOf(HWND hwnd) {
    std::lock_guard lock(g_tableMutex);
    auto it = g_table.find(hwnd);
    return it == g_table.end() ? nullptr : it->second.widget;
}

// Handles are gathered before any is erased, root first, then all descendants. The root must not
// be null.
void ForgetTree(QWidget* root) {
    std::vector<HWND> handles;
    if (HWND h = HandleOf(root))
        handles.push_back(h);
    for (QWidget* child : root->findChildren<QWidget*>())
        if (HWND h = HandleOf(child))
            handles.push_back(h);
    for (HWND h : handles)
        EraseHandle(h);
}

LRESULT Dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Permanent releases the mutex before WindowProc runs, so a handler may itself attach, detach
    // or look up windows.
    CWnd* wnd = Permanent(hwnd);
    return wnd ? wnd->WindowProc(msg, wParam, lParam) : 0;
}

void KillTimersOf(HWND hwnd) {
    // Identifier 0 is the lowest key for a handle. With keys (5,1), (5,9) and (6,2), killing for 5
    // drops the first two and stops at the third.
    for (auto it = g_timers.lower_bound({hwnd, 0});
         it != g_timers.end() && it->first.first == hwnd;) {
        DropTimer(it->second.timer);
        it = g_timers.erase(it);
    }
}

// Setting an existing pair replaces its timer and restarts the interval. A zero handle or a call
// off the UI thread returns 0.
UINT_PTR SetWindowTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    if (!hwnd || !OnUiThread())
        return 0;
    auto key = std::make_pair(hwnd, id);
    if (auto it = g_timers.find(key); it != g_timers.end()) {
        DropTimer(it->second.timer);
        g_timers.erase(it);
    }
    auto* timer = new QTimer(EnsureDispatcher());
    // At least 1 ms, because a zero-interval QTimer fires on every pass of the event loop.
    timer->setInterval(static_cast<int>(std::max<UINT>(elapseMs, 1)));
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, hwnd, id] { FireTimer(timer, hwnd, id); });
    g_timers[key] = TimerSlot{timer, proc};
    timer->start();
    return id;
}

// Called from the timer's own tick, this removes the slot at once while the QTimer object survives
// until deferred deletion.
BOOL KillWindowTimer(HWND hwnd, UINT_PTR id) {
    auto it = g_timers.find({hwnd, id});
    if (it == g_timers.end())
        return FALSE;
    DropTimer(it->second.timer);
    g_timers.erase(it);
    return TRUE;
}

}  // namespace vlm::ui::detail
