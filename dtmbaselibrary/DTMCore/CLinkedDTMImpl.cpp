/*
 * Keeps a local copy of a child DTM's tag, name and bus information. Reload fills it through a
 * short-lived proxy, and the getters answer from it without contacting the child. Initialize must
 * come first, since it supplies the system tag and the container services that each proxy needs.
 */
#include "DTMCore/CLinkedDTMImpl.h"
#include "BusInformation/CBusInformation.h"
#include "DTMCore/CDTMProxy.h"
#include "Documents/CDTMParameterDocumentImpl.h"
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"
#include "Xml/CXMLUtilities.h"

CLinkedDTMImpl::CLinkedDTMImpl() = default;

CLinkedDTMImpl::~CLinkedDTMImpl() = default;

bool CLinkedDTMImpl::Initialize(std::u16string_view systemTag, std::unique_ptr<CBusInformation> busInformation,
                                IContainerServices* containerServices)
{
    m_systemTag = systemTag;
    m_busInformation = std::move(busInformation);
    m_containerServices = containerServices;
    return Reload();
}

bool CLinkedDTMImpl::Reload()
{
    try {
        CDTMProxy proxy(m_containerServices, m_systemTag);
        CDTMParameterDocumentImpl document;
        proxy.GetBusInformation(document);
        m_tag = CXMLUtilities::GetNodeValue(document.GetDocument(), u"//DtmDevice/@fdt:tag", false);
        m_name = CXMLUtilities::GetNodeValue(document.GetDocument(),
                                             u"//fdt:DtmDeviceType/fdt:VersionInformation/@name", false);
        // The tag and name are already replaced here, so a failure at this step keeps their new
        // values. With no bus information object the helper throws, the catch below logs it and
        // Initialize returns false.
        document.GetBusInformation(BusInformation(u"Reload"));
        return true;
    } catch (...) {
        LogCaughtException(u"", FormatSourceLocation(u""));
        return false;
    }
}

void CLinkedDTMImpl::SetBusInformation(std::u16string_view busInformation)
{
    CDTMProxy proxy(m_containerServices, m_systemTag);
    // Parsing goes into a clone, so a text that cannot be parsed or that the child refuses leaves
    // the stored bus information as it was.
    const std::unique_ptr<CBusInformation> requested = BusInformation(u"SetBusInformation").Clone();
    requested->Parse(busInformation);
    proxy.SetBusInformation(*requested);
    Reload();
}

std::u16string CLinkedDTMImpl::GetBusInformation()
{
    return BusInformation(u"GetBusInformation").BuildNode();
}

std::u16string CLinkedDTMImpl::GetTag()
{
    return m_tag;
}

std::u16string CLinkedDTMImpl::GetName()
{
    return m_name;
}

CBusInformation& CLinkedDTMImpl::BusInformation(std::u16string_view operation) const
{
    if (!m_busInformation)
        throw CBaseException(FormatSourceLocation(u"CLinkedDTMImpl::" + std::u16string(operation)),
                             ErrorCode::ClassNotInitialized, u"");
    return *m_busInformation;
}
