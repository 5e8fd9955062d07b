// Optional frame interfaces that the FDT type library does not describe: the DTM declares them
// itself and sends to them when the frame's container offers them. Dual interfaces.
#pragma once
#include "comdef.h"

// Receives the result of a channel scan.
struct IScanResultSink : IDispatch {
    static constexpr IID iid = plat::MakeGuid("515590B9-5177-474A-9310-708A3E785B2B");
    virtual HRESULT OnScanResponse(BSTR invokeId, BSTR response) = 0;

protected:
    ~IScanResultSink() = default;
};
using IScanResultSinkPtr = _com_ptr_t<IScanResultSink>;

// Notifications for the frame's explorer view. The DTM sends the first, third and fourth; the
// second is never sent and takes the same two texts.
struct IExplorerViewEvents : IDispatch {
    static constexpr IID iid = plat::MakeGuid("2357691C-E69A-4E0A-A8AA-EB7F1D080CEF");
    virtual HRESULT ExplorerViewNotify1(BSTR first, BSTR second) = 0;
    virtual HRESULT ExplorerViewNotify2(BSTR first, BSTR second) = 0;
    virtual HRESULT ExplorerViewNotify3(BSTR first, BSTR second) = 0;
    virtual HRESULT ExplorerViewNotify4(BSTR first, BSTR second) = 0;

protected:
    ~IExplorerViewEvents() = default;
};
using IExplorerViewEventsPtr = _com_ptr_t<IExplorerViewEvents>;
