// The desktop's proxy for a URL, as libproxy tells it: GNOME or KDE settings,
// a PAC file or WPAD, and the proxy variables of the environment in either case.
#pragma once

#include <string>

namespace vlm::inet {

struct SystemProxy {
    std::string proxy;  // scheme://host:port without credentials; "" for a direct connection
    std::string user;   // credentials written in the proxy's URL, for the proxy only
    std::string password;
};

// Direct when the desktop names no proxy for url, or one that libcurl cannot use.
SystemProxy SystemProxyFor(const std::string& url);

// Loads the desktop's settings reader now, from the environment as it is. A
// program that points HOME or the XDG folders elsewhere afterwards (for files
// of its own) still gets the user's desktop settings. Otherwise the first
// look-up does this.
void PrepareSystemProxy();

// Splits credentials off a proxy URL ("http://user:pass@host:port"); false when
// the text is not a proxy URL that libcurl can use.
bool ParseProxyUrl(const std::string& text, SystemProxy& out);

}  // namespace vlm::inet
