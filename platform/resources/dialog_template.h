// Dialog templates as data: what a Windows resource script says of a dialog,
// in dialog units. platform/ui turns them into widgets; res/ holds the data.
#pragma once

#include <cstddef>

#include "platform/message/win_types.h"

// Control classes as the resource compiler names them.
inline constexpr const char* kClassButton = "BUTTON";
inline constexpr const char* kClassEdit = "EDIT";
inline constexpr const char* kClassStatic = "STATIC";
inline constexpr const char* kClassProgress = "msctls_progress32";

struct DlgItemTemplate {
    int id;           // control ID; IDC_STATIC (-1) for none
    const char* cls;  // one of the kClass* names
    DWORD style;      // WS_*, BS_*, ES_*, SS_* flags (WS_CHILD | WS_VISIBLE implied by the builder)
    DWORD exStyle;    // WS_EX_* flags
    short x, y, cx, cy;  // dialog units
    const char* text;    // UTF-8; for an icon static the icon resource ID as decimal text, or ""
};

struct DlgTemplate {
    UINT id;
    DWORD style;  // WS_CHILD | DS_CONTROL ... or WS_POPUP | WS_CAPTION | DS_MODALFRAME ...
    DWORD exStyle;
    short x, y, cx, cy;    // dialog units
    const char* caption;   // UTF-8, "" for none
    const char* fontFace;  // "ＭＳ Ｐゴシック" or "MS UI Gothic"
    int fontPoints;        // 9
    const DlgItemTemplate* items;
    std::size_t itemCount;
};
