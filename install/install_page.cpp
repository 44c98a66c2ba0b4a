/*
 * Runs the image-building engine from a wizard page and acts on what it reports. OnSetActive posts
 * WM_INSTALL_START, and StartImageBuild sets up and starts the engine. From then on a 50 ms timer
 * and WM_CHECKER_WAKE both lead to DrainNotifications, which passes the queued records in turn to
 * DispatchNotification; that updates the labels, asks questions, fetches the file list or
 * downloads pieces. OnCheckerDone ends the run: it stores the result, chooses the next page,
 * deletes the engine and moves the wizard on. The drain does nothing while m_pCore is null, that
 * is, before the start and after the end.
 */
#include "install/install_page.h"
#include "install/piece_prefetch.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "engine/checker_core.h"
#include "engine/notify.h"
#include "http/binary_session.h"
#include "http/memory_session.h"
#include "install/install_messages.h"
#include "install/list_buffer.h"
#include "platform/message/message.h"
#include "platform/resources/resources.h"
#include "platform/text/text.h"
#include "platform/ui/session_inhibit.h"
#include "settings/download_setting.h"

// The download server's host. The list is fetched over TLS because the image
// it describes ends with an installer that is started.
const char* const CInstallPage::kDefaultListUrl =
    "https://dl.velmora.example/vlm/normal/installer/install.dat";

namespace {

// The ids of the three stage lines also serve as values of m_nAnimLine, where 0 means that no line
// is animated.
constexpr int kIdLineFetch = 1019;
constexpr int kIdLineCheck = 1020;
constexpr int kIdLineInstall = 1021;
constexpr int kIdFileAction = 1025;
constexpr int kIdFileBar = 1018;
constexpr int kIdFileBytes = 1028;
constexpr int kIdFileCount = 1029;
constexpr int kIdFileCountBar = 1030;
constexpr int kIdTotalBytes = 1031;
constexpr int kIdInstallBar = 1032;
constexpr int kIdInstallStatus = 1033;
constexpr int kIdRemainingTime = 1034;

constexpr UINT kIdsBuildingImage = 5003;  // "インストーラーイメージの構築中"
// Each stage line goes through three texts: the one set by OnInitDialog, the one animated while
// the stage runs, and the one set when it is done.
constexpr UINT kIdsFetchBefore = 7000;
constexpr UINT kIdsFetchRunning = 7001;
constexpr UINT kIdsFetchDone = 7002;
constexpr UINT kIdsCheckBefore = 7010;
constexpr UINT kIdsCheckRunning = 7011;
constexpr UINT kIdsCheckDone = 7012;
constexpr UINT kIdsInstallBefore = 7020;
constexpr UINT kIdsInstallRunning = 7021;
constexpr UINT kIdsInstallDone = 7022;
constexpr UINT kIdsVerifyDownloads = 7023;
constexpr UINT kIdsDiskCheck = 7024;
// The same string as kIdsBuildingImage, so a change to it alters both the page title and the
// reason given for holding off a log-off.
constexpr UINT kIdsTitle = 5003;
constexpr UINT kIdsSubtitle = 5013;
constexpr UINT kIdsNoMemory = 10200;
constexpr UINT kIdsNoThread = 10201;

constexpr int kPageFinishError = 135;
constexpr int kPageFinishBoot = 134;
constexpr int kPageFinish = 133;

constexpr DWORD kListBufferSize = 0x4000;
// FormatErrorMessage has a row for this code alone, filled with the code and the detail.
constexpr int kAnswerListFailed = -188;
constexpr int kStageBegins = 0;
constexpr int kInstallStageEnds = 1;
constexpr int kMaxDots = 16;

// One drain at a time in the whole process: modal questions and nested pumps
// inside a handler let the drain timer and the wake-up message fire again.
bool g_bDraining = false;

// Timer callbacks get only a window handle. The cast gives null for a window that is not, or no
// longer, an install page, and the tick is then ignored.
void DrainTimerProc(HWND hwnd, UINT, UINT_PTR, DWORD) {
    if (auto* page = dynamic_cast<CInstallPage*>(CWnd::FromHandlePermanent(hwnd))) {
        page->DrainNotifications();
    }
}

}  // namespace

