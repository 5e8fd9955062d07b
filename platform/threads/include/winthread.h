// Threads with waitable handles. A thread's handle is signalled once the thread has ended
// completely (its thread-local objects destroyed), so a waiter may then free what it used.
#pragma once
#include <cstdint>
#include "winsync.h"
#include "wintypes.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

inline constexpr DWORD CREATE_SUSPENDED = 0x4;
inline constexpr DWORD STILL_ACTIVE = 259;

// The thread starts at once; stack size and security are accepted and ignored. CREATE_SUSPENDED is
// not offered (null, ERROR_INVALID_PARAMETER).
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, std::size_t stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
// The C run-time's form: answers the handle as an integer, 0 on failure (errno set).
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* argument,
                              unsigned flags, unsigned* threadId);

// A small number that names the calling thread for the life of the process (never 0, never reused).
DWORD GetCurrentThreadId();
// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetThreadId(HANDLE thread);

namespace plat {
// Makes the next `count` thread creations fail as if the system had no resources left (tests).
void FailNextThreadCreations(int count);
// The part of FreeLibraryAndExitThread that this platform can offer: gives back one load reference
// of `module` (a handle of dlopen) after the calling thread's start routine has returned and its
// thread-local objects are gone, so that a module may hand its last reference to a thread that
// runs in it. Only for a thread that CreateThread or _beginthreadex started, once per thread:
// FALSE otherwise, and the caller keeps the reference.
BOOL FreeLibraryWhenThreadEnds(void* module);
} // namespace plat
