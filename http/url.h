// URL splitting for the transfers (the platform's canonicalise-and-crack step):
// scheme, host, port and object path, with unsafe bytes percent-encoded.
#pragma once

#include <cstdint>
#include <string>

namespace vlm::http {

struct UrlParts {
    std::string scheme;      // lower case: "http", "https", ...
    std::string host;        // as written; IPv6 literals keep their brackets
    std::uint16_t port = 0;  // the scheme's default when the URL names none
    std::string object;      // path and query, "/" at least; no fragment
};

// false when the URL has no "scheme://", no host, or a bad port. User
// information before the host is dropped: it would go to the origin server.
bool SplitUrl(const std::string& url, UrlParts& out);

// scheme://host:port/object.
std::string JoinUrl(const UrlParts& parts);

// http and https: the schemes the transfers fetch.
bool IsWebScheme(const std::string& scheme);

}  // namespace vlm::http
