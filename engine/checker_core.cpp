#include "engine/checker_core.h"
#include "engine/checker_state.h"

#include <new>
#include <system_error>

#include "platform/message/message.h"
#include "platform/text/text.h"

namespace {

// Codes for notifications that could not be created, by stage.
constexpr int kNoRecordInstallStage = -98;
constexpr int kNoRecordInstallFile = -97;

// A notification of stage 3 that could not be created ends the stage at once,
// without the closing notification 5.
bool IsNoRecordCode(int code) {
    return code == kNoRecordInstallFile || code == -96 || code == -95 || code == -94;
}

// Total goes into the high half and done into the low half, each cut to 16 bits: 10 and 7 give
// 0x000A0007.
std::int32_t PackCounts(std::size_t total, std::size_t done) {
    return static_cast<std::int32_t>(((static_cast<std::uint32_t>(total) & 0xFFFF) << 16) |
                                     (static_cast<std::uint32_t>(done) & 0xFFFF));
}

}  // namespace

CCheckerCore::CCheckerCore()
    : state(std::make_unique<State>()), postMessage(&vlm::ui::PostMessage) {
    notifyList.SetWakeUp([this] {
        if (notifyWnd != 0) {
            postMessage(notifyWnd, WM_CHECKER_WAKE, 0, 0);
        }
    });
}

CCheckerCore::~CCheckerCore() {
    // The page deletes the engine only after the result message, so the
    // worker is gone or about to return.
    if (thread.joinable()) {
        thread.join();
    }
    listNumber = 0;
    // installFiles points into allFiles, so the borrowed pointers go before their owners.
    installFiles.clear();
    allFiles.clear();
    listData.reset();
    listSize = 0;
    notifyList.ClearNotifications();
}

void CCheckerCore::SetNotifyTarget(HWND wnd, UINT msg) {
    notifyWnd = wnd;
    notifyMsg = msg;
}

void CCheckerCore::SetMessagePoster(MessagePoster poster) {
    postMessage = std::move(poster);
}

bool CCheckerCore::Start() {
    try {
        // Assigning to a thread that is still joinable would terminate the process, so a second
        // Start must not follow a successful one.
        thread = std::thread(&CCheckerCore::Run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CCheckerCore::Run() {
    imageFolder = vlm::text::WithTrailingSlash(imageFolder);
    downloadFolder = vlm::text::WithTrailingSlash(downloadFolder);
    OpenFolders();
    int result = FetchFileInfo();
    if (result != 0) {
        PostResult(kResultError, result);
        return;
    }
    result = CheckInstalledFiles();
    if (result < 0) {
        PostResult(kResultError, result);
        return;
    }
    if (result > 0) {
        result = InstallFiles();
        if (result != 0) {
            PostResult(kResultError, result);
            return;
        }
    }
    // Success only for an image that is complete and on disk.
    result = ConfirmImage();
    if (result != 0) {
        PostResult(kResultError, result);
        return;
    }
    PostResult(kResultFinished, static_cast<int>(installFiles.size()));
}

void CCheckerCore::PostResult(int type, int value) {
    // The worker's own threads end with it, before the page may delete the engine.
    state->writeback.Finish();
    if (notifyWnd == 0) {
        return;
    }
    WPARAM wParam = MAKELONG(static_cast<WORD>(type), static_cast<WORD>(value));
    LPARAM lParam = type == kResultError ? answerDetail : 0;
    // Copies: after the post the page may delete the engine at any moment.
    MessagePoster poster = postMessage;
    HWND wnd = notifyWnd;
    UINT msg = notifyMsg;
    poster(wnd, msg, wParam, lParam);
}

bool CCheckerCore::PostRecord(CUpdateNotify* record) {
    if (record == nullptr) {
        return false;
    }
    notifyList.PushAndWait(std::unique_ptr<CUpdateNotify>(record));
    return true;
}

bool CCheckerCore::Notify(int type, std::string_view name, int code, int value) {
    auto* record = new (std::nothrow) CUpdateNotifyText;
    if (record != nullptr) {
        record->type = type;
        record->code = code;
        record->value = value;
        record->SetName(name);
    }
    return PostRecord(record);
}

int CCheckerCore::InstallFiles() {
    std::size_t total = allFiles.size();
    // Listed files that need no installation count as done: with 10 listed and 3 to install, done
    // starts at 7. If the first installs and the second fails, the closing record says 8 of 10.
    std::size_t done = total - installFiles.size();
    if (!Notify(NOTIFY_INSTALL_STAGE, {}, 0, PackCounts(total, done))) {
        return kNoRecordInstallStage;
    }
    RemoveOwnLeftovers();
    int result = 0;
    for (CCheckFile* file : installFiles) {
        if (!Notify(NOTIFY_INSTALL_FILE, file->name)) {
            return kNoRecordInstallFile;
        }
        result = PrepareFile(*file);
        if (result == 0) {
            result = InstallFile(*file);
        }
        if (IsNoRecordCode(result)) {
            return result;
        }
        if (result != 0) {
            break;
        }
        ++done;
        if (!Notify(NOTIFY_INSTALL_STAGE, {}, 2, PackCounts(total, done))) {
            return kNoRecordInstallStage;
        }
    }
    // Reached after a failed file too; its code is returned once the closing record is out.
    if (!Notify(NOTIFY_INSTALL_STAGE, {}, 1, PackCounts(total, done))) {
        return kNoRecordInstallStage;
    }
    return result;
}
