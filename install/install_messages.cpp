// STUB: replaced by the install page implementation.
#include "install/install_messages.h"
std::string FormatErrorMessage(int, int, int) { return {}; }
