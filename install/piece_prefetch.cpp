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
// A smaller part would spend more of its connection's time on its request
// than on its bytes.
constexpr std::uint32_t kMinPart = 1 << 20;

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
            SettleParts(*m_hub, *entry.piece);  // parts none of which runs end now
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

// A claimed fetch that still runs is the page's own transfer, not one ahead;
// so is one part of a claimed piece.
std::size_t CPiecePrefetch::InFlight() const {
    std::size_t count = 0;
    for (const Entry& entry : m_active) {
        const std::size_t fetches = entry.fetches.size();
        count += entry.claimed && fetches > 0 ? fetches - 1 : fetches;
    }
    return count;
}

bool CPiecePrefetch::Ended(const Entry& entry, const Fetch& fetch) {
    return fetch.part == kWhole ? entry.piece->ended : entry.piece->parts[fetch.part].ended;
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
        for (const Fetch& fetch : entry.fetches) {
            if (!Ended(entry, fetch)) {
                ++running;
                warm = warm && now - fetch.started >= kWarmUp;
            }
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
        for (Fetch& fetch : entry.fetches) {
            if (fetch.session && Ended(entry, fetch)) {
                ended.push_back(std::move(fetch.session));
            }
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
    for (Entry& entry : m_active) {
        std::erase_if(entry.fetches, [](const Fetch& fetch) { return !fetch.session; });
        SettleParts(*m_hub, *entry.piece);
    }
    m_active.remove_if([&](Entry& entry) {
        if (!entry.fetches.empty() || !entry.piece->ended) {
            return false;
        }
        if (entry.stale || (!entry.claimed && !entry.piece->ok)) {
            if (!entry.stale) {
                m_failed.push_back(entry.want);
                m_bSplit = m_bSplit && entry.piece->parts.empty();
            }
            Drop(entry);
            return true;
        }
        // A claimed one belongs to the page's transfer from now on.
        return entry.claimed;
    });
}

bool CPiecePrefetch::Launch(Entry& entry, std::size_t part) {
    auto session = std::make_unique<CHTTPBinarySession>();
    session->SetTargetFolder(&m_folder);
    if (part == kWhole) {
        session->SetMaxSize(entry.want.size);
        session->SetFetchAhead(m_hub, entry.piece);
    } else {
        auto file = std::make_unique<vlm::sys::File>();
        if (!file->DuplicateOf(*entry.piece->file)) {
            return false;
        }
        session->SetMaxSize(entry.piece->parts[part].length);
        session->SetFetchAheadPart(m_hub, entry.piece, part, std::move(file));
    }
    CFileException error;
    const bool started =
        m_proxy.mode == PROXY_MODE_NONE
            ? session->Start(entry.want.url, entry.want.localName, &error)
            : session->StartWithProxy(
                  entry.want.url, entry.want.localName, &error,
                  m_proxy.mode == PROXY_MODE_EXPLICIT ? m_proxy.server.c_str() : nullptr,
                  m_proxy.user.c_str(), m_proxy.password.c_str());
    if (!started) {
        return false;  // no thread was made
    }
    if (part != kWhole) {
        entry.piece->parts[part].launched = true;
    }
    entry.fetches.push_back({std::move(session), part, std::chrono::steady_clock::now()});
    return true;
}

// Where a file's pieces still to come are fewer than the fetches, each of
// them is fetched in as many parts as keep every fetch busy: the last round
// of whole pieces would leave connections idle while the page waits for the
// slowest of them.
unsigned CPiecePrefetch::PartsFor(const PrefetchPiece& want) const {
    if (!m_bSplit || m_maxInFlight < 2) {
        return 1;
    }
    std::size_t left = 1;
    for (const PrefetchPiece& waiting : m_waiting) {
        left += waiting.file == want.file ? 1 : 0;
    }
    if (left >= m_maxInFlight) {
        return 1;
    }
    const std::size_t parts =
        std::min<std::size_t>((m_maxInFlight + left - 1) / left, want.size / kMinPart);
    return static_cast<unsigned>(std::max<std::size_t>(parts, 1));
}

// The next part of a piece already begun, the page's own first: true when
// one was started, or the piece given up (a part that cannot start).
bool CPiecePrefetch::StartNextPart() {
    for (Entry& entry : m_active) {
        HiddenPiece& piece = *entry.piece;
        if (piece.stop || piece.ended) {
            continue;
        }
        for (std::size_t i = 0; i < piece.parts.size(); ++i) {
            if (piece.parts[i].launched) {
                continue;
            }
            if (!Launch(entry, i)) {
                piece.stop = true;
                SettleParts(*m_hub, piece);
            }
            return true;
        }
    }
    return false;
}

// The piece's ranges and the hidden file they are written into; a piece
// whose file cannot be made is fetched whole.
void CPiecePrefetch::SplitIntoParts(Entry& entry, unsigned parts) {
    if (parts < 2) {
        return;
    }
    auto file = std::make_unique<vlm::sys::File>();
    if (!vlm::sys::CreateHiddenFileIn(m_folder, *file)) {
        return;
    }
    entry.piece->file = std::move(file);
    const std::uint32_t step = entry.want.size / parts;
    for (unsigned i = 0; i < parts; ++i) {
        HiddenPiece::Part& part = entry.piece->parts.emplace_back();
        part.first = i * step;
        part.length = i + 1 < parts ? step : entry.want.size - part.first;
    }
}

void CPiecePrefetch::StartNextPiece() {
    Entry& entry = m_active.emplace_back();
    entry.want = std::move(m_waiting.front());
    m_waiting.pop_front();
    entry.piece = std::make_shared<HiddenPiece>();
    entry.piece->size = entry.want.size;
    entry.piece->crc = entry.want.crc;
    SplitIntoParts(entry, PartsFor(entry.want));
    if (!Launch(entry, entry.piece->parts.empty() ? kWhole : 0)) {
        // A start that failed left no thread: the piece waits for its turn.
        m_active.pop_back();
    }
}

// Starts the parts of pieces begun, then the next wanted pieces in order,
// while fetches and bytes allow.
void CPiecePrefetch::StartWhatFits() {
    while (InFlight() < m_maxInFlight) {
        if (!StartNextPart()) {
            if (!MayStartNext()) {
                return;
            }
            StartNextPiece();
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
        for (Fetch& fetch : entry.fetches) {
            if (fetch.session) {
                fetch.session->Cancel();
                running.push_back(std::move(fetch.session));
            }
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
