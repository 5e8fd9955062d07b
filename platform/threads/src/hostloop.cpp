#include "hostloop.h"

namespace plat {
namespace {

struct ThreadHost {
    HostLoop* loop = nullptr;
    int waiting = 0;
    std::uint64_t begun = 0;
    std::uint64_t givenUp = 0;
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

} // namespace plat
