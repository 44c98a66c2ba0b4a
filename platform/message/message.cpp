// Posting and sending through the delivery that platform/ui registers; the
// waiting of a cross-thread send and its gate are here, free of a toolkit.
#include <condition_variable>
#include <mutex>

#include "platform/message/delivery.h"

struct vlm::ui::SendGate::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
};

struct vlm::ui::SentMessage::Pending {
    bool done = false;
    LRESULT result = 0;
};

namespace vlm::ui {
namespace {

std::atomic<MessageDelivery*> g_delivery{nullptr};
std::atomic<int> g_waitingSends{0};

}  // namespace

void SetMessageDelivery(MessageDelivery* delivery) {
    g_delivery.store(delivery);
}

int WaitingSendCount() {
    return g_waitingSends.load();
}

SentMessage::SentMessage(const Message& message, std::shared_ptr<SendGate::State> gate,
                         std::shared_ptr<Pending> pending)
    : message_(message), gate_(std::move(gate)), pending_(std::move(pending)) {}

SentMessage::~SentMessage() {
    Complete(0);
}

void SentMessage::Handle(MessageDelivery& delivery) {
    {
        std::lock_guard lock(gate_->mutex);
        if (gate_->released || pending_->done)
            return;  // the sender has gone: drop it
    }
    Complete(delivery.Dispatch(message_));
}

void SentMessage::Complete(LRESULT result) {
    {
        std::lock_guard lock(gate_->mutex);
        if (pending_->done)
            return;
        pending_->done = true;
        pending_->result = result;
    }
    gate_->cv.notify_all();
}

SendGate::SendGate() : state_(std::make_shared<State>()) {}
SendGate::~SendGate() {
    Release();
}

void SendGate::Release() {
    {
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
    MessageDelivery* d = g_delivery.load();
    return hwnd != 0 && d && d->IsWindow(hwnd) ? TRUE : FALSE;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    MessageDelivery* d = g_delivery.load();
    if (!d || !IsWindow(hwnd))
        return FALSE;
    return d->Post({hwnd, msg, wParam, lParam}) ? TRUE : FALSE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, SendGate* gate) {
    MessageDelivery* d = g_delivery.load();
    if (!d || !IsWindow(hwnd))
        return 0;
    const Message message{hwnd, msg, wParam, lParam};
    if (d->OnWindowThread())
        return d->Dispatch(message);
    auto state = gate ? gate->state() : std::make_shared<SendGate::State>();
    auto pending = std::make_shared<SentMessage::Pending>();
    {
        std::lock_guard lock(state->mutex);
        if (state->released)
            return 0;
    }
    if (!d->Send(std::make_unique<SentMessage>(message, state, pending)))
        return 0;
    std::unique_lock lock(state->mutex);
    ++g_waitingSends;
    state->cv.wait(lock, [&] { return pending->done || state->released; });
    --g_waitingSends;
    if (!pending->done) {
        pending->done = true;  // released first: the windows' thread drops the message
        return 0;
    }
    return pending->result;
}

}  // namespace vlm::ui
