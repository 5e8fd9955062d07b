#include "ConnectionTable.h"
#include <array>
#include <mutex>
#include <vector>
#include "DataLogging.h"
#include "clock.h"

namespace tessivo {
namespace {

struct Globals {
    std::mutex lock; // the global lock: the table and the current master name
    std::array<ConnectionPtr, kSlots> slots;
    std::array<bool, kSlots> published{}; // the slot's connection has started
    // A connection closed while its receiver ran a callback, which finishes the close when the
    // callback returns: its number is not given to another connection before then, so that the
    // callback's calls with it reach no other master.
    std::array<std::weak_ptr<MasterConnection>, kSlots> lingering;
    std::string currentMasterName = std::string(15, ' ');
};

// Defined ahead of the unload hook below in this unit, so it is built before and destroyed after it.
Globals g_globals;
Globals& G() { return g_globals; }

// How long unload waits for each receiver; a process that is ending may have stopped them. A
// receiver left running past it would run on in code that is unloaded, so the bound is generous
// enough for a loaded machine to end a receiver that is still there.
constexpr std::uint32_t kUnloadWaitMs = 5000;

// Frees the slot when it still holds `c`.
void FreeSlot(const ConnectionPtr& c)
{
    std::lock_guard guard(G().lock);
    ConnectionPtr& slot = G().slots[static_cast<std::size_t>(c->handle)];
    if (slot == c) {
        slot.reset();
        G().published[static_cast<std::size_t>(c->handle)] = false;
        if (c->Detached() && !c->ReceiverEnded()) G().lingering[static_cast<std::size_t>(c->handle)] = c;
    }
}

// Whether the slot still holds `c`, published or not (its opener may close it before).
bool InSlot(const ConnectionPtr& c)
{
    std::lock_guard guard(G().lock);
    return G().slots[static_cast<std::size_t>(c->handle)] == c;
}

// How long a request that failed waits for the receiver in its close: a receiver that is not in
// a callback stops within it on any machine.
constexpr std::uint32_t kFailedRequestWaitMs = 5000;

int CloseConnection(const ConnectionPtr& c, std::uint32_t waitMs, bool tellMaster, bool leaveToOther = false)
{
    if (!c || c->port == INVALID_HANDLE_VALUE) return -7;
    // One close at a time. A callback cannot wait for a close on another thread, which waits for
    // the callback's receiver: the other close is doing the work. Nor can a request that failed,
    // whose bound the other close (waiting for a callback) knows nothing of.
    std::unique_lock closing(c->closeMutex, std::defer_lock);
    if (!c->OnReceiverThread() && !leaveToOther)
        closing.lock();
    else if (!closing.try_lock())
        return -7;
    if (!InSlot(c)) return -7; // closed meanwhile
    c->BeginClose();
    StopLogForClose(c, tellMaster);
    // A close for a failed request leaves a receiver that runs a callback to finish the close when
    // the callback returns: the request answers at once, whatever the callback does.
    if (!c->StopReceiver(waitMs, leaveToOther)) {
        // A receiver that does not stop keeps the connection alive on its own; the slot goes.
        FreeSlot(c);
        return 0;
    }
    // Once the receiver has stopped (or from its own callback): no completion can take the lock
    // meanwhile, nor hold it, an event callback's way, while this waits for it. A receiver left
    // to finish the close gives the pending request up itself, once its callback has returned.
    if (!c->Detached() || c->OnReceiverThread()) c->GiveUpPending();
    if (!c->Detached() && !CloseHandle(c->port)) return -1;
    FreeSlot(c);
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
    std::vector<ConnectionPtr> lookedAt; // let go after the lock: the last reference closes a port
    std::lock_guard guard(G().lock);
    for (int h = 1; h < kSlots; ++h) {
        auto& slot = G().slots[static_cast<std::size_t>(h)];
        if (slot && slot->port != INVALID_HANDLE_VALUE) continue;
        auto& lingering = G().lingering[static_cast<std::size_t>(h)];
        if (ConnectionPtr earlier = lingering.lock()) {
            const bool ended = earlier->ReceiverEnded();
            lookedAt.push_back(std::move(earlier));
            if (!ended) continue;
        }
        lingering.reset();
        slot = std::make_shared<MasterConnection>(port, h, comName);
        G().published[static_cast<std::size_t>(h)] = false;
        out = slot;
        return h;
    }
    return -4;
}

void ConnectionTable::Publish(const ConnectionPtr& connection)
{
    std::lock_guard guard(G().lock);
    const auto h = static_cast<std::size_t>(connection->handle);
    if (G().slots[h] == connection) G().published[h] = true;
}

ConnectionPtr ConnectionTable::Lookup(int handle)
{
    if (handle < 1 || handle >= kSlots) return nullptr;
    std::lock_guard guard(G().lock);
    const auto h = static_cast<std::size_t>(handle);
    return G().published[h] ? G().slots[h] : nullptr;
}

void ConnectionTable::FreeConnection(int handle)
{
    if (handle < 1 || handle >= kSlots) return;
    std::lock_guard guard(G().lock);
    G().slots[static_cast<std::size_t>(handle)].reset();
    G().published[static_cast<std::size_t>(handle)] = false;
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
        // The device gone first: -5, also while a close is under way (of the call that met the
        // unplug first, or an IOL_Destroy waiting for a callback), which is left to its closer;
        // once it has ended the handle answers -7. Else this call closes it at once: nothing is
        // told to a master that went, and a callback that runs finishes the close.
        if (!out->Closing()) CloseAfterFailure(out);
        out.reset();
        return -5;
    }
    return 0;
}

int ConnectionTable::CheckRequest(int handle, ConnectionPtr& out)
{
    // Refused from a callback of an open connection before its device is looked at: the call
    // changes nothing, and a gone master's close is left to the calls of other threads.
    out = Lookup(handle);
    if (out && out->port != INVALID_HANDLE_VALUE && out->OnReceiverThread()) {
        out.reset();
        return IOL_E_IN_CALLBACK;
    }
    return CheckHandle(handle, out);
}

int ConnectionTable::Close(int handle) { return CloseConnection(Lookup(handle), INFINITE, true); }
int ConnectionTable::Close(const ConnectionPtr& connection) { return CloseConnection(connection, INFINITE, true); }
int ConnectionTable::CloseSilently(const ConnectionPtr& connection) { return CloseConnection(connection, INFINITE, false); }
int ConnectionTable::CloseAfterFailure(const ConnectionPtr& connection)
{
    return CloseConnection(connection, kFailedRequestWaitMs, true, true);
}

int ConnectionTable::CloseIfFailed(const ConnectionPtr& connection, int result)
{
    if (result == -1 || result == -5) CloseAfterFailure(connection);
    return result;
}

void ConnectionTable::CloseAll()
{
    for (int h = 1; h < kSlots; ++h)
        if (ValidateHandle(h) == 0) CloseConnection(Lookup(h), kUnloadWaitMs, false); // no waits on the wire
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

} // namespace tessivo
