/*
 * Reads, writes and compares a SlaveAddress element. Parse works on locals and moves them into the
 * members at the end, so a failed read changes nothing, while a document without the element
 * empties them. The address stays text throughout: BuildNode writes it as it was read, and IsEqual
 * compares it unconverted.
 */
#include "BusInformation/CSlaveAddressInfo.h"
#include "Exceptions/HandlerLadder.h"
#include "Xml/CXMLUtilities.h"

namespace {

constexpr std::u16string_view kSlaveAddressPath = u"//dtmPara:BusInformation/dtmPara:SlaveAddress";

} // namespace

void CSlaveAddressInfo::Parse(std::u16string_view xml)
{
    GuardRethrow(FormatSourceLocation(u"CSlaveAddressInfo::Parse"), [&] {
        std::u16string slaveAddress, readAccess, writeAccess;
        const plat::xml::IXMLDOMDocumentPtr document = LoadForReading(xml);
        // Bus information of another protocol holds no slave address: nothing to read.
        if (document->selectSingleNode(kSlaveAddressPath)) {
            const std::u16string path(kSlaveAddressPath);
            // The text is not normalised: 007 stays 007 and is therefore not equal to 7 in
            // IsEqual.
            slaveAddress = CXMLUtilities::GetNodeValue(document, path + u"/@slaveAddress", true);
            // Checked only: the text is what gets written back.
            ToDecimal(slaveAddress);
            ReadAccessRights(document, path, readAccess, writeAccess);
        }
        m_slaveAddress = std::move(slaveAddress);
        m_readAccess = std::move(readAccess);
        m_writeAccess = std::move(writeAccess);
        SetModified();
    });
}

std::u16string CSlaveAddressInfo::BuildNode() const
{
    return BuildBusInformation(u"SlaveAddress", {{u"slaveAddress", m_slaveAddress}}, m_readAccess, m_writeAccess);
}

bool CSlaveAddressInfo::IsEqual(const CBusInformation& other) const
{
    try {
        const auto& that = dynamic_cast<const CSlaveAddressInfo&>(other);
        return m_slaveAddress == that.m_slaveAddress;
    } catch (...) {
        LogCaughtException(u"", FormatSourceLocation(u"CSlaveAddressInfo::IsEqual"));
        return false;
    }
}

std::unique_ptr<CBusInformation> CSlaveAddressInfo::Clone() const
{
    // Uses new because the copy constructor is private and out of reach for std::make_unique.
    return std::unique_ptr<CBusInformation>(new CSlaveAddressInfo(*this));
}

plat::xml::IXMLDOMNodePtr CSlaveAddressInfo::GetNode() const
{
    // Errors from here carry the name GetClonedNode, which is the one to search for in a log.
    return GuardRethrow(FormatSourceLocation(u"CSlaveAddressInfo::GetClonedNode"),
                        [&] { return ExtractBusInformation(BuildNode()); });
}
