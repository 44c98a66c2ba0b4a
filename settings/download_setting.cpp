#include "settings/download_setting.h"

#include "platform/protect/keyring.h"
#include "platform/protect/protect.h"
#include "platform/system/files.h"
#include "platform/system/system.h"
#include "platform/text/text.h"
#include "platform/ui/afx.h"
#include "settings/legacy_password.h"

namespace {

constexpr const char* kSection = "Main";
constexpr UINT kDefaultProxyPort = 80;

// The keyring's item of a reference that the file no longer holds goes with it.
void ForgetOldPassword(const std::string& old, const std::string& written) {
    if (vlm::protect::IsKeyringReference(old) && old != written) {
        vlm::protect::KeyringClear(old);
    }
}

// Writes text (nullptr removes the key); the keyring item of a reference that
// the file held before is given up once the file no longer refers to it.
bool WriteStoredText(const char* text) {
    const std::string old = AfxGetApp()->GetIniString(kSection, "ProxyPasswd");
    const bool written = AfxGetApp()->WriteIniString(kSection, "ProxyPasswd", text);
    if (written) {
        ForgetOldPassword(old, text != nullptr ? text : "");
    }
    return written;
}

// A password entered by the user goes into the keyring where one is running
// (the item of the file's reference is replaced); else, and for a password
// that only changes its form, it is protected with the key file. text is
// emptied when neither works: the password is never written in the clear.
void ProtectPassword(const std::string& password, bool entered, const std::string& old,
                     std::string& text) {
    text = vlm::protect::IsKeyringReference(old) ? old : std::string();
    if (entered && vlm::protect::KeyringStore(password, text)) {
        return;
    }
    if (!vlm::protect::Protect(password, text)) {
        text.clear();
    }
}

constexpr UINT kMaxPort = 65535;

// The port in the decimal digits at the start of text; 0 (no port) when there
// are none or when they name no port at all.
UINT LeadingPort(const std::string& text) {
    UINT value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<UINT>(c - '0');
        if (value > kMaxPort) {
            return 0;
        }
    }
    return value;
}

bool IsUncPath(const std::string& path) {
    return path.size() >= 2 && path[0] == '/' && path[1] == '/';
}

// A path that is the network-shortcuts folder or lies inside it.
bool IsInNetworkShortcuts(const std::string& path) {
    std::string folder;
    if (!vlm::sys::NetworkShortcutsFolder(folder)) {
        return false;
    }
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0) {
        return false;
    }
    return path.size() == folder.size() || path[folder.size()] == '/';
}

}  // namespace

CBinaryDownloadSetting::CBinaryDownloadSetting() {
    Reset();
}

CBinaryDownloadSetting::~CBinaryDownloadSetting() = default;

void CBinaryDownloadSetting::Reset() {
    m_nProxyMode = PROXY_MODE_SYSTEM;
    m_strProxyServer.clear();
    m_strProxyUser.clear();
    m_strProxyPassword.clear();
    m_strDownloadPath.clear();
    m_strStoredPassword.clear();
    m_bPasswordUnread = false;
    m_bPasswordEntered = false;
    m_nFetchesAhead = kDefaultFetchesAhead;
}

void CBinaryDownloadSetting::SetFetchesAhead(int count) {
    m_nFetchesAhead = count < 0 ? 0 : count > kMaxFetchesAhead ? kMaxFetchesAhead : count;
}

