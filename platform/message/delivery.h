// The window system's side of message.h: platform/ui registers how handles
// are looked up and how a message reaches the windows' thread. Until it does,
// no handle is a window and every post or send fails.
#pragma once

#include <memory>

#include "platform/message/message.h"

namespace vlm::ui {

struct Message {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

class MessageDelivery;

// A cross-thread send on its way to the windows' thread. However it ends
// (handled, dropped, or destroyed unhandled with the queue that held it), the
// waiting sender is woken.
class SentMessage {
public:
    struct Pending;
    SentMessage(const Message& message, std::shared_ptr<SendGate::State> gate,
                std::shared_ptr<Pending> pending);
    ~SentMessage();
    SentMessage(const SentMessage&) = delete;
    SentMessage& operator=(const SentMessage&) = delete;

    // On the windows' thread: calls the window procedure unless the sender
    // has given up already.
    void Handle(MessageDelivery& delivery);

private:
    void Complete(LRESULT result);
    Message message_;
    std::shared_ptr<SendGate::State> gate_;
    std::shared_ptr<Pending> pending_;
};

class MessageDelivery {
public:
    virtual ~MessageDelivery() = default;
    virtual bool IsWindow(HWND hwnd) = 0;
    virtual bool OnWindowThread() = 0;
    // On the windows' thread: the window procedure's answer, 0 for a dead handle.
    virtual LRESULT Dispatch(const Message& message) = 0;
    // Queue for the windows' thread; false when it takes no messages.
    virtual bool Post(const Message& message) = 0;
    virtual bool Send(std::unique_ptr<SentMessage> message) = 0;
};

// The delivery must outlive every thread that posts or sends.
void SetMessageDelivery(MessageDelivery* delivery);

// Threads blocked in a cross-thread SendMessage right now (for tests).
int WaitingSendCount();

}  // namespace vlm::ui
