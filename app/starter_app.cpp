/*
 * Takes the application from start-up to exit and owns the main window, the running marker and the
 * file-list buffer. InitInstance looks for another running start before it sets its own marker,
 * then settles the settings path, and only then builds and shows the frame. A step the program can
 * do without is reported on stderr, while a failure that leaves no window shows a message and ends
 * the start. ExitInstance takes down the buffer and the frame before the base class finishes. The
 * list buffer is filled by appending and is replaced as a whole by the next allocation.
 */
#include "app/starter_app.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "app/main_frame.h"
#include "platform/system/files.h"

namespace {

constexpr UINT kIdrMainFrame = 128;
constexpr UINT kIdsFatalStart = 10000;
constexpr UINT kIdsAppTitle = 57344;

void AppendSlash(std::string& path) {
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
}

// A folder exists there afterwards; a file in the way counts as a failure.
bool EnsureFolder(const std::string& path) {
    if (vlm::sys::IsDirectory(path)) {
        return true;
    }
    if (vlm::sys::Exists(path)) {
        return false;
    }
    // Another process may create it at the same moment.
    return vlm::sys::CreateFolder(path) || vlm::sys::IsDirectory(path);
}

// The documents folder is made when it is missing, as the desktop's own
// user-folder set-up does; only a folder that cannot be made means there is none.
bool EnsureFolderTree(const std::string& path) {
    if (vlm::sys::IsDirectory(path)) {
        return true;
    }
    std::error_code ec;
    // The error code is ignored on purpose: the directory test below decides, so a folder made
    // meanwhile by another process still counts.
    std::filesystem::create_directories(path, ec);
    return vlm::sys::IsDirectory(path);
}

void ShowFatalStartError() {
    AfxMessageBox(kIdsFatalStart, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

std::string LocateSettingsFolder(const std::string* documents, const std::string& tempFolder) {
    std::string fallback = tempFolder;
    AppendSlash(fallback);
    if (documents == nullptr || documents->empty() || !EnsureFolderTree(*documents)) {
        return fallback;
    }
    std::string path = *documents;
    // Builds one level at a time: /home/u/Documents becomes /home/u/Documents/Harrowick, then
    // /home/u/Documents/Harrowick/Velmora. If the second level fails, the first stays on disk and
    // the fallback is returned.
    for (const char* part : {kRegistryKey, kProfileName}) {
        AppendSlash(path);
        path += part;
        if (!EnsureFolder(path)) {
            return fallback;
        }
    }
    AppendSlash(path);
    return path;
}

CMutexObject::CMutexObject() = default;

CMutexObject::~CMutexObject() {
    Close();
}

bool CMutexObject::Create(const std::string& name) {
    // An earlier marker is dropped first, so a failed call leaves none held. The new one is stored
    // only once it is made, which keeps a non-null m_hMutex meaning "held".
    Close();
    auto marker = std::make_unique<vlm::sys::InstanceMarker>();
    if (!marker->Create(name)) {
        return false;
    }
    m_hMutex = std::move(marker);
    return true;
}

void CMutexObject::Close() {
    m_hMutex.reset();
}

void CQenStarterApp::FreeDeleter::operator()(unsigned char* p) const {
    // The block comes from calloc, so it must go back through free and not delete.
    std::free(p);
}

CQenStarterApp::CQenStarterApp() = default;

CQenStarterApp::~CQenStarterApp() = default;

BOOL CQenStarterApp::InitInstance() {
    if (!CWinApp::InitInstance()) {
        return FALSE;
    }
    if (m_pszAppName.empty()) {
        m_pszAppName = vlm::ui::LoadStr(kIdsAppTitle);
    }
    UseStarterProfile();

    if (FindRunningInstance(kInstanceMutexName, kMainFrameClassName)) {
        return FALSE;
    }
    // A missing marker does not stop this start; it only means that later starts may not notice
    // it.
    if (!m_mutex.Create(kInstanceMutexName)) {
        std::fprintf(stderr, "vlmstarter: cannot mark this start as running in %s: %s\n",
                     vlm::sys::RuntimeFolder().c_str(), std::strerror(errno));
    }

    // Fails only for a null or empty name, so the fixed name used here passes.
    if (!RegisterWndClass(kMainFrameClassName, 0, 0, 0, kIdrMainFrame, kIdrMainFrame)) {
        ShowFatalStartError();
        return FALSE;
    }

    std::string documents;
    const bool haveDocuments = vlm::sys::DocumentsFolder(documents);
    m_strIniPath =
        LocateSettingsFolder(haveDocuments ? &documents : nullptr, vlm::sys::TempFolder()) +
        kSettingsFileName;

    // The nothrow form turns a failed allocation into a null pointer, which gets the same message
    // as the other fatal cases.
    m_pFrame.reset(new (std::nothrow) CMainFrame);
    if (!m_pFrame) {
        ShowFatalStartError();
        return FALSE;
    }
    m_pMainWnd = m_pFrame.get();
    // A frame that cannot be made would leave a process with no window that
    // holds the marker, so every later start would end silently.
    if (!m_pFrame->LoadFrame(kIdrMainFrame, WS_OVERLAPPEDWINDOW)) {
        // Cleared before the frame is deleted, so that the message box that follows cannot find a
        // dangling main window.
        m_pMainWnd = nullptr;
        m_pFrame.reset();
        ShowFatalStartError();
        return FALSE;
    }
    m_pFrame->ShowWindow(SW_SHOWNORMAL);
    m_pFrame->UpdateWindow();
    std::string listenError;
    // Uses the same name that FindRunningInstance passes to RequestActivation; the two must match
    // for a later start to reach this window.
    if (!vlm::ui::ListenForActivation(kMainFrameClassName, &listenError)) {
        std::fprintf(stderr, "vlmstarter: later starts cannot bring this window forward: %s\n",
                     listenError.c_str());
    }
    return TRUE;
}

void CQenStarterApp::UseStarterProfile() {
    SetRegistryKey(kRegistryKey);
    m_pszProfileName = kProfileName;
}

int CQenStarterApp::ExitInstance() {
    // The marker is not closed here; it goes with the application object.
    FreeListBuffer();
    // The widgets must go while the toolkit still exists.
    m_pMainWnd = nullptr;
    m_pFrame.reset();
    return CWinApp::ExitInstance();
}

bool CQenStarterApp::AllocListBuffer(std::uint32_t bytes) {
    // The old block goes first, so the two never exist side by side, and a failed allocation
    // leaves no buffer and a capacity of 0.
    FreeListBuffer();
    m_nListUsed = 0;
    // calloc: zero-filled, and a large block is not touched until it is used.
    auto* block = static_cast<unsigned char*>(std::calloc(bytes == 0 ? 1 : bytes, 1));
    if (block == nullptr) {
        return false;
    }
    m_pListBuffer.reset(block);
    m_nListCapacity = bytes;
    return true;
}

bool CQenStarterApp::AppendListBuffer(const void* data, std::uint32_t count) {
    if (!m_pListBuffer || data == nullptr) {
        return false;
    }
    // All or nothing: with a capacity of 100 and 90 used, 10 more bytes fit and 11 are refused
    // without copying any. The sum is taken in 64 bits because two 32-bit counts could wrap and
    // pass the test.
    if (static_cast<std::uint64_t>(m_nListUsed) + count > m_nListCapacity) {
        return false;
    }
    std::memcpy(m_pListBuffer.get() + m_nListUsed, data, count);
    m_nListUsed += count;
    return true;
}

const unsigned char* CQenStarterApp::GetListBuffer() const {
    return m_pListBuffer.get();
}

std::uint32_t CQenStarterApp::GetListBufferSize(bool capacity) const {
    if (!capacity) {
        return m_nListUsed;
    }
    return m_pListBuffer ? m_nListCapacity : 0;
}

void CQenStarterApp::FreeListBuffer() {
    // m_nListUsed keeps its value until the next allocation.
    m_pListBuffer.reset();
    m_nListCapacity = 0;
}

void CQenStarterApp::GetModuleFolder(std::string& out) {
    out = vlm::sys::ProgramFolder();
}

bool CQenStarterApp::FindRunningInstance(const char* mutexName, const char* className) {
    if (!vlm::sys::InstanceMarker::IsHeldElsewhere(mutexName)) {
        return false;
    }
    if (className != nullptr && !vlm::ui::RequestActivation(className)) {
        std::fputs("vlmstarter: already running, but the running start did not answer\n", stderr);
    }
    // True even when the other start did not answer: its marker alone is enough to end this one.
    return true;
}

bool CQenStarterApp::RegisterWndClass(const char* name, UINT, UINT, UINT, UINT, UINT) {
    return name != nullptr && *name != '\0';
}

CQenStarterApp& theApp() {
    // Built on the first call and kept until the process exits, so the pointers handed out stay
    // valid.
    static CQenStarterApp app;
    return app;
}

CQenStarterApp* GetStarterApp() {
    return &theApp();
}
