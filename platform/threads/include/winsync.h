// Critical sections, events, waits and interlocked counters.
//
// Waits honour the layer's clock: a time-out is clock time, so a test that installs a manual
// clock decides when it expires.
#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include "handle.h"
#include "hresult.h"
#include "wintypes.h"

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPDWORD = DWORD*;

// ---- Critical sections: re-entrant for the thread that holds them. ----
struct CRITICAL_SECTION {
    std::optional<std::recursive_mutex> lock; // engaged between Initialize and Delete
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

// ---- Events ----
// Unnamed, or named within the process: a second CreateEvent of a name answers a new handle to
// the same event and sets the last error to ERROR_ALREADY_EXISTS. An auto-reset event releases
// exactly one waiter per SetEvent.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// ---- Waits ----
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Waits on events and threads. With waitAll FALSE the lowest signalled index wins and only that
// object is taken (an auto-reset event resets); with waitAll TRUE all are taken together.
// WAIT_TIMEOUT when the time-out passes, WAIT_FAILED (ERROR_INVALID_HANDLE or
// ERROR_INVALID_PARAMETER) for a handle that cannot be waited on or a count outside 1..64.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs);

// ---- Interlocked counters ----
inline LONG InterlockedIncrement(LONG volatile* target)
{
    return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).fetch_add(1) + 1;
}
inline LONG InterlockedDecrement(LONG volatile* target)
{
    return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).fetch_sub(1) - 1;
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).exchange(value);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand)
{
    std::atomic_ref<LONG>(*const_cast<LONG*>(target)).compare_exchange_strong(comparand, exchange);
    return comparand;
}
