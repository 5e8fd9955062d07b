/*
 * Edits and reads one DOM document made from a template, finding its elements by XPath anew on
 * each call. A template has to be loaded before the document is edited or queried, and loading
 * another replaces the document with all edits made to it. The owner's FDT version decides whether
 * release and build are used, and the owner is also handed on to each device type that gets
 * attached. GetDocument and GetDeviceType give out the live document, so changes made through them
 * show up in GetXML.
 */
#include "Documents/CDTMInformationDocumentImpl.h"
#include <source_location>
#include "DTMCore/IDTMStatus.h"
#include "Documents/CDeviceType.h"
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"
#include "Language/CTranslator.h"
#include "Utilities/CConversions.h"
#include "Xml/CFdtCommonNamespaceManager.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"
#include "wtext.h"

using namespace plat::xml;

namespace {

// The default argument is evaluated where Location is called, so the text names the calling line
// and not this helper.
std::u16string Location(std::u16string_view operation, const std::source_location& where = std::source_location::current())
{
    return FormatSourceLocation(u"CDTMInformationDocumentImpl::" + std::u16string(operation), where);
}

ULONG ReadNumber(const IXMLDOMNodePtr& document, std::u16string_view xpath)
{
    return CConversions::to_ulong(plat::Utf16ToAnsi(CXMLUtilities::GetNodeValue(document, xpath, false)).c_str(), 10);
}

} // namespace

CDTMInformationDocumentImpl::~CDTMInformationDocumentImpl()
{
    m_document.Release();
}

int CDTMInformationDocumentImpl::FrameFdtVersion(std::u16string_view operation) const
{
    // Without its DTM the document cannot tell which attributes the frame's version knows.
    if (m_owner == nullptr)
        throw CBaseException(Location(operation), ErrorCode::ClassNotInitialized, u"No owner is set.");
    return m_owner->GetFdtVersion();
}

void CDTMInformationDocumentImpl::SetFdtVersion(ULONG major, ULONG minor, ULONG release, ULONG build)
{
    GuardRethrow(Location(u"SetFdtVersion"), [&] {
        CXMLUtilities::SetAttributeValue(m_document, u"//FDTVersion", u"major", CConversions::to_string(major));
        CXMLUtilities::SetAttributeValue(m_document, u"//FDTVersion", u"minor", CConversions::to_string(minor));
        // Code 0 leaves release and build unwritten, 1 or more writes them. The owner is asked
        // only after major and minor are set, so SetOwner has to come before this call.
        if (FrameFdtVersion(u"SetFdtVersion") >= 1) {
            CXMLUtilities::SetAttributeValue(m_document, u"//FDTVersion", u"release", CConversions::to_string(release));
            CXMLUtilities::SetAttributeValue(m_document, u"//FDTVersion", u"build", CConversions::to_string(build));
        }
    });
}

void CDTMInformationDocumentImpl::GetFdtVersion(ULONG& major, ULONG& minor, ULONG& release, ULONG& build)
{
    GuardRethrow(Location(u"GetFdtVersion"), [&] {
        major = ReadNumber(m_document, u"//FDTVersion/@major");
        minor = ReadNumber(m_document, u"//FDTVersion/@minor");
        if (FrameFdtVersion(u"GetFdtVersion") >= 1) {
            release = ReadNumber(m_document, u"//FDTVersion/@release");
            build = ReadNumber(m_document, u"//FDTVersion/@build");
        } else {
            release = 0;
            build = 0;
        }
    });
}

void CDTMInformationDocumentImpl::SetDtmVersionInformation(std::u16string_view name, std::u16string_view vendor,
                                                           std::u16string_view version, std::u16string_view date)
{
    GuardRethrow(Location(u"SetDtmVersionInformation"), [&] {
        // Only a direct child of DtmInfo matches, which keeps version information deeper in the
        // document, such as that of a device type, out of reach.
        const std::u16string_view query = u"//DtmInfo/fdt:VersionInformation";
        CXMLUtilities::SetAttributeValue(m_document, query, u"name", name);
        CXMLUtilities::SetAttributeValue(m_document, query, u"vendor", vendor);
        CXMLUtilities::SetAttributeValue(m_document, query, u"version", version);
        CXMLUtilities::SetAttributeValue(m_document, query, u"date", date);
    });
}

