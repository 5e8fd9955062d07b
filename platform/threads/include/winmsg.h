// Per-thread message queues, hidden windows and window timers.
//
// Every thread gets a queue the first time it uses one of these functions (a thread that has never
// done so cannot be posted to). A window belongs to the thread that created it: any thread may post
// to it, but only its own thread dispatches its messages, sends to it or destroys it. Timers run on
// the layer's clock and arrive as WM_TIMER when nothing else is waiting. There is no real input:
// keyboard and mouse messages exist only when someone posts them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>
#include "winsync.h"
#include "wintypes.h"

struct HMENU__;
using HMENU = HMENU__*;

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    void* hIcon;
    void* hCursor;
    void* hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};
struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    void* hIcon;
    void* hCursor;
    void* hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    void* hIconSm;
};

// What WM_NCCREATE and WM_CREATE carry in lParam.
struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

// ---- Messages ----
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082; // the last message a window receives
inline constexpr UINT WM_KEYFIRST = 0x0100;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_KEYLAST = 0x0109;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEFIRST = 0x0200;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_MOUSEHWHEEL = 0x020E;
inline constexpr UINT WM_MOUSELAST = 0x020E;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// Parent of message-only windows (all windows of this layer are message-only).
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-3));

inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_USERDATA = -21;

inline constexpr UINT USER_TIMER_MINIMUM = 10;

// Input kinds for MsgWaitForMultipleObjects.
inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSEMOVE = 0x0002;
inline constexpr DWORD QS_MOUSEBUTTON = 0x0004;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_HOTKEY = 0x0080;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_RAWINPUT = 0x0400;
inline constexpr DWORD QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
inline constexpr DWORD QS_INPUT = QS_MOUSE | QS_KEY | QS_RAWINPUT;
inline constexpr DWORD QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
inline constexpr DWORD QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;

inline constexpr DWORD MWMO_WAITALL = 0x0001;
inline constexpr DWORD MWMO_ALERTABLE = 0x0002;
inline constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

// ---- Window classes and windows ----
// A class is found by name or by the atom RegisterClass answered (passed as the name pointer).
ATOM RegisterClassW(const WNDCLASSW* wc);
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
ATOM RegisterClass(const WNDCLASSW* wc);
ATOM RegisterClassEx(const WNDCLASSEXW* wc);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
BOOL UnregisterClass(LPCWSTR className, HINSTANCE instance);

// Creates a window on the calling thread: WM_NCCREATE (FALSE refuses) then WM_CREATE (-1 refuses),
// both with a CREATESTRUCTW. A refused creation destroys what was begun and answers null.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Owner thread only: WM_DESTROY, then WM_NCDESTROY, then the handle is gone along with its
// queued messages and timers.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// WM_NCCREATE: TRUE; WM_CLOSE: destroys the window; everything else: 0.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- Queues ----
// Blocks until a message arrives. Answers 0 for WM_QUIT, -1 for a filter window that is not one
// of the calling thread's windows, otherwise a positive value.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT minMsg, UINT maxMsg);
BOOL GetMessage(LPMSG msg, HWND hwnd, UINT minMsg, UINT maxMsg);
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT minMsg, UINT maxMsg, UINT removeMsg);
BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT minMsg, UINT maxMsg, UINT removeMsg);
// There is no keyboard to translate for: answers FALSE and posts nothing.
BOOL TranslateMessage(const MSG* msg);
// Calls the window's procedure (or the timer procedure of a WM_TIMER that names one). Messages
// of another thread's windows are not dispatched.
LRESULT DispatchMessageW(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);

// From any thread. A null window posts to the calling thread's queue.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Calls the procedure at once. Only the window's own thread may send; from another thread it
// answers 0 with ERROR_ACCESS_DENIED (there is no cross-thread delivery in this layer).
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// WM_QUIT arrives once the posted messages before it are taken.
void PostQuitMessage(int exitCode);

// ---- Timers ----
// With a window (of the calling thread) the id is the caller's and replaces a timer of the same
// id; without one a new id is answered. The first WM_TIMER comes `elapseMs` after the call, the
// next `elapseMs` after a WM_TIMER was taken.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---- Waits that also watch the queue ----
// Like WaitForMultipleObjects, but answers WAIT_OBJECT_0 + count as soon as the calling thread's
// queue holds a message of a kind in `wakeMask`. Handles are looked at before the queue. With
// waitAll the handles count only when all are signalled. count may be 0.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs, DWORD wakeMask);
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD timeoutMs, DWORD wakeMask, DWORD flags);

namespace plat {

// A window procedure that can carry state (for C++ owners of hidden windows).
using WindowFunction = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Creates a message-only window on the calling thread whose procedure is `proc`; it sees
// WM_NCCREATE and WM_CREATE like any window and should hand what it does not handle to
// DefWindowProc. Null when `proc` refuses the creation.
HWND CreateMessageWindow(WindowFunction proc, LPVOID createParam = nullptr);

// What a pump that must come to an end takes from the calling thread's queue: posted messages as
// PeekMessage takes them (PM_REMOVE), and each timer at most once for the life of the object. A
// timer comes due again one interval after it was taken; where its handler takes longer than that
// (a loaded machine, a fast test clock), a pump that took timers for as long as one was due would
// never end.
class PendingMessages {
public:
    bool Take(MSG* msg);

private:
    std::vector<std::pair<HWND, UINT_PTR>> timersTaken_;
};

// Dispatches the calling thread's messages, due timers included, until none is left (tests).
// Each timer comes once (PendingMessages). Stops after `maxMessages`, so that a handler that keeps
// posting cannot hold the caller forever.
// Answers how many were dispatched. A WM_QUIT is left in the queue.
std::size_t PumpUntilIdle(std::size_t maxMessages = 100000);

// For an event loop of another toolkit that serves the calling thread's queue in place of
// GetMessage: a file descriptor (an eventfd) that turns readable whenever a message or a quit is
// posted to the queue, from any thread, or a timer of the queue is set. The loop reads it empty,
// then takes what is waiting with PeekMessage. The queue owns the descriptor; it stays valid while
// the thread lives. -1 when the system gave none.
int QueueWakeDescriptor();
// The clock time (CurrentClock().NowMs()) at which the calling thread's earliest timer is due;
// UINT64_MAX when it has none.
std::uint64_t NextTimerDueMs();

} // namespace plat
