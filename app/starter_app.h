// The application object: start-up, the single-instance marker, the settings
// file placement, the registry-role profile and the file-list buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "install/list_buffer.h"
#include "platform/system/system.h"
#include "platform/ui/afx.h"

class CMainFrame;

// Fixed names of the running program.
inline constexpr const char* kInstanceMutexName = "Velmora Dl Starter Mutex";
inline constexpr const char* kMainFrameClassName = "Velmora Dl Starter MainFrame";
inline constexpr const char* kRegistryKey = "Harrowick";
inline constexpr const char* kProfileName = "Velmora";
inline constexpr const char* kSettingsFileName = "VLMStarter.ini";

// The single-instance mutex: a per-user marker that other starts can see.
class CMutexObject {
public:
    CMutexObject();
    virtual ~CMutexObject();
    CMutexObject(const CMutexObject&) = delete;
    CMutexObject& operator=(const CMutexObject&) = delete;

    // True when the marker is held by this object afterwards.
    bool Create(const std::string& name);
    void Close();

    std::unique_ptr<vlm::sys::InstanceMarker> m_hMutex;  // null when there is none
};

class CQenStarterApp : public CWinApp, public IFileListBuffer {
public:
    CQenStarterApp();
    ~CQenStarterApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    // The registry-role profile "Harrowick"/"Velmora" (start-up step 2; also
    // for programs that drive the wizard without the start-up).
    void UseStarterProfile();

    // The file-list buffer: one zero-filled block the install page fills and
    // the engine reads after the fill (the notification handshake orders them).
    bool AllocListBuffer(std::uint32_t bytes) override;
    bool AppendListBuffer(const void* data, std::uint32_t count) override;
    const unsigned char* GetListBuffer() const override;
    std::uint32_t GetListBufferSize(bool capacity) const override;
    void FreeListBuffer();

    // Folder of the program file, ending in '/'.
    static void GetModuleFolder(std::string& out);
    // True when another instance holds the marker; that instance is asked to
    // restore and raise its window (or its open modal dialog).
    static bool FindRunningInstance(const char* mutexName, const char* className);
    // Linux has no window classes to register; the name is remembered so that
    // the start-up keeps its order and its failure path.
    static bool RegisterWndClass(const char* name, UINT style, UINT cursor, UINT background,
                                 UINT icon, UINT smallIcon);

    CMutexObject m_mutex;
    struct FreeDeleter {
        void operator()(unsigned char* p) const;
    };
    std::unique_ptr<unsigned char, FreeDeleter> m_pListBuffer;
    std::uint32_t m_nListUsed = 0;
    std::uint32_t m_nListCapacity = 0;
    std::unique_ptr<CMainFrame> m_pFrame;  // the main window, owned here
};

// The folder that holds the settings file, ending in '/': documents/Harrowick/Velmora/,
// created as needed; tempFolder when there is no documents folder (documents
// null), when a folder cannot be made, or when a file stands in the way.
std::string LocateSettingsFolder(const std::string* documents, const std::string& tempFolder);

// The one application object.
CQenStarterApp& theApp();
CQenStarterApp* GetStarterApp();
