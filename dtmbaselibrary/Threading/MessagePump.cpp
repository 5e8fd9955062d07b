#include "Threading/MessagePump.h"
#include "clock.h"

namespace Threading {

namespace {

bool IsUserInput(UINT message)
{
    return (message >= 0x0100 && message <= 0x0109) || (message >= 0x0200 && message <= 0x020D);
}

// Takes what the queue holds, each timer once; a WM_QUIT is taken out and reported instead of
// dispatched.
void PumpPending(bool& quit, WPARAM& quitCode)
{
    plat::PendingMessages pending;
    MSG msg;
    while (pending.Take(&msg)) {
        if (msg.message == WM_QUIT) {
            quit = true;
            quitCode = msg.wParam;
            continue;
        }
        if (IsUserInput(msg.message)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

} // namespace

void PumpMessages()
{
    bool quit = false;
    WPARAM quitCode = 0;
    PumpPending(quit, quitCode);
    if (quit) PostQuitMessage(static_cast<int>(quitCode));
}

DWORD WaitWithMessagePump(DWORD count, const HANDLE* handles, bool waitAll, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    DWORD remaining = timeoutMs;
    bool quit = false;
    WPARAM quitCode = 0;
    DWORD result;
    for (;;) {
        result = MsgWaitForMultipleObjects(count, handles, waitAll ? TRUE : FALSE, remaining, QS_ALLINPUT);
        if (result != WAIT_OBJECT_0 + count) break;
        PumpPending(quit, quitCode);
        if (timeoutMs == INFINITE) continue;
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs) {
            result = WAIT_TIMEOUT;
            break;
        }
        remaining = timeoutMs - elapsed;
    }
    // Posted again only now: inside the loop it would end every wait at once.
    if (quit) PostQuitMessage(static_cast<int>(quitCode));
    return result;
}

bool WaitForHandleWithMessagePump(HANDLE handle, DWORD timeoutMs)
{
    return WaitWithMessagePump(1, &handle, false, timeoutMs) == WAIT_OBJECT_0;
}

} // namespace Threading
