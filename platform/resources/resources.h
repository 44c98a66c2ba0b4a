// Where platform/ui and the transfers find string, dialog and icon resources.
// res/ registers its tables at start-up (vlm::res::Register()), so the
// platform layer does not depend on the application's resources. Free of a
// toolkit.
#pragma once

#include <string>

#include "platform/resources/dialog_template.h"

namespace vlm::ui {

using StringLookup = const char* (*)(UINT id);           // nullptr when unknown
using TemplateLookup = const DlgTemplate* (*)(UINT id);  // nullptr when unknown
using IconLookup = bool (*)(UINT id, const unsigned char** data,
                            std::size_t* size);  // PNG/SVG bytes

void SetResourceProviders(StringLookup strings, TemplateLookup templates, IconLookup icons);

// The string resource, "" when the table has no such ID.
std::string LoadStr(UINT id);
const DlgTemplate* FindTemplate(UINT id);
bool FindIcon(UINT id, const unsigned char** data, std::size_t* size);

}  // namespace vlm::ui
