// Fetches ahead: while the engine checks and installs one listed file, and
// during the page's pauses, the missing pieces that come next are fetched
// into hidden files of the pieces folder, several at once, so that the link
// does not idle. Nothing of it is visible to the engine: a piece gets its name
// only when the page's own transfer of it takes the fetch over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/binary_session.h"
#include "platform/system/beneath.h"

struct PrefetchPiece {
    std::string url;
    std::string localName;  // its name in the pieces folder
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
    // false: a fetch that is already there is kept, but none is started (the
    // page's own transfer of it begins now).
    bool mayStart = true;
    // Its file's place in the plan: 0 the file the page is fetching, 1 the
    // next one... While a piece of an earlier file is still to come, none of
    // a later one starts, where one connection fills the link (see below).
    unsigned file = 0;
};

// The proxy of the download settings, as the page's own transfers use it.
struct PrefetchProxy {
    int mode = 0;
    std::string server;
    std::string user;
    std::string password;
};

class CPiecePrefetch {
public:
    // folder: the pieces folder, borrowed; it stays open until Stop returns.
    CPiecePrefetch(const vlm::sys::FolderHandle& folder, PrefetchProxy proxy, int maxInFlight);
    ~CPiecePrefetch();
    CPiecePrefetch(const CPiecePrefetch&) = delete;
    CPiecePrefetch& operator=(const CPiecePrefetch&) = delete;

    // The pieces wanted next, in the order the page will fetch them, and the
    // most bytes that may be fetched ahead and not yet taken over. Fetches of
    // pieces no longer wanted stop and their files go.
    void Plan(std::vector<PrefetchPiece> pieces, std::uint64_t budget);
    // The fetch of this piece for the page's transfer to take over, or null
    // (never fetched, or failed): the piece then goes to the network itself.
    // Either way it is no longer fetched ahead.
    std::shared_ptr<HiddenPiece> Claim(const PrefetchPiece& piece);
    const std::shared_ptr<HiddenHub>& Hub() const { return m_hub; }
    // Stops every fetch and waits for it; every hidden file goes. Idempotent.
    void Stop();

private:
    // One session of a piece: the whole of it, or one of its parts.
    struct Fetch {
        std::unique_ptr<CHTTPBinarySession> session;  // null once it has ended and been closed
        std::size_t part = kWhole;
        std::chrono::steady_clock::time_point started;
    };
    struct Entry {
        PrefetchPiece want;
        std::shared_ptr<HiddenPiece> piece;
        std::vector<Fetch> fetches;
        bool claimed = false;
        bool stale = false;  // no longer wanted
        DWORD seen = 0;      // its bytes counted in m_bytesSeen
    };
    static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

    void Run();
    void ReapEnded(std::unique_lock<std::mutex>& lock);
    void StartWhatFits();
    bool StartNextPart();
    void StartNextPiece();
    unsigned PartsFor(const PrefetchPiece& want) const;
    void SplitIntoParts(Entry& entry, unsigned parts);
    bool Launch(Entry& entry, std::size_t part);
    static bool Ended(const Entry& entry, const Fetch& fetch);
    std::uint64_t Reserved() const;
    std::size_t InFlight() const;
    bool EarlierPending(unsigned file) const;
    bool NextFits() const;
    bool MayStartNext() const;
    void Sample();
    static bool Same(const PrefetchPiece& a, const PrefetchPiece& b);
    void Drop(Entry& entry);

    const vlm::sys::FolderHandle& m_folder;
    const PrefetchProxy m_proxy;
    const std::size_t m_maxInFlight;
    std::shared_ptr<HiddenHub> m_hub = std::make_shared<HiddenHub>();
    // Guarded by m_hub->mutex.
    std::list<PrefetchPiece> m_waiting;
    std::list<Entry> m_active;
    // Fetches that failed: these pieces go to the network at their turn only.
    std::vector<PrefetchPiece> m_failed;
    std::uint64_t m_budget = 0;
    bool m_bStopping = false;
    // The last pieces of a file are fetched in parts over the connections
    // they would leave idle, until a part fails (a server that ignores ranges).
    bool m_bSplit = true;
    // The pieces of the earliest files are fetched first, so that the page
    // waits as little as it can: a later piece beside them would take its
    // share of the link. Where the pieces the order lets run get much less
    // than the link has carried (a server's limit per connection), it would
    // only leave the link idle, and the order is given up for the rest of the run.
    bool m_bInOrder = true;
    bool m_bPageOwnBusy = false;      // the page's own transfer, unseen here, may run
    std::uint64_t m_bytesSeen = 0;    // every byte the fetches have received
    double m_peakRate = 0;            // bytes per second, over a sample
    std::uint64_t m_sampleBytes = 0;  // m_bytesSeen when the sample began
    std::chrono::steady_clock::time_point m_sampleStart;
    std::size_t m_sampleFetches = 0;  // in flight when the sample began; 0: none runs
    std::thread m_thread;
};
