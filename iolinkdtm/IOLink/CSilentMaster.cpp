#include "IOLink/CSilentMaster.h"
#include <system_error>
#include "Exceptions/HandlerLadder.h"
#include "Logging/CLogger.h"
#include "clock.h"
#include "tessivo.h"
#include "wtext.h"

namespace {

void Trace(std::u16string_view message)
{
    CLogger::Instance().Log(LogLevels::LibraryTrace, u"", FormatSourceLocation(u"CSilentMaster::Probe"), message, u"");
}

} // namespace

CSilentMaster::~CSilentMaster()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (prober.joinable()) prober.join();
}

int CSilentMaster::Open(const std::string& comName, char* product, bool& unanswered)
{
    plat::Clock& clock = plat::CurrentClock();
    const std::uint64_t start = clock.NowMs();
    const int h = IOL_CreateEx(comName.c_str(), product);
    unanswered = h == IOL_E_TIMEOUT || (h < 0 && clock.NowMs() - start >= kReplyBoundMs);
    return h;
}

void CSilentMaster::SetMasterInUse(std::u16string_view name)
{
    std::lock_guard<std::mutex> guard(mutex);
    inUse = name;
}

void CSilentMaster::NoteOpen(std::u16string_view name, bool unanswered)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!unanswered) {
        // The master answered an open of its own (the frame's master search): its mark ends.
        if (name == silentName) silentName.clear();
        wake.notify_all();
        return;
    }
    if (name.empty() || stopping) return;
    silentName = name;
    if (probing) return; // the running probe takes the new mark on its next round
    // A probe that ended set `probing` last: only its return is left to wait for.
    if (prober.joinable()) prober.join();
    try {
        prober = std::thread(&CSilentMaster::Probe, this);
        probing = true;
    } catch (const std::system_error&) {
        // Without a probe the mark would never end: the requests wait for the master as before.
        silentName.clear();
    }
}

bool CSilentMaster::InUseIsSilent() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return !silentName.empty() && silentName == inUse;
}

bool CSilentMaster::IsSilent(std::u16string_view name) const
{
    std::lock_guard<std::mutex> guard(mutex);
    return !silentName.empty() && silentName == name;
}

int CSilentMaster::ProbeCount() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return probes;
}

std::u16string CSilentMaster::WaitPeriod()
{
    std::unique_lock<std::mutex> guard(mutex);
    const auto over = [this] { return stopping || silentName.empty(); };
    plat::WaitFor(wake, guard, static_cast<DWORD>(kProbePeriodMs), over);
    if (over()) {
        probing = false;
        return {};
    }
    return silentName;
}

void CSilentMaster::Probe()
{
    for (std::u16string name = WaitPeriod(); !name.empty(); name = WaitPeriod()) {
        Trace(u"The master does not answer: " + name);
        char product[16] = {};
        bool unanswered = false;
        const int h = Open(plat::Utf16ToAnsi(name), product, unanswered);
        if (h >= 0) IOL_Destroy(h);
        std::lock_guard<std::mutex> guard(mutex);
        ++probes;
        if (unanswered || silentName != name) continue;
        // Answered, or gone: opening it fails at once now, as for any master that cannot be opened.
        Trace(u"The master answers again or is gone: " + name);
        silentName.clear();
    }
}
