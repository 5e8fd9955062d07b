// Loading, validating and querying a parameter document of a DTM: this layer against libxml2
// parsing and XSD-validating the same document with an equivalent XSD.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <string>
#include "wtext.h"
#include "xmldom.h"

using namespace plat::xml;

namespace {

// XML_TEST_DATA is not defined here and must come from the build as a string; the separator is
// added here, so names are given without a leading slash.
std::string Data(const std::string& name) { return std::string(XML_TEST_DATA) + "/" + name; }

// Every bus category in the document carries this one value, under the device type and under the
// channel references alike.
const char* const kCategory = "2C4CD8B8-D509-4ECB-94A7-019F12569C8B";

// About 700 elements: a device type with icons and bus categories, 60 channel references.
std::string ParameterDocument()
{
    // The two namespace URIs must stay the same as the names OursLoadValidateQuery adds its
    // schemas under, since these tie the elements to their schemas.
    std::string d = "<?xml version='1.0'?>\n<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' "
                    "fdt:storageState='persistent' fdt:dataSetState='validModified' fdt:modifiedInDevice='0'>\n"
                    "  <fdt:DtmDeviceType manufacturerId='310' deviceTypeId='1234'>\n"
                    "    <fdt:VersionInformation name='Device' vendor='Vendor' version='1.2.3' date='2020-01-31'/>\n";
    for (int i = 0; i < 20; ++i)
        d += "    <fdt:DeviceIcon deviceGraphicState='device' path='icons/icon" + std::to_string(i) + ".ico'/>\n";
    d += "    <fdt:BusCategories>\n";
    // Each pass adds four elements (the category, two communication types and a physical layer),
    // so 40 passes give 160.
    for (int i = 0; i < 40; ++i)
        d += std::string("      <fdt:BusCategory busCategory='") + kCategory + "' busCategoryName='Bus " + std::to_string(i) +
             "'><fdt:CommunicationTypeEntry communicationType='supported'/><fdt:CommunicationTypeEntry communicationType='required'/>"
             "<fdt:PhysicalLayer/></fdt:BusCategory>\n";
    d += "    </fdt:BusCategories>\n  </fdt:DtmDeviceType>\n  <DtmDevice fdt:tag='Device tag'>\n    <fdt:ChannelReferences>\n";
    // Each pass adds seven nested elements, 420 over the 60 passes, so this loop makes up most of
    // the document.
    for (int i = 0; i < 60; ++i)
        d += "      <fdt:ChannelReference idref='Channel_" + std::to_string(i) + "'><fdt:ChannelInformation><fdt:BusCategories>"
             "<fdt:BusCategory busCategory='" + kCategory + "'/></fdt:BusCategories><fdt:ChannelModes><fdt:ChannelMode "
             "channelMode='communication'/><fdt:ChannelMode channelMode='processValue'/></fdt:ChannelModes>"
             "</fdt:ChannelInformation></fdt:ChannelReference>\n";
    d += "    </fdt:ChannelReferences>\n    <BusInformation><SlaveAddress slaveAddress='12' fdt:readAccess='read'/></BusInformation>\n"
         "    <InternalTopology/>\n  </DtmDevice>\n</FDT>\n";
    return d;
}

void OursLoadValidateQuery(benchmark::State& state)
{
    // The schemas are loaded and the text is built before the timed loop, so neither counts
    // towards the figure.
    IXMLDOMSchemaCollectionPtr schemas = NewSchemaCollection();
    schemas->add(u"x-schema:FDTDataTypesSchema.xml", plat::Utf8ToUtf16(Data("FDTDataTypesSchema.xml")));
    schemas->add(u"x-schema:DTMParameterSchema.xml", plat::Utf8ToUtf16(Data("DTMParameterSchema.xml")));
    std::u16string text = plat::Utf8ToUtf16(ParameterDocument());
    static const char16_t* queries[] = {u"//FDT/DtmDevice/@fdt:tag", u"//FDT/@fdt:storageState", u"//FDT/@fdt:dataSetState",
                                        u"//fdt:DtmDeviceType", u"//DtmDevice/fdt:ChannelReferences", u"//InternalTopology",
                                        u"//dtmPara:DtmDevice", u"//BusInformation"};
    for (auto _ : state) {
        IXMLDOMDocumentPtr doc = NewDOMDocument();
        doc->put_async(false);
        doc->putref_schemas(schemas);
        // Validation rests on the new document's default here, as nothing sets validateOnParse;
        // OursLoadOnly switches it off explicitly.
        if (!doc->loadXML(text)) {
            state.SkipWithError("the document does not validate");
            return;
        }
        // The document uses this namespace only as its default one and never declares dtmPara, so
        // the prefix must be bound before the dtmPara query runs.
        doc->setProperty(u"SelectionNamespaces", u"xmlns:dtmPara='x-schema:DTMParameterSchema.xml' ");
        for (const char16_t* q : queries)
            benchmark::DoNotOptimize(doc->selectSingleNode(q));
    }
    // size() counts UTF-16 units, not bytes. The document is pure ASCII, so the number equals the
    // UTF-8 byte count that Libxml2ParseXsdValidate reports, and the two rates can be compared.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(OursLoadValidateQuery)->Unit(benchmark::kMicrosecond);

void Libxml2ParseXsdValidate(benchmark::State& state)
{
    xmlSchemaParserCtxtPtr pctxt = xmlSchemaNewParserCtxt(Data("xsd/DTMParameterSchema.xsd").c_str());
    xmlSchemaPtr schema = xmlSchemaParse(pctxt);
    // The compiled schema does not depend on its parser context, which is freed before the null
    // check so that the early return leaks nothing.
    xmlSchemaFreeParserCtxt(pctxt);
    if (!schema) {
        state.SkipWithError("the XSD does not compile");
        return;
    }
    // The same text as the layer gets, converted from UTF-16 as its loadXML does.
    std::string text = plat::Utf16ToUtf8(plat::Utf8ToUtf16(ParameterDocument()));
    for (auto _ : state) {
        std::string bytes = plat::Utf16ToUtf8(plat::Utf8ToUtf16(text));
        xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8", XML_PARSE_NONET);
        xmlSchemaValidCtxtPtr v = xmlSchemaNewValidCtxt(schema);
        // Text that does not parse gives a null document, for which this returns -1, so a parse
        // failure ends in the same error branch as an invalid document.
        int rc = xmlSchemaValidateDoc(v, doc);
        xmlSchemaFreeValidCtxt(v);
        xmlFreeDoc(doc);
        // The context and the document are already freed at this point, and break rather than
        // return lets the schema be freed after the loop.
        if (rc != 0) {
            state.SkipWithError("the document does not validate against the XSD");
            break;
        }
    }
    xmlSchemaFree(schema);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(Libxml2ParseXsdValidate)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {

// The parts of the first figure, to see where its time goes.
void OursLoadOnly(benchmark::State& state)
{
    std::u16string text = plat::Utf8ToUtf16(ParameterDocument());
    for (auto _ : state) {
        IXMLDOMDocumentPtr doc = NewDOMDocument();
        // With validation off and no schemas attached, the gap between this figure and that of
        // OursLoadValidateQuery is roughly the cost of validation and queries.
        doc->put_validateOnParse(false);
        benchmark::DoNotOptimize(doc->loadXML(text));
    }
}
BENCHMARK(OursLoadOnly)->Unit(benchmark::kMicrosecond);

void OursQueriesOnly(benchmark::State& state)
{
    // The document is loaded once, outside the timed loop, so each pass measures only lookups in
    // the same tree.
    IXMLDOMDocumentPtr doc = NewDOMDocument();
    doc->loadXML(plat::Utf8ToUtf16(ParameterDocument()));
    doc->setProperty(u"SelectionNamespaces", u"xmlns:dtmPara='x-schema:DTMParameterSchema.xml' ");
    // These are the same eight queries as in OursLoadValidateQuery; change both lists together, or
    // this figure is no longer a part of that one.
    for (auto _ : state)
        for (const char16_t* q : {u"//FDT/DtmDevice/@fdt:tag", u"//FDT/@fdt:storageState", u"//FDT/@fdt:dataSetState",
                                  u"//fdt:DtmDeviceType", u"//DtmDevice/fdt:ChannelReferences", u"//InternalTopology",
                                  u"//dtmPara:DtmDevice", u"//BusInformation"})
            benchmark::DoNotOptimize(doc->selectSingleNode(q));
}
BENCHMARK(OursQueriesOnly)->Unit(benchmark::kMicrosecond);

} // namespace

// Supplies main(), which runs the benchmarks registered above, all of them unless a command-line
// filter selects some.
BENCHMARK_MAIN();
