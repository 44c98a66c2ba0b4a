// The engine that builds the installer image on a worker thread: file list,
// check of installed files, installation. It never touches a window; it
// talks to the install page through its notification queue and ends with one
// posted result message.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "engine/container.h"
#include "engine/crc32.h"
#include "engine/file_info.h"
#include "engine/list_source.h"
#include "engine/notify.h"
#include "platform/message/win_types.h"
#include "platform/system/beneath.h"
#include "platform/system/placement.h"

// Posted to the notify window after every push, so the page drains at once
// instead of on its next 50 ms tick.
constexpr UINT WM_CHECKER_WAKE = 0x8202;  // WM_APP + 0x202

// Result message: wParam low word is the type, high word the count or the
// error code cut to 16 bits; lParam the detail.
constexpr int kResultFinished = 0;
constexpr int kResultError = 1;

// Stage 2's read-ahead and its results (engine/checker_state.h).
struct AheadCrc;
class CrcReadAhead;

class CCheckerCore {
public:
    using MessagePoster = std::function<BOOL(HWND, UINT, WPARAM, LPARAM)>;

    CCheckerCore();
    virtual ~CCheckerCore();
    CCheckerCore(const CCheckerCore&) = delete;
    CCheckerCore& operator=(const CCheckerCore&) = delete;

    static const char* GetRuntimeClassName() { return "CCheckerCore"; }

    void SetNotifyTarget(HWND wnd, UINT msg);
    void SetImageFolder(const std::string& folder) { imageFolder = folder; }
    void SetDownloadFolder(const std::string& folder) { downloadFolder = folder; }
    // Where stage 1 takes the file-list bytes from (the application object).
    void SetListSource(const IListBufferSource* source) { listSource = source; }
    // Bytes the page holds in hidden files of the download folder, counted
    // as free by the disk-space check (they are not there for the check).
    void SetHeldBytes(std::function<std::uint64_t()> held) { heldBytes = std::move(held); }
    // Replaces vlm::ui::PostMessage for the wake-up and result messages (tests).
    void SetMessagePoster(MessagePoster poster);
    // Starts the worker; false when the thread cannot be created.
    bool Start();

    bool HasNotifications() const { return !notifyList.empty(); }
    CUpdateNotifyList& GetNotifyList() { return notifyList; }
    void ClearNotifications() { notifyList.ClearNotifications(); }
    void SetAnswer(int code, int detail) {
        answerCode = code;
        answerDetail = detail;
    }

    // The whole run on the calling thread, ending with the result message.
    void Run();
    // Stages, each returning 0 or a code (stage 2: the number of files to install).
    int FetchFileInfo();
    int CheckInstalledFiles();
    int InstallFiles();

    // The run's input and results, read by the page and the tests.
    std::uint32_t listNumber = 0;
    std::string serverPath;
    std::string imageFolder;
    std::string downloadFolder;
    std::string installerPath;
    std::list<std::unique_ptr<CCheckFile>> allFiles;
    std::list<CCheckFile*> installFiles;  // borrows the records of allFiles
    std::unique_ptr<unsigned char[]> listData;
    std::uint32_t listSize = 0;
    std::thread thread;
    HWND notifyWnd = 0;
    UINT notifyMsg = 0;
    CUpdateNotifyList notifyList;
    int answerCode = 0;
    int answerDetail = 0;

private:
    bool Notify(int type, std::string_view name = {}, int code = 0, int value = 0);
    bool PostRecord(CUpdateNotify* record);  // takes ownership; false when record is null
    void PostResult(int type, int value);

    // The folders, held open for the whole run; "" paths or missing folders stay closed.
    void OpenFolders();
    // The image folder, made (by its own path) when it does not exist yet.
    bool EnsureImageFolder();
    // Before success: every listed file present with its size, then durable.
    int ConfirmImage();
    // The listed file's entry in the image: false with errno when there is none.
    bool FindListedFile(const CCheckFile& file, vlm::sys::FileId& id, bool& sizeMatches);
    int SyncImage();
    // Stage 2
    int CheckOneFile(CCheckFile& file, CrcReadAhead& ahead, std::size_t index);
    // early: a helper's CRC of the file, or null; it stands only when the file
    // opened now has the stamp the helper read.
    bool InstalledFileMatches(const CCheckFile& file, bool& matches, int& error,
                              const AheadCrc* early);
    // Stage 3, per file: downloaded pieces, disk space, installation
    int PrepareFile(CCheckFile& file);
    bool IsPiecePresent(const CDLFileInfo& piece);
    // Opens a piece file that is a regular file owned by the user; false with errno.
    bool OpenPiece(const std::string& localName, vlm::sys::File& file);
    // The list's own names that look like temporary files: never leftovers.
    std::set<std::string> ListedTemporaryNames() const;
    // Removes temporary files that earlier runs of ours left in the download folder.
    void RemoveOwnLeftovers();
    // The same in a folder of the image, once per folder and run.
    void RemoveLeftoversOnce(const vlm::sys::FolderHandle& folder);
    int CheckDiskSpace(std::uint64_t fileSize, std::uint64_t missing, std::uint64_t largest);
    int InstallFile(CCheckFile& file);
    int InstallAttempt(CCheckFile& file, int& detail);
    // written: the CRC of the bytes written to the attempt's temporary file.
    int JoinPieces(CCheckFile& file, vlm::sys::File& temp, CCrc32& written, int& detail);
    int PlaceFile(CCheckFile& file, vlm::sys::TemporaryFile& temp, const CCrc32& written,
                  int& detail);
    int MoveIntoPlace(const CCheckFile& file, vlm::sys::TemporaryFile& temp, const CCrc32& written,
                      const vlm::sys::FolderHandle& parent, const std::string& leaf,
                      bool executable, vlm::sys::File& placed, int& detail);
    int CopyIntoPlace(const CCheckFile& file, vlm::sys::File& joined,
                      const vlm::sys::FolderHandle& parent, const std::string& leaf,
                      bool executable, vlm::sys::File& placed, int& detail);
    int DecodePiece(const CDLFileInfo& piece, const unsigned char*& decoded, std::uint32_t& size,
                    int& detail);
    int CopyStoredPiece(const CDLFileInfo& piece, vlm::sys::File& temp, CCrc32& written,
                        int& detail);

    struct State;  // engine/checker_state.h
    std::unique_ptr<State> state;
    const IListBufferSource* listSource = nullptr;
    MessagePoster postMessage;
    std::function<std::uint64_t()> heldBytes;
};

// Stage 1 after notification 1: copy the bytes, remove the container if there
// is one, and parse them into the engine's header fields and allFiles.
// Usable without a thread (fuzzing, tests).
int ParseListBytes(const unsigned char* data, std::uint32_t size, CCheckerCore& core);
// Parses plain file-list bytes; 0 or -184/-183/-182.
int ParseFileList(const unsigned char* data, std::size_t size, CCheckerCore& core);
