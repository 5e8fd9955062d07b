// The frame's interfaces as the DTM holds them: each answer is a new counted reference, or none when
// the frame has not handed the interface over or does not offer it.
#pragma once
#include "atlbase.h"
#include "fdt.h"
#include "fdtchannel.h"
#include "fdtframe.h"

class IFdtInterfaceAccess {
public:
    virtual ~IFdtInterfaceAccess() = default;
    virtual CComPtr<IFdtCommunication> GetCommunication() = 0;
    virtual CComPtr<IFdtContainer> GetContainer() = 0;
    virtual CComPtr<IDtmEvents> GetDtmEvents() = 0;
    virtual CComPtr<IDtmEvents2> GetDtmEvents2() = 0;
    virtual CComPtr<IScanResultSink> GetScanResultSink() = 0;
    virtual CComPtr<IDtmAuditTrailEvents> GetDtmAuditTrailEvents() = 0;
};
