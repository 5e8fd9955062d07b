/*
 * Implements window classes, windows, message passing and timers with Win32-style calls, without
 * drawing anything. A registry guarded by SyncMutex maps handles to WindowObjects, which hold the
 * queue of the thread that created them. Posting stores a message in that queue; the owner takes
 * it with GetMessageW or PeekMessageW and hands it to DispatchMessageW, which reaches the window's
 * procedure through CallProcedure. Procedures run without the mutex, so they may call back into
 * these functions, while helpers ending in Locked need it held.
 */
#include <algorithm>
#include <unistd.h>
#include <map>
#include <utility>
#include <string>
#include "clock.h"
#include "syncstate.h"
#include "winmsg.h"
#include "winthread.h"
#include "wtext.h"

using plat::detail::MessageQueue;
using plat::detail::SyncMutex;

namespace {

struct WindowClass {
    std::u16string name;
    ATOM atom;
    WNDPROC proc;
    HINSTANCE instance;
};

// Shared by the registry and by running calls, so a procedure that destroys its own window does
// not pull the object away from the call in progress.
struct WindowObject {
    HWND hwnd;
    DWORD threadId;
    std::shared_ptr<MessageQueue> queue;
    WNDPROC proc;
    std::shared_ptr<plat::WindowFunction> function; // set instead of proc for plat::CreateMessageWindow
    std::u16string className;
    LONG_PTR userData = 0;
    bool destroying = false;
};

// Everything here is guarded by SyncMutex.
struct Registry {
    std::map<std::u16string, WindowClass> classes; // by lower-case name: class names ignore case
    std::map<std::uintptr_t, std::shared_ptr<WindowObject>> windows;
    ATOM nextAtom = 0xC000;
    std::uintptr_t nextWindow = 0x20000;
    UINT_PTR nextTimerId = 0x7F00;
};

// The registry is created on first use and never deleted, so threads still running while static
// objects are destroyed can go on using it.
Registry& RegistryLocked()
{
    static auto* registry = new Registry;
    return *registry;
}

HWND const kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

std::shared_ptr<WindowObject> FindLocked(HWND hwnd)
{
    auto& windows = RegistryLocked().windows;
    const auto it = windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
    return it == windows.end() ? nullptr : it->second;
}

// The window, when it belongs to the calling thread; otherwise null with the last error set.
std::shared_ptr<WindowObject> FindOwnLocked(HWND hwnd)
{
    auto window = FindLocked(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (window->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return window;
}

// Finds a class by atom or by name. A pointer value below 0x10000 is taken as an atom: 0xC001
// selects the second class registered, by a scan because the map is keyed by name. The result
// points into the registry, so use or copy it before releasing SyncMutex.
const WindowClass* FindClassLocked(LPCWSTR name)
{
    Registry& r = RegistryLocked();
    const auto value = reinterpret_cast<std::uintptr_t>(name);
    if (value != 0 && value < 0x10000) {
        for (const auto& entry : r.classes)
            if (entry.second.atom == value) return &entry.second;
        return nullptr;
    }
    if (name == nullptr) return nullptr;
    const auto it = r.classes.find(plat::ToLowerW(std::u16string_view(name)));
    return it == r.classes.end() ? nullptr : &it->second;
}

// Runs the window's procedure outside the lock.
LRESULT CallProcedure(const std::shared_ptr<WindowObject>& window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Copied under the mutex because SetWindowLongPtrW can replace both. The copied shared_ptr
    // also keeps a function alive while it runs, even if it replaces itself or destroys its
    // window.
    WNDPROC proc;
    std::shared_ptr<plat::WindowFunction> function;
    {
        std::lock_guard lock(SyncMutex());
        proc = window->proc;
        function = window->function;
    }
    if (function) return (*function)(window->hwnd, msg, wParam, lParam);
    return proc != nullptr ? proc(window->hwnd, msg, wParam, lParam) : DefWindowProcW(window->hwnd, msg, wParam, lParam);
}

// Sets the last error when the filter names a window that is missing or owned by another thread.
// It locks SyncMutex itself, which is not recursive, so callers must not hold it yet.
bool ValidFilter(HWND filter)
{
    if (filter == nullptr || filter == kThreadMessagesOnly) return true;
    std::lock_guard lock(SyncMutex());
    return FindOwnLocked(filter) != nullptr;
}

// Registers the window first and only then runs its procedure, which can therefore use the handle
// during creation. WM_NCCREATE must answer non-zero and WM_CREATE anything but -1, or the window
// is taken down again and null returned.
HWND CreateWindowOnThisThread(WNDPROC proc, std::shared_ptr<plat::WindowFunction> function, std::u16string className,
                              CREATESTRUCTW& create)
{
    auto window = std::make_shared<WindowObject>();
    window->threadId = GetCurrentThreadId();
    window->queue = plat::detail::CurrentQueue();
    window->proc = proc;
    window->function = std::move(function);
    window->className = std::move(className);
    {
        std::lock_guard lock(SyncMutex());
        Registry& r = RegistryLocked();
        window->hwnd = reinterpret_cast<HWND>(r.nextWindow);
        // Numbers only go up: the first window gets 0x20000, the next 0x20004, so a stale handle
        // does not come to mean a newer window.
        r.nextWindow += 4;
        r.windows.emplace(reinterpret_cast<std::uintptr_t>(window->hwnd), window);
    }
    const HWND hwnd = window->hwnd;
    if (CallProcedure(window, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0) {
        // A window refused at this stage gets WM_NCDESTROY but no WM_DESTROY, unlike the WM_CREATE
        // failure below, where DestroyWindow sends both.
        CallProcedure(window, WM_NCDESTROY, 0, 0);
        std::lock_guard lock(SyncMutex());
        RegistryLocked().windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
        window->queue->ForgetWindow(hwnd);
        return nullptr;
    }
    if (CallProcedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    return IsWindow(hwnd) ? hwnd : nullptr; // the procedure may have destroyed it already
}

MSG MakeMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return MSG{hwnd, msg, wParam, lParam, GetTickCount(), {}};
}

} // namespace

namespace plat::detail {

void ForgetWindowsOfThreadLocked(DWORD threadId)
{
    std::erase_if(RegistryLocked().windows, [&](const auto& entry) { return entry.second->threadId == threadId; });
}

} // namespace plat::detail

// ---- Classes ----

ATOM RegisterClassExW(const WNDCLASSEXW* wc)
{
    if (wc == nullptr || wc->lpfnWndProc == nullptr || wc->lpszClassName == nullptr ||
        reinterpret_cast<std::uintptr_t>(wc->lpszClassName) < 0x10000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(SyncMutex());
    Registry& r = RegistryLocked();
    std::u16string key = plat::ToLowerW(std::u16string_view(wc->lpszClassName));
    if (r.classes.count(key) != 0) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    const ATOM atom = r.nextAtom++;
    r.classes.emplace(key, WindowClass{key, atom, wc->lpfnWndProc, wc->hInstance});
    return atom;
}

ATOM RegisterClassW(const WNDCLASSW* wc)
{
    if (wc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style,      wc->lpfnWndProc,   wc->cbClsExtra,
                         wc->cbWndExtra,      wc->hInstance,  wc->hIcon,         wc->hCursor,
                         wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
    return RegisterClassExW(&ex);
}

ATOM RegisterClass(const WNDCLASSW* wc) { return RegisterClassW(wc); }
ATOM RegisterClassEx(const WNDCLASSEXW* wc) { return RegisterClassExW(wc); }

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE)
{
    std::lock_guard lock(SyncMutex());
    const WindowClass* wc = FindClassLocked(className);
    if (wc == nullptr) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    Registry& r = RegistryLocked();
    // Windows remember their class by its lower-case name, so a single one, of whichever thread,
    // blocks the removal.
    for (const auto& entry : r.windows) {
        if (entry.second->className == wc->name) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    r.classes.erase(wc->name);
    return TRUE;
}

BOOL UnregisterClass(LPCWSTR className, HINSTANCE instance) { return UnregisterClassW(className, instance); }

// ---- Windows ----

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    // Both are copied out of the class entry, because another thread may unregister the class as
    // soon as the mutex is released.
    WNDPROC proc;
    std::u16string name;
    {
        std::lock_guard lock(SyncMutex());
        const WindowClass* wc = FindClassLocked(className);
        if (wc == nullptr) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        proc = wc->proc;
        name = wc->name;
    }
    CREATESTRUCTW create{param, instance, menu,  parent, height,    width,
                         y,     x,        static_cast<LONG>(style), windowName, className, exStyle};
    return CreateWindowOnThisThread(proc, nullptr, std::move(name), create);
}

HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    return CreateWindowExW(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}

// Works only on the owning thread. The handle stays registered while WM_DESTROY and WM_NCDESTROY
// run, so the procedure can still use it. The queue is cleaned last, which also drops messages
// posted to the window during its destruction.
BOOL DestroyWindow(HWND hwnd)
{
    std::shared_ptr<WindowObject> window;
    {
        std::lock_guard lock(SyncMutex());
        window = FindOwnLocked(hwnd);
        if (!window) return FALSE;
        if (window->destroying) return TRUE; // asked again from inside its own destruction
        window->destroying = true;
    }
    CallProcedure(window, WM_DESTROY, 0, 0);
    CallProcedure(window, WM_NCDESTROY, 0, 0);
    std::lock_guard lock(SyncMutex());
    RegistryLocked().windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
    window->queue->ForgetWindow(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
    std::lock_guard lock(SyncMutex());
    return FindLocked(hwnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId)
{
    std::lock_guard lock(SyncMutex());
    auto window = FindLocked(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId != nullptr) *processId = static_cast<DWORD>(::getpid());
    return window->threadId;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index)
{
    std::lock_guard lock(SyncMutex());
    auto window = FindLocked(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (index == GWLP_USERDATA) return window->userData;
    if (index == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(window->proc);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value)
{
    std::lock_guard lock(SyncMutex());
    // Replacing the procedure is reserved for the owning thread, while user data can be set from
    // other threads. FindOwnLocked has already set the precise error, so the failure branch leaves
    // that one alone.
    auto window = index == GWLP_WNDPROC ? FindOwnLocked(hwnd) : FindLocked(hwnd);
    if (!window) {
        if (index != GWLP_WNDPROC) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (index == GWLP_USERDATA) return std::exchange(window->userData, value);
    if (index == GWLP_WNDPROC && value != 0) {
        const auto previous = reinterpret_cast<LONG_PTR>(window->proc);
        window->proc = reinterpret_cast<WNDPROC>(value);
        // CallProcedure prefers the function object, so leaving it in place would hide the new
        // procedure.
        window->function.reset();
        return previous;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) { return GetWindowLongPtrW(hwnd, index); }
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) { return SetWindowLongPtrW(hwnd, index, value); }

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return proc != nullptr ? proc(hwnd, msg, wParam, lParam) : 0;
}
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return CallWindowProcW(proc, hwnd, msg, wParam, lParam);
}

// Also the fallback for windows without a procedure. WM_NCCREATE must answer TRUE, because 0 makes
// window creation fail. WM_CLOSE destroys the window, so a procedure that wants to keep it open
// must not pass that message on.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM, LPARAM)
{
    switch (msg) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    default: return 0;
    }
}
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// ---- Queues ----

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT minMsg, UINT maxMsg)
{
    if (msg == nullptr || !ValidFilter(hwnd)) {
        if (msg == nullptr) SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto queue = plat::detail::CurrentQueue();
    plat::Clock& clock = plat::CurrentClock();
    std::unique_lock lock(SyncMutex());
    const auto waiter = std::make_shared<plat::detail::Waiter>();
    queue->AddWaiter(waiter);
    struct Unregister {
        MessageQueue& queue;
        const plat::detail::Waiter* waiter;
        // Removes the waiter on every way out. Being declared after `lock`, the guard is destroyed
        // first, so RemoveWaiter runs with SyncMutex still held.
        ~Unregister() { queue.RemoveWaiter(waiter); }
    } unregister{*queue, waiter.get()};
    // A range of 0 to 0 means no range at all. With 0x0400 to 0x04FF, say, WM_TIMER (0x0113) lies
    // outside, so timers are ignored and the wait has no time limit.
    const bool timersWanted = (minMsg == 0 && maxMsg == 0) || (WM_TIMER >= minMsg && WM_TIMER <= maxMsg);
    for (;;) {
        if (queue->TakeMessage(hwnd, minMsg, maxMsg, true, msg)) return msg->message == WM_QUIT ? 0 : 1;
        // Only timers this call can take may shorten the wait; others would keep it spinning.
        const std::uint64_t due = timersWanted ? queue->NextTimerDue(hwnd) : UINT64_MAX;
        // A wake-up, even a spurious one, only leads back to TakeMessage, which decides whether
        // there is a message. A timer due at 1050 when the clock says 1000 limits the wait to 50
        // ms of clock time; one already due skips it.
        const std::uint64_t now = clock.NowMs();
        if (due == UINT64_MAX)
            waiter->cv.wait(lock);
        else if (due > now)
            waiter->cv.wait_for(lock, clock.RealSlice(due - now));
    }
}

BOOL GetMessage(LPMSG msg, HWND hwnd, UINT minMsg, UINT maxMsg) { return GetMessageW(msg, hwnd, minMsg, maxMsg); }

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT minMsg, UINT maxMsg, UINT removeMsg)
{
    if (msg == nullptr || !ValidFilter(hwnd)) {
        if (msg == nullptr) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto queue = plat::detail::CurrentQueue();
    std::lock_guard lock(SyncMutex());
    return queue->TakeMessage(hwnd, minMsg, maxMsg, (removeMsg & PM_REMOVE) != 0, msg) ? TRUE : FALSE;
}

BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT minMsg, UINT maxMsg, UINT removeMsg)
{
    return PeekMessageW(msg, hwnd, minMsg, maxMsg, removeMsg);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg)
{
    if (msg == nullptr) return 0;
    // A non-zero lParam is the timer's callback. It is called directly, without looking up a
    // window, so this also works for thread timers.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (msg->hwnd == nullptr) return 0; // a thread message has no procedure
    std::shared_ptr<WindowObject> window;
    {
        std::lock_guard lock(SyncMutex());
        window = FindOwnLocked(msg->hwnd);
    }
    return window ? CallProcedure(window, msg->message, msg->wParam, msg->lParam) : 0;
}

LRESULT DispatchMessage(const MSG* msg) { return DispatchMessageW(msg); }

namespace {
// The posting functions wake the receiving thread after leaving SyncMutex, so that its first
// step, taking that mutex, does not block on the poster.
void Notify(const plat::detail::WaiterList& wake)
{
    for (const auto& waiter : wake) waiter->cv.notify_one();
}
} // namespace

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    plat::detail::WaiterList wake;
    if (hwnd == nullptr) {
        auto queue = plat::detail::CurrentQueue();
        {
            std::lock_guard lock(SyncMutex());
            queue->Post(MakeMessage(nullptr, msg, wParam, lParam), wake);
        }
        Notify(wake);
        return TRUE;
    }
    {
        std::lock_guard lock(SyncMutex());
        auto window = FindLocked(hwnd);
        if (!window || window->queue->IsShutDown()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        window->queue->Post(MakeMessage(hwnd, msg, wParam, lParam), wake);
    }
    Notify(wake);
    return TRUE;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return PostMessageW(hwnd, msg, wParam, lParam); }

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam)
{
    plat::detail::WaiterList wake;
    {
        std::lock_guard lock(SyncMutex());
        // Fails for a thread that has no queue yet, so the receiver has to use its queue once
        // before others can post to it.
        auto queue = plat::detail::QueueOfThreadLocked(threadId);
        if (!queue || queue->IsShutDown()) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        queue->Post(MakeMessage(nullptr, msg, wParam, lParam), wake);
    }
    Notify(wake);
    return TRUE;
}

BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return PostThreadMessageW(threadId, msg, wParam, lParam);
}

// Calls the procedure directly, ahead of messages waiting in the queue. Nothing is handed over to
// other threads: a window of another thread gives 0 with ERROR_ACCESS_DENIED.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<WindowObject> window;
    {
        std::lock_guard lock(SyncMutex());
        window = FindOwnLocked(hwnd);
    }
    return window ? CallProcedure(window, msg, wParam, lParam) : 0;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return SendMessageW(hwnd, msg, wParam, lParam); }

void PostQuitMessage(int exitCode)
{
    auto queue = plat::detail::CurrentQueue();
    std::lock_guard lock(SyncMutex());
    queue->PostQuit(exitCode);
}

// ---- Timers ----

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc)
{
    // Clamped at the bottom, so that an interval of 0 cannot make a timer that is due all the
    // time, and at the top to 0x7FFFFFFF.
    const UINT interval = elapseMs < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : (elapseMs > 0x7FFFFFFFu ? 0x7FFFFFFFu : elapseMs);
    auto queue = plat::detail::CurrentQueue();
    const std::uint64_t due = plat::CurrentClock().NowMs() + interval;
    std::lock_guard lock(SyncMutex());
    if (hwnd != nullptr) {
        if (!FindOwnLocked(hwnd)) return 0;
        queue->SetTimer({hwnd, id, interval, due, proc});
        // 0 is the failure answer, so a window timer with id 0 reports 1 instead; it is still
        // stored, and has to be killed, under id 0.
        return id != 0 ? id : 1;
    }
    // Thread timers: an id that names none of the thread's timers is replaced by a new one.
    UINT_PTR timerId = id;
    // KillTimer doubles as the existence test: if it removes timer 5, the new timer takes over id
    // 5; if there is no timer 5, the id comes from a counter starting at 0x7F00. Callers must
    // therefore keep the returned id.
    if (timerId == 0 || !queue->KillTimer(nullptr, timerId)) timerId = RegistryLocked().nextTimerId++;
    queue->SetTimer({nullptr, timerId, interval, due, proc});
    return timerId;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    auto queue = plat::detail::CurrentQueue();
    std::lock_guard lock(SyncMutex());
    if (hwnd != nullptr && !FindOwnLocked(hwnd)) return FALSE;
    if (!queue->KillTimer(hwnd, id)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

// ---- Waits that watch the queue ----

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD timeoutMs, DWORD wakeMask, DWORD flags)
{
    std::vector<std::shared_ptr<plat::detail::Waitable>> objects;
    if (!plat::detail::ResolveWaitables(count, handles, objects)) return WAIT_FAILED;
    auto queue = plat::detail::CurrentQueue();
    std::unique_lock lock(SyncMutex());
    // Input answers as the index after the last handle: with two handles, 0 and 1 name the handles
    // and 2 means queue input. The local shared pointers keep the queue and the objects alive
    // throughout the wait.
    return plat::detail::WaitLocked(lock, objects, (flags & MWMO_WAITALL) != 0, timeoutMs, queue.get(), wakeMask);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs, DWORD wakeMask)
{
    return MsgWaitForMultipleObjectsEx(count, handles, timeoutMs, wakeMask, waitAll != FALSE ? MWMO_WAITALL : 0);
}

namespace plat {

// The function object takes the place of a registered class. It receives the creation messages too
// and must answer them like a window procedure: a plain 0 to WM_NCCREATE makes this return null.
HWND CreateMessageWindow(WindowFunction proc, LPVOID createParam)
{
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    CREATESTRUCTW create{createParam, nullptr, nullptr, HWND_MESSAGE, 0, 0, 0, 0, 0, nullptr, nullptr, 0};
    return CreateWindowOnThisThread(nullptr, std::make_shared<WindowFunction>(std::move(proc)), std::u16string(),
                                    create);
}

int QueueWakeDescriptor()
{
    auto queue = plat::detail::CurrentQueue();
    std::lock_guard lock(SyncMutex());
    return queue->WakeDescriptor();
}

// A point on the layer's clock, not a delay: an event loop subtracts the current clock time before
// sleeping, and must expect UINT64_MAX when no timer is set.
std::uint64_t NextTimerDueMs()
{
    auto queue = plat::detail::CurrentQueue();
    std::lock_guard lock(SyncMutex());
    return queue->NextTimerDue();
}

// Gives out each timer, known by window and id, at most once per PendingMessages object. Otherwise
// a 10 ms timer whose handler takes 15 ms would be due again each time, and the caller's loop
// would never run dry.
bool PendingMessages::Take(MSG* msg)
{
    // Posted messages and a quit come before any timer: a timer on top means nothing else waits.
    if (!PeekMessageW(msg, nullptr, 0, 0, PM_NOREMOVE)) return false;
    const auto taken = [&] {
        return std::find(timersTaken_.begin(), timersTaken_.end(), std::pair{msg->hwnd, msg->wParam}) !=
               timersTaken_.end();
    };
    if (msg->message == WM_TIMER && taken()) return false;
    if (!PeekMessageW(msg, nullptr, 0, 0, PM_REMOVE)) return false;
    // Another thread may post between the two peeks, so the message removed can differ from the
    // one peeked at. It is therefore looked at afresh, and a timer is recorded only once it has
    // really been taken.
    if (msg->message == WM_TIMER && !taken()) timersTaken_.emplace_back(msg->hwnd, msg->wParam);
    return true;
}

std::size_t PumpUntilIdle(std::size_t maxMessages)
{
    std::size_t dispatched = 0;
    PendingMessages pending;
    MSG msg;
    while (dispatched < maxMessages && pending.Take(&msg)) {
        if (msg.message == WM_QUIT) {
            // Taking the quit consumed it, so it is posted again for the outer message loop to
            // see; it is not counted as dispatched.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        ++dispatched;
    }
    return dispatched;
}

} // namespace plat
