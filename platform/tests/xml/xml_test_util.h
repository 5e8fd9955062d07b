// Helpers shared by the XML layer's tests.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include "wtext.h"
#include "xmldom.h"

namespace xmltest {

using namespace plat::xml;

inline std::string Data(const std::string& name) { return std::string(XML_TEST_DATA) + "/" + name; }
inline std::u16string U(const std::string& s) { return plat::Utf8ToUtf16(s); }
inline std::string N(const std::u16string& s) { return plat::Utf16ToUtf8(s); }

// A document loaded from text without validation; fails the test when it does not load.
inline IXMLDOMDocumentPtr Parse(const std::string& text, bool validate = false)
{
    IXMLDOMDocumentPtr doc = NewDOMDocument();
    doc->put_async(false);
    doc->put_validateOnParse(validate);
    EXPECT_TRUE(doc->loadXML(U(text))) << N(doc->parseError()->reason());
    return doc;
}

// The schema collection of the FDT fixtures, keyed as the loader keys them.
inline IXMLDOMSchemaCollectionPtr FdtSchemas()
{
    IXMLDOMSchemaCollectionPtr c = NewSchemaCollection();
    for (const char* f : {"FDTDataTypesSchema.xml", "DTMInformationSchema.xml", "DTMParameterSchema.xml", "FDTApplicationIdSchema.xml",
                          "DTMFunctionsSchema.xml", "FDTIOLinkCommunicationSchema.xml", "ConstructsSchema.xml"})
        c->add(U(std::string("x-schema:") + f), U(Data(f)));
    return c;
}

} // namespace xmltest
