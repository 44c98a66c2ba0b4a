// Window handles, posted and sent messages, and timers.
//
// A handle is an id in a process-wide table; ids are never reused, so a
// handle of a destroyed window stays recognisably dead. Posted and sent
// messages travel as Qt events to one dispatcher object on the UI thread,
// which looks the handle up again when the event arrives.
#include <QApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/ui/message.h"
#include "platform/ui/ui_internal.h"

// Held through shared_ptr by the gate, the queued event and the waiting sender, so it outlives
// whichever goes first. One gate may serve several senders at once, each with its own PendingSend;
// released never goes back to false.
struct vlm::ui::SendGate::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
};

namespace vlm::ui::detail {
namespace {

struct Entry {
    QWidget* widget = nullptr;
    CWnd* owner = nullptr;
    std::vector<CWnd*> wnds;  // every object bound to the widget, latest last
};

// Guards g_table. The mutex is not recursive, so it is let go before window code runs or another
// function that locks it is called.
std::mutex g_tableMutex;
std::unordered_map<HWND, Entry> g_table;
std::atomic<HWND> g_nextHandle{0x10000};
std::atomic<QObject*> g_dispatcher{nullptr};
std::atomic<int> g_widgetCallDepth{0};
std::atomic<int> g_waitingSends{0};

const QEvent::Type kPostedEvent = static_cast<QEvent::Type>(QEvent::User + 0x101);
const QEvent::Type kSentEvent = static_cast<QEvent::Type>(QEvent::User + 0x102);
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::User + 0x103);

// Guarded by the gate's mutex. Whichever side sets done first, the UI thread with a result or the
// sender giving up, settles the send.
struct PendingSend {
    bool done = false;
    LRESULT result = 0;
};

class MessageEvent : public QEvent {
public:
    MessageEvent(Type type, HWND h, UINT m, WPARAM w, LPARAM l)
        : QEvent(type), hwnd(h), msg(m), wParam(w), lParam(l) {}
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// A sent message. Whatever happens to the event (handled, dropped, or
// discarded with the dispatcher), the waiting sender is woken.
class SentEvent : public MessageEvent {
public:
    SentEvent(HWND h, UINT m, WPARAM w, LPARAM l, std::shared_ptr<SendGate::State> gate,
              std::shared_ptr<PendingSend> pending)
        : MessageEvent(kSentEvent, h, m, w, l),
          gate_(std::move(gate)),
          pending_(std::move(pending)) {}
    // Answers 0 if the event was never handled; after a normal Handle, done is already set and
    // this changes nothing.
    ~SentEvent() override { Complete(0); }

    void Handle() {
        {
            // The lock ends before Dispatch, since the handler may itself release the gate or send
            // through it, which would deadlock. If the sender leaves meanwhile, Complete finds
            // done set and discards the result.
            std::lock_guard lock(gate_->mutex);
            if (gate_->released || pending_->done)
                return;  // the sender has gone: drop it
        }
        Complete(Dispatch(hwnd, msg, wParam, lParam));
    }

private:
    void Complete(LRESULT result) {
        {
            std::lock_guard lock(gate_->mutex);
            if (pending_->done)
                return;
            pending_->done = true;
            pending_->result = result;
        }
        // Several senders can wait on the same condition variable, so all are woken and each tests
        // its own pending send.
        gate_->cv.notify_all();
    }
    std::shared_ptr<SendGate::State> gate_;
    std::shared_ptr<PendingSend> pending_;
};

class Dispatcher : public QObject {
public:
    using QObject::QObject;
    ~Dispatcher() override;

