#include "ConnectionTable.h"
#include <array>
#include <mutex>
#include "DataLogging.h"
#include "clock.h"

namespace tessivo {
namespace {

struct Globals {
    std::mutex lock; // the global lock: the table and the current master name
    std::array<ConnectionPtr, kSlots> slots;
    std::string currentMasterName = std::string(15, ' ');
};

// Defined ahead of the unload hook below in this unit, so it is built before and destroyed after it.
Globals g_globals;
Globals& G() { return g_globals; }

// How long unload waits for each receiver; a process that is ending may have stopped them.
constexpr std::uint32_t kUnloadWaitMs = 1000;

ConnectionPtr Lookup(int handle)
{
    if (handle < 1 || handle >= kSlots) return nullptr;
    std::lock_guard guard(G().lock);
    return G().slots[static_cast<std::size_t>(handle)];
}

int CloseConnection(int handle, std::uint32_t waitMs, bool tellMaster)
{
    ConnectionPtr c = Lookup(handle);
    if (!c || c->port == INVALID_HANDLE_VALUE) return -7;
    StopLogForClose(*c, tellMaster);
    if (!c->StopReceiver(waitMs)) {
        // A receiver that does not stop keeps the connection alive on its own; the slot goes.
        ConnectionTable::FreeConnection(handle);
        return 0;
    }
    if (!c->Detached() && !CloseHandle(c->port)) return -1;
    ConnectionTable::FreeConnection(handle);
    return 0;
}

// Module load and unload.
struct ModuleEntry {
    ModuleEntry()
    {
        // The clock and the ports' memory must outlive the close at unload.
        plat::CurrentClock();
        DueReplies::ForgetAll();
    }
    ~ModuleEntry() { ConnectionTable::CloseAll(); }
} g_module;

} // namespace

int ConnectionTable::AllocConnection(HANDLE port, const char* comName, ConnectionPtr& out)
{
    out.reset();
    std::lock_guard guard(G().lock);
    for (int h = 1; h < kSlots; ++h) {
        auto& slot = G().slots[static_cast<std::size_t>(h)];
        if (slot && slot->port != INVALID_HANDLE_VALUE) continue;
        slot = std::make_shared<MasterConnection>(port, h, comName);
        out = slot;
        return h;
    }
    return -4;
}

void ConnectionTable::FreeConnection(int handle)
{
    if (handle < 1 || handle >= kSlots) return;
    std::lock_guard guard(G().lock);
    G().slots[static_cast<std::size_t>(handle)].reset();
}

int ConnectionTable::ValidateHandle(int handle)
{
    ConnectionPtr c = Lookup(handle);
    return c && c->port != INVALID_HANDLE_VALUE ? 0 : -7;
}

int ConnectionTable::CheckHandle(int handle, ConnectionPtr& out)
{
    out = Lookup(handle);
    if (!out || out->port == INVALID_HANDLE_VALUE) {
        out.reset();
        return -7;
    }
    if (!out->connected.load()) {
        out.reset();
        Close(handle);
        return -5;
    }
    return 0;
}

int ConnectionTable::CheckRequest(int handle, ConnectionPtr& out)
{
    if (int r = CheckHandle(handle, out)) return r;
    if (out->OnReceiverThread()) {
        out.reset();
        return IOL_E_IN_CALLBACK;
    }
    return 0;
}

int ConnectionTable::Close(int handle) { return CloseConnection(handle, INFINITE, true); }
int ConnectionTable::CloseSilently(int handle) { return CloseConnection(handle, INFINITE, false); }

void ConnectionTable::CloseAll()
{
    for (int h = 1; h < kSlots; ++h)
        if (ValidateHandle(h) == 0) CloseConnection(h, kUnloadWaitMs, false); // no waits on the wire
    DueReplies::ForgetAll();
}

std::string ConnectionTable::CurrentMasterName()
{
    std::lock_guard guard(G().lock);
    return G().currentMasterName;
}

void ConnectionTable::SetCurrentMasterName(const std::string& name)
{
    std::lock_guard guard(G().lock);
    G().currentMasterName = name;
}

int Send(const ConnectionPtr& connection, RequestFrame& frame, int port, int length, Await await)
{
    const int r = connection->SendFrame(frame, port, length, await);
    if (r == -1 || r == -5) ConnectionTable::Close(connection->handle);
    return r;
}

int Exchange(const ConnectionPtr& connection, RequestFrame& frame, int port, int length, Await await)
{
    if (int r = Send(connection, frame, port, length, await)) return r;
    const int r = connection->WaitForReply();
    if (r == -5) ConnectionTable::Close(connection->handle);
    return r;
}

} // namespace tessivo
