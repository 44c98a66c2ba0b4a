// The system's own texts as vlm-build-image prints them: filled in and on one line.
#pragma once

#include <cstdio>
#include <string>

#include "res/res.h"

namespace vlm::e2e {

template <class... Args>
std::string Text(UINT id, Args... args) {
    const char* format = vlm::res::String(id);
    std::string text = format ? format : "";
    if constexpr (sizeof...(Args) > 0) {
        char buffer[4096];
        std::snprintf(buffer, sizeof buffer, text.c_str(), args...);
        text = buffer;
    }
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return text;
}

// The fixed text of a string before its first placeholder.
inline std::string Prefix(UINT id) {
    const std::string text = Text(id);
    return text.substr(0, text.find('%'));
}

}  // namespace vlm::e2e