CInstallPage::CInstallPage() = default;

// The engine is deleted only at the end of its run (OnCheckerDone): no flow
// destroys the wizard while a run goes on, and deleting a running engine
// would wait for a worker that waits for this page.
CInstallPage::~CInstallPage() {
    // Owned only while an attempt runs; otherwise it is null, and deleting null does nothing.
    delete m_pTransfer;
    // Also called when a run ends and when a start fails, so it must cope with having nothing left
    // to stop.
    StopPrefetch();
}

void CInstallPage::DoDataExchange(CDataExchange* pDX) {
    CBasePage::DoDataExchange(pDX);
    DDX_Control(pDX, kIdFileBar, m_progressFile);
    DDX_Control(pDX, kIdFileBytes, m_staticFileBytes);
    DDX_Control(pDX, kIdFileCount, m_staticFileCount);
    DDX_Control(pDX, kIdFileCountBar, m_progressFileCount);
    DDX_Control(pDX, kIdTotalBytes, m_staticTotalBytes);
    DDX_Control(pDX, kIdRemainingTime, m_staticRemainingTime);
    DDX_Control(pDX, kIdInstallBar, m_progressInstall);
    DDX_Control(pDX, kIdInstallStatus, m_staticInstallStatus);
}

BOOL CInstallPage::OnInitDialog() {
    CBasePage::OnInitDialog();
    CFont font;
    // Without a dialog font m_boldFont stays invalid, which is why each later use checks IsValid
    // first.
    if (GetFont(&font)) {
        m_boldFont.CreateFrom(font, 700);
    }
    m_progressFile.SetRange(0, 100);
    m_progressInstall.SetRange(0, 100);
    SetDlgItemText(kIdLineFetch, vlm::ui::LoadStr(kIdsFetchBefore));
    SetDlgItemText(kIdLineCheck, vlm::ui::LoadStr(kIdsCheckBefore));
    SetDlgItemText(kIdLineInstall, vlm::ui::LoadStr(kIdsInstallBefore));
    // The controls are new, so the remembered label texts no longer match what is on screen; an
    // update equal to the old text would otherwise be skipped.
    ForgetShownTexts();
    EnableInstallLabels(false);
    return TRUE;
}

// The start is posted rather than called, so activation returns to the wizard before the engine is
// created and its first work begins.
void CInstallPage::OnSetActive() {
    SetWizardButtons(WIZB_NOCANCEL);
    PostMessage(WM_INSTALL_START);
}

void CInstallPage::OnKillActive() {}

int CInstallPage::OnWizardBack() {
    return 0;
}

// Set by OnCheckerDone or FinishStartFailure before either of them asks the wizard to move on; 0
// until then.
int CInstallPage::OnWizardNext() {
    return m_nNextPage;
}

void CInstallPage::GetHeaderIDs(UINT& title, UINT& subtitle) {
    title = kIdsTitle;
    subtitle = kIdsSubtitle;
}

// All zero until OnCheckerDone. After a successful run only the type is set, and kind and detail
// keep their earlier values.
void CInstallPage::GetResult(int& type, int& kind, int& detail) const {
    type = m_nResultType;
    kind = m_nResultKind;
    detail = m_nResultDetail;
}

LRESULT CInstallPage::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INSTALL_START:
            StartImageBuild();
            return 0;
        case WM_CHECKER_DONE:
            return OnCheckerDone(wParam, lParam);
        case WM_CHECKER_WAKE:
            // A wake-up that arrives during a drain returns at once; records left in the queue
            // wait for a later tick.
            DrainNotifications();
            return 0;
        case WM_TRANSFER_NOTIFY:
            return OnTransferNotify(wParam, lParam);
        default:
            return CBasePage::WindowProc(msg, wParam, lParam);
    }
}

