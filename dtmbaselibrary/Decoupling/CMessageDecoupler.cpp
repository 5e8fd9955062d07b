/*
 * Passes posted requests to the sink and ties the object's life to its window. CloseMessage leads
 * through WM_CLOSE to the window's destruction, after which OnFinalMessage deletes the object.
 */
#include "Decoupling/CMessageDecoupler.h"

BOOL CMessageDecoupler::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                             DWORD)
{
    switch (message) {
    case CloseMessage:
        ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
        // The object may already be deleted here, so no member may be touched.
        result = 1;
        return TRUE;
    case DecoupledMessage:
        if (m_sink != nullptr)
            m_sink->OnDecoupledMessage(message, wParam, lParam);
        result = 1;
        return TRUE;
    default:
        return FALSE;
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
    return CWindow::PostMessage(message, wParam, lParam);
}