    bool event(QEvent* e) override {
        if (e->type() == kPostedEvent) {
            auto* m = static_cast<MessageEvent*>(e);
            Dispatch(m->hwnd, m->msg, m->wParam, m->lParam);
            return true;
        }
        if (e->type() == kSentEvent) {
            static_cast<SentEvent*>(e)->Handle();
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
// The ordering matters: all timers of one handle lie next to each other, which KillTimersOf relies
// on.
std::map<std::pair<HWND, UINT_PTR>, TimerSlot> g_timers;
QTimer* g_firingTimer = nullptr;

// Leaves the g_timers entry to the caller, which must erase it.
void DropTimer(QTimer* timer) {
    timer->stop();
    // A timer killed from its own tick is deleted once the tick has returned.
    if (timer == g_firingTimer)
        timer->deleteLater();
    else
        delete timer;
}

void FireTimer(QTimer* timer, HWND hwnd, UINT_PTR id) {
    auto it = g_timers.find({hwnd, id});
    // The pointer comparison rejects a tick from a timer that has since been replaced under the
    // same handle and identifier.
    if (it == g_timers.end() || it->second.timer != timer)
        return;
    // Copied out because the callback may kill or reset this timer, which erases the slot.
    TIMERPROC proc = it->second.proc;
    // Ticks can nest when a handler runs its own event loop, so the outer timer is remembered and
    // put back.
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
    // Cleared first so that later posts and sends fail instead of reaching a dying object. The map
    // is only emptied here, as the QObject destructor deletes the timers afterwards.
    g_dispatcher.store(nullptr);
    g_timers.clear();
}

// The entry leaves the table before its objects are reset, so the handle is already dead by then.
// A second call, as when the widget is destroyed after ForgetTree, finds nothing and returns.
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
    return g_waitingSends.load();
}

bool WidgetCallGuard::Active() {
    return g_widgetCallDepth.load() > 0;
}

bool OnUiThread() {
    return qApp && QThread::currentThread() == qApp->thread();
}

// Returns null when there is no application object; otherwise the dispatcher is made on first use
// and belongs to qApp.
QObject* EnsureDispatcher() {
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
    // The property stays on the widget after ForgetTree, so the table decides whether the handle
    // is still alive.
    const HWND h = static_cast<HWND>(v.toULongLong());
    std::lock_guard lock(g_tableMutex);
    return g_table.count(h) ? h : 0;
}

// A widget that already has a live handle keeps it and gains another bound object; one whose
// handle was forgotten gets a new number.
HWND AttachWnd(CWnd* wnd, QWidget* widget, bool owner) {
    EnsureDispatcher();
    HWND h = HandleOf(widget);
    if (!h) {
        h = g_nextHandle++;
        widget->setProperty(kHandleProperty, QVariant::fromValue<qulonglong>(h));
        // The handle is captured by value because the widget is already half destroyed when this
        // signal arrives.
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

// The entry stays even when its last object goes: the handle is still a window, but messages to it
// return 0.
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

CWnd* Permanent(HWND hwnd) {
    std::lock_guard lock(g_tableMutex);
    auto it = g_table.find(hwnd);
    if (it == g_table.end())
        return nullptr;
    // The owner gets the messages even if other objects were bound later; without one, the latest
    // binding does.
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
    CWnd* wnd = Permanent(hwnd);
    return wnd ? wnd->WindowProc(msg, wParam, lParam) : 0;
}

void KillTimersOf(HWND hwnd) {
    // Starts at the handle's smallest identifier and stops at the next handle: for keys (5,1),
    // (5,9), (6,1) and handle 5, the first two go.
    for (auto it = g_timers.lower_bound({hwnd, 0});
         it != g_timers.end() && it->first.first == hwnd;) {
        DropTimer(it->second.timer);
        it = g_timers.erase(it);
    }
}

UINT_PTR SetWindowTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    // Other threads are refused because g_timers has no lock.
    if (!hwnd || !OnUiThread())
        return 0;
    auto key = std::make_pair(hwnd, id);
    if (auto it = g_timers.find(key); it != g_timers.end()) {
        DropTimer(it->second.timer);
        g_timers.erase(it);
    }
    auto* timer = new QTimer(EnsureDispatcher());
    // An interval of 0 would make QTimer fire on every pass of the event loop, so it is raised to
    // 1 ms.
    timer->setInterval(static_cast<int>(std::max<UINT>(elapseMs, 1)));
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, hwnd, id] { FireTimer(timer, hwnd, id); });
    g_timers[key] = TimerSlot{timer, proc};
    timer->start();
    return id;
}

BOOL KillWindowTimer(HWND hwnd, UINT_PTR id) {
    auto it = g_timers.find({hwnd, id});
    if (it == g_timers.end())
        return FALSE;
    DropTimer(it->second.timer);
    g_timers.erase(it);
    return TRUE;
}

}  // namespace vlm::ui::detail

namespace vlm::ui {

using namespace detail;

SendGate::SendGate() : state_(std::make_shared<State>()) {}
SendGate::~SendGate() {
    Release();
}

void SendGate::Release() {
    {
        // Set under the mutex so that a sender between testing the condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard lock(state_->mutex);
        state_->released = true;
    }
    state_->cv.notify_all();
}

bool SendGate::IsReleased() const {
    std::lock_guard lock(state_->mutex);
    return state_->released;
}

BOOL IsWindow(HWND hwnd) {
    std::lock_guard lock(g_tableMutex);
    return hwnd != 0 && g_table.count(hwnd) ? TRUE : FALSE;
}

// TRUE means only that the message was queued; if the window dies before it arrives, Dispatch
// drops it.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    QObject* d = g_dispatcher.load();
    if (!d || !IsWindow(hwnd))
        return FALSE;
    QCoreApplication::postEvent(d, new MessageEvent(kPostedEvent, hwnd, msg, wParam, lParam));
    return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, SendGate* gate) {
    if (!IsWindow(hwnd))
        return 0;
    // On the UI thread the handler is called directly and the gate plays no part; waiting here
    // would block the very loop that has to deliver the event.
    if (OnUiThread())
        return Dispatch(hwnd, msg, wParam, lParam);
    QObject* d = g_dispatcher.load();
    if (!d)
        return 0;
    // Without a gate the state is private to this call, so only the event's completion or
    // destruction ends the wait.
    auto state = gate ? gate->state() : std::make_shared<SendGate::State>();
    auto pending = std::make_shared<PendingSend>();
    {
        std::lock_guard lock(state->mutex);
        if (state->released)
            return 0;
    }
    QCoreApplication::postEvent(d, new SentEvent(hwnd, msg, wParam, lParam, state, pending));
    std::unique_lock lock(state->mutex);
    ++g_waitingSends;
    // The event may be finished before the lock is taken; the condition is tested first, so the
    // wait then returns at once.
    state->cv.wait(lock, [&] { return pending->done || state->released; });
    --g_waitingSends;
    // A result that is already in wins over a release.
    if (!pending->done) {
        pending->done = true;  // released first: the UI thread drops the message
        return 0;
    }
    return pending->result;
}

}  // namespace vlm::ui