void CInstallPage::OnTimer(UINT_PTR id) {
    if (id != kAnimTimerId) {
        CBasePage::OnTimer(id);
        return;
    }
    // The count runs from 0 to 16: the tick that finds 16 raises it to 17 and then resets it to 0.
    // At 300 ms a tick, the 17 frames take about 5.1 seconds.
    const int previous = m_nAnimDots++;
    if (previous >= kMaxDots) {
        m_nAnimDots = 0;
    }
    RefreshStageLine();
}

void CInstallPage::OnDestroy() {
    // OnCheckerDone releases it as well; this call covers a window that goes away before the run
    // has ended.
    vlm::ui::ReleaseLogoutInhibitor();
    KillTimer(kDrainTimerId);
    KillTimer(kAnimTimerId);
    CBasePage::OnDestroy();
}

void CInstallPage::PostNextToWizard() {
    if (IPageHost* host = GetHost()) {
        host->PostNext();
    }
}

// For a run that never began. The result fields are not touched, so the box shown here is what
// tells the user the reason.
void CInstallPage::FinishStartFailure(UINT messageId) {
    AfxMessageBox(messageId, MB_OK | MB_ICONEXCLAMATION);
    m_nNextPage = kPageFinishError;
    SetWizardButtons(WIZB_NEXT);
    PostNextToWizard();
}

void CInstallPage::StartImageBuild() {
    auto* core = new (std::nothrow) CCheckerCore;
    if (core == nullptr) {
        FinishStartFailure(kIdsNoMemory);
        return;
    }
    m_pCore = core;
    // The target, list buffer and folders are all set before Start, because the engine works on
    // its own thread from then on.
    m_pCore->SetNotifyTarget(m_hWnd, WM_CHECKER_DONE);
    m_pCore->SetListSource(m_pListBuffer);
    std::string imageFolder;
    std::string downloadFolder;
    if (IPageHost* host = GetHost()) {
        host->GetInstallPaths(imageFolder, downloadFolder);
    }
    m_pCore->SetImageFolder(imageFolder);
    m_pCore->SetDownloadFolder(OpenPiecesFolder(downloadFolder));
    // Follows OpenPiecesFolder, whose folder the fetches ahead use, and precedes Start, so the
    // failure branch below has to stop them again.
    StartPrefetch();
    if (!m_pCore->Start()) {
        delete m_pCore;
        m_pCore = nullptr;
        StopPrefetch();
        FinishStartFailure(kIdsNoThread);
        return;
    }
    // Set only once the engine runs, so a failed start leaves no timer behind.
    SetTimer(kDrainTimerId, kDrainPeriodMs, &DrainTimerProc);
    // Log-off would kill the build: the session is asked to refuse it meanwhile.
    CWnd* frame = AfxGetMainWnd();
    vlm::ui::HoldLogoutInhibitor(frame != nullptr ? frame->GetSafeHwnd() : HWND{},
                                 vlm::ui::LoadStr(kIdsBuildingImage));
}

// The flag stops re-entry on this thread, which the lock cannot do: it is recursive and would let
// a nested drain in to walk the same list again.
void CInstallPage::DrainNotifications() {
    if (g_bDraining || m_pCore == nullptr) {
        return;
    }
    g_bDraining = true;
    {
        // Held for the whole pass, including questions and downloads started by a record, so
        // another thread that takes this lock waits until the pass is over.
        std::lock_guard<std::recursive_mutex> lock(g_notifyLock);
        if (m_pCore->HasNotifications()) {
            for (const auto& record : m_pCore->GetNotifyList()) {
                DispatchNotification(record->type, record.get());
            }
            // Cleared only after the loop, because DispatchNotification works on borrowed pointers
            // to the records. Anything it needs later has to be copied.
            m_pCore->ClearNotifications();
        }
    }
    g_bDraining = false;
}

