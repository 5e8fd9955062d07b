// A device DTM's connect: brings the master's IO-Link port up for the device DTMs (client 0) with
// the device DTM's identity to validate, answers the connect response and takes the DTM online.
// A port that does not come up is answered with the communication error "noConnection".
#pragma once
#include <string>
#include "Communication/CJobConnectBase.h"

class CSimpleIOLinkDriver;
class ICommJobOwner;
class IDTMStatus;

class CCommJobConnect : public CJobConnectBase {
public:
    CCommJobConnect(IJobEnvironment* environment, IDTMStatus* status, CSimpleIOLinkDriver& driver, ICommJobOwner& owner);

    // On the requester's thread: 551 for an empty invoke id or no callback, 526 for a request that
    // is no XML document.
    void Initialize(const std::u16string& invokeId, IFdtCommunicationEvents* callback, const std::u16string& request);

protected:
    void DoExecute(SchemaVersion& version) override;

private:
    CSimpleIOLinkDriver& m_driver;
    IDTMStatus* m_status;
    ICommJobOwner& m_owner;
};
