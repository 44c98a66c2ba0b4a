/*
 * Checks that SplitUrl takes a URL apart into scheme, host, port and object, and that JoinUrl puts
 * the parts together again. A table holds accepted and refused forms, and two further tests cover
 * a scheme without a default port and the round trip.
 */
#include <gtest/gtest.h>

#include "http/url.h"

namespace {

using vlm::http::SplitUrl;
using vlm::http::UrlParts;

struct SplitCase {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    unsigned port;
    const char* object;
};

// A missing port comes from the scheme, a missing path becomes "/" even before a query, and the
// fragment is dropped. Ports 0 and 65536 lie just outside the valid range.
const SplitCase kSplitCases[] = {
    {"http://example.org/a/b.dat", true, "http", "example.org", 80, "/a/b.dat"},
    {"HTTPS://example.org/x?y=1", true, "https", "example.org", 443, "/x?y=1"},
    {"http://127.0.0.1:8080", true, "http", "127.0.0.1", 8080, "/"},
    {"http://h:81?q", true, "http", "h", 81, "/?q"},
    {"http://[::1]:9000/p#frag", true, "http", "[::1]", 9000, "/p"},
    // User information would reach the origin server: it is dropped.
    {"http://user:pw@h/p", true, "http", "h", 80, "/p"},
    // Unsafe bytes in the path are percent-encoded, the query keeps its reserved ones.
    {"http://h/a b/\xE3\x81\x82.dat?x=<1>", true, "http", "h", 80, "/a%20b/%E3%81%82.dat?x=<1>"},
    {"http:///p", false, "", "", 0, ""},
    {"h/p", false, "", "", 0, ""},
    {"http://h:0/p", false, "", "", 0, ""},
    {"http://h:65536/p", false, "", "", 0, ""},
    {"http://h:8x/p", false, "", "", 0, ""},
};

TEST(SplitUrl, Table) {
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(c.url);
        UrlParts parts;
        ASSERT_EQ(SplitUrl(c.url, parts), c.ok);
        // After a refusal the parts are not compared, so the empty columns of those rows promise
        // nothing about their content.
        if (!c.ok)
            continue;
        EXPECT_EQ(parts.scheme, c.scheme);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.object, c.object);
    }
}

TEST(SplitUrl, SchemeWithoutDefaultPortNeedsOne) {
    UrlParts parts;
    EXPECT_FALSE(SplitUrl("ftp://h/p", parts));
    ASSERT_TRUE(SplitUrl("ftp://h:21/p", parts));
    // A successful split does not mean a web scheme: that needs its own check.
    EXPECT_FALSE(vlm::http::IsWebScheme(parts.scheme));
}

TEST(SplitUrl, JoinRebuildsWhatWasSplit) {
    UrlParts parts;
    ASSERT_TRUE(SplitUrl("https://user@h:444/a%20b?c", parts));
    // The existing %20 is not encoded a second time to %2520, and port 444 stays because it is not
    // the default.
    EXPECT_EQ(vlm::http::JoinUrl(parts), "https://h:444/a%20b?c");
}

}  // namespace