namespace {

// Flattens a record for the observer. A download of three pieces with only the second one missing
// gives the name "p-p"; a download without a file gives an empty name.
InstallPageEvent EventOf(int type, const CUpdateNotify* record) {
    InstallPageEvent event;
    event.fromEngine = true;
    event.type = type;
    event.code = record->code;
    if (const auto* text = dynamic_cast<const CUpdateNotifyText*>(record)) {
        event.value = text->value;
        event.name = text->name;
    } else if (const auto* download = dynamic_cast<const CUpdateNotifyDownload*>(record)) {
        if (download->file != nullptr) {
            for (const CDLFileInfo& piece : download->file->pieces) {
                event.name += (piece.flags & kPiecePresent) != 0 ? 'p' : '-';
            }
        }
    }
    return event;
}

}  // namespace

// The type decides the action, and the casts confirm that the record has the matching class. A
// record of another class, or a null one, is passed over for the types that need its fields.
void CInstallPage::DispatchNotification(int type, CUpdateNotify* record) {
    if (m_eventObserver && record != nullptr) {
        m_eventObserver(EventOf(type, record));
    }
    auto* text = dynamic_cast<CUpdateNotifyText*>(record);
    switch (type) {
        case NOTIFY_FETCH_LIST:
            FetchFileList();
            break;
        case NOTIFY_CHECK_STAGE:
            if (text == nullptr) {
                break;
            }
            if (text->code == kStageBegins) {
                // Copied, since the record is gone after the drain; GetInstallerRelPath returns it
                // later.
                m_strInstallerPath = text->name;
                if (m_boldFont.IsValid()) {
                    GetDlgItem(kIdLineCheck)->SetFont(&m_boldFont);
                }
                StartStageAnimation(kIdLineCheck, kIdsCheckRunning);
            } else {
                // Any code other than 0 ends this stage, unlike the install stage, where only 1
                // does.
                StopStageAnimation();
                SetDlgItemText(kIdLineCheck, vlm::ui::LoadStr(kIdsCheckDone));
                SetCurrentName(nullptr);
            }
            break;
        case NOTIFY_CHECK_FILE:
        case NOTIFY_INSTALL_FILE:
            if (text != nullptr) {
                SetCurrentName(text->name);
            }
            break;
        case NOTIFY_CHECK_RETRY:
            if (text != nullptr) {
                AskCheckRetry(*text);
            }
            break;
        case NOTIFY_INSTALL_STAGE:
            if (text == nullptr) {
                break;
            }
            if (text->code == kStageBegins) {
                if (m_boldFont.IsValid()) {
                    GetDlgItem(kIdLineInstall)->SetFont(&m_boldFont);
                }
                StartStageAnimation(kIdLineInstall, kIdsInstallRunning);
                EnableInstallLabels(true);
            } else if (text->code == kInstallStageEnds) {
                StopStageAnimation();
                SetDlgItemText(kIdLineInstall, vlm::ui::LoadStr(kIdsInstallDone));
                SetCurrentName(nullptr);
            }
            // Runs for every code, so a record that neither begins nor ends the stage still
            // updates the status.
            ShowInstallStatus(text->value);
            break;
        case NOTIFY_VERIFY_DOWNLOADS:
            SetDlgItemText(kIdFileAction, vlm::ui::LoadStr(kIdsVerifyDownloads));
            break;
        case NOTIFY_DISK_CHECK:
            SetDlgItemText(kIdFileAction, vlm::ui::LoadStr(kIdsDiskCheck));
            break;
        case NOTIFY_DISK_SHORT:
            if (auto* disk = dynamic_cast<CUpdateNotifyDisk*>(record)) {
                AskDiskShort(*disk);
            }
            break;
        case NOTIFY_DOWNLOAD:
            if (auto* download = dynamic_cast<CUpdateNotifyDownload*>(record)) {
                DownloadPieces(*download);
            }
            break;
        case NOTIFY_FILE_PROGRESS:
            if (text != nullptr) {
                ShowInstallFileProgress(*text);
            }
            break;
        case NOTIFY_INSTALL_RETRY:
            if (text != nullptr) {
                AskInstallRetry(*text);
            }
            break;
        default:
            break;
    }
}

