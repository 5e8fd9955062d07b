/*
 * Checks the XML text that BuildCommunicationErrorXml writes for a communication error. One test
 * runs through the numeric codes and reads back a single attribute, the other compares whole
 * documents and then their namespaces. Both load the text again through CXMLLoader and use
 * ErrorElement to reach the error node below the root.
 */
#include <gtest/gtest.h>
#include "Communication/BuildCommunicationErrorXml.h"
#include "Xml/CXMLLoader.h"
#include "tests/support/TestSupport.h"

namespace {

using plat::xml::IXMLDOMDocumentPtr;
using plat::xml::IXMLDOMElementPtr;
using testsupport::N;

IXMLDOMElementPtr ErrorElement(const std::u16string& xml)
{
    const IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(xml, false);
    return IXMLDOMElementPtr(document->documentElement()->firstChild());
}

// Keeps a missing attribute apart from an empty one; codes without a text must still write the
// attribute, with an empty value.
std::string Attribute(const IXMLDOMElementPtr& element, std::u16string_view name)
{
    const auto value = element->getAttribute(name);
    return value ? N(*value) : "<absent>";
}

TEST(BuildCommunicationErrorXml, EachCodeHasItsTextAndCodesOutsideTheTableAnEmptyOne)
{
    // Codes 1 to 10 and 11 have texts; 0, 12 and -1 lie just outside on either side and must yield
    // an empty text.
    const std::vector<std::pair<LONG, std::string>> codes = {
        {0, ""},          {1, "abort"},   {2, "noConnection"}, {3, "invalidCommunicationReference"},
        {4, "notSupportedFeature"}, {5, "busy"}, {6, "noParallelServices"}, {7, "timeout"},
        {8, "noPendingRequest"}, {9, "dtmSpecific"}, {10, "unknownError"}, {11, "sequenceTimeExpired"},
        {12, ""},         {-1, ""}};
    for (const auto& [code, text] : codes) {
        std::u16string xml;
        BuildCommunicationErrorXml(xml, code, u"T", u"", u"", u"");
        EXPECT_EQ(Attribute(ErrorElement(xml), u"communicationError"), text) << "code " << code;
    }
}

TEST(BuildCommunicationErrorXml, DocumentForm)
{
    struct Case {
        std::u16string rootNamespace, tag, errorCode, descriptor;
        std::string expected;
    };
    // The first case shows that an empty tag is still written while an empty error code,
    // descriptor and root namespace are left out. The second fills everything, and its descriptor
    // has to come out escaped.
    const std::vector<Case> cases = {
        {u"", u"", u"", u"",
         "<FDT xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><fdt:CommunicationError communicationError=\"timeout\" "
         "tag=\"\"/></FDT>"},
        {u"x-schema:DTMCommunicationErrorSchema", u"Motor-7", u"17", u"port <1> & more",
         "<FDT xmlns=\"x-schema:DTMCommunicationErrorSchema\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
         "<fdt:CommunicationError communicationError=\"timeout\" tag=\"Motor-7\" errorCode=\"17\" "
         "descriptor=\"port &lt;1&gt; &amp; more\"/></FDT>"},
    };
    for (const Case& c : cases) {
        // The target starts filled, so text that was appended instead of replaced would show in
        // the comparison.
        std::u16string xml = u"left over";
        const std::u16string& answered = BuildCommunicationErrorXml(xml, 7, c.tag, c.errorCode, c.descriptor,
                                                                    c.rootNamespace);
        // Compares addresses: the function must return the caller's own string, not a copy.
        EXPECT_EQ(&answered, &xml);
        std::string text = N(xml);
        // Line ends after the root element are not part of the expected form, so they are cut
        // before comparing.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        EXPECT_EQ(text, c.expected);

        const IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(xml, false);
        EXPECT_EQ(N(document->documentElement()->namespaceURI()), N(c.rootNamespace));
        const IXMLDOMElementPtr error = ErrorElement(xml);
        EXPECT_EQ(N(error->namespaceURI()), "x-schema:FDTDataTypesSchema.xml");
        EXPECT_EQ(N(error->baseName()), "CommunicationError");
    }
}

} // namespace
