// The waits that keep a thread's messages moving while it blocks. They are COM names, but they
// only need the message queues, so they live with them.
#pragma once
#include "hresult.h"
#include "winmsg.h"

inline constexpr DWORD COWAIT_WAITALL = 0x1;
inline constexpr DWORD COWAIT_ALERTABLE = 0x2;
inline constexpr DWORD COWAIT_INPUTAVAILABLE = 0x4;

// The time-out passed without a handle being signalled.
inline constexpr HRESULT RPC_S_CALLPENDING = MakeHr(0x80010115u);

// Waits for the handles and, while waiting, takes and dispatches every message that reaches the
// calling thread's queue. S_OK with the index of the (lowest) signalled handle, RPC_S_CALLPENDING
// when the time-out passes, E_INVALIDARG for a null index pointer or no handles, or the failure of
// the wait as an HRESULT. A WM_QUIT taken meanwhile is posted again before returning.
HRESULT CoWaitForMultipleHandles(DWORD flags, DWORD timeoutMs, ULONG count, const HANDLE* handles, LPDWORD index);
