/*
 * Starts threads behind Win32-style handles and reports their ids and exit codes. Both creation
 * calls go through StartThread, which registers a ThreadObject and shares it with a detached
 * std::thread, so the handle and the thread can end in either order. The body's result travels
 * through a thread-local ExitSignal, whose destructor publishes it under SyncMutex; until then
 * GetExitCodeThread answers STILL_ACTIVE. FreeLibraryWhenThreadEnds attaches a module to that same
 * signal.
 */
#include <dlfcn.h>
#include <atomic>
#include <cerrno>
#include <functional>
#include <system_error>
#include <thread>
#include "syncstate.h"
#include "winthread.h"

using plat::detail::SyncMutex;
using plat::detail::ThreadObject;

namespace {

std::atomic<int> g_failCreations{0};

// Takes one failure from the counter. A lost race reloads `left`, so concurrent callers do not use
// up the same failure twice: after a count of 2, three calls answer true, true, false.
bool CreationMustFail()
{
    int left = g_failCreations.load();
    while (left > 0)
        if (g_failCreations.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

// The first thread-local object of every thread we start, hence the last one destroyed: the handle
// becomes signalled only after everything else of the thread is gone.
struct ExitSignal {
    std::shared_ptr<ThreadObject> thread;
    DWORD exitCode = 0;
    // A load reference handed over by FreeLibraryWhenThreadEnds; given back once nothing of the
    // thread runs in that module any more.
    void* module = nullptr;
    ~ExitSignal()
    {
        // Closed outside SyncMutex, since unloading a library can run its destructors, and before
        // End, so that whoever waits for the thread finds this reference already given back.
        if (module != nullptr) ::dlclose(module);
        if (!thread) return;
        std::lock_guard lock(SyncMutex());
        thread->End(exitCode);
    }
};

// The exit signal of the calling thread when this layer started it.
thread_local ExitSignal* t_exitSignal = nullptr;

HANDLE StartThread(std::function<DWORD()> body, DWORD* threadId)
{
    if (CreationMustFail()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The id is reserved before the thread exists, so the caller can be given it without waiting
    // for the thread to run.
    auto object = std::make_shared<ThreadObject>(plat::detail::NewThreadId());
    HANDLE handle = plat::RegisterHandle(object);
    try {
        std::thread([object, body = std::move(body)] {
            plat::detail::AdoptThreadId(object->Id());
            thread_local ExitSignal signal;
            signal.thread = object;
            t_exitSignal = &signal;
            signal.exitCode = body();
        }).detach();
    } catch (const std::system_error&) {
        // No thread will ever end this object, so its handle must not stay registered.
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr) *threadId = object->Id();
    return handle;
}

} // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, std::size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId)
{
    if (start == nullptr || (flags & CREATE_SUSPENDED) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return StartThread([start, parameter] { return start(parameter); }, threadId);
}

std::uintptr_t _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* argument, unsigned flags,
                              unsigned* threadId)
{
    if (start == nullptr || (flags & CREATE_SUSPENDED) != 0) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD id = 0;
    HANDLE handle = StartThread([start, argument] { return static_cast<DWORD>(start(argument)); }, &id);
    if (handle == nullptr) {
        errno = EAGAIN;
        return 0;
    }
    if (threadId != nullptr) *threadId = id;
    return reinterpret_cast<std::uintptr_t>(handle);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    auto object = plat::LookupHandleAs<ThreadObject>(thread);
    if (!object || exitCode == nullptr) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(SyncMutex());
    *exitCode = object->IsSignalled() ? object->ExitCode() : STILL_ACTIVE;
    return TRUE;
}

DWORD GetThreadId(HANDLE thread)
{
    auto object = plat::LookupHandleAs<ThreadObject>(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return object->Id();
}

namespace plat {
void FailNextThreadCreations(int count) { g_failCreations.store(count); }

BOOL FreeLibraryWhenThreadEnds(void* module)
{
    // Refused on a thread this layer did not start, which has no exit signal, and when a module is
    // already attached, as the signal holds just one. On FALSE the reference stays with the
    // caller.
    if (module == nullptr || t_exitSignal == nullptr || t_exitSignal->module != nullptr) return FALSE;
    t_exitSignal->module = module;
    return TRUE;
}
} // namespace plat