// Fetches the file list into m_pListBuffer. On success it marks the stage line done; on failure it
// gives the engine the answer -188 with the session's last error, and the line keeps its running
// text.
void CInstallPage::FetchFileList() {
    if (m_boldFont.IsValid()) {
        GetDlgItem(kIdLineFetch)->SetFont(&m_boldFont);
    }
    StartStageAnimation(kIdLineFetch, kIdsFetchRunning);

    // The access of the download settings; without a wizard, the system's settings.
    DWORD access = vlm::inet::kAccessPreconfig;
    const char* proxy = nullptr;
    const char* user = nullptr;
    const char* password = nullptr;
    if (IPageHost* host = GetHost()) {
        const CBinaryDownloadSetting& setting = host->GetDownloadSetting();
        // A mode that is neither of the two tested here leaves the system's settings in force.
        if (setting.GetProxyMode() == PROXY_MODE_NONE) {
            access = vlm::inet::kAccessDirect;
        } else if (setting.GetProxyMode() == PROXY_MODE_EXPLICIT) {
            access = vlm::inet::kAccessProxy;
            proxy = setting.GetProxyServer().c_str();
            // Empty credentials are no credentials.
            user = setting.GetProxyUser().empty() ? nullptr : setting.GetProxyUser().c_str();
            password =
                setting.GetProxyPassword().empty() ? nullptr : setting.GetProxyPassword().c_str();
        }
    }

    std::vector<unsigned char> buffer(kListBufferSize);
    // Starts as the buffer's capacity, 0x4000 or 16384 bytes; after the download the same variable
    // says how many bytes go into the list buffer.
    DWORD size = kListBufferSize;
    std::string url = kDefaultListUrl;
    // Trimmed first, so a profile value of blanks only counts as unset and the built-in address
    // stays.
    const std::string profile =
        vlm::text::Trim(AfxGetApp()->GetProfileString("Starter", "url", kDefaultListUrl));
    if (!profile.empty()) {
        url = profile;
    }
    // Pieces come with the scheme of the list, so a list over TLS brings its pieces over TLS.
    m_strPiecePrefix = vlm::text::StartsWithIgnoreCase(url, "https://") ? "https:/" : "http:/";

    // The fetch may take up to its deadline: it runs on a thread of its own
    // while the window keeps painting and answering the desktop. Nothing new
    // is possible meanwhile: the wizard's buttons are off, the drain flag
    // keeps ticks and wake-ups from starting another drain, and Escape only
    // records a cancel request, as in the piece downloads.
    CHTTPMemorySession session;
    // Starts as a failure, so only a result that Download itself returns can count as success.
    int result = CHTTPMemorySession::kOtherError;
    // The lambda uses this function's locals by reference, so they must outlive it; the result is
    // read only after RunWithPump returns.
    vlm::ui::RunWithPump([&] {
        result = session.Download(url, access, proxy, user, password, buffer.data(), size);
    });
    if (result == CHTTPMemorySession::kDone) {
        // A buffer that cannot be had leaves the list empty; the engine reports that itself.
        if (m_pListBuffer != nullptr && m_pListBuffer->AllocListBuffer(size)) {
            m_pListBuffer->AppendListBuffer(buffer.data(), size);
        }
    }
    buffer.clear();
    // Has to come before the done text, or the next tick would draw the running text over it.
    StopStageAnimation();
    if (result != CHTTPMemorySession::kDone) {
        m_pCore->SetAnswer(kAnswerListFailed, static_cast<int>(session.m_dwLastError));
        return;
    }
    SetDlgItemText(kIdLineFetch, vlm::ui::LoadStr(kIdsFetchDone));
}

