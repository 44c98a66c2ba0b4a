/*
 * Leaves Back and Next handling to CBasePage, overriding only activation, template and headers.
 */
#pragma once

#include "pages/base_page.h"

class CWelcomePage : public CBasePage {
public:
    void OnSetActive() override;
    UINT GetTemplateID() override { return 129; }
    void GetHeaderIDs(UINT& title, UINT& subtitle) override;
};
