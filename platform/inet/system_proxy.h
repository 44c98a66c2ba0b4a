// The desktop's proxy for a URL, as libproxy tells it: GNOME or KDE settings,
// a PAC file or WPAD, and the proxy variables of the environment in either case.
#pragma once

#include <string>
#include <vector>

namespace vlm::inet {

struct SystemProxy {
    std::string proxy;  // scheme://host:port without credentials; "" for a direct connection
    std::string user;   // credentials written in the proxy's URL, for the proxy only
    std::string password;
};

// The proxies for url in the order they are to be tried, each as libcurl
// takes it ("" for a direct connection); never empty, direct when nothing
// usable is named. When the environment names a proxy (http_proxy,
// https_proxy, all_proxy, in either case) or no_proxy names the host, it
// decides by curl's rules (EnvironmentProxyFor); otherwise libproxy does, with every usable entry
// of its answer (a PAC file's fall-backs among them).
std::vector<SystemProxy> SystemProxiesFor(const std::string& url);

// The environment's proxy for url as libcurl, curl and wget read it: the
// lowercase variable first, then the uppercase one, <scheme>_proxy, then
// all_proxy; a value without a scheme is an HTTP proxy; no_proxy ("*" for
// every host, or a list of names, domains and addresses) makes it direct,
// whoever names the proxy. false when no proxy variable is set and no_proxy
// does not name the host, so that the desktop decides.
bool EnvironmentProxyFor(const std::string& url, SystemProxy& out);

// Loads the desktop's settings reader now, from the environment as it is. A
// program that points HOME or the XDG folders elsewhere afterwards (for files
// of its own) still gets the user's desktop settings. Otherwise the first
// look-up does this.
void PrepareSystemProxy();

// Splits credentials off a proxy URL ("http://user:pass@host:port"); false when
// the text is not a proxy URL that libcurl can use.
bool ParseProxyUrl(const std::string& text, SystemProxy& out);

}  // namespace vlm::inet