void CInstallPage::EnableInstallLabels(bool on) {
    m_staticRemainingTime.EnableWindow(on);
    m_staticInstallStatus.EnableWindow(on);
    m_staticFileCount.EnableWindow(on);
}

// The low word of wParam is the type, the high word the kind, and lParam the detail.
LRESULT CInstallPage::OnCheckerDone(WPARAM wParam, LPARAM lParam) {
    m_nResultType = LOWORD(wParam);
    // Stopped before the message box, whose own message loop would otherwise keep the drain ticks
    // coming.
    KillTimer(kDrainTimerId);
    vlm::ui::ReleaseLogoutInhibitor();
    if (m_nResultType != kResultFinished) {
        // The kind is negative but travels in 16 unsigned bits, so the cast restores its sign:
        // 0xFE88, or 65160, becomes -376. Without it no row of the message tables would match.
        m_nResultKind = static_cast<std::int16_t>(HIWORD(wParam));
        m_nResultDetail = static_cast<int>(lParam);
        m_nNextPage = kPageFinishError;
        AfxMessageBox(FormatErrorMessage(m_nResultType, m_nResultKind, m_nResultDetail),
                      MB_OK | MB_ICONEXCLAMATION);
    } else {
        const IPageHost* host = GetHost();
        m_nNextPage = host != nullptr && host->IsBootInstaller() ? kPageFinishBoot : kPageFinish;
    }
    delete m_pCore;
    m_pCore = nullptr;
    // The fetches ahead must have stopped before the pieces folder they work in is closed on the
    // next line.
    StopPrefetch();
    ClosePiecesFolder();
    SetWizardButtons(WIZB_NEXT);
    // Last, because the wizard then asks OnWizardNext for the page chosen above.
    PostNextToWizard();
    return 0;
}

void CInstallPage::StartStageAnimation(int line, UINT text) {
    m_nAnimDots = 0;
    m_nAnimLine = line;
    m_nAnimText = text;
    // Draws the first frame at once instead of leaving the old text up for the first 300 ms.
    RefreshStageLine();
    SetTimer(kAnimTimerId, kAnimPeriodMs);
}

// The line keeps its last frame until its "Done" text replaces it.
void CInstallPage::StopStageAnimation() {
    KillTimer(kAnimTimerId);
    // KillTimer does not remove a tick already in the queue; with the line at 0, RefreshStageLine
    // ignores it and the done text survives.
    m_nAnimLine = 0;
}

void CInstallPage::RefreshStageLine() {
    if (m_nAnimLine == 0) {
        return;
    }
    std::string text = vlm::ui::LoadStr(m_nAnimText);
    // The fetch line animates from the start; the others wait for a name.
    if (!m_strCurrentName.empty() || m_nAnimLine == kIdLineFetch) {
        text += m_strCurrentName;
        text += ' ';
        // With the name "a/b.bin" and three dots, the line reads as the stage text followed by
        // "a/b.bin ...". The fetch line without a name gets just a space and the dots.
        text.append(static_cast<std::size_t>(m_nAnimDots), '.');
    }
    SetDlgItemText(m_nAnimLine, text);
}

// Keeps a copy of the name, as the caller's text belongs to a record that is cleared after the
// drain. Null means no name.
void CInstallPage::SetCurrentName(const char* name) {
    m_strCurrentName = name != nullptr ? name : "";
    // Listed names may use '\\' between folders, which the Japanese font draws
    // as a yen sign; every other path on screen uses '/'. No byte of a UTF-8
    // character is 0x5C, so the bytes can be replaced one by one.
    std::ranges::replace(m_strCurrentName, '\\', '/');
    m_nAnimDots = 0;
    // Clearing the name draws nothing, so ending a stage leaves its done text alone; a new name
    // shows at once, with the dots starting over.
    if (name != nullptr) {
        RefreshStageLine();
    }
}
