#include "platform/inet/connection_cache.h"

#include <sys/socket.h>

#include <array>
#include <deque>
#include <mutex>
#include <utility>

namespace vlm::inet {

namespace {

struct Idle {
    std::string place;
    EasyHandle handle;
};

constexpr std::size_t kLockKinds = CURL_LOCK_DATA_LAST;

// Kept connections must not leak into the programs the starter runs.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

struct ConnectionCacheState {
    CURLSH* share = nullptr;
    // One lock per kind of shared data, as libcurl asks.
    std::array<std::mutex, kLockKinds> locks;
    std::mutex idleLock;
    std::deque<Idle> idle;  // oldest first
};

namespace {

void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ConnectionCacheState*>(user)->locks[data].lock();
}

void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<ConnectionCacheState*>(user)->locks[data].unlock();
}

}  // namespace

ConnectionCache::ConnectionCache() : state_(std::make_unique<ConnectionCacheState>()) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLSH* share = curl_share_init();
    if (share == nullptr)
        return;  // transfers go on without shared look-ups and sessions
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, state_.get());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    state_->share = share;
}

ConnectionCache::~ConnectionCache() = default;

// Kept for the life of the process: idle handles and the share are in use by
// whatever transfer runs while the process ends.
ConnectionCache& ConnectionCache::Process() {
    static ConnectionCache* const cache = new ConnectionCache;
    return *cache;
}

EasyHandle ConnectionCache::New() {
    EasyHandle handle(curl_easy_init());
    if (handle) {
        curl_easy_setopt(handle.get(), CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
        if (state_->share)
            curl_easy_setopt(handle.get(), CURLOPT_SHARE, state_->share);
    }
    return handle;
}

EasyHandle ConnectionCache::Take(const std::string& place) {
    {
        std::lock_guard lock(state_->idleLock);
        auto& idle = state_->idle;
        for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
            if (it->place == place) {
                EasyHandle handle = std::move(it->handle);
                idle.erase(std::next(it).base());
                return handle;
            }
        }
    }
    return New();
}

EasyHandle ConnectionCache::Fresh() {
    return New();
}

void ConnectionCache::Give(const std::string& place, EasyHandle handle) {
    // Back to libcurl's defaults: nothing of the last transfer (its callbacks'
    // data among them) stays set; the kept connection and the share stay.
    curl_easy_reset(handle.get());
    curl_easy_setopt(handle.get(), CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    if (state_->share)
        curl_easy_setopt(handle.get(), CURLOPT_SHARE, state_->share);
    EasyHandle dropped;
    std::lock_guard lock(state_->idleLock);
    state_->idle.push_back({place, std::move(handle)});
    if (state_->idle.size() > kMaxIdle) {
        dropped = std::move(state_->idle.front().handle);  // closed once the lock is gone
        state_->idle.pop_front();
    }
}

}  // namespace vlm::inet
