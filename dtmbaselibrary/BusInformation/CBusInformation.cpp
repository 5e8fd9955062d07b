/*
 * Common steps for bus information classes, which supply Parse and BuildNode themselves. Reading
 * goes through LoadForReading, ReadAccessRights and ToDecimal; writing goes through
 * BuildBusInformation, whose text ExtractBusInformation can turn into a detached node. The
 * modified flag ties the two ends together: ReadFromXML clears it after Parse, while a direct
 * Parse call leaves it as the derived class sets it.
 */
#include "BusInformation/CBusInformation.h"
#include <stdexcept>
#include "Exceptions/HandlerLadder.h"
#include "Utilities/CConversions.h"
#include "Xml/CNamespaceManager.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"
#include "Xml/CXmlBuilder.h"

using namespace plat::xml;

namespace {

constexpr std::u16string_view kParameterNamespace = u"x-schema:DTMParameterSchema.xml";
constexpr std::u16string_view kDataTypesNamespace = u"x-schema:FDTDataTypesSchema.xml";

} // namespace

void CBusInformation::ReadFromXML(std::u16string_view xml)
{
    GuardRethrow(FormatSourceLocation(u"CBusInformation::ReadFromXML"), [&] {
        Parse(xml);
        // Has to follow Parse, because the built-in classes mark themselves modified there. If
        // Parse throws, this line is not reached.
        ClearModified();
    });
}

std::u16string CBusInformation::WriteToXML()
{
    return BuildNode();
}

IXMLDOMDocumentPtr CBusInformation::LoadForReading(std::u16string_view xml)
{
    CNamespaceManager namespaces;
    namespaces.AddNamespace(u"dtmPara", kParameterNamespace);
    namespaces.AddNamespace(u"fdt", kDataTypesNamespace);
    return CXMLLoader::Instance().LoadFromString(xml, false, namespaces);
}

void CBusInformation::ReadAccessRights(const IXMLDOMDocumentPtr& document, std::u16string_view elementPath,
                                       std::u16string& readAccess, std::u16string& writeAccess)
{
    const std::u16string path(elementPath);
    readAccess = CXMLUtilities::GetNodeValue(document, path + u"/@fdt:readAccess", false);
    writeAccess = CXMLUtilities::GetNodeValue(document, path + u"/@fdt:writeAccess", false);
}

ULONG CBusInformation::ToDecimal(std::u16string_view text)
{
    // Only plain ASCII reaches the narrow conversion: a wider character must not turn into a
    // digit, and an embedded zero must not cut the text short.
    std::string narrow;
    narrow.reserve(text.size());
    for (char16_t c : text) {
        // Without this test the cast below would cut U+0131 to 0x31, and the text would be read as
        // the digit 1.
        if (c == 0 || c > 0x7F) throw std::runtime_error("Input format is not valid");
        narrow += static_cast<char>(c);
    }
    return CConversions::to_ulong(narrow.c_str(), 10);
}

std::u16string CBusInformation::BuildBusInformation(std::u16string_view elementName,
                                                    const std::vector<Attribute>& addressAttributes,
                                                    std::u16string_view readAccess, std::u16string_view writeAccess)
{
    CXmlBuilder builder;
    builder.AddElementNS(u"BusInformation", kParameterNamespace);
    // Declared while BusInformation is still the current element, so the fdt prefix is in scope on
    // the protocol element below it.
    if (!readAccess.empty() || !writeAccess.empty())
        builder.SetAttribute(u"xmlns:fdt", kDataTypesNamespace);
    builder.AddElementNS(elementName, kParameterNamespace);
    for (const auto& [name, value] : addressAttributes)
        builder.SetAttribute(name, value);
    if (!readAccess.empty())
        builder.SetAttribute(u"fdt:readAccess", readAccess);
    if (!writeAccess.empty())
        builder.SetAttribute(u"fdt:writeAccess", writeAccess);
    builder.MoveToParent();
    builder.MoveToParent();
    return builder.GetXml();
}

IXMLDOMNodePtr CBusInformation::ExtractBusInformation(std::u16string_view builtXml)
{
    IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(builtXml, false);
    // The copy is deep, so the protocol element and its attributes come along. The text has to
    // contain a BusInformation element, as that of BuildBusInformation does.
    return document->selectSingleNode(u"//BusInformation")->cloneNode(true);
}
