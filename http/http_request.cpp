#include "http/http_request.h"

#include "http/url.h"
#include "platform/resources/resources.h"

namespace vlm::http {

std::string AgentName() {
    return vlm::ui::LoadStr(kIdsAppTitle);
}

std::string RequestUrl(const std::string& url) {
    UrlParts parts;
    if (!SplitUrl(url, parts) || !IsWebScheme(parts.scheme))
        return url;
    return JoinUrl(parts);
}

inet::Request MakeRequest(const std::string& url, DWORD accessType, const char* proxyServer,
                          const char* proxyUser, const char* proxyPassword) {
    inet::Request r;
    r.url = RequestUrl(url);
    r.accessType = accessType;
    // Null means not given: the field keeps the value it was constructed with.
    if (proxyServer)
        r.proxy = proxyServer;
    if (proxyUser)
        r.proxyUser = proxyUser;
    if (proxyPassword)
        r.proxyPassword = proxyPassword;
    r.userAgent = AgentName();
    return r;
}

}  // namespace vlm::http
