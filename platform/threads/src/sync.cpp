/*
 * Implements critical sections, events and the plain handle waits on top of the state in
 * syncstate. Event state and the table of names are guarded by SyncMutex, while handles are looked
 * up or registered outside it. SetEvent gathers the waiters to wake under the mutex and notifies
 * them afterwards; the waits resolve handles to objects first and then run WaitLocked without a
 * queue.
 */
#include <map>
#include <string>
#include "syncstate.h"
#include "winsync.h"
#include "wtext.h"

using plat::detail::EventObject;
using plat::detail::SyncMutex;

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->lock.emplace(); }
void EnterCriticalSection(LPCRITICAL_SECTION cs) { cs->lock->lock(); }
// Succeeds when the calling thread already holds the section, since the mutex is recursive; each
// success needs its own LeaveCriticalSection.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return cs->lock->try_lock() ? TRUE : FALSE; }
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { cs->lock->unlock(); }
void DeleteCriticalSection(LPCRITICAL_SECTION cs) { cs->lock.reset(); }

namespace {

// Named events of the process; an entry dies with its event.
std::map<std::u16string, std::weak_ptr<EventObject>>& NamedEventsLocked()
{
    // Allocated once and never destroyed, so it stays usable while static objects are torn down.
    // Callers must hold SyncMutex.
    static auto* names = new std::map<std::u16string, std::weak_ptr<EventObject>>;
    return *names;
}

} // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    std::shared_ptr<EventObject> event;
    bool existed = false;
    {
        std::lock_guard lock(SyncMutex());
        if (name != nullptr && *name != 0) {
            auto& names = NamedEventsLocked();
            // The table holds weak references, so a name does not keep its event alive; entries
            // whose event is gone are swept on each named creation.
            std::erase_if(names, [](const auto& entry) { return entry.second.expired(); });
            // A new name gets an empty slot here, whose lock() answers null, so new and known
            // names take the same path. For a known name, manualReset and initialState are ignored
            // and the existing event keeps its state.
            auto& slot = names[std::u16string(name)];
            event = slot.lock();
            existed = event != nullptr;
            if (!existed) {
                event = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
                slot = event;
            }
        } else {
            event = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
        }
    }
    HANDLE handle = plat::RegisterHandle(event);
    // Set last, so that nothing done while registering the handle can overwrite what the caller
    // reads.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (name == nullptr) return CreateEventW(attributes, manualReset, initialState, nullptr);
    const std::u16string wide = plat::AnsiToUtf16(name);
    return CreateEventW(attributes, manualReset, initialState, wide.c_str());
}

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    return CreateEventW(attributes, manualReset, initialState, name);
}

namespace {

template <class Change>
BOOL ChangeEvent(HANDLE handle, Change change)
{
    // The shared pointer keeps the event alive through the change, even if another thread closes
    // the handle meanwhile.
    auto event = plat::LookupHandleAs<EventObject>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(SyncMutex());
    change(*event);
    return TRUE;
}

} // namespace

BOOL SetEvent(HANDLE event)
{
    plat::detail::WaiterList wake;
    const BOOL done = ChangeEvent(event, [&wake](EventObject& e) { e.Set(wake); });
    // Notified with SyncMutex left, so that a woken thread does not block on it at once.
    for (const auto& waiter : wake) waiter->cv.notify_one();
    return done;
}
BOOL ResetEvent(HANDLE event)
{
    return ChangeEvent(event, [](EventObject& e) { e.Reset(); });
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) { return WaitForMultipleObjects(1, &handle, FALSE, timeoutMs); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs)
{
    std::vector<std::shared_ptr<plat::detail::Waitable>> objects;
    // Rejected here because ResolveWaitables accepts a count of 0.
    if (count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (!plat::detail::ResolveWaitables(count, handles, objects)) return WAIT_FAILED;
    std::unique_lock lock(SyncMutex());
    return plat::detail::WaitLocked(lock, objects, waitAll != FALSE, timeoutMs, nullptr, 0);
}
