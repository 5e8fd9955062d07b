/*
 * Answers questions about one loaded request document through XPath queries. LoadXML has to
 * succeed first: Contains and GetNode, which the other getters go through, throw
 * ClassNotInitialized while m_document is null. The request kind comes from probing a fixed list
 * of element paths, while the attribute getters share GetAttribute and, for numbers and the flag,
 * convert its text inside GuardRethrow.
 */
#include "IOLink/CIOLinkXMLExtractor.h"
#include <array>
#include <utility>
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"
#include "Utilities/CConversions.h"
#include "Xml/CXMLLoader.h"
#include "comutil.h"

using plat::xml::IXMLDOMNodePtr;

namespace {

// The request elements in the order they are tested.
constexpr std::array<std::pair<const char16_t*, IOLinkRequestKind>, 7> kRequestElements = {{
    {u"//FDT/WriteRequest", IOLinkRequestKind::Write},
    {u"//FDT/ReadRequest", IOLinkRequestKind::Read},
    {u"//FDT/ReadProcessDataRequest", IOLinkRequestKind::ReadProcessData},
    {u"//FDT/WriteOutputProcessDataRequest", IOLinkRequestKind::WriteOutputProcessData},
    {u"//FDT/SubscribeRequest", IOLinkRequestKind::Subscribe},
    {u"//FDT/UnsubscribeRequest", IOLinkRequestKind::Unsubscribe},
    {u"//FDT/AppearedEventsRequest", IOLinkRequestKind::AppearedEvents},
}};

// The text as a number of the variant type; the platform's conversion error when it is none.
_variant_t ConvertedTo(const std::u16string& text, VARTYPE type)
{
    // ChangeType does the range check: "256" asked for as VT_UI1 overflows and throws instead of
    // being cut to 0.
    _variant_t value(text.c_str());
    value.ChangeType(type);
    return value;
}

} // namespace

CIOLinkXMLExtractor::CIOLinkXMLExtractor()
{
    // The requests' own default namespace stays unregistered: unprefixed steps of the queries
    // match the unprefixed elements whatever namespace they are in.
    m_namespaceManager.AddNamespace(u"dt", u"urn:schemas-microsoft-com:datatypes");
    // The queries in kRequestElements and the getters use no prefix; these serve prefixed paths
    // passed to Contains or GetNode, and must be registered before LoadXML hands the manager to
    // the loader.
    m_namespaceManager.AddNamespace(u"fdt", u"x-schema:FDTDataTypesSchema.xml");
    m_namespaceManager.AddNamespace(u"appId", u"x-schema:FDTApplicationIdSchema.xml");
    m_namespaceManager.AddNamespace(u"iolinkident", u"x-schema:FDTIOLinkIdentSchema.xml");
}

void CIOLinkXMLExtractor::LoadXML(std::u16string_view request)
{
    // Dropped first because a throwing load never reaches the assignment, and the earlier request
    // would then be read as the new one.
    m_document = nullptr;
    m_document = GuardRethrow(FormatSourceLocation(u"CIOLinkXMLExtractor::LoadXML"), [&] {
        return CXMLLoader::Instance().LoadFromString(request, false, m_namespaceManager);
    });
}

bool CIOLinkXMLExtractor::Contains(std::u16string_view path) const
{
    if (!m_document)
        throw CBaseException(FormatSourceLocation(u"CIOLinkXMLExtractor::Contains"), ErrorCode::ClassNotInitialized, u"");
    return m_document->selectNodes(path)->length() > 0;
}

IXMLDOMNodePtr CIOLinkXMLExtractor::GetNode(std::u16string_view path, bool required) const
{
    if (!m_document)
        throw CBaseException(FormatSourceLocation(u"CIOLinkXMLExtractor::GetNode"), ErrorCode::ClassNotInitialized, u"");
    IXMLDOMNodePtr node = m_document->selectSingleNode(path);
    if (!node && required)
        throw CBaseException(FormatSourceLocation(u"CIOLinkXMLExtractor::GetNode"), ErrorCode::MissingXmlAttribute, path);
    return node;
}

IOLinkRequestKind CIOLinkXMLExtractor::GetRequestKind() const
{
    // An unsubscribe request, for example, misses five paths and matches the sixth. Without a
    // document the first Contains throws, so None means a loaded document that holds none of these
    // elements.
    for (const auto& [path, kind] : kRequestElements)
        if (Contains(path)) return kind;
    return IOLinkRequestKind::None;
}

std::u16string CIOLinkXMLExtractor::GetAttribute(std::u16string_view path) const
{
    // Passing true makes GetNode throw for a missing attribute, so the result can be dereferenced
    // without a null test.
    return GetNode(path, true)->nodeValue().value_or(u"");
}

std::u16string CIOLinkXMLExtractor::GetCommunicationReference() const { return GetAttribute(u"//@communicationReference"); }

std::u16string CIOLinkXMLExtractor::GetByteArray() const { return GetAttribute(u"//@byteArray"); }

WORD CIOLinkXMLExtractor::GetIndex() const
{
    return GuardRethrow(FormatSourceLocation(u"CIOLinkXMLExtractor::GetIndex"),
                        [&] { return static_cast<WORD>(ConvertedTo(GetAttribute(u"//@index"), VT_UI2).uiVal); });
}

BYTE CIOLinkXMLExtractor::GetSubIndex() const
{
    return GuardRethrow(FormatSourceLocation(u"CIOLinkXMLExtractor::GetSubIndex"),
                        [&] { return static_cast<BYTE>(ConvertedTo(GetAttribute(u"//@subIndex"), VT_UI1).bVal); });
}

// "Output" or "input" gives false, but a missing attribute throws rather than counting as input.
bool CIOLinkXMLExtractor::IsDirectionOutput() const { return GetAttribute(u"//@direction") == u"output"; }

bool CIOLinkXMLExtractor::GetPdValid() const
{
    return GuardRethrow(FormatSourceLocation(u"CIOLinkXMLExtractor::GetPdValid"),
                        [&] { return CConversions::to_bool(GetAttribute(u"//@pdValid")); });
}
