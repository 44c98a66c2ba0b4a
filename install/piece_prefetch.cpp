// One scheduler thread per run starts and closes the fetches ahead; every
// fetch runs on its session's own thread. Everything they share is guarded by
// the hub's mutex, and every change is announced on its condition.
#include "install/piece_prefetch.h"

#include <algorithm>
#include <utility>

#include "settings/download_setting.h"

namespace {

using namespace std::chrono_literals;
// About seven round trips of a server 40 ms away: slow start is over.
constexpr auto kWarmUp = 300ms;
constexpr std::chrono::duration<double> kSampleSpan = 200ms;
// Fetches below this share of the best rate seen leave the link idle.
constexpr double kIdleShare = 0.5;

}  // namespace

CPiecePrefetch::CPiecePrefetch(const vlm::sys::FolderHandle& folder, PrefetchProxy proxy,
                               int maxInFlight)
    : m_folder(folder),
      m_proxy(std::move(proxy)),
      m_maxInFlight(maxInFlight > 0 ? static_cast<std::size_t>(maxInFlight) : 0) {
    m_thread = std::thread([this] { Run(); });
}

CPiecePrefetch::~CPiecePrefetch() {
    Stop();
}

bool CPiecePrefetch::Same(const PrefetchPiece& a, const PrefetchPiece& b) {
    return a.localName == b.localName && a.url == b.url && a.size == b.size && a.crc == b.crc;
}

void CPiecePrefetch::Plan(std::vector<PrefetchPiece> pieces, std::uint64_t budget) {
    std::unique_lock lock(m_hub->mutex);
    if (m_bStopping) {
        return;
    }
    m_waiting.clear();
    for (Entry& entry : m_active) {
        entry.stale = !entry.claimed;
    }
    // Fetches are kept in the new order while they fit; those further ahead
    // than the room allows go, so that their bytes are free again before the
    // engine installs this file.
    std::uint64_t kept = 0;
    for (PrefetchPiece& want : pieces) {
        bool known = false;
        for (Entry& entry : m_active) {
            if (!entry.claimed && entry.stale && Same(entry.want, want)) {
                known = true;
                if (kept + entry.want.size <= budget) {
                    entry.stale = false;
                    entry.want.file = want.file;
                    kept += entry.want.size;
                }
                break;
            }
        }
        for (const PrefetchPiece& failed : m_failed) {
            known = known || Same(failed, want);
        }
        if (!known && want.mayStart) {
            m_waiting.push_back(std::move(want));
        }
    }
    for (Entry& entry : m_active) {
        if (entry.stale) {
            entry.piece->stop = true;
            Drop(entry);
        }
    }
    m_budget = budget;
    m_bPageOwnBusy = false;
    for (const PrefetchPiece& want : pieces) {
        m_bPageOwnBusy = m_bPageOwnBusy || (want.file == 0 && !want.mayStart);
    }
    m_hub->changed.notify_all();
    // A stopped fetch frees its bytes when it ends; it ends at its next read.
    m_hub->changed.wait(lock, [this] {
        for (const Entry& entry : m_active) {
            if (entry.stale && !entry.piece->ended) {
                return false;
            }
        }
        return true;
    });
}

std::shared_ptr<HiddenPiece> CPiecePrefetch::Claim(const PrefetchPiece& want) {
    std::lock_guard lock(m_hub->mutex);
    m_waiting.remove_if([&](const PrefetchPiece& p) { return Same(p, want); });
    std::shared_ptr<HiddenPiece> found;
    for (Entry& entry : m_active) {
        if (entry.claimed || entry.stale || !Same(entry.want, want)) {
            continue;
        }
        entry.claimed = true;
        // A fetch that failed is forgotten: the piece goes to the network.
        if (!entry.piece->ended || entry.piece->ok) {
            found = entry.piece;
        }
    }
    m_bPageOwnBusy = !found;
    m_hub->changed.notify_all();  // a claimed piece frees its part of the budget
    return found;
}

