/*
 * Reads, writes and compares a MasterSlaveBus element with its address and configuration part.
 * Parse collects everything in locals and moves them into the members only after the last read has
 * succeeded, so an exception leaves the object as it was. BuildNode writes those members out
 * again, and GetNode goes through its text.
 */
#include "BusInformation/CMasterSlaveBusInfo.h"
#include "Exceptions/HandlerLadder.h"
#include "Utilities/CConversions.h"
#include "Xml/CXMLUtilities.h"

namespace {

constexpr std::u16string_view kBusInformationPath = u"//dtmPara:BusInformation";
constexpr std::u16string_view kMasterSlaveBusPath = u"//dtmPara:BusInformation/dtmPara:MasterSlaveBus";

} // namespace

void CMasterSlaveBusInfo::Parse(std::u16string_view xml)
{
    GuardRethrow(FormatSourceLocation(u"CMasterSlaveBusInfo::Parse"), [&] {
        std::u16string busAddress, configurationPart, readAccess, writeAccess;
        const plat::xml::IXMLDOMDocumentPtr document = LoadForReading(xml);
        // Any bus information must be a master-slave bus here: without the element the
        // mandatory address is missing and the read fails.
        if (document->selectSingleNode(kBusInformationPath)) {
            const std::u16string path(kMasterSlaveBusPath);
            // Converting to a number and back normalises the text: 007 is kept, and later written,
            // as 7. The byte limit is not applied here, so 300 passes and fails only in
            // GetBusAddress.
            busAddress = CConversions::to_string(
                ToDecimal(CXMLUtilities::GetNodeValue(document, path + u"/@busAddress", true)));
            configurationPart = CXMLUtilities::GetNodeValue(document, path + u"/@busMasterConfigurationPart", true);
            ReadAccessRights(document, path, readAccess, writeAccess);
        }
        // Also reached when the document has no bus information at all; the four members then
        // become empty.
        m_busAddress = std::move(busAddress);
        m_busMasterConfigurationPart = std::move(configurationPart);
        m_readAccess = std::move(readAccess);
        m_writeAccess = std::move(writeAccess);
        SetModified();
    });
}

std::u16string CMasterSlaveBusInfo::BuildNode() const
{
    return BuildBusInformation(u"MasterSlaveBus",
                               {{u"busAddress", m_busAddress}, {u"busMasterConfigurationPart", m_busMasterConfigurationPart}},
                               m_readAccess, m_writeAccess);
}

bool CMasterSlaveBusInfo::IsEqual(const CBusInformation& other) const
{
    try {
        // The cast to a reference throws std::bad_cast for an object of another class, which the
        // handler below turns into false.
        const auto& that = dynamic_cast<const CMasterSlaveBusInfo&>(other);
        // Addresses are compared as numbers. An unset address makes GetBusAddress throw, so two
        // default objects do not count as equal.
        return GetBusAddress() == that.GetBusAddress() &&
               m_busMasterConfigurationPart == that.m_busMasterConfigurationPart;
    } catch (...) {
        LogCaughtException(u"", FormatSourceLocation(u"CMasterSlaveBusInfo::IsEqual"));
        return false;
    }
}

std::unique_ptr<CBusInformation> CMasterSlaveBusInfo::Clone() const
{
    // The copy constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<CBusInformation>(new CMasterSlaveBusInfo(*this));
}

plat::xml::IXMLDOMNodePtr CMasterSlaveBusInfo::GetNode() const
{
    return GuardRethrow(FormatSourceLocation(u"CMasterSlaveBusInfo::GetNode"),
                        [&] { return ExtractBusInformation(BuildNode()); });
}

BYTE CMasterSlaveBusInfo::GetBusAddress() const
{
    return GuardRethrow(FormatSourceLocation(u"CMasterSlaveBusInfo::GetBusAddress"),
                        [&] { return CConversions::to_byte(m_busAddress.c_str(), 10); });
}
