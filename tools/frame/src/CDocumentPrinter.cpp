/*
 * Turns documents and byte arrays into lines a person can read. Print parses the XML and walks it
 * from the root, one line for each element with its attributes and its own text; what cannot be
 * parsed becomes a one-line notice with the reason. Bytes writes hexadecimal pairs, while
 * ReplyBytes goes the other way, from a reply in decimal numbers to bytes. Where a byte array
 * consists of printable ASCII, the text it spells is added in brackets.
 */
#include "CDocumentPrinter.h"

#include "wtext.h"
#include "xmldom.h"

namespace {

using namespace plat::xml;

// Long byte arrays and texts are cut so that one line stays one line.
std::string Shortened(std::u16string_view text)
{
    // Counted in UTF-16 units before the conversion: a text of 200 units shows its first 96, then
    // "...(200 characters)".
    constexpr std::size_t kLimit = 96;
    std::string out = plat::Utf16ToUtf8(text.substr(0, kLimit));
    for (char& c : out)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (text.size() > kLimit) out += "...(" + std::to_string(text.size()) + " characters)";
    return out;
}

// The text the bytes spell, when every one is a printable character.
std::string PrintableText(const std::vector<std::uint8_t>& bytes)
{
    // An empty result stands for no bytes as well as for unprintable ones; the callers then add no
    // text.
    if (bytes.empty()) return {};
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (b < 0x20 || b > 0x7E) return {};
        text += static_cast<char>(b);
    }
    return text;
}

// A byte array attribute's value: two hexadecimal digits a byte. Anything else spells nothing.
std::vector<std::uint8_t> HexBytes(std::u16string_view text)
{
    std::vector<std::uint8_t> bytes;
    if (text.size() % 2 != 0) return {};
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // The digits '4' and '1' give 4 << 4 | 1 = 0x41. A single bad digit discards the whole
        // array, so a half-read value is never shown as text.
        const int high = plat::HexDigitValue(text[i]), low = plat::HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return {};
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

// Searching backwards from position 0 tests for the prefix: "xmlns:fdt" is a declaration,
// "xmlnsfdt" is not.
bool IsNamespaceDeclaration(const std::u16string& name)
{
    return name == u"xmlns" || name.rfind(u"xmlns:", 0) == 0;
}

void PrintElement(const IXMLDOMNodePtr& node, const std::string& indent, int depth, std::string& out)
{
    // Documents from outside may nest without end; deeper levels add nothing a person reads.
    constexpr int kMaxDepth = 32;
    std::string line = indent + std::string(static_cast<std::size_t>(depth) * 2, ' ') + plat::Utf16ToUtf8(node->nodeName());
    // The root has depth 0, so depths 0 to 31 are printed in full. An element at depth 32 gets its
    // name and "...", and its children are not visited, which bounds the recursion.
    if (depth >= kMaxDepth) {
        out += line + " ...\n";
        return;
    }
    if (const IXMLDOMNamedNodeMapPtr attributes = node->attributes()) {
        for (LONG i = 0; i < attributes->length(); ++i) {
            const IXMLDOMNodePtr attribute = attributes->item(i);
            const std::u16string name = attribute->nodeName();
            if (IsNamespaceDeclaration(name)) continue;
            const std::u16string value = attribute->nodeValue().value_or(u"");
            line += " " + plat::Utf16ToUtf8(name) + "=\"" + Shortened(value) + "\"";
            if (name == u"byteArray") {
                const std::string text = PrintableText(HexBytes(value));
                if (!text.empty()) line += " (\"" + Shortened(plat::Utf8ToUtf16(text)) + "\")";
            }
        }
    }
    // Text may be split over several text and CDATA nodes, so the pieces are joined. Only direct
    // children count; the text of a nested element goes on that element's own line.
    std::u16string text;
    for (IXMLDOMNodePtr child = node->firstChild(); child; child = child->nextSibling())
        if (child->nodeType() == NODE_TEXT || child->nodeType() == NODE_CDATA_SECTION) text += child->nodeValue().value_or(u"");
    if (!text.empty()) line += " = \"" + Shortened(text) + "\"";
    out += line + "\n";
    // A second pass, after this element's line is out, so that a parent stands above its children.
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

// The bytes 0x41 and 0x42 give: 41 42 ("AB").
std::string CDocumentPrinter::Bytes(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const std::uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    const std::string text = PrintableText(bytes);
    if (!text.empty()) out += " (\"" + text + "\")";
    return out;
}

// Reads "OK:" and decimal numbers parted by spaces, the first being the count: "OK:3 1 2 255" has
// 3 numbers after the count and gives 01 02 FF. A reply that breaks the form gives an empty
// vector, and so does the valid "OK:0".
std::vector<std::uint8_t> CDocumentPrinter::ReplyBytes(std::u16string_view reply)
{
    if (reply.substr(0, 3) != u"OK:") return {};
    std::vector<unsigned> numbers;
    unsigned current = 0;
    bool inNumber = false;
    for (const char16_t c : reply.substr(3)) {
        if (c >= u'0' && c <= u'9') {
            current = current * 10 + static_cast<unsigned>(c - u'0');
            // Checked after every digit, so `current` is at most 65535 before the next
            // multiplication and cannot overflow.
            if (current > 0xFFFF) return {};
            inNumber = true;
        } else if (c == u' ') {
            // Without `inNumber`, a leading or doubled space would add a zero that is not in the
            // reply.
            if (inNumber) numbers.push_back(current);
            current = 0;
            inNumber = false;
        } else {
            return {};
        }
    }
    // The last number has no space after it to store it.
    if (inNumber) numbers.push_back(current);
    // The first number counts the bytes that follow.
    if (numbers.empty() || numbers[0] != numbers.size() - 1) return {};
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        if (numbers[i] > 0xFF) return {};
        bytes.push_back(static_cast<std::uint8_t>(numbers[i]));
    }
    return bytes;
}
