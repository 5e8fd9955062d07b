/*
 * Marks the one master whose open went unanswered and retries that open on a background thread
 * until it is answered or fails quickly. NoteOpen sets the mark and starts Probe, which alternates
 * WaitPeriod with an open and clears the mark. Object and thread share State, guarded by its
 * mutex; the probe opens the master without holding it, so questions about silence need not wait
 * for that open.
 */
#include "IOLink/CSilentMaster.h"
#include <atomic>
#include "Exceptions/HandlerLadder.h"
#include "Logging/CLogger.h"
#include "Threading/ModuleThread.h"
#include "clock.h"
#include "tessivo.h"
#include "wtext.h"

namespace {

void Trace(std::u16string_view message)
{
    CLogger::Instance().Log(LogLevels::LibraryTrace, u"", FormatSourceLocation(u"CSilentMaster::Probe"), message, u"");
}

std::atomic<int> g_runningProbes{0};

} // namespace

CSilentMaster::CSilentMaster() : state(std::make_shared<State>()) {}

CSilentMaster::~CSilentMaster()
{
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->stopping = true;
    }
    state->wake.notify_all();
}

int CSilentMaster::Open(const std::string& comName, char* product, bool& unanswered)
{
    plat::Clock& clock = plat::CurrentClock();
    const std::uint64_t start = clock.NowMs();
    const int h = IOL_CreateEx(comName.c_str(), product);
    // A failure after 300 ms does not count as unanswered, one after 10000 ms does; IOL_E_TIMEOUT
    // counts however soon it comes.
    unanswered = h == IOL_E_TIMEOUT || (h < 0 && clock.NowMs() - start >= kReplyBoundMs);
    return h;
}

void CSilentMaster::SetMasterInUse(std::u16string_view name)
{
    std::lock_guard<std::mutex> guard(state->mutex);
    state->inUse = name;
}

void CSilentMaster::NoteOpen(std::u16string_view name, bool unanswered)
{
    std::lock_guard<std::mutex> guard(state->mutex);
    if (!unanswered) {
        // The master answered an open of its own (the frame's master search): its mark ends.
        if (name == state->silentName) state->silentName.clear();
        state->wake.notify_all();
        return;
    }
    // An empty silentName means no mark, so an empty name cannot be marked.
    if (name.empty() || state->stopping) return;
    state->silentName = name;
    if (state->probing) return; // the running probe takes the new mark on its next round
    ++g_runningProbes;
    if (Threading::RunInOwnModule([shared = state] { Probe(shared); })) {
        // The mutex is still held, so the new thread waits in WaitPeriod and cannot clear probing
        // before it is set here.
        state->probing = true;
        return;
    }
    --g_runningProbes;
    // Without a probe the mark would never end: the requests wait for the master as before.
    state->silentName.clear();
}

bool CSilentMaster::InUseIsSilent() const
{
    std::lock_guard<std::mutex> guard(state->mutex);
    // Without the empty test, no mark and no master in use would compare equal and read as silent.
    return !state->silentName.empty() && state->silentName == state->inUse;
}

bool CSilentMaster::IsSilent(std::u16string_view name) const
{
    std::lock_guard<std::mutex> guard(state->mutex);
    return !state->silentName.empty() && state->silentName == name;
}

int CSilentMaster::ProbeCount() const
{
    std::lock_guard<std::mutex> guard(state->mutex);
    return state->probes;
}

int CSilentMaster::RunningProbes() { return g_runningProbes.load(); }

std::u16string CSilentMaster::WaitPeriod(State& state)
{
    std::unique_lock<std::mutex> guard(state.mutex);
    const auto over = [&state] { return state.stopping || state.silentName.empty(); };
    plat::WaitFor(state.wake, guard, static_cast<DWORD>(kProbePeriodMs), over);
    if (over()) {
        // Cleared under the same lock as the decision to end, so a later NoteOpen starts a new
        // probe instead of counting on this one.
        state.probing = false;
        return {};
    }
    return state.silentName;
}

void CSilentMaster::Probe(const std::shared_ptr<State>& state)
{
    for (std::u16string name = WaitPeriod(*state); !name.empty(); name = WaitPeriod(*state)) {
        Trace(u"The master does not answer: " + name);
        char product[16] = {};
        bool unanswered = false;
        const int h = Open(plat::Utf16ToAnsi(name), product, unanswered);
        if (h >= 0) IOL_Destroy(h);
        std::lock_guard<std::mutex> guard(state->mutex);
        ++state->probes;
        // The mark may have moved during the open: if COM5 replaced COM3, an answer from COM3 must
        // not clear the mark of COM5.
        if (unanswered || state->silentName != name) continue;
        // Answered, or gone: opening it fails at once now, as for any master that cannot be opened.
        Trace(u"The master answers again or is gone: " + name);
        state->silentName.clear();
    }
    --g_runningProbes;
}
