/*
 * Cuts a URL into scheme, host, port and object and joins the parts again. SplitUrl ends the
 * authority at the first '/', '?' or '#' after "://", gives it to SplitAuthority and passes the
 * rest through Canonical. The port starts as the scheme's default and is overwritten when the
 * authority names one, so JoinUrl has a port to write either way.
 */
#include "http/url.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vlm::http {

namespace {

std::string Lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can be.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::uint16_t DefaultPort(const std::string& scheme) {
    if (scheme == "http")
        return 80;
    if (scheme == "https")
        return 443;
    // 0 stands for "no default"; SplitUrl then fails unless the URL names a port itself.
    return 0;
}

// Canonical form as a browser sends it: spaces, controls, bytes above 0x7E
// and the characters that may not stand in a path are percent-encoded.
std::string Canonical(const std::string& object) {
    static const char kHex[] = "0123456789ABCDEF";
    const std::size_t query = object.find('?');
    std::string out;
    for (std::size_t i = 0; i < object.size(); ++i) {
        const auto c = static_cast<unsigned char>(object[i]);
        const bool inPath = query == std::string::npos || i < query;
        // '%' is not in the set, so an existing "%20" stays as it is. After the '?' the listed
        // characters pass too, but blanks and high bytes are still encoded.
        const bool unsafe = c <= 0x20 || c >= 0x7F || (inPath && std::strchr("\"<>\\^`{|}", c));
        if (unsafe) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool ParsePort(const std::string& text, std::uint16_t& port) {
    // At most five digits keep value at 99999 or below, so it cannot overflow; "00080" is accepted
    // as 80.
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// host[:port] or [v6]:port.
bool SplitAuthority(const std::string& authority, UrlParts& out) {
    std::size_t hostEnd = authority.size();
    std::size_t colon = std::string::npos;
    if (!authority.empty() && authority[0] == '[') {
        // Colons inside the brackets belong to the address, so a port is looked for after the ']':
        // "[::1]:8080" gives host "[::1]" and port 8080.
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        hostEnd = close + 1;
        if (hostEnd < authority.size()) {
            if (authority[hostEnd] != ':')
                return false;
            colon = hostEnd;
        }
    } else {
        colon = authority.rfind(':');
        if (colon != std::string::npos)
            hostEnd = colon;
    }
    out.host = authority.substr(0, hostEnd);
    if (out.host.empty())
        return false;
    // A colon with nothing behind it names no port, and the default set by SplitUrl stays.
    if (colon == std::string::npos || colon + 1 == authority.size())
        return true;
    return ParsePort(authority.substr(colon + 1), out.port);
}

}  // namespace

bool SplitUrl(const std::string& url, UrlParts& out) {
    // Clears what an earlier call left. After a false return the parts may be half filled and must
    // not be used.
    out = UrlParts{};
    const std::size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0)
        return false;
    out.scheme = Lower(url.substr(0, sep));
    const std::size_t authStart = sep + 3;
    const std::size_t authEnd = std::min(url.find_first_of("/?#", authStart), url.size());
    std::string authority = url.substr(authStart, authEnd - authStart);
    // The last '@' counts, so a user part that contains one is dropped whole: "u:p@q@h" leaves
    // "h".
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    out.port = DefaultPort(out.scheme);
    if (!SplitAuthority(authority, out))
        return false;
    std::string object = url.substr(authEnd);
    object = object.substr(0, object.find('#'));
    // The object must begin with '/': "?a b" becomes "/?a b" here and "/?a%20b" after Canonical.
    if (object.empty() || object[0] == '?')
        object.insert(0, "/");
    out.object = Canonical(object);
    return out.port != 0;
}

std::string JoinUrl(const UrlParts& parts) {
    return parts.scheme + "://" + parts.host + ":" + std::to_string(parts.port) + parts.object;
}

bool IsWebScheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https";
}

}  // namespace vlm::http
