#include "platform/inet/system_proxy.h"

#include <curl/curl.h>
#include <proxy.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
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

    // The desktop's order of choice; what libcurl cannot use is passed over.
    std::vector<SystemProxy> Proxies(const std::string& url) {
        std::lock_guard lock(mutex_);
        MakeOnce();
        std::vector<SystemProxy> usable;
        if (!factory_) {
            return usable;
        }
        char** proxies = px_proxy_factory_get_proxies(factory_.get(), url.c_str());
        for (char** p = proxies; p != nullptr && *p != nullptr; ++p) {
            SystemProxy parsed;
            if (std::string_view(*p).starts_with("direct://")) {
                usable.emplace_back();
            } else if (ParseProxyUrl(*p, parsed)) {
                usable.push_back(parsed);
            }
        }
        px_proxy_factory_free_proxies(proxies);
        return usable;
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

// The variables that name a proxy. libproxy would read them with rules of its
// own (a value without a scheme is no proxy there), so when one is set, the
// environment decides alone.
constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};

std::string Variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? value : "";
}

// The lowercase variable, else the uppercase one, as curl reads them. The
// uppercase HTTP_PROXY that curl passes over is read as well: this program
// has always taken the environment in either case.
std::string VariableEitherCase(const std::string& lower) {
    std::string value = Variable(lower);
    if (value.empty()) {
        std::string upper = lower;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        value = Variable(upper);
    }
    return value;
}

// An address entry of no_proxy, with an optional prefix length ("10.0.0.0/8").
bool AddressMatches(const std::string& host, const std::string& entry) {
    const std::size_t slash = entry.find('/');
    const std::string address = entry.substr(0, slash);
    const int family = address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    unsigned char want[16];
    unsigned char have[16];
    if (inet_pton(family, address.c_str(), want) != 1 ||
        inet_pton(family, host.c_str(), have) != 1) {
        return false;
    }
    const int size = family == AF_INET6 ? 16 : 4;
    int bits = size * 8;
    if (slash != std::string::npos) {
        bits = std::atoi(entry.c_str() + slash + 1);
        if (bits < 0 || bits > size * 8) {
            return false;
        }
    }
    for (int i = 0; i < size && bits > 0; ++i, bits -= 8) {
        const int mask = bits >= 8 ? 0xFF : (0xFF << (8 - bits)) & 0xFF;
        if ((want[i] & mask) != (have[i] & mask)) {
            return false;
        }
    }
    return true;
}

// A name entry matches the host itself and every host below it; a leading
// dot changes nothing (".example.com" and "example.com" are alike).
bool NameMatches(std::string host, std::string entry) {
    for (std::string* text : {&host, &entry}) {
        for (char& c : *text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    if (!entry.empty() && entry.front() == '.') {
        entry.erase(0, 1);
    }
    if (!entry.empty() && entry.back() == '.') {
        entry.pop_back();
    }
    if (entry.empty()) {
        return false;
    }
    return host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                             host[host.size() - entry.size() - 1] == '.');
}

// no_proxy as curl reads it: "*" is every host; otherwise names, domains and
// addresses, separated by commas or spaces.
bool NoProxyMatches(const std::string& host, const std::string& list) {
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t end = std::min(list.find_first_of(", ", at), list.size());
        const std::string entry = list.substr(at, end - at);
        at = end + 1;
        if (entry.empty()) {
            continue;
        }
        if (entry == "*" || AddressMatches(host, entry) || NameMatches(host, entry)) {
            return true;
        }
    }
    return false;
}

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

std::vector<SystemProxy> SystemProxiesFor(const std::string& url) {
    SystemProxy fromEnvironment;
    if (EnvironmentProxyFor(url, fromEnvironment)) {
        return {fromEnvironment};
    }
    std::vector<SystemProxy> proxies = TheFactory().Proxies(url);
    if (proxies.empty()) {
        proxies.emplace_back();  // direct
    }
    return proxies;
}

bool EnvironmentProxyFor(const std::string& url, SystemProxy& out) {
    out = SystemProxy{};
    bool named = false;
    for (const char* name : kProxyVariables) {
        named = named || !Variable(name).empty();
    }
    const std::string noProxy = VariableEitherCase("no_proxy");
    if (!named && noProxy.empty()) {
        return false;
    }
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return named;  // direct: libcurl refuses the URL itself
    }
    std::string host = Part(u.get(), CURLUPART_HOST);
    if (host.size() > 2 && host.front() == '[') {
        host = host.substr(1, host.size() - 2);
    }
    // libcurl lets no_proxy overrule every proxy, the desktop's too.
    if (NoProxyMatches(host, noProxy)) {
        return true;
    }
    if (!named) {
        return false;
    }
    std::string proxy = VariableEitherCase(Part(u.get(), CURLUPART_SCHEME) + "_proxy");
    if (proxy.empty()) {
        proxy = VariableEitherCase("all_proxy");
    }
    if (proxy.empty()) {
        return true;
    }
    if (proxy.find("://") == std::string::npos) {
        proxy = "http://" + proxy;  // libcurl's default proxy type
    }
    if (!ParseProxyUrl(proxy, out)) {
        out = SystemProxy{};
    }
    return true;
}

}  // namespace vlm::inet
