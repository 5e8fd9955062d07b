#include "Decoupling/CMessageDecoupler.h"

bool CMessageDecoupler::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case CloseMessage:
        ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
        result = 1;
        return true;
    case DecoupledMessage:
        if (m_sink != nullptr)
            m_sink->OnDecoupledMessage(message, wParam, lParam);
        result = 1;
        return true;
    default:
        return false;
    }
}

void CMessageDecoupler::OnFinalMessage(HWND)
{
    if (IDecoupledMessages* sink = m_sink) {
        m_sink = nullptr;
        sink->AsynchronousReleaseDTM();
    }
    delete this;
}

BOOL CMessageDecoupler::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A null window would post to the calling thread's own queue.
    const HWND hwnd = GetHwnd();
    return hwnd != nullptr ? ::PostMessageW(hwnd, message, wParam, lParam) : FALSE;
}
