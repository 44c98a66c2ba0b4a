#pragma once

#include <string>

#include "pages/base_page.h"

namespace vlm::pages {
// Starts the installer at path and waits for it to end: 10001 when no file
// is there (or the path is 260 bytes or longer); false when it cannot start.
BOOL StartInstallerAndWait(const std::string& path);
}  // namespace vlm::pages

class CFinishPage : public CBasePage {
public:
    void OnSetActive() override;
    int OnWizardBack() override { return -1; }
    UINT GetTemplateID() override { return 133; }
    void GetHeaderIDs(UINT& title, UINT& subtitle) override;
};

class CFinishBootPage : public CBasePage {
public:
    void OnSetActive() override;
    int OnWizardBack() override { return -1; }
    BOOL OnWizardFinish() override;
    UINT GetTemplateID() override { return 134; }
    void GetHeaderIDs(UINT& title, UINT& subtitle) override;
    // Starts the image's installer and waits for it; parameters is always null here.
    BOOL RunInstaller(const char* parameters);
};

class CFinishErrorPage : public CBasePage {
public:
    void OnSetActive() override;
    int OnWizardBack() override { return -1; }
    UINT GetTemplateID() override { return 135; }
    void GetHeaderIDs(UINT& title, UINT& subtitle) override;
};
