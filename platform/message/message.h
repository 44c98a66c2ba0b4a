// Messages to windows by handle, from any thread. Free of a toolkit so that
// the engine's worker and the transfer threads can use it; the windows and
// their thread come from platform/ui (platform/message/delivery.h).
#pragma once

#include <atomic>
#include <memory>

#include "platform/message/win_types.h"

namespace vlm::ui {

// Queues the message for the window's thread; false when the handle is dead.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

// A send that a third party can abandon. The sender waits until the window's
// thread has handled the message or until Release() is called; after Release()
// the message is dropped if it has not been handled yet and the send returns 0.
class SendGate {
public:
    SendGate();
    ~SendGate();
    SendGate(const SendGate&) = delete;
    SendGate& operator=(const SendGate&) = delete;

    // Releases every send that is waiting on this gate and every later one.
    void Release();
    bool IsReleased() const;

    struct State;
    std::shared_ptr<State> state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

// On the window's own thread: calls the window procedure directly.
// From another thread: waits until the window's thread has handled it
// (0 when the handle is dead or the gate, if given, is released first).
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0,
                    SendGate* gate = nullptr);

BOOL IsWindow(HWND hwnd);

}  // namespace vlm::ui