void CBinaryDownloadSetting::Load() {
    CWinApp* app = AfxGetApp();
    Reset();
    m_strProxyServer = app->GetIniString(kSection, "ProxyServer");
    m_strProxyUser = app->GetIniString(kSection, "ProxyUser");
    // The key file's form and the scrambled one of earlier versions are read
    // here; the keyring's waits for LookUpPassword. What cannot be read is
    // no password: the next save removes it (the user enters it again).
    const std::string stored = app->GetIniString(kSection, "ProxyPasswd");
    if (vlm::protect::IsKeyringReference(stored)) {
        m_strStoredPassword = stored;
        m_bPasswordUnread = true;
    } else if (vlm::protect::IsProtectedText(stored)) {
        if (vlm::protect::Unprotect(stored, m_strProxyPassword)) {
            m_strStoredPassword = stored;
        }
    } else if (!stored.empty()) {
        vlm::settings::DecodeLegacyPassword(stored, m_strProxyPassword);  // rewritten protected
    }
    if (app->GetIniInt(kSection, "UseProxy", 1) == 0) {
        m_nProxyMode = PROXY_MODE_NONE;
    } else {
        m_nProxyMode = m_strProxyServer.empty() ? PROXY_MODE_SYSTEM : PROXY_MODE_EXPLICIT;
    }
    m_strDownloadPath = app->GetIniString(kSection, "DownloadPath");
    SetFetchesAhead(app->GetIniInt(kSection, "FetchesAhead", kDefaultFetchesAhead));
}

BOOL CBinaryDownloadSetting::Save() {
    CWinApp* app = AfxGetApp();
    const std::string server = m_nProxyMode == PROXY_MODE_SYSTEM ? std::string() : m_strProxyServer;
    // Every key is written even after one has failed; the result tells whether all were.
    bool ok = app->WriteIniInt(kSection, "UseProxy", m_nProxyMode == PROXY_MODE_NONE ? 0 : 1);
    ok = app->WriteIniString(kSection, "ProxyServer", server.c_str()) && ok;
    if (m_nProxyMode == PROXY_MODE_EXPLICIT) {
        ok = app->WriteIniString(kSection, "ProxyUser", m_strProxyUser.c_str()) && ok;
        ok = SavePassword() && ok;
    } else {
        ok = app->WriteIniString(kSection, "ProxyUser", nullptr) && ok;
        if (WriteStoredText(nullptr)) {
            m_strStoredPassword.clear();
            m_bPasswordUnread = false;
        } else {
            ok = false;
        }
    }
    std::string normalized;
    if (!m_strDownloadPath.empty() && ValidateDownloadFolder(m_strDownloadPath, normalized)) {
        ok = app->WriteIniString(kSection, "DownloadPath", normalized.c_str()) && ok;
    } else {
        ok = app->WriteIniString(kSection, "DownloadPath", nullptr) && ok;
    }
    // Only a changed count is written, so a file of earlier versions stays as it was.
    if (m_nFetchesAhead != kDefaultFetchesAhead) {
        ok = app->WriteIniInt(kSection, "FetchesAhead", m_nFetchesAhead) && ok;
    } else {
        ok = app->WriteIniString(kSection, "FetchesAhead", nullptr) && ok;
    }
    return ok ? TRUE : FALSE;
}

BOOL CBinaryDownloadSetting::SavePassword() {
    if (!m_strStoredPassword.empty()) {
        return WriteStoredText(m_strStoredPassword.c_str());
    }
    const std::string old = AfxGetApp()->GetIniString(kSection, "ProxyPasswd");
    std::string text;
    if (!m_strProxyPassword.empty()) {
        ProtectPassword(m_strProxyPassword, m_bPasswordEntered, old, text);
    }
    if (!WriteStoredText(text.empty() ? nullptr : text.c_str())) {
        ForgetOldPassword(text, old);  // a new item that the file does not refer to
        return FALSE;
    }
    m_strStoredPassword = text;
    m_bPasswordEntered = false;
    return TRUE;
}

BOOL CBinaryDownloadSetting::LookUpPassword() {
    if (!m_bPasswordUnread) {
        return TRUE;
    }
    switch (vlm::protect::KeyringLookup(m_strStoredPassword, m_strProxyPassword)) {
        case vlm::protect::KeyringAnswer::kFound:
            break;
        case vlm::protect::KeyringAnswer::kMissing:
            m_strStoredPassword.clear();  // the item is gone: no password
            break;
        case vlm::protect::KeyringAnswer::kUnavailable:
            return FALSE;
    }
    m_bPasswordUnread = false;
    return TRUE;
}

