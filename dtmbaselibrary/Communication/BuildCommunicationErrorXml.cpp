/*
 * Builds the error answer in one pass: the root, the fdt declaration, then the CommunicationError
 * element with its attributes. The declaration goes on the root before the child is added, so the
 * prefix is in scope there.
 */
#include "Communication/BuildCommunicationErrorXml.h"
#include "Enumerations/EnumerationTexts.h"
#include "Xml/CXmlBuilder.h"

namespace {
constexpr std::u16string_view kDataTypesNamespace = u"x-schema:FDTDataTypesSchema.xml";
}

std::u16string& BuildCommunicationErrorXml(std::u16string& xml, LONG code, std::u16string_view tag,
                                           std::u16string_view errorCode, std::u16string_view descriptor,
                                           std::u16string_view rootNamespace)
{
    CXmlBuilder builder;
    if (rootNamespace.empty())
        builder.AddElement(u"FDT");
    else
        builder.AddElementNS(u"FDT", rootNamespace);
    builder.SetAttribute(u"xmlns:fdt", kDataTypesNamespace);
    builder.AddElementNS(u"fdt:CommunicationError", kDataTypesNamespace);
    builder.SetAttribute(u"communicationError", CommunicationErrorToText(code));
    builder.SetAttribute(u"tag", tag);
    if (!errorCode.empty())
        builder.SetAttribute(u"errorCode", errorCode);
    if (!descriptor.empty())
        builder.SetAttribute(u"descriptor", descriptor);
    // The views passed in may point into xml itself, since it is overwritten only here, after
    // their last use.
    xml = builder.GetXml();
    return xml;
}
