// The DTM's list of the child DTMs that the frame has placed below it, for one protocol. The order
// of the operations is fixed.
#pragma once
#include <string_view>
#include "wintypes.h"

class CLinkedDTM;
class IContainerServices;

class CLinkedDTMList {
public:
    virtual LONG GetCount() = 0;
    // The entry at the 0-based index; the list keeps it.
    virtual CLinkedDTM& GetAt(LONG index) = 0;
    virtual void Clear() = 0;
    // Replaces the content by the children the frame reports for the parent and the selection,
    // each read with a bus information object of the protocol.
    virtual void Refresh(std::u16string_view parentSystemTag, std::u16string_view selection,
                         std::u16string_view protocolId) = 0;
    virtual ~CLinkedDTMList() = default;
    // Not owned; the list cannot refresh without it.
    virtual void SetContainerServices(IContainerServices* containerServices) = 0;
};
