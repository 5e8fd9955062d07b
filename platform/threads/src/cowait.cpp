/*
 * Waits for handles while the calling thread keeps dispatching its messages, so windows and timers
 * stay alive during the wait. Each pass waits for the handles or for queue input, then takes at
 * most one message and starts over. The loop ends with a signalled handle, a time-out or a failed
 * wait.
 */
#include "clock.h"
#include "cowait.h"

HRESULT CoWaitForMultipleHandles(DWORD flags, DWORD timeoutMs, ULONG count, const HANDLE* handles, LPDWORD index)
{
    if (index == nullptr || handles == nullptr || count == 0) return E_INVALIDARG;
    plat::Clock& clock = plat::CurrentClock();
    const std::uint64_t start = clock.NowMs();
    const DWORD waitFlags = (flags & COWAIT_WAITALL) != 0 ? MWMO_WAITALL : 0;
    bool quit = false;
    int quitCode = 0;
    HRESULT hr;
    for (;;) {
        DWORD remaining = INFINITE;
        // Dispatching uses up clock time, so each pass waits only for the rest: with a time-out of
        // 500 and 180 elapsed, 320 remains.
        if (timeoutMs != INFINITE) {
            const std::uint64_t elapsed = clock.NowMs() - start;
            remaining = elapsed >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - elapsed);
        }
        const DWORD result = MsgWaitForMultipleObjectsEx(count, handles, remaining, QS_ALLINPUT, waitFlags);
        if (result < count) {
            *index = result;
            hr = S_OK;
            break;
        }
        if (result == WAIT_TIMEOUT) {
            hr = RPC_S_CALLPENDING;
            break;
        }
        if (result != count) {
            hr = HRESULT_FROM_WIN32(GetLastError());
            break;
        }
        // One message at a time, so that a signalled handle is seen before the next one.
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // Taken out of the queue and remembered, because a pending quit counts as input
                // and would end every further wait at once.
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
            } else {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
    if (quit) PostQuitMessage(quitCode); // the thread's own loop must still see it
    return hr;
}
