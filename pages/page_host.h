// What a wizard page may ask of the wizard that holds it: the button row, the
// settings record, the folders of the run and the end of the install. The
// wizard implements it, so the pages depend on nothing above them.
#pragma once

#include <string>

#include "platform/message/win_types.h"

class CBinaryDownloadSetting;

// Flags of SetWizardButtons.
constexpr DWORD WIZB_BACK = 0x1;
constexpr DWORD WIZB_NEXT = 0x2;
constexpr DWORD WIZB_FINISH = 0x4;
constexpr DWORD WIZB_DISABLEDFINISH = 0x8;
constexpr DWORD WIZB_NOCANCEL = 0x10000000;

class IPageHost {
public:
    // The button row.
    virtual void SetWizardButtons(DWORD flags) = 0;
    virtual void SetNextText(UINT stringId) = 0;
    // Presses Next on a later pass of the event loop.
    virtual void PostNext() = 0;
    virtual void EnableCancel(bool enable) = 0;

    // The download settings of the option page.
    virtual CBinaryDownloadSetting& GetDownloadSetting() = 0;
    // The image folder of the folder page and the pieces folder of the settings.
    virtual BOOL GetInstallPaths(std::string& installPath, std::string& downloadFolder) const = 0;
    // The installer of the built image.
    virtual void GetInstallerPath(std::string& out) const = 0;
    // Whether the installer starts at the end.
    virtual BOOL IsBootInstaller() const = 0;
    // The message of the install's end result; "" when it has none.
    virtual std::string GetInstallResultText() const = 0;

protected:
    ~IPageHost() = default;
};
