// Validation against the XDR schemas of the FDT documents: any document is accepted or refused
// with a reason, and a document that validated while loading validates again afterwards.
#include <cstdlib>
#include <string>
#include "FuzzInput.h"
#include "wtext.h"
#include "xmldom.h"

using namespace plat::xml;

namespace {

IXMLDOMSchemaCollectionPtr Schemas()
{
    IXMLDOMSchemaCollectionPtr schemas = NewSchemaCollection();
    for (const char* f : {"FDTDataTypesSchema.xml", "DTMInformationSchema.xml", "DTMParameterSchema.xml",
                          "FDTApplicationIdSchema.xml", "DTMFunctionsSchema.xml", "FDTIOLinkCommunicationSchema.xml",
                          "ConstructsSchema.xml"})
        schemas->add(plat::Utf8ToUtf16(std::string("x-schema:") + f),
                     plat::Utf8ToUtf16(std::string(XML_TEST_DATA) + "/" + f));
    return schemas;
}

} // namespace

IOLINK_FUZZ_TARGET(bytes)
{
    static const IXMLDOMSchemaCollectionPtr schemas = Schemas();
    IXMLDOMDocumentPtr doc = NewDOMDocument();
    doc->putref_schemas(schemas);
    doc->put_validateOnParse(true);
    const bool loaded = doc->loadXML(fuzzinput::Widened(bytes));
    IXMLDOMParseErrorPtr error = doc->parseError();
    if (!loaded) {
        if (error->errorCode() >= 0 || error->reason().empty()) std::abort();
        return;
    }
    IXMLDOMParseErrorPtr again = doc->validate();
    if (again->errorCode() != 0) std::abort();
}
