// One open FDT communication connection between a device DTM below the channel and this DTM.
#pragma once
#include <string>
#include "Communication/IOptimizable.h"
#include "Communication/IReferenceCounted.h"

struct IFdtCommunicationEvents;

class IConnection : public IReferenceCounted, public IOptimizable {
public:
    // The requester's callback for the calling thread with a new reference, or null when there is
    // none. A null `communication` is refused with CBaseException 551.
    virtual void GetCommunication(IFdtCommunicationEvents** communication) = 0;
    // The connection's id: the communication reference the requester names in later requests.
    virtual std::u16string GetId() = 0;
    virtual void SetProperty(const std::u16string& key, const std::u16string& value) = 0;
    // The empty text for a key that was never set.
    virtual std::u16string GetProperty(const std::u16string& key) = 0;
};
