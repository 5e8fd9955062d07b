// A hidden window on the thread that made it: any thread posts it a request, and the window hands
// it back to its sink on its own thread; or it closes itself, tells the sink that the release may
// complete, and deletes itself.
#pragma once
#include "Decoupling/CWindowImplSafe.h"
#include "Decoupling/IDecoupledMessages.h"

class CMessageDecoupler : public CWindowImplSafe<CMessageDecoupler> {
public:
    // Closes the window; the sink then completes its release.
    static constexpr UINT CloseMessage = 0x8063;
    // Handed to the sink's OnDecoupledMessage.
    static constexpr UINT DecoupledMessage = 0x8064;

    CMessageDecoupler() = default;

    BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId = 0) override;
    ~CMessageDecoupler() override = default;
    // Tells the sink, forgets it, and deletes this object: decouplers live on the heap.
    void OnFinalMessage(HWND hwnd) override;

    // The sink is not owned.
    void SetSink(IDecoupledMessages* sink) noexcept { m_sink = sink; }
    IDecoupledMessages* GetSink() const noexcept { return m_sink; }

    // Posts to the window from any thread; FALSE when the window is gone.
    BOOL PostMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
    IDecoupledMessages* m_sink = nullptr;
};