void CDTMInformationDocumentImpl::AddSchemaPath(std::u16string_view busCategory, std::u16string_view path)
{
    GuardRethrow(Location(u"AddSchemaPath"), [&] {
        IXMLDOMNodePtr paths = m_document->selectSingleNode(u"//DtmSchemaPaths");
        if (!paths) {
            const IXMLDOMNodePtr info = m_document->selectSingleNode(u"//DtmInfo");
            if (info) {
                // The new element takes the root's namespace so that it belongs to the same
                // vocabulary as the unprefixed elements around it.
                const IXMLDOMNodePtr created = m_document->createNode(NODE_ELEMENT, u"DtmSchemaPaths",
                                                                      m_document->documentElement()->namespaceURI());
                CXMLUtilities::InsertChildOrdered(info, created, {u"FDTVersion", u"fdt:VersionInformation"});
                // Searching again instead of using the created node proves that the insertion took
                // effect; if it did not, paths stays null and the check below throws.
                paths = m_document->selectSingleNode(u"//DtmSchemaPaths");
            }
            if (!paths)
                throw CBaseException(Location(u"AddSchemaPath"), ErrorCode::InvalidXmlFormat, u"");
        }
        const IXMLDOMNodePtr entry =
            m_document->createNode(NODE_ELEMENT, u"DtmSchemaPath", m_document->documentElement()->namespaceURI());
        CXMLUtilities::SetAttributeValue(entry, u"", u"fdt:busCategory", busCategory);
        CXMLUtilities::SetAttributeValue(entry, u"", u"fdt:path", path);
        // Adding path A and then path B leaves B before A. The last argument is true here and
        // false in AddDeviceType, which appends.
        CXMLUtilities::AddChild(paths, entry, false, true);
    });
}

void CDTMInformationDocumentImpl::AddDeviceType(const CDeviceType* deviceType)
{
    GuardRethrow(Location(u"AddDeviceType"), [&] {
        if (deviceType == nullptr)
            return;
        // Without DtmDeviceTypes the insertion meets no parent: the DOM's null-pointer error.
        const IXMLDOMNodePtr deviceTypes = m_document->selectSingleNode(u"//DtmDeviceTypes");
        CXMLUtilities::AddChild(deviceTypes, deviceType->GetNode(), false, false);
    });
}

std::u16string CDTMInformationDocumentImpl::GetXML()
{
    if (!m_document)
        throw CBaseException(Location(u"GetXML"), ErrorCode::ClassNotInitialized, u"");
    return m_document->xml();
}

void CDTMInformationDocumentImpl::LoadTemplate(std::u16string_view xml)
{
    GuardRethrow(Location(u"LoadTemplate"), [&] {
        // The old document goes before the new one is loaded, so a load that throws leaves none,
        // and GetXML then reports the class as not initialized.
        m_document.Release();
        m_document = CXMLLoader::Instance().LoadFromString(xml, false, CFdtCommonNamespaceManager::Instance());
        Translate();
    });
}

void CDTMInformationDocumentImpl::LoadTemplateFromFile(std::u16string_view path)
{
    GuardRethrow(Location(u"LoadTemplateFromFile"), [&] {
        m_document.Release();
        m_document = CXMLLoader::Instance().LoadFromFile(path, false, CFdtCommonNamespaceManager::Instance());
        // The document is already in place here: if translating throws, it stays loaded, possibly
        // with some values untranslated.
        Translate();
    });
}

IXMLDOMDocumentPtr CDTMInformationDocumentImpl::GetDocument()
{
    return m_document;
}

LONG CDTMInformationDocumentImpl::GetDeviceTypeCount()
{
    // This counts matching elements anywhere in the document, while GetDeviceType looks only under
    // DtmDeviceTypes. The count is therefore an upper bound for the index, and not every index
    // below it has to yield an element.
    return GuardRethrow(Location(u"GetDeviceTypeCount"),
                        [&] { return m_document->selectNodes(u"//fdt:DtmDeviceType")->length(); });
}

bool CDTMInformationDocumentImpl::GetDeviceType(LONG index, CDeviceType& target)
{
    return GuardRethrow(Location(u"GetDeviceType"), [&] {
        // With a count of 3, the indexes 0 to 2 pass, while 3 and -1 return false without a search
        // for the element.
        if (index >= GetDeviceTypeCount() || index < 0)
            return false;
        const IXMLDOMNodePtr element =
            m_document->selectSingleNode(u"//DtmDeviceTypes/fdt:DtmDeviceType[" + CConversions::to_string(index) + u"]");
        if (!element)
            return false;
        // The target receives the document's own element and the owner set at this moment, so
        // SetOwner belongs before this call.
        target.Attach(m_document, element, m_owner);
        return true;
    });
}

bool CDTMInformationDocumentImpl::ContainsDeviceType(const CDeviceType& deviceType)
{
    // One object serves the whole loop and is attached anew to each listed element.
    CDeviceType listed;
    for (LONG index = 0; index < GetDeviceTypeCount(); ++index) {
        // A device type outside DtmDeviceTypes is counted but cannot be attached: nothing to compare.
        if (!GetDeviceType(index, listed))
            continue;
        // Both values must agree: an entry with the same ID but another name is passed over and
        // the search goes on. An empty list gives false.
        if (listed.GetDtmDevTypeID() == deviceType.GetDtmDevTypeID() &&
            listed.GetVerInfo_Name() == deviceType.GetVerInfo_Name())
            return true;
    }
    return false;
}

void CDTMInformationDocumentImpl::Translate()
{
    GuardRethrow(Location(u"Translate"), [&] { CTranslator::TranslateAttributeValues(m_document); });
}
