// The install page: runs the image-building engine, is its user-interface
// side (drain of the notification queue, questions, the file-list fetch, the
// piece downloads) and chooses the finish page at the end of the run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pages/base_page.h"
#include "platform/system/beneath.h"

constexpr UINT WM_INSTALL_START = WM_APP + 0x101;
constexpr UINT WM_CHECKER_DONE = WM_APP + 0x201;
constexpr UINT WM_TRANSFER_NOTIFY = WM_APP + 0x301;

class CBinaryDownloadSetting;
class CCheckerCore;
class CHTTPBinarySession;
class IFileListBuffer;
class CPiecePrefetch;
struct CFileException;
struct CUpdateNotify;
struct CUpdateNotifyDisk;
struct CUpdateNotifyDownload;
struct CUpdateNotifyText;

// One thing the page acted on: an engine record (fromEngine; type, code and,
// for texts, value and name; for a download, one 'p' or '-' per piece present
// or not in name), or a transfer message of the running attempt (type = kind).
struct InstallPageEvent {
    bool fromEngine = false;
    int type = 0;
    int code = 0;
    long long value = 0;
    std::string name;
};

class CInstallPage : public CBasePage {
public:
    static constexpr UINT_PTR kDrainTimerId = 0x20050104;
    static constexpr UINT kDrainPeriodMs = 50;
    static constexpr UINT_PTR kAnimTimerId = 0x20050105;
    static constexpr UINT kAnimPeriodMs = 300;
    // The built-in file-list address; the profile value "Starter"/"url" replaces it.
    static const char* const kDefaultListUrl;
    // The starter's own folder below the chosen download folder (0700): the
    // pieces and the engine's temporary files live there, so that a list can
    // name no file of the user's.
    static constexpr const char* kPiecesFolderName = ".vlm-pieces";

    CInstallPage();
    ~CInstallPage() override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnSetActive() override;
    void OnKillActive() override;
    int OnWizardBack() override;
    int OnWizardNext() override;
    UINT GetTemplateID() override { return 132; }
    void GetHeaderIDs(UINT& title, UINT& subtitle) override;

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

    void ConfirmCancel();
    // Where the fetched file list goes and the engine reads it from.
    void SetListBuffer(IFileListBuffer* buffer) { m_pListBuffer = buffer; }
    const std::string& GetInstallerRelPath() const { return m_strInstallerPath; }
    void GetResult(int& type, int& kind, int& detail) const;

    // Start, drain and end of a run.
    void StartImageBuild();
    void DrainNotifications();
    void DispatchNotification(int type, CUpdateNotify* record);
    LRESULT OnCheckerDone(WPARAM wParam, LPARAM lParam);
    void FetchFileList();
    void EnableInstallLabels(bool on);

    // Stage lines.
    void StartStageAnimation(int line, UINT text);
    void StopStageAnimation();
    void RefreshStageLine();
    void SetCurrentName(const char* name);

    // Progress figures.
    void ShowFileCount(int remaining, int total);
    void BeginFile(std::uint32_t size);
    void SetFileSize(std::uint32_t n);
    void SetFileDone(std::uint32_t n);
    void MarkFileComplete();
    void AddDoneBytes(std::uint32_t n);
    void ShowFileProgress();
    void ShowTotalBytes();
    void ShowText(CWnd& label, std::string& shown, std::string text);
    void ForgetShownTexts();
    void AddTransferSample(std::uint64_t bytes, std::uint64_t ms, bool refresh);
    void ShowRemainingTime(bool includeCurrent);
    void ShowInstallStatus(int value);
    void ShowInstallFileProgress(const CUpdateNotifyText& record);

    // Questions.
    void AskCheckRetry(const CUpdateNotifyText& record);
    void AskDiskShort(const CUpdateNotifyDisk& record);
    void AskInstallRetry(const CUpdateNotifyText& record);
    bool AskRetry(const std::string& text);
    bool AskRetryId(UINT stringId);

    // Piece downloads.
    void DownloadPieces(const CUpdateNotifyDownload& notification);
    // Opens (and makes) the pieces folder below the chosen download folder;
    // its path, with a trailing '/', is the engine's download folder.
    std::string OpenPiecesFolder(const std::string& downloadFolder);
    void ClosePiecesFolder();
    // Fetches ahead for the run, when the settings ask for them; stopped and
    // joined before the pieces folder closes.
    void StartPrefetch();
    void StopPrefetch();
    // At each listed file's turn: what comes next, within the disk's room.
    void PlanAhead(const CUpdateNotifyDownload& notification);
    // localName: a name in the pieces folder.
    int DownloadPiece(const std::string& url, const std::string& localName, std::uint32_t size,
                      std::uint32_t crc, int& detail);
    int RunTransferAttempt(const std::string& url, const std::string& localName, std::uint32_t size,
                           std::uint32_t crc, bool reload, int& detail);
    LRESULT OnTransferNotify(WPARAM wParam, LPARAM value);

