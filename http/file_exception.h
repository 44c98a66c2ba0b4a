// The file-error object a caller prepares for a start (the class library's
// CFileException): the cause number, the operating-system error and the file.
#pragma once

#include <string>

#include "platform/message/win_types.h"
#include "platform/system/files.h"

struct CFileException {
    int m_cause = vlm::sys::kCauseNone;  // vlm::sys::FileCause
    LONG m_lOsError = -1;                // errno, -1 when none
    std::string m_strFileName;
};
