#include "DueReplies.h"
#include <algorithm>
#include <map>
#include "MasterConnection.h"
#include "clock.h"
#include "commport.h"
#include "tessivo.h"

namespace tessivo {
namespace {

struct Ports {
    struct Port {
        std::string instance; // the node last opened with the number
        std::shared_ptr<DueReplies> memory;
    };
    std::mutex mutex;
    std::map<std::uint64_t, Port> byDevice;
};

Ports& AllPorts()
{
    static Ports ports;
    return ports;
}

} // namespace

std::shared_ptr<DueReplies> DueReplies::ForPort(std::uint64_t device, const std::string& instance)
{
    if (device == 0) return std::make_shared<DueReplies>(); // nothing to share it with
    Ports& ports = AllPorts();
    std::lock_guard guard(ports.mutex);
    // Only the map hands a memory out, so one that only the map holds stays so meanwhile.
    std::erase_if(ports.byDevice,
                  [&](auto& kept) { return kept.second.memory.use_count() == 1 && kept.second.memory->Settled(); });
    Ports::Port& port = ports.byDevice[device];
    if (!port.memory) port.memory = std::make_shared<DueReplies>();
    port.instance = instance;
    return port.memory;
}

void DueReplies::Gone(const std::shared_ptr<DueReplies>& memory, HANDLE port)
{
    const std::uint64_t device = plat::CommDeviceNumber(port);
    const std::string instance = plat::CommDeviceInstance(port);
    {
        Ports& ports = AllPorts();
        std::lock_guard guard(ports.mutex);
        const auto it = ports.byDevice.find(device);
        if (it != ports.byDevice.end() && it->second.memory == memory) {
            if (it->second.instance != instance) return;
            ports.byDevice.erase(it);
        }
    }
    memory->Clear();
}

bool DueReplies::Remembers(std::uint64_t device)
{
    Ports& ports = AllPorts();
    std::lock_guard guard(ports.mutex);
    return ports.byDevice.count(device) != 0;
}

std::shared_ptr<DueReplies> DueReplies::ForPort(HANDLE port)
{
    return ForPort(plat::CommDeviceNumber(port), plat::CommDeviceInstance(port));
}

void DueReplies::ForgetAll()
{
    Ports& ports = AllPorts();
    std::lock_guard guard(ports.mutex);
    for (auto& [device, port] : ports.byDevice) port.memory->Clear();
}

void DueReplies::Add(const std::uint8_t codes[2], std::uint64_t now, bool stream, std::uint64_t line,
                     std::uint64_t after)
{
    plat::Clock& clock = plat::CurrentClock();
    // `now` lies at most a reply wait ahead of the clock: a later one was read on another clock.
    const std::uint64_t ceiling = clock.NowMs() + kReplyTimeoutMs + kLateReplyBoundMs;
    std::lock_guard guard(mutex_);
    entries_.push_back({{codes[0], codes[1]}, now + kLateReplyBoundMs, now + kStreamBoundMs, ceiling,
                        IOL_DS_CONTENT_MAX, clock.Id(), stream, line, after});
    Count();
}

bool DueReplies::Take(std::uint8_t code, bool endsStream, int bytes, std::uint64_t since, std::uint64_t now,
                      std::uint64_t line, std::uint64_t end)
{
    if (!Any()) return false;
    std::lock_guard guard(mutex_);
    Expire();
    since = std::min(since, now);
    const auto it = std::find_if(entries_.begin(), entries_.end(), [=](const Entry& e) {
        const bool before = line != 0 && e.line == line && end <= e.after;
        return (e.codes[0] == code || e.codes[1] == code) && e.until >= since && !before;
    });
    if (it == entries_.end()) return false;
    // A frame of no content counts too: a master that sends empty chunks for ever must end.
    if (it->stream) it->bytesLeft -= std::max(bytes, 1);
    if (!it->stream || endsStream || it->bytesLeft < 0) {
        entries_.erase(it);
        Count();
    } else {
        it->Renew(now); // still coming
    }
    return true;
}

void DueReplies::Entry::Renew(std::uint64_t now)
{
    // No bound in time: the content it may still bring bounds it.
    until = std::max(until, now + kLateReplyBoundMs);
    ceiling = std::max(ceiling, until);
}

void DueReplies::Renew(std::uint64_t since, std::uint64_t now)
{
    if (!Any()) return;
    std::lock_guard guard(mutex_);
    Expire();
    for (Entry& e : entries_)
        if (e.stream && e.until >= std::min(since, now)) e.Renew(now);
}

std::uint64_t DueReplies::DueUntil(const std::uint8_t codes[2], std::uint64_t now)
{
    if (!Any()) return 0;
    std::lock_guard guard(mutex_);
    Expire();
    return Latest(codes, false, now);
}

std::uint64_t DueReplies::DueBound(const std::uint8_t codes[2], std::uint64_t now)
{
    if (!Any()) return 0;
    std::lock_guard guard(mutex_);
    Expire();
    return Latest(codes, true, now);
}

std::uint64_t DueReplies::FullUntil(std::uint64_t now)
{
    if (count_.load(std::memory_order_acquire) < kMaxDueReplies) return 0;
    std::lock_guard guard(mutex_);
    Expire();
    return Room(now);
}

void DueReplies::Probe(const std::uint8_t codes[2], std::uint64_t now, std::uint64_t& until, std::uint64_t& bound,
                       std::uint64_t& full)
{
    until = bound = full = 0;
    if (!Any()) return;
    std::lock_guard guard(mutex_);
    Expire();
    if (entries_.empty()) return;
    until = Latest(codes, false, now);
    bound = Latest(codes, true, now);
    full = Room(now);
}

void DueReplies::Drained(std::uint64_t at)
{
    // Every read of the port tells, mostly within the millisecond already told: no lock then.
    if (at <= DrainedAt()) return;
    plat::Clock& current = plat::CurrentClock();
    // A moment ahead of the clock was read on another one, installed before this one (tests
    // replace it): on this clock it would forget replies still due.
    if (at > current.NowMs()) return;
    const std::uint64_t clock = current.Id();
    std::lock_guard guard(mutex_);
    if (clock == drainedClock_.load(std::memory_order_relaxed) && at <= drainedAt_.load(std::memory_order_relaxed))
        return;
    drainedSeq_.fetch_add(1, std::memory_order_relaxed); // odd: being written
    std::atomic_thread_fence(std::memory_order_release);
    drainedAt_.store(at, std::memory_order_relaxed);
    drainedClock_.store(clock, std::memory_order_relaxed);
    drainedSeq_.fetch_add(1, std::memory_order_release);
}

std::uint64_t DueReplies::DrainedAt() const
{
    const std::uint64_t clock = plat::CurrentClock().Id();
    while (true) {
        const std::uint32_t seq = drainedSeq_.load(std::memory_order_acquire);
        const std::uint64_t at = drainedAt_.load(std::memory_order_relaxed);
        const std::uint64_t whose = drainedClock_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((seq & 1) == 0 && drainedSeq_.load(std::memory_order_relaxed) == seq) return whose == clock ? at : 0;
    }
}

bool DueReplies::MayBeUnread(const std::uint8_t codes[2], std::uint64_t now)
{
    if (!Any()) return false;
    std::lock_guard guard(mutex_);
    Expire();
    for (const Entry& e : entries_)
        if (e.until < now)
            for (const std::uint8_t code : e.codes)
                if (code == codes[0] || code == codes[1]) return true;
    return false;
}

std::uint64_t DueReplies::Latest(const std::uint8_t codes[2], bool renewals, std::uint64_t now) const
{
    std::uint64_t until = 0;
    for (const Entry& e : entries_) {
        if (e.until < now) continue; // its time has passed; it only waits to be seen drained
        for (const std::uint8_t code : e.codes)
            if (code == codes[0] || code == codes[1])
                until = std::max(until, renewals && e.stream ? std::max(e.until, e.waitBound) : e.until);
    }
    return until;
}

std::uint64_t DueReplies::Room(std::uint64_t now) const
{
    // A reply past its bound is not waited for: the request reads the line before its frame goes
    // out, and so finds the port drained, which forgets it.
    std::size_t due = 0;
    std::uint64_t first = UINT64_MAX;
    for (const Entry& e : entries_) {
        if (e.until < now) continue;
        ++due;
        first = std::min(first, e.until);
    }
    return due < kMaxDueReplies ? 0 : first;
}

bool DueReplies::Settled()
{
    std::lock_guard guard(mutex_);
    Expire();
    return entries_.empty();
}

void DueReplies::Clear()
{
    std::lock_guard guard(mutex_);
    entries_.clear();
    Count();
}

void DueReplies::Expire()
{
    // An entry goes once its bound had passed when the port was last found drained: a reply that
    // came before its bound is then read and passed over. One made on another clock (tests
    // replace it), or further ahead than its own ceiling, no longer tells when its reply is due: it
    // goes too. A caller's reading of the clock decides nothing here: one read before the entry
    // was made must not forget it.
    const std::uint64_t clock = plat::CurrentClock().Id();
    const std::uint64_t drained = DrainedAt();
    std::erase_if(entries_, [&](const Entry& e) { return e.clock != clock || e.until < drained || e.until > e.ceiling; });
    Count();
}

} // namespace tessivo
