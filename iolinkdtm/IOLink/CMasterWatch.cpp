#include "IOLink/CMasterWatch.h"
#include <algorithm>
#include <atomic>
#include <optional>
#include "IOLink/CSimpleIOLinkDriver.h"
#include "Threading/ModuleThread.h"
#include "clock.h"

namespace {

std::atomic<int> g_runningThreads{0};

} // namespace

CMasterWatch::CMasterWatch(std::shared_ptr<CSimpleIOLinkDriver> driver, std::uint64_t patienceMs, Report report)
    : state(std::make_shared<State>())
{
    state->driver = std::move(driver);
    state->patienceMs = patienceMs;
    state->report = std::move(report);
}

CMasterWatch::~CMasterWatch() { Stop(); }

void CMasterWatch::Stop()
{
    {
        // Held while a report is made: none is under way once this has it, and none follows.
        const std::lock_guard<std::mutex> guard(state->mutex);
        state->stopping = true;
        state->report = nullptr;
    }
    state->wake.notify_all();
}

void CMasterWatch::Wake()
{
    const std::lock_guard<std::mutex> guard(state->mutex);
    StartLocked(state);
    state->wake.notify_all();
}

bool CMasterWatch::SaysSilent() const
{
    const std::lock_guard<std::mutex> guard(state->mutex);
    return state->silent;
}

int CMasterWatch::Questions() const
{
    const std::lock_guard<std::mutex> guard(state->mutex);
    return state->questions;
}

int CMasterWatch::RunningThreads() { return g_runningThreads.load(); }

void CMasterWatch::StartLocked(const std::shared_ptr<State>& s)
{
    if (s->stopping || s->running || !s->driver->clientConnected[CSimpleIOLinkDriver::kDeviceClient].load()) return;
    ++g_runningThreads;
    if (!Threading::RunInOwnModule([s] { Look(s); })) {
        --g_runningThreads;
        return; // no thread to be had: the frame hears of the master as before
    }
    s->running = true;
}

void CMasterWatch::Look(const std::shared_ptr<State>& s)
{
    CSimpleIOLinkDriver& driver = *s->driver;
    plat::Clock& clock = plat::CurrentClock();
    std::unique_lock<std::mutex> guard(s->mutex);
    // The watch begins with the master taken to answer: the device DTM's connect just heard it.
    std::uint64_t watchedSince = clock.NowMs();
    while (!s->stopping && driver.clientConnected[CSimpleIOLinkDriver::kDeviceClient].load()) {
        guard.unlock();
        const std::uint64_t now = clock.NowMs();
        const std::uint64_t unanswered = driver.UnansweredForMs();
        const std::optional<std::uint64_t> heardAgo = driver.HeardAgoMs();
        const std::uint64_t quietMs = std::min(heardAgo.value_or(UINT64_MAX), now - watchedSince);
        const bool held = driver.HeldElsewhere();
        guard.lock();
        // Undecided (a request just went out, the master closed and not yet open again) keeps
        // what was said.
        bool silent = s->silent;
        if (driver.MasterIsSilent() || unanswered >= s->patienceMs) silent = true;
        // A request that had its first answer and waits for more (a transfer's chunks).
        else if (unanswered == 0 && quietMs >= s->patienceMs && heardAgo && held) silent = true;
        else if (heardAgo && *heardAgo < s->patienceMs) silent = false;
        // Asked only when nobody else asked for the patience, or while it does not answer.
        s->askWanted = silent || (unanswered == 0 && quietMs >= s->patienceMs && !held);
        if (s->askWanted && !s->asking) {
            ++g_runningThreads;
            if (Threading::RunInOwnModule([s] { Ask(s); })) s->asking = true;
            else --g_runningThreads;
        }
        s->wake.notify_all();
        if (silent != s->silent && s->report) {
            s->silent = silent;
            s->report(!silent);
        }
        s->silent = silent;
        plat::WaitFor(s->wake, guard, static_cast<DWORD>(kLookMs), [&] { return s->stopping; });
    }
    s->running = false;
    s->askWanted = false;
    s->wake.notify_all();
    --g_runningThreads;
}

void CMasterWatch::Ask(const std::shared_ptr<State>& s)
{
    std::unique_lock<std::mutex> guard(s->mutex);
    while (!s->stopping && s->running) {
        if (!s->askWanted) {
            // Until the looking thread wants another question, or ends.
            s->wake.wait(guard, [&] { return s->stopping || !s->running || s->askWanted; });
            continue;
        }
        s->askWanted = false;
        guard.unlock();
        const CSimpleIOLinkDriver::Probe asked = s->driver->ProbeIdleMaster();
        guard.lock();
        if (asked != CSimpleIOLinkDriver::Probe::Busy) ++s->questions;
        // One question per look at most: the looking thread asks again once it has looked.
    }
    s->asking = false;
    --g_runningThreads;
}
