/*
 * Passes records from the worker to the page and holds the worker until they are dealt with. Push
 * appends a record and resets the release event in one locked step, Wait blocks on that event, and
 * ClearNotifications destroys the records and sets it again. Pointers borrowed by a record must
 * therefore stay valid until Wait returns.
 */
#include "engine/notify.h"

#include <cstring>

#include "platform/text/text.h"

std::recursive_mutex g_notifyLock;

void CUpdateNotifyText::SetName(std::string_view text) {
    // One byte is held back for the terminator, which the memset supplies while also wiping any
    // longer earlier text.
    std::string cut = vlm::text::TruncateUtf8(text, sizeof(name) - 1);
    std::memset(name, 0, sizeof(name));
    std::memcpy(name, cut.data(), cut.size());
}

void CDiskSpaceInfo::Set(std::string_view rootPath, std::uint64_t requiredBytes,
                         std::uint64_t availableBytes) {
    std::string cut = vlm::text::TruncateUtf8(rootPath, sizeof(root) - 1);
    std::memset(root, 0, sizeof(root));
    std::memcpy(root, cut.data(), cut.size());
    required = requiredBytes;
    available = availableBytes;
}

void CManualResetEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    changed_.notify_all();
}

void CManualResetEvent::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

void CManualResetEvent::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate absorbs spurious wake-ups and returns at once when the event is already set.
    changed_.wait(lock, [this] { return signalled_; });
}

bool CManualResetEvent::IsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return signalled_;
}

CUpdateNotifyList::~CUpdateNotifyList() {
    ClearNotifications();
}

void CUpdateNotifyList::SetWakeUp(std::function<void()> wakeUp) {
    // Stored without the lock, so set it before another thread can push.
    wakeUp_ = std::move(wakeUp);
}

void CUpdateNotifyList::Push(std::unique_ptr<CUpdateNotify> record) {
    {
        std::lock_guard<std::recursive_mutex> lock(g_notifyLock);
        push_back(std::move(record));
        // Reset inside the same section as the append: a drain that comes
        // before our Wait sets the event again and the Wait returns at once.
        release_.Reset();
    }
    if (wakeUp_) {
        wakeUp_();
    }
}

void CUpdateNotifyList::Wait() {
    release_.Wait();
}

void CUpdateNotifyList::PushAndWait(std::unique_ptr<CUpdateNotify> record) {
    Push(std::move(record));
    Wait();
}

void CUpdateNotifyList::ClearNotifications() {
    std::lock_guard<std::recursive_mutex> lock(g_notifyLock);
    while (!empty()) {
        // Destroys the record, so the page must have finished reading it.
        pop_back();
    }
    release_.Set();
}
