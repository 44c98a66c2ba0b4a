// The user's download settings for one run: proxy mode, proxy server, user,
// password, download work folder; loaded from and saved to the settings file.
#pragma once

#include <string>

#include "platform/ui/win_types.h"

constexpr int PROXY_MODE_SYSTEM = 0;
constexpr int PROXY_MODE_NONE = 1;
constexpr int PROXY_MODE_EXPLICIT = 2;

class CBinaryDownloadSetting {
public:
    CBinaryDownloadSetting();
    virtual ~CBinaryDownloadSetting();

    void Reset();
    void Load();
    // FALSE when a value could not be stored (the file keeps what it had).
    BOOL Save();

    // Limits of every transfer, so that a server cannot hold a build with a
    // trickle (the page then asks its time-out question); not in the file.
    DWORD m_dwReceiveTimeoutMs = 120000;  // longest silence; the headers complete within it
    DWORD m_dwMinBytesPerSecond = 1024;   // on average over m_dwMinSpeedWindowMs; 0: none
    DWORD m_dwMinSpeedWindowMs = 60000;

    int GetProxyMode() const { return m_nProxyMode; }
    BOOL IsUseProxy() const { return m_nProxyMode != PROXY_MODE_NONE; }
    BOOL IsUseSystemProxy() const { return m_nProxyMode == PROXY_MODE_SYSTEM; }
    const std::string& GetProxyServer() const { return m_strProxyServer; }
    const std::string& GetProxyUser() const { return m_strProxyUser; }
    const std::string& GetProxyPassword() const { return m_strProxyPassword; }

    void SplitProxyServer(std::string& host, UINT& port) const;
    // host == nullptr counts as "no host" (the system settings).
    void SetProxy(BOOL bUseProxy, BOOL bUseSystem, const char* host, UINT port,
                  const std::string& user, const std::string& password);
    // true with the user's folder, false with the temporary folder; ends with '/'.
    BOOL GetDownloadFolder(std::string& folder) const;
    BOOL SetDownloadPath(BOOL bDefault, const char* path);

    int m_nProxyMode = PROXY_MODE_SYSTEM;
    std::string m_strProxyServer;
    std::string m_strProxyUser;
    std::string m_strProxyPassword;
    std::string m_strDownloadPath;
};

BOOL ValidateDownloadFolder(const std::string& path, std::string& normalized);
int GetPathDriveType(const std::string& path);
