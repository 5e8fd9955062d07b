/*
 * Keeps, for each thread, the host loop it may serve, how many waits are open on it and a stack of
 * callbacks that show a waited device. HostWaitScope marks a wait for its lifetime; while one is
 * open the loop is withheld from others and outside work is deferred to it. Since the state is
 * thread-local, no lock is needed, but scopes must end on the thread that began them.
 */
#include "hostloop.h"
#include <vector>

namespace plat {
namespace {

struct ThreadHost {
    HostLoop* loop = nullptr;
    // Counts nested waits and falls back to 0, whereas begun and givenUp only rise.
    int waiting = 0;
    std::uint64_t begun = 0;
    std::uint64_t givenUp = 0;
    std::vector<const std::function<void(bool)>*> shows;
};

ThreadHost& This()
{
    thread_local ThreadHost host;
    return host;
}

} // namespace

void SetHostLoop(HostLoop* loop) { This().loop = loop; }

HostLoop* ServableHostLoop()
{
    const ThreadHost& host = This();
    return host.waiting > 0 ? nullptr : host.loop;
}

bool HostLoopWaiting() { return This().waiting > 0; }

std::uint64_t HostLoopWaitsBegun() { return This().begun; }

void GiveUpHostWaits()
{
    ThreadHost& host = This();
    if (host.waiting == 0 || host.loop == nullptr) return;
    ++host.givenUp;
    host.loop->Wake();
}

std::uint64_t HostWaitsGivenUp() { return This().givenUp; }

void RunOutsideHostWaits(std::function<void()> work)
{
    const ThreadHost& host = This();
    if (host.waiting > 0 && host.loop != nullptr) host.loop->Defer(std::move(work));
    else work();
}

HostWaitScope::HostWaitScope(HostLoop& loop) : loop_(loop)
{
    ++This().waiting;
    ++This().begun;
    loop_.BeginWait();
}

HostWaitScope::~HostWaitScope()
{
    loop_.EndWait();
    --This().waiting;
}

WaitedDeviceScope::WaitedDeviceScope(std::function<void(bool silent)> show) : show_(std::move(show))
{
    This().shows.push_back(&show_);
}

WaitedDeviceScope::~WaitedDeviceScope()
{
    auto& shows = This().shows;
    // Searched from the newest entry, and by address, so a scope that ends out of order removes
    // only its own callback.
    for (auto it = shows.end(); it != shows.begin();) {
        if (*--it != &show_) continue;
        shows.erase(it);
        break;
    }
}

void ShowWaitedDevice(bool silent)
{
    const auto& shows = This().shows;
    if (shows.empty() || !*shows.back()) return;
    // A copy: what it shows may install or remove another.
    const std::function<void(bool)> show = *shows.back();
    show(silent);
}

} // namespace plat
