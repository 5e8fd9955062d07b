/*
 * Picks the class by protocol id. The two built-in ids are matched first, so a prototype
 * registered under one of them is not used here; other ids go to the registry.
 */
#include "BusInformation/CreateBusInformation.h"
#include "BusInformation/CMasterSlaveBusInfo.h"
#include "BusInformation/CSlaveAddressInfo.h"
#include "BusInformation/CUserDefinedBusInfos.h"
#include "Utilities/CStringUtilities.h"

std::unique_ptr<CBusInformation> CreateBusInformation(std::u16string_view protocolId)
{
    if (CStringUtilities::Compare(protocolId, ProtocolIds::ProfibusDP, true))
        return std::make_unique<CMasterSlaveBusInfo>();
    if (CStringUtilities::Compare(protocolId, ProtocolIds::Hart, true))
        return std::make_unique<CSlaveAddressInfo>();
    return CUserDefinedBusInfos::Instance().CreateClone(protocolId);
}
