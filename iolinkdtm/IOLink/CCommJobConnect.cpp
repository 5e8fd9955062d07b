/*
 * Connects a device DTM in two steps: Initialize takes the request and must come first, then
 * DoExecute brings up the port, builds the response and moves the DTM's state to online. The
 * identity to validate travels through the shared driver, so it is updated before Connect. The
 * result is set last, after port and state have changed.
 */
#include "IOLink/CCommJobConnect.h"
#include "Communication/IConnection.h"
#include "DTMCore/IDTMStatus.h"
#include "Exceptions/CBaseException.h"
#include "IOLink/CIOLinkXMLBuilder.h"
#include "IOLink/CIOLinkXMLExtractor.h"
#include "IOLink/CSimpleIOLinkDriver.h"
#include "IOLink/CommJobSupport.h"
#include "IOLink/ICommJobOwner.h"

namespace {
constexpr int kDevice = CSimpleIOLinkDriver::kDeviceClient;
}

CCommJobConnect::CCommJobConnect(IJobEnvironment* environment, IDTMStatus* status, CSimpleIOLinkDriver& driver,
                                 ICommJobOwner& owner)
    : CJobConnectBase(environment), m_driver(driver), m_status(status), m_owner(owner)
{
}

void CCommJobConnect::Initialize(const std::u16string& invokeId, IFdtCommunicationEvents* callback,
                                 const std::u16string& request)
{
    // Runs before the parsing, so a request with both an empty invoke id and broken XML is
    // answered with 551, not 526.
    InitializeBase(invokeId, callback);
    CommJobSupport::LogDetails(*GetEnvironment(), FormatSourceLocation(u"CCommJobConnect::Initialize"), request);
    // Only a well-formed request is taken; nothing in it is needed.
    CIOLinkXMLExtractor extractor;
    extractor.LoadXML(request);
}

void CCommJobConnect::DoExecute(SchemaVersion& version)
{
    const std::u16string origin = FormatSourceLocation(u"CCommJobConnect::DoExecute");
    const std::u16string reference = GetConnection()->GetId();
    // The master validates the device DTM's device when it configures the port.
    m_owner.UpdateValidationFromChild();
    // A result of 0 means failure; the device client is disconnected again before FailWith, which
    // ends the job with the error.
    if (m_driver.Connect(kDevice, 0) == 0) {
        m_driver.Disconnect(kDevice);
        CommJobSupport::FailWith(*GetEnvironment(), CommJobSupport::kNoConnection, origin);
    }
    CIOLinkXMLBuilder builder;
    const std::u16string response = builder.BuildConnectResponse(reference, 0, 0);
    // A second connection finds the DTM online already.
    if (m_status->GetState() == DTMState_CommunicationSet) m_status->SetState(DTMState_GoingOnline, false, u"");
    // The state is read again, so a DTM in DTMState_CommunicationSet passes both tests in one run.
    if (m_status->GetState() == DTMState_GoingOnline) m_status->SetState(DTMState_Online, false, u"");
    version.Set(1, 2, 1, 0);
    CommJobSupport::LogDetails(*GetEnvironment(), origin, response);
    SetResult(true, response);
}