void CBinaryDownloadSetting::SplitProxyServer(std::string& host, UINT& port) const {
    const std::size_t colon = m_strProxyServer.find(':');
    if (colon == std::string::npos) {
        host = m_strProxyServer;
        port = kDefaultProxyPort;
        return;
    }
    host = m_strProxyServer.substr(0, colon);
    const std::string rest = m_strProxyServer.substr(colon + 1);
    port = rest.empty() ? kDefaultProxyPort : LeadingPort(rest);
}

void CBinaryDownloadSetting::SetProxy(BOOL bUseProxy, BOOL bUseSystem, const char* host, UINT port,
                                      const std::string& user, const std::string& password) {
    // Another password than the one stored (or than one not read) replaces it.
    if (password != m_strProxyPassword || m_bPasswordUnread) {
        m_strStoredPassword.clear();
        m_bPasswordUnread = false;
        m_bPasswordEntered = !password.empty();
    }
    if (!bUseProxy) {
        m_nProxyMode = PROXY_MODE_NONE;
        m_strProxyServer.clear();
        m_strProxyUser.clear();
        m_strProxyPassword.clear();
        return;
    }
    if (bUseSystem || host == nullptr) {
        m_nProxyMode = PROXY_MODE_SYSTEM;
        m_strProxyServer.clear();
    } else {
        m_nProxyMode = PROXY_MODE_EXPLICIT;
        m_strProxyServer = vlm::text::Format("%s:%u", host, port);
    }
    m_strProxyUser = user;
    m_strProxyPassword = password;
}

void CBinaryDownloadSetting::SetProxyKeepingPassword(BOOL bUseProxy, BOOL bUseSystem,
                                                     const char* host, UINT port,
                                                     const std::string& user) {
    const std::string stored = m_strStoredPassword;
    const bool unread = m_bPasswordUnread;
    const bool entered = m_bPasswordEntered;
    SetProxy(bUseProxy, bUseSystem, host, port, user, m_strProxyPassword);
    if (bUseProxy) {
        m_strStoredPassword = stored;
        m_bPasswordUnread = unread;
        m_bPasswordEntered = entered;
    }
}

BOOL CBinaryDownloadSetting::GetDownloadFolder(std::string& folder) const {
    if (!m_strDownloadPath.empty() && ValidateDownloadFolder(m_strDownloadPath, folder)) {
        return TRUE;
    }
    folder = vlm::text::WithTrailingSlash(vlm::sys::TempFolder());
    return FALSE;
}

BOOL CBinaryDownloadSetting::SetDownloadPath(BOOL bDefault, const char* path) {
    m_strDownloadPath.clear();
    if (bDefault || path == nullptr) {
        return TRUE;
    }
    if (!ValidateDownloadFolder(path, m_strDownloadPath)) {
        m_strDownloadPath.clear();
        return FALSE;
    }
    return TRUE;
}

BOOL ValidateDownloadFolder(const std::string& path, std::string& normalized) {
    if (GetPathDriveType(path) != vlm::sys::kDriveFixed) {
        return FALSE;
    }
    const std::string root = vlm::text::WithTrailingSlash(vlm::sys::PathRoot(path));
    const std::string folder = vlm::text::WithTrailingSlash(path);
    if (folder == root) {
        normalized = folder;
        return TRUE;
    }
    // The status query refuses paths of 260 bytes or more: a longer folder is
    // not valid, as the stored settings and the piece look-ups expect.
    vlm::sys::FileStatus status;
    const std::string bare = folder.substr(0, folder.size() - 1);
    if (!vlm::sys::GetStatus(bare, status) || !status.isDirectory) {
        return FALSE;
    }
    normalized = vlm::text::WithTrailingSlash(status.fullPath);
    return TRUE;
}

int GetPathDriveType(const std::string& path) {
    // A "//server/share" path is a network share (a UNC path in the stored settings).
    if (IsUncPath(path)) {
        return vlm::sys::kDriveRemote;
    }
    const int kind = vlm::sys::DriveKindOfPath(path);
    if (kind == vlm::sys::kDriveFixed && IsInNetworkShortcuts(path)) {
        return vlm::sys::kDriveRemote;
    }
    return kind;
}
