/*
 * Ends a device DTM's connection: Initialize takes the communication reference out of the request,
 * and DoExecute stops the events, disconnects the device client and builds the response. The DTM's
 * state changes only with the last connection, going back through the steps that the connect job
 * took.
 */
#include "IOLink/CCommJobDisconnect.h"
#include "Communication/IConnection.h"
#include "Communication/IConnectionList.h"
#include "Communication/IJobEnvironment.h"
#include "DTMCore/IDTMStatus.h"
#include "Exceptions/CBaseException.h"
#include "IOLink/CIOLinkXMLBuilder.h"
#include "IOLink/CIOLinkXMLExtractor.h"
#include "IOLink/CSimpleIOLinkDriver.h"
#include "IOLink/CommJobSupport.h"

CCommJobDisconnect::CCommJobDisconnect(IJobEnvironment* environment, IDTMStatus* status, CSimpleIOLinkDriver& driver)
    : CJobDisconnectBase(environment), m_driver(driver), m_status(status)
{
}

void CCommJobDisconnect::Initialize(const std::u16string& invokeId, const std::u16string& request)
{
    // Parsing comes first here because InitializeBase needs the reference that the request
    // carries.
    CIOLinkXMLExtractor extractor;
    extractor.LoadXML(request);
    const std::u16string reference = extractor.GetCommunicationReference();
    CommJobSupport::LogDetails(*GetEnvironment(), FormatSourceLocation(u"CCommJobDisconnect::Initialize"), request);
    InitializeBase(invokeId, reference);
}

void CCommJobDisconnect::DoExecute(IConnection* connection)
{
    // Whoever subscribed, events stop with any disconnect.
    m_driver.StopEventThread();
    m_driver.Disconnect(CSimpleIOLinkDriver::kDeviceClient);
    CIOLinkXMLBuilder builder;
    const std::u16string response = builder.BuildDisconnectResponse(connection->GetId(), 0, 0);
    // The connection leaves the list only when the answer is delivered: one left is this one.
    if (GetEnvironment()->GetConnections()->GetCount() == 1) {
        // With two connections, the first disconnect counts 2 and leaves the DTM online; once its
        // answer is delivered, the second counts 1 and passes both tests, ending in
        // DTMState_CommunicationSet.
        if (m_status->GetState() == DTMState_Online) m_status->SetState(DTMState_GoingOffline, false, u"");
        if (m_status->GetState() == DTMState_GoingOffline) m_status->SetState(DTMState_CommunicationSet, false, u"");
    }
    CommJobSupport::LogDetails(*GetEnvironment(), FormatSourceLocation(u"CCommJobDisconnect::DoExecute"), response);
    SetResultOk(response);
}
