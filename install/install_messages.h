// Texts of the end of a run: one function shared by the install page's final
// message box and the error finish page; and the texts of the page's questions.
#pragma once

#include <string>

#include "platform/message/win_types.h"

struct CUpdateNotifyDisk;
struct CFileException;

// The message for an end result (type, kind, detail); "" when it has none.
std::string FormatErrorMessage(int type, int kind, int detail);

// String of the install-error question for an engine code (11004 to 11012).
UINT InstallRetryStringId(int code);
// The install-error question filled with code, value and the destination path;
// a copy into the image that ran out of room (ENOSPC, EDQUOT) has a text of its own.
std::string FormatInstallRetry(int code, int value, const std::string& name);
// The disk-space question (11000, 11001 or 11002) for the drives that are short.
std::string FormatDiskShort(const CUpdateNotifyDisk& disk);
// The report of a file that could not be opened, chosen by its cause.
std::string FormatFileError(const CFileException& error);