void CPiecePrefetch::Stop() {
    {
        std::lock_guard lock(m_hub->mutex);
        m_bStopping = true;
        m_hub->changed.notify_all();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::uint64_t CPiecePrefetch::Reserved() const {
    std::uint64_t bytes = 0;
    for (const Entry& entry : m_active) {
        if (!entry.claimed) {
            bytes += entry.want.size;
        }
    }
    return bytes;
}

// A claimed fetch that still runs is the page's own transfer, not one ahead.
std::size_t CPiecePrefetch::InFlight() const {
    std::size_t count = 0;
    for (const Entry& entry : m_active) {
        count += entry.session && !entry.claimed ? 1 : 0;
    }
    return count;
}

bool CPiecePrefetch::EarlierPending(unsigned file) const {
    for (const Entry& entry : m_active) {
        if (entry.want.file < file && !entry.piece->ended) {
            return true;
        }
    }
    return false;
}

// The next wanted piece has a place among the fetches and in the budget.
bool CPiecePrefetch::NextFits() const {
    return !m_waiting.empty() && InFlight() < m_maxInFlight &&
           Reserved() + m_waiting.front().size <= m_budget;
}

bool CPiecePrefetch::MayStartNext() const {
    return NextFits() && (!m_bInOrder || !EarlierPending(m_waiting.front().file));
}

// Counts the bytes received and, every sample of at least 200 ms over which
// the same fetches ran, all past their start (a new connection is slow at
// first), compares their rate with the best seen.
void CPiecePrefetch::Sample() {
    const auto now = std::chrono::steady_clock::now();
    std::size_t running = 0;
    bool warm = true;
    for (Entry& entry : m_active) {
        if (entry.piece->bytes > entry.seen) {
            m_bytesSeen += entry.piece->bytes - entry.seen;
        }
        entry.seen = entry.piece->bytes;
        if (entry.session && !entry.piece->ended) {
            ++running;
            warm = warm && now - entry.started >= kWarmUp;
        }
    }
    if (running == 0 || running != m_sampleFetches || !warm) {
        m_sampleFetches = running;
        m_sampleBytes = m_bytesSeen;
        m_sampleStart = now;
        return;
    }
    const std::chrono::duration<double> span = now - m_sampleStart;
    if (span < kSampleSpan) {
        return;
    }
    const double rate = static_cast<double>(m_bytesSeen - m_sampleBytes) / span.count();
    // Held: the next piece waits for the order alone, and all that runs is seen here.
    const bool held = NextFits() && EarlierPending(m_waiting.front().file) && !m_bPageOwnBusy;
    if (held && rate < kIdleShare * m_peakRate) {
        m_bInOrder = false;  // the fetches the order lets run cannot fill this link
    }
    m_peakRate = std::max(m_peakRate, rate);
    m_sampleBytes = m_bytesSeen;
    m_sampleStart = now;
}

// What a fetch left behind goes with the descriptor (called with the lock held).
void CPiecePrefetch::Drop(Entry& entry) {
    entry.piece->file.reset();
    m_hub->heldBytes -= std::exchange(entry.piece->held, 0);
}

// Closes the sessions whose fetch has ended, outside the lock, as their
// threads may still be on the way out; then forgets entries nobody needs.
void CPiecePrefetch::ReapEnded(std::unique_lock<std::mutex>& lock) {
    std::vector<std::unique_ptr<CHTTPBinarySession>> ended;
    for (Entry& entry : m_active) {
        if (entry.session && entry.piece->ended) {
            ended.push_back(std::move(entry.session));
        }
    }
    if (!ended.empty()) {
        lock.unlock();
        for (auto& session : ended) {
            session->Close();
        }
        ended.clear();
        lock.lock();
    }
    m_active.remove_if([&](Entry& entry) {
        if (entry.session) {
            return false;
        }
        if (entry.stale || (!entry.claimed && !entry.piece->ok)) {
            if (!entry.stale) {
                m_failed.push_back(entry.want);
            }
            Drop(entry);
            return true;
        }
        // A claimed one belongs to the page's transfer from now on.
        return entry.claimed;
    });
}

bool CPiecePrefetch::Launch(Entry& entry) {
    entry.piece = std::make_shared<HiddenPiece>();
    entry.piece->size = entry.want.size;
    entry.piece->crc = entry.want.crc;
    entry.session = std::make_unique<CHTTPBinarySession>();
    CHTTPBinarySession& session = *entry.session;
    session.SetTargetFolder(&m_folder);
    session.SetMaxSize(entry.want.size);
    session.SetFetchAhead(m_hub, entry.piece);
    CFileException error;
    if (m_proxy.mode == PROXY_MODE_NONE) {
        return session.Start(entry.want.url, entry.want.localName, &error);
    }
    return session.StartWithProxy(
        entry.want.url, entry.want.localName, &error,
        m_proxy.mode == PROXY_MODE_EXPLICIT ? m_proxy.server.c_str() : nullptr,
        m_proxy.user.c_str(), m_proxy.password.c_str());
}

// Starts the next wanted pieces in order while fetches and bytes allow.
void CPiecePrefetch::StartWhatFits() {
    while (MayStartNext()) {
        Entry& entry = m_active.emplace_back();
        entry.started = std::chrono::steady_clock::now();
        entry.want = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (!Launch(entry)) {
            // A start that failed left no thread: the piece waits for its turn.
            entry.session.reset();
            m_active.pop_back();
        }
    }
}

void CPiecePrefetch::Run() {
    std::unique_lock lock(m_hub->mutex);
    while (!m_bStopping) {
        Sample();
        ReapEnded(lock);
        if (m_bStopping) {
            break;
        }
        StartWhatFits();
        if (m_bInOrder && !m_waiting.empty()) {
            m_hub->changed.wait_for(lock, kSampleSpan / 4);  // a lone fetch sends few changes
        } else {
            m_hub->changed.wait(lock);
        }
    }
    m_waiting.clear();
    std::vector<std::unique_ptr<CHTTPBinarySession>> running;
    for (Entry& entry : m_active) {
        entry.piece->stop = true;
        if (entry.session) {
            entry.session->Cancel();
            running.push_back(std::move(entry.session));
        }
    }
    lock.unlock();
    for (auto& session : running) {
        session->Close();
    }
    running.clear();
    lock.lock();
    for (Entry& entry : m_active) {
        Drop(entry);
    }
    m_active.clear();
}