    // Sees each event before the page acts on it (tests and diagnostics).
    std::function<void(const InstallPageEvent&)> m_eventObserver;
    CCheckerCore* m_pCore = nullptr;  // owned; null before the start and after the end
    IFileListBuffer* m_pListBuffer = nullptr;
    int m_nNextPage = 0;
    int m_nResultType = 0;
    int m_nResultKind = 0;
    int m_nResultDetail = 0;
    CFont m_boldFont;
    int m_nAnimLine = 0;
    UINT m_nAnimText = 0;
    int m_nAnimDots = 0;
    std::string m_strCurrentName;
    std::uint32_t m_nFileSize = 0;
    std::uint32_t m_nFileDone = 0;
    std::uint32_t m_nFileHigh = 0;
    std::uint64_t m_nTotalBytes = 0;
    std::uint64_t m_nDoneBytes = 0;
    // What the figure labels were last given: a progress message sets only
    // what changed ("\x01" stands for unknown, as after the page is made).
    std::string m_strShownFileBytes = "\x01";
    std::string m_strShownTotalBytes = "\x01";
    std::string m_strShownRemaining = "\x01";
    std::uint64_t m_nSampleBytes = 0;
    std::uint64_t m_nSampleMs = 0;
    std::uint32_t m_nLastEstimateTick = 0;
    int m_nTransferResult = -1;
    int m_nTransferDetail = 0;
    CHTTPBinarySession* m_pTransfer = nullptr;    // owned while an attempt runs
    std::unique_ptr<CPiecePrefetch> m_pPrefetch;  // null without fetches ahead
    // The running attempt's number; its session's notifications carry it.
    WORD m_wTransferAttempt = 0;
    std::uint32_t m_nLastProgressTick = 0;
    bool m_bDataStarted = false;
    bool m_bCancelRequested = false;
    CWnd m_progressFile;
    CWnd m_staticFileBytes;
    CWnd m_staticFileCount;
    CWnd m_progressFileCount;
    CWnd m_staticTotalBytes;
    CWnd m_staticRemainingTime;
    CWnd m_progressInstall;
    CWnd m_staticInstallStatus;
    std::string m_strDownloadName;
    // The pieces folder, held for the run; every piece is written and read through it.
    vlm::sys::FolderHandle m_downloadFolder;
    vlm::sys::FolderHandle m_piecesFolder;
    std::string m_strPiecesFolder;
    std::string m_strInstallerPath;
    // "http:/" or "https:/": pieces are fetched with the scheme of the file list.
    std::string m_strPiecePrefix = "http:/";

private:
    void FinishStartFailure(UINT messageId);
    void PostNextToWizard();
    void EnableWizardCancel(bool enable);
    // The settings of the wizard; null for a page on its own.
    const CBinaryDownloadSetting* GetSettings() const;
    int VerifyDownloadedPiece(const std::string& localName, std::uint32_t size, std::uint32_t crc,
                              const std::uint32_t* written, int& detail);
    // One attempt of a piece, in its steps: the session made and started, the
    // wait for its end while the window keeps running, its close, the answer.
    // kEnded: the session ended by itself; kCancelled, kTimedOut: the page
    // stopped it; kPageGone: the window went or the program quits meanwhile.
    enum class TransferWait { kEnded, kCancelled, kTimedOut, kPageGone };
    struct TransferOutcome {
        bool tooLarge = false;  // the body went past the listed size
        bool tooSlow = false;   // slower than the settings allow
        bool crcKnown = false;  // writtenCrc is that of exactly the listed size
        std::uint32_t writtenCrc = 0;
    };
    bool StartTransfer(const std::string& url, const std::string& localName, std::uint32_t size,
                       std::uint32_t crc, bool reload, CFileException& error);
    TransferWait WaitForTransfer();
    TransferOutcome CloseTransfer(std::uint32_t size);
    int AnswerTransferResult(const std::string& localName, std::uint32_t size, std::uint32_t crc,
                             const TransferOutcome& outcome, int& detail);
    int AnswerTransferEnd(int& detail);
    int AnswerTooLarge(const std::string& localName);
};
