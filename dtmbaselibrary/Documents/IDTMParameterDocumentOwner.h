// What the DTM's own parameter document reads of its DTM when it refreshes itself: the DTM's
// status and customisation points, whether its data set holds unsaved changes, its device type
// and its channels. The DTM base implements it; a document without owner is only read.
#pragma once
#include "atlbase.h"
#include "channelcollection.h"

class CDeviceType;
class IDTMBaseCallback;
class IDTMStatus;

class IDTMParameterDocumentOwner {
public:
    virtual ~IDTMParameterDocumentOwner() = default;
    // Data-set state, modified-in-device flag and the frame's FDT version.
    virtual IDTMStatus& GetOwnerStatus() = 0;
    // The tag, and the device customisation that completes the document.
    virtual IDTMBaseCallback& GetOwnerCallback() = 0;
    // The persistence manager's dirty flag: the data set holds changes not yet saved.
    virtual bool IsDataSetDirty() = 0;
    // The device type the DTM was created or loaded with.
    virtual const CDeviceType& GetOwnerDeviceType() = 0;
    // The DTM's channel collection (a new reference); none means no channels.
    virtual CComPtr<IChannelCollection> GetOwnerChannelCollection() = 0;
};
