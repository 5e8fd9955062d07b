#include "CDocumentPrinter.h"

#include "wtext.h"
#include "xmldom.h"

namespace {

using namespace plat::xml;

// Long byte arrays and texts are cut so that one line stays one line.
std::string Shortened(std::u16string_view text)
{
    constexpr std::size_t kLimit = 96;
    std::string out = plat::Utf16ToUtf8(text.substr(0, kLimit));
    for (char& c : out)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (text.size() > kLimit) out += "...(" + std::to_string(text.size()) + " characters)";
    return out;
}

bool IsNamespaceDeclaration(const std::u16string& name)
{
    return name == u"xmlns" || name.rfind(u"xmlns:", 0) == 0;
}

void PrintElement(const IXMLDOMNodePtr& node, const std::string& indent, int depth, std::string& out)
{
    // Documents from outside may nest without end; deeper levels add nothing a person reads.
    constexpr int kMaxDepth = 32;
    std::string line = indent + std::string(static_cast<std::size_t>(depth) * 2, ' ') + plat::Utf16ToUtf8(node->nodeName());
    if (depth >= kMaxDepth) {
        out += line + " ...\n";
        return;
    }
    if (const IXMLDOMNamedNodeMapPtr attributes = node->attributes()) {
        for (LONG i = 0; i < attributes->length(); ++i) {
            const IXMLDOMNodePtr attribute = attributes->item(i);
            const std::u16string name = attribute->nodeName();
            if (IsNamespaceDeclaration(name)) continue;
            line += " " + plat::Utf16ToUtf8(name) + "=\"" + Shortened(attribute->nodeValue().value_or(u"")) + "\"";
        }
    }
    std::u16string text;
    for (IXMLDOMNodePtr child = node->firstChild(); child; child = child->nextSibling())
        if (child->nodeType() == NODE_TEXT || child->nodeType() == NODE_CDATA_SECTION) text += child->nodeValue().value_or(u"");
    if (!text.empty()) line += " = \"" + Shortened(text) + "\"";
    out += line + "\n";
    for (IXMLDOMNodePtr child = node->firstChild(); child; child = child->nextSibling())
        if (child->nodeType() == NODE_ELEMENT) PrintElement(child, indent, depth + 1, out);
}

} // namespace

std::string CDocumentPrinter::Print(std::u16string_view document, const std::string& indent)
{
    if (document.empty()) return indent + "(empty)\n";
    IXMLDOMDocumentPtr dom;
    if (FAILED(CreateDOMDocument(dom)) || !dom) return indent + "(no XML parser)\n";
    if (!dom->loadXML(document) || !dom->documentElement()) {
        const IXMLDOMParseErrorPtr error = dom->parseError();
        const std::string reason = error ? Shortened(error->reason()) : std::string("unreadable");
        return indent + "(not XML: " + reason + ") " + Shortened(document) + "\n";
    }
    std::string out;
    PrintElement(dom->documentElement(), indent, 0, out);
    return out;
}
