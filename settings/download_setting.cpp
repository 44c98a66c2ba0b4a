// STUB: replaced by the settings implementation.
#include "settings/download_setting.h"
CBinaryDownloadSetting::CBinaryDownloadSetting() {}
CBinaryDownloadSetting::~CBinaryDownloadSetting() {}
void CBinaryDownloadSetting::Reset() {}
void CBinaryDownloadSetting::Load() {}
void CBinaryDownloadSetting::Save() {}
void CBinaryDownloadSetting::SplitProxyServer(std::string& h, UINT& p) const { h.clear(); p = 80; }
void CBinaryDownloadSetting::SetProxy(BOOL, BOOL, const char*, UINT, const std::string&, const std::string&) {}
BOOL CBinaryDownloadSetting::GetDownloadFolder(std::string& f) const { f = "/tmp/"; return FALSE; }
BOOL CBinaryDownloadSetting::SetDownloadPath(BOOL, const char*) { return TRUE; }
BOOL ValidateDownloadFolder(const std::string&, std::string&) { return FALSE; }
int GetPathDriveType(const std::string&) { return 3; }
