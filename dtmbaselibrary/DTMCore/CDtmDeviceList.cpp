/*
 * Parses a device list and wraps each Device element in an entry. The entries refer to nodes
 * inside m_document, so a change made through an entry appears in GetXML without being copied
 * back.
 */
#include "DTMCore/CDtmDeviceList.h"
#include "Exceptions/CBaseException.h"
#include "Xml/CNamespaceManager.h"
#include "Xml/CXMLLoader.h"

using namespace plat::xml;

CDtmDeviceList::~CDtmDeviceList()
{
    Clear();
}

void CDtmDeviceList::LoadFromXML(std::u16string_view xml)
{
    // Clearing first means that a failed load leaves the list empty, not with its former content.
    Clear();
    CNamespaceManager namespaces;
    namespaces.AddNamespace(u"devList", u"x-schema:DTMDeviceListSchema.xml");
    m_document = CXMLLoader::Instance().LoadFromString(xml, true, namespaces);
    // Frames write the list with or without the schema's namespace.
    const IXMLDOMNodeListPtr devices =
        m_document->selectNodes(u"/FDT/DeviceList/Device|/devList:FDT/devList:DeviceList/devList:Device");
    for (LONG i = 0; i < devices->length(); ++i)
        AddDtmDevice(std::make_unique<CDtmDevice>(devices->item(i)));
}

// Extends only the entry vector; the document is not touched, so GetXML does not show an element
// that lies outside it.
void CDtmDeviceList::AddDtmDevice(std::unique_ptr<CDtmDevice> device)
{
    if (!device)
        throw CBaseException(FormatSourceLocation(u"CDtmDeviceList::AddDtmDevice"), ErrorCode::InvalidArgument, u"");
    m_devices.push_back(std::move(device));
}

std::u16string CDtmDeviceList::GetXML() const
{
    if (!m_document)
        throw CBaseException(FormatSourceLocation(u"CDtmDeviceList::GetXML"), ErrorCode::ClassNotInitialized, u"");
    return m_document->xml();
}

void CDtmDeviceList::Clear()
{
    m_devices.clear();
    m_document.Release();
}
