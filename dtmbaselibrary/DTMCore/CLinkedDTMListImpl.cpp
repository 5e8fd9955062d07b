/*
 * Keeps one entry for each child DTM that the frame reports and that could be read. A refresh asks
 * the container services for the children's system tags, gives each new entry its own bus
 * information object and keeps the entry only if its initialization succeeds. The container
 * services have to be set before the first refresh; counting, reading and clearing work without
 * them.
 */
#include "DTMCore/CLinkedDTMListImpl.h"
#include "BusInformation/CreateBusInformation.h"
#include "DTMCore/CLinkedDTMImpl.h"
#include "DTMCore/IContainerServices.h"
#include "Exceptions/CBaseException.h"

namespace {

constexpr WORD kProtocolNotSupported = 557;

} // namespace

CLinkedDTMListImpl::~CLinkedDTMListImpl()
{
    Clear();
}

void CLinkedDTMListImpl::SetContainerServices(IContainerServices* containerServices)
{
    m_containerServices = containerServices;
}

LONG CLinkedDTMListImpl::GetCount()
{
    return static_cast<LONG>(m_entries.size());
}

CLinkedDTM& CLinkedDTMListImpl::GetAt(LONG index)
{
    if (index >= GetCount())
        throw CBaseException(FormatSourceLocation(u"CLinkedDTMListImpl::GetAt"), ErrorCode::InvalidIndex, u"");
    // A negative index is left to the vector's own range check.
    return *m_entries.at(static_cast<std::size_t>(index));
}

void CLinkedDTMListImpl::Clear()
{
    m_entries.clear();
}

void CLinkedDTMListImpl::Refresh(std::u16string_view parentSystemTag, std::u16string_view selection,
                                 std::u16string_view protocolId)
{
    if (m_containerServices == nullptr)
        throw CBaseException(FormatSourceLocation(u"CLinkedDTMListImpl::Refresh"), ErrorCode::ClassNotInitialized, u"");
    // The old entries go before the frame is asked, so a call that throws does not bring them
    // back, and references handed out earlier by GetAt are no longer valid.
    Clear();
    std::vector<std::u16string> systemTags;
    m_containerServices->GetLinkedDTMs(std::u16string(parentSystemTag), std::u16string(selection), systemTags);
    for (const std::u16string& systemTag : systemTags) {
        auto entry = std::make_unique<CLinkedDTMImpl>();
        // Made anew for each child because the entry takes ownership of it.
        std::unique_ptr<CBusInformation> busInformation = CreateBusInformation(protocolId);
        if (!busInformation)
            throw CBaseException(FormatSourceLocation(u"CLinkedDTMListImpl::Refresh"), kProtocolNotSupported, protocolId);
        // A child that cannot be read is not listed; its entry has logged why.
        if (entry->Initialize(systemTag, std::move(busInformation), m_containerServices))
            m_entries.push_back(std::move(entry));
    }
}
