#include "platform/inet/system_proxy.h"

#include <curl/curl.h>
#include <proxy.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace vlm::inet {

namespace {

struct FactoryDeleter {
    void operator()(pxProxyFactory* f) const { px_proxy_factory_free(f); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One factory for the process: making one loads libproxy's modules for the
// desktop that the environment names and starts its settings reader, which
// then follows changes by itself.
class Factory {
public:
    void Prepare() {
        std::lock_guard lock(mutex_);
        MakeOnce();
    }

    std::string FirstProxy(const std::string& url) {
        std::lock_guard lock(mutex_);
        MakeOnce();
        if (!factory_) {
            return {};
        }
        char** proxies = px_proxy_factory_get_proxies(factory_.get(), url.c_str());
        std::string first;
        // The desktop's order of choice; one that libcurl cannot use is passed over.
        for (char** p = proxies; p != nullptr && *p != nullptr; ++p) {
            SystemProxy parsed;
            if (std::string_view(*p).starts_with("direct://") || ParseProxyUrl(*p, parsed)) {
                first = *p;
                break;
            }
        }
        px_proxy_factory_free_proxies(proxies);
        return first;
    }

private:
    void MakeOnce() {
        if (!factory_) {
            factory_.reset(px_proxy_factory_new());
        }
    }

    std::mutex mutex_;
    std::unique_ptr<pxProxyFactory, FactoryDeleter> factory_;
};

// The part of u, decoded; "" when it has none.
std::string Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr) {
        return {};
    }
    std::string out = text;
    curl_free(text);
    return out;
}

// Kept for the life of the process, as libproxy's modules (the PAC engine
// among them) expect; its settings reader ends with the process's pipe to it.
Factory& TheFactory() {
    static Factory* const factory = new Factory;
    return *factory;
}

constexpr std::string_view kUsableSchemes[] = {"http",    "https",  "socks4",
                                               "socks4a", "socks5", "socks5h"};

}  // namespace

bool ParseProxyUrl(const std::string& text, SystemProxy& out) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u ||
        curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return false;
    }
    std::string scheme = Part(u.get(), CURLUPART_SCHEME);
    if (scheme == "socks") {
        scheme = "socks5";  // libproxy's name for a SOCKS proxy of any version
    }
    bool usable = false;
    for (std::string_view s : kUsableSchemes) {
        usable = usable || scheme == s;
    }
    if (!usable || Part(u.get(), CURLUPART_HOST).empty()) {
        return false;
    }
    out.user = Part(u.get(), CURLUPART_USER, CURLU_URLDECODE);
    out.password = Part(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
    const std::string port = Part(u.get(), CURLUPART_PORT);
    out.proxy = scheme + "://" + Part(u.get(), CURLUPART_HOST) + (port.empty() ? "" : ":" + port);
    return true;
}

void PrepareSystemProxy() {
    TheFactory().Prepare();
}

SystemProxy SystemProxyFor(const std::string& url) {
    SystemProxy result;
    if (!ParseProxyUrl(TheFactory().FirstProxy(url), result)) {
        result = SystemProxy{};
    }
    return result;
}

}  // namespace vlm::inet
