// The engine-to-page channel: notification records, the queue with its
// release event, and the process-wide lock that guards every queue.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/file_info.h"

// Notification types (CUpdateNotify::type).
constexpr int NOTIFY_FETCH_LIST = 1;
constexpr int NOTIFY_CHECK_STAGE = 2;
constexpr int NOTIFY_CHECK_FILE = 3;
constexpr int NOTIFY_CHECK_RETRY = 4;
constexpr int NOTIFY_INSTALL_STAGE = 5;
constexpr int NOTIFY_INSTALL_FILE = 6;
constexpr int NOTIFY_VERIFY_DOWNLOADS = 7;
constexpr int NOTIFY_DISK_CHECK = 8;
constexpr int NOTIFY_DISK_SHORT = 9;
constexpr int NOTIFY_DOWNLOAD = 10;
constexpr int NOTIFY_FILE_PROGRESS = 11;
constexpr int NOTIFY_INSTALL_RETRY = 12;

// Answers that start a new series of attempts.
constexpr int kAnswerRetryCheck = -299;    // to NOTIFY_CHECK_RETRY
constexpr int kAnswerRetryInstall = -368;  // to NOTIFY_INSTALL_RETRY

struct CUpdateNotify {
    virtual ~CUpdateNotify() = default;
    std::int32_t type = 0;
    std::int32_t code = 0;
};

// Types 1 to 8, 11 and 12.
struct CUpdateNotifyText : CUpdateNotify {
    char name[260] = {};  // UTF-8, NUL-terminated, at most 259 bytes
    std::int32_t value = 0;
    // Copies text, cut to 259 bytes without splitting a character.
    void SetName(std::string_view text);
};

struct CDiskSpaceInfo {
    char root[256] = {};  // empty when the record does not concern this drive
    std::uint64_t required = 0;
    std::uint64_t available = 0;
    void Set(std::string_view rootPath, std::uint64_t requiredBytes, std::uint64_t availableBytes);
};

// Type 9.
struct CUpdateNotifyDisk : CUpdateNotify {
    CDiskSpaceInfo installDrive;
    CDiskSpaceInfo downloadDrive;
};

// Type 10. The pointers are borrowed and valid until the page releases the worker.
struct CUpdateNotifyDownload : CUpdateNotify {
    CCheckFile* file = nullptr;
    const std::string* serverPath = nullptr;
    const std::string* downloadFolder = nullptr;
};

// Guards the contents of every CUpdateNotifyList and every change of its
// release event. Recursive: the page's drain holds it while ClearNotifications
// takes it again.
extern std::recursive_mutex g_notifyLock;

// Manual-reset event: stays signalled until Reset.
class CManualResetEvent {
public:
    explicit CManualResetEvent(bool signalled) : signalled_(signalled) {}
    void Set();
    void Reset();
    void Wait();
    bool IsSet() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_;
};

// The queue; the page walks it head to tail while it holds g_notifyLock.
class CUpdateNotifyList : public std::list<std::unique_ptr<CUpdateNotify>> {
public:
    CUpdateNotifyList() = default;
    virtual ~CUpdateNotifyList();
    CUpdateNotifyList(const CUpdateNotifyList&) = delete;
    CUpdateNotifyList& operator=(const CUpdateNotifyList&) = delete;

    // Called after every Push, outside the lock, so the page drains at once.
    void SetWakeUp(std::function<void()> wakeUp);

    void Push(std::unique_ptr<CUpdateNotify> record);
    void Wait();
    void PushAndWait(std::unique_ptr<CUpdateNotify> record);
    void ClearNotifications();
    const CManualResetEvent& ReleaseEvent() const { return release_; }

private:
    CManualResetEvent release_{true};
    std::function<void()> wakeUp_;
};
