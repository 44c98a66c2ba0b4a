// The user's download settings for one run: proxy mode, proxy server, user,
// password, download work folder; loaded from and saved to the settings file.
#pragma once

#include <string>

#include "platform/message/win_types.h"

constexpr int PROXY_MODE_SYSTEM = 0;
constexpr int PROXY_MODE_NONE = 1;
constexpr int PROXY_MODE_EXPLICIT = 2;

class CBinaryDownloadSetting {
public:
    // Pieces fetched ahead at once, at most; 0 fetches nothing ahead.
    static constexpr int kDefaultFetchesAhead = 6;
    static constexpr int kMaxFetchesAhead = 32;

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

    int GetFetchesAhead() const { return m_nFetchesAhead; }
    // Clamped to 0..kMaxFetchesAhead.
    void SetFetchesAhead(int count);

    void SplitProxyServer(std::string& host, UINT& port) const;
    // host == nullptr counts as "no host" (the system settings).
    void SetProxy(BOOL bUseProxy, BOOL bUseSystem, const char* host, UINT port,
                  const std::string& user, const std::string& password);
    // The same, with the stored password kept as it is (the dialog left it alone).
    void SetProxyKeepingPassword(BOOL bUseProxy, BOOL bUseSystem, const char* host, UINT port,
                                 const std::string& user);
    // Load leaves a password in the keyring unread, so that nothing waits for
    // the keyring before it is needed. FALSE while the keyring does not answer:
    // the password is then empty and its reference stays stored.
    BOOL LookUpPassword();
    // A password is stored that has not been read (yet).
    BOOL IsPasswordUnread() const { return m_bPasswordUnread; }
    // true with the user's folder, false with the temporary folder; ends with '/'.
    BOOL GetDownloadFolder(std::string& folder) const;
    BOOL SetDownloadPath(BOOL bDefault, const char* path);

    int m_nProxyMode = PROXY_MODE_SYSTEM;
    std::string m_strProxyServer;
    std::string m_strProxyUser;
    std::string m_strProxyPassword;
    std::string m_strDownloadPath;
    int m_nFetchesAhead = kDefaultFetchesAhead;

private:
    BOOL SavePassword();

    // The stored form of m_strProxyPassword, written back as it is while the
    // password is unchanged; empty when it is to be written anew.
    std::string m_strStoredPassword;
    bool m_bPasswordUnread = false;
    // Entered by the user: only such a password goes into the keyring.
    bool m_bPasswordEntered = false;
};

BOOL ValidateDownloadFolder(const std::string& path, std::string& normalized);
int GetPathDriveType(const std::string& path);
