// The connections every transfer of the process shares: kept-alive
// connections between transfers, DNS answers and TLS sessions, so that the
// many pieces from one server do not each connect anew. Used by HttpGet; no
// caller needs to know it is there.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace vlm::inet {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ConnectionCacheState;

// libcurl 7.88 does not support a shared connection cache (CURL_LOCK_DATA_CONNECT)
// used by several threads at once, so a kept connection stays in the easy
// handle that made it, and idle handles wait here for the next transfer to the
// same place. DNS and TLS sessions are shared by a share object, which is safe
// across threads with its locks.
class ConnectionCache {
public:
    // The cache of the process, made on first use and kept until it ends.
    static ConnectionCache& Process();

    // A handle for one transfer to `place` (origin and route): one whose
    // connection to it was kept, else a new one; null when none can be made.
    // Its options are libcurl's defaults plus the share.
    EasyHandle Take(const std::string& place);
    // A handle that never had and never gets a kept connection (a reload).
    EasyHandle Fresh();
    // Back after a transfer that ended cleanly: its connection stays open for
    // the next transfer to `place`. A handle not given back closes its
    // connections when it is dropped.
    void Give(const std::string& place, EasyHandle handle);

    // Idle handles kept at most; the oldest goes first. Larger than the
    // transfers in flight at once, so that every connection survives the gap
    // between two pieces.
    static constexpr std::size_t kMaxIdle = 32;

    ConnectionCache(const ConnectionCache&) = delete;
    ConnectionCache& operator=(const ConnectionCache&) = delete;

private:
    ConnectionCache();
    ~ConnectionCache();
    EasyHandle New();

    std::unique_ptr<ConnectionCacheState> state_;
};

}  // namespace vlm::inet
