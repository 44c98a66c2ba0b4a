// Texts of the end of a run: one function shared by the install page's final
// message box and the error finish page.
#pragma once

#include <string>

// The message for an end result (type, kind, detail); "" when it has none.
std::string FormatErrorMessage(int type, int kind, int detail);
