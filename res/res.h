// The program's resources as data: the string table, the dialog templates and
// the application icon. Register() hands them to platform/resources at start-up.
#pragma once

#include <cstddef>

#include "platform/resources/dialog_template.h"

namespace vlm::res {

// Makes the tables below the resources that platform/ui and the transfers load.
void Register();

// The UTF-8 text of string resource id, nullptr when the table has none.
const char* String(UINT id);

// The dialog template id, nullptr when there is none.
const DlgTemplate* Template(UINT id);

// Image bytes of icon resource id (XPM text); false when there is none.
bool Icon(UINT id, const unsigned char** data, std::size_t* size);

}  // namespace vlm::res
