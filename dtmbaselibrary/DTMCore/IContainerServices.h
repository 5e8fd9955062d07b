// The DTM's way into the frame's container and topology. Each operation fetches the frame interface
// it needs at the moment of the call and asks the DTM's status first whether that call into the
// frame is allowed now. The slot order is fixed.
#pragma once
#include <string>
#include <vector>
#include "atlbase.h"
#include "fdt.h"

class IContainerServices {
public:
    virtual ~IContainerServices() = default;
    virtual bool OpenActiveXRequest(const std::u16string& functionCall) = 0;
    virtual bool CloseActiveXRequest(const std::u16string& invokeId, bool decouple) = 0;
    virtual bool LockDataSet() = 0;
    virtual bool UnlockDataSet() = 0;
    // A new reference to the DTM object of that system tag, or none.
    virtual CComPtr<IUnknown> GetDTMForSystemTag(const std::u16string& systemTag) = 0;
    virtual bool ReleaseDTMForSystemTag(const std::u16string& systemTag) = 0;
    virtual bool IsProtocolRequired(const std::u16string& childSystemTag, const std::u16string& busCategory) = 0;
    // Appends the system tags of the children to `systemTags`.
    virtual void GetLinkedDTMs(const std::u16string& parentSystemTag, const std::u16string& selection,
                               std::vector<std::u16string>& systemTags) = 0;
    virtual std::u16string UserDialog(const std::u16string& dialogDocument) = 0;
    virtual CComPtr<IFdtContainer> GetContainer() = 0;
    // Appends the system tags of the channel's children to `systemTags`.
    virtual void GetChildren(const std::u16string& channelName, std::vector<std::u16string>& systemTags) = 0;
    virtual void DeleteChild(const std::u16string& channelName, const std::u16string& childSystemTag) = 0;
    virtual std::u16string CreateChild(const std::u16string& channelName, const std::u16string& childDescription) = 0;
};
