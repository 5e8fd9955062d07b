// Loading: any text or file ends either in a tree that can be walked and written out again, or
// in a parse error with a reason.
#include <cstdlib>
#include "FuzzInput.h"
#include "wtext.h"
#include "xmldom.h"

using namespace plat::xml;

namespace {

void Walk(const IXMLDOMNodePtr& node, int depth)
{
    (void)node->nodeName();
    (void)node->baseName();
    (void)node->prefix();
    (void)node->namespaceURI();
    (void)node->nodeValue();
    if (IXMLDOMNamedNodeMapPtr attributes = node->attributes()) {
        for (LONG i = 0; i < attributes->length(); ++i) {
            IXMLDOMNodePtr attribute = attributes->item(i);
            (void)attribute->nodeName();
            (void)attribute->text();
        }
    }
    if (depth > 200) return; // the text of the element covers what lies deeper
    for (IXMLDOMNodePtr child = node->firstChild(); child; child = child->nextSibling()) Walk(child, depth + 1);
}

} // namespace

// First byte: bit 0 loads from a file (encodings, byte-order marks), else from UTF-16 text;
// bit 1 keeps white space.
IOLINK_FUZZ_TARGET(bytes)
{
    static fuzzinput::ScratchFile file(".xml");
    const std::uint8_t mode = fuzzinput::TakeByte(bytes);
    IXMLDOMDocumentPtr doc = NewDOMDocument();
    doc->put_async(false);
    doc->put_validateOnParse(false);
    doc->put_preserveWhiteSpace((mode & 2) != 0);
    const bool loaded = (mode & 1) ? doc->load(plat::Utf8ToUtf16(file.Write(bytes)))
                                   : doc->loadXML(fuzzinput::Widened(bytes));
    IXMLDOMParseErrorPtr error = doc->parseError();
    if (!loaded) {
        if (error->errorCode() >= 0 || error->reason().empty()) std::abort(); // a failure must say why
        if (doc->documentElement()) std::abort();                             // and leave the document empty
        return;
    }
    if (error->errorCode() != 0) std::abort();
    Walk(doc, 0);
    (void)doc->text();

    // What was loaded writes out as text that loads again.
    const std::u16string written = doc->xml();
    IXMLDOMDocumentPtr again = NewDOMDocument();
    again->put_validateOnParse(false);
    again->put_preserveWhiteSpace((mode & 2) != 0);
    if (!again->loadXML(written)) std::abort();
}
