// A device DTM's disconnect: stops the event subscription, lets go of the port for the device
// DTMs and, when this was the last connection, takes the DTM back to CommunicationSet.
#pragma once
#include <string>
#include "Communication/CJobDisconnectBase.h"

class CSimpleIOLinkDriver;
class IDTMStatus;

class CCommJobDisconnect : public CJobDisconnectBase {
public:
    CCommJobDisconnect(IJobEnvironment* environment, IDTMStatus* status, CSimpleIOLinkDriver& driver);

    // On the requester's thread: the request document names the connection. 526 for no XML, 545
    // without a communication reference, 551 for an empty one, 546 when no connection has it.
    void Initialize(const std::u16string& invokeId, const std::u16string& request);

protected:
    void DoExecute(IConnection* connection) override;

private:
    CSimpleIOLinkDriver& m_driver;
    IDTMStatus* m_status;
};
