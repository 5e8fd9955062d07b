// Queries: any query text in either selection language, against any document, selects nodes or
// fails with the layer's error.
#include <cstdlib>
#include "FuzzInput.h"
#include "xmldom.h"

using namespace plat::xml;

// "<query>\n<selection namespaces>\n<document>": the first byte of the query picks the language
// (bit 0: XPath) and whether the query starts at the document element (bit 1).
IOLINK_FUZZ_TARGET(bytes)
{
    const std::uint8_t mode = fuzzinput::TakeByte(bytes);
    std::vector<fuzzinput::Bytes> parts = fuzzinput::Split(bytes, "\n");
    if (parts.size() < 3) return;
    fuzzinput::Bytes document = bytes.subspan(parts[0].size() + parts[1].size() + 2);

    IXMLDOMDocumentPtr doc = NewDOMDocument();
    doc->put_validateOnParse(false);
    if (!doc->loadXML(fuzzinput::Widened(document))) return;
    try {
        doc->setProperty(u"SelectionLanguage", (mode & 1) ? u"XPath" : u"XSLPattern");
        doc->setProperty(u"SelectionNamespaces", fuzzinput::Widened(parts[1]));
    } catch (const XmlError&) {
        return;
    }
    IXMLDOMNodePtr context = doc;
    if (mode & 2) context = doc->documentElement();
    if (!context) return;
    const std::u16string query = fuzzinput::Widened(parts[0]);
    try {
        IXMLDOMNodeListPtr nodes = context->selectNodes(query);
        for (LONG i = 0; i < nodes->length(); ++i) {
            IXMLDOMNodePtr node = nodes->item(i);
            if (!node) std::abort();
            (void)node->nodeName();
            (void)node->text();
        }
        IXMLDOMNodePtr first = context->selectSingleNode(query);
        if (static_cast<bool>(first) != (nodes->length() > 0)) std::abort();
    } catch (const XmlError& e) {
        if (e.Error() >= 0) std::abort(); // a refused query says so with a failure code
    }
}
