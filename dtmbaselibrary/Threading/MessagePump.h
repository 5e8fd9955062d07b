// Waits for threads that own windows: window messages keep flowing while the thread waits, but
// user input (keyboard and mouse messages) is thrown away, so that no user action starts new work
// in the middle of a wait.
#pragma once
#include "winmsg.h"

namespace Threading {

// Dispatches the calling thread's messages until none is left; keyboard (0x0100-0x0109) and mouse
// (0x0200-0x020D) messages are taken and dropped. A WM_QUIT is kept for the thread's own loop.
void PumpMessages();

// Waits for the handles (all of them with waitAll) while pumping; answers the wait's result,
// WAIT_TIMEOUT (258) once `timeoutMs` of clock time has passed.
DWORD WaitWithMessagePump(DWORD count, const HANDLE* handles, bool waitAll, DWORD timeoutMs);

// True when the handle was signalled within the time-out.
bool WaitForHandleWithMessagePump(HANDLE handle, DWORD timeoutMs);

} // namespace Threading
