/*
 * Translates between XML function documents and plain DtmFunction values. Parse loads a document
 * and lets Collect walk it into one flat list, with Attribute, Number and Flag reading the single
 * values. An entry of that list can then go into FunctionCall, which writes the request document
 * for that function's id. No state is kept between calls.
 */
#include "CFunctionDocument.h"

#include <charconv>
#include <optional>
#include "wtext.h"
#include "xmldom.h"

namespace {

using plat::xml::IXMLDOMNodePtr;

// The attribute of that local name, whatever prefix it is written with.
std::optional<std::u16string> Attribute(const IXMLDOMNodePtr& element, std::u16string_view name)
{
    const plat::xml::IXMLDOMNamedNodeMapPtr attributes = element->attributes();
    if (!attributes) return std::nullopt;
    for (LONG i = 0; i < attributes->length(); ++i) {
        const IXMLDOMNodePtr attribute = attributes->item(i);
        if (attribute && attribute->baseName() == name) return attribute->nodeValue().value_or(u"");
    }
    return std::nullopt;
}

// Takes the whole text or nothing: "12" gives 12, while "", "12a", " 12" and a value beyond 32
// bits give nullopt, so a damaged id does not turn into another function's number.
std::optional<std::int32_t> Number(const std::u16string& text)
{
    const std::string digits = plat::Utf16ToUtf8(text);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

// A missing attribute yields the caller's default. A present one is true only for exactly "1" or
// "true", so "TRUE" counts as false even where the default is true.
bool Flag(const std::optional<std::u16string>& text, bool otherwise)
{
    if (!text) return otherwise;
    return *text == u"1" || *text == u"true";
}

// Appends in document order. A function element is a leaf; any other element is taken for a group
// and searched one level deeper, so group elements need no known name.
void Collect(const IXMLDOMNodePtr& node, std::vector<DtmFunction>& found, int depth)
{
    // Function groups nest; a document nested deeper than any DTM writes is not followed further.
    if (depth > 32) return;
    const plat::xml::IXMLDOMNodeListPtr children = node->childNodes();
    if (!children) return;
    for (const IXMLDOMNodePtr& child : *children) {
        if (!child || child->nodeType() != plat::xml::NODE_ELEMENT) continue;
        const std::u16string kind = child->baseName();
        const bool standard = kind == u"StandardFunction";
        if (standard || kind == u"Function") {
            const std::optional<std::int32_t> id = Number(Attribute(child, u"functionId").value_or(u""));
            bool hidden = false;
            DtmFunction function;
            const plat::xml::IXMLDOMNodeListPtr parts = child->childNodes();
            for (const IXMLDOMNodePtr& part : *parts) {
                if (!part || part->nodeType() != plat::xml::NODE_ELEMENT) continue;
                if (part->baseName() == u"Status") {
                    hidden = Flag(Attribute(part, u"hidden"), false);
                    function.enabled = Flag(Attribute(part, u"enabled"), true);
                } else if (part->baseName() == u"ApplicationId") {
                    function.applicationId = Attribute(part, u"applicationId").value_or(u"");
                }
            }
            // The id is what FunctionCall sends, so an entry without a readable one is dropped, as
            // the hidden ones are.
            if (!id || hidden) continue;
            function.id = *id;
            function.name = Attribute(child, u"name").value_or(u"");
            function.label = Attribute(child, u"label").value_or(u"");
            // The caption falls back from label to name to the id, as in "Function 7", so label is
            // not left empty.
            if (function.label.empty()) function.label = function.name;
            if (function.label.empty()) function.label = u"Function " + plat::Utf8ToUtf16(std::to_string(*id));
            function.hasGui = standard || Flag(Attribute(child, u"hasGUI"), false);
            found.push_back(std::move(function));
        } else {
            Collect(child, found, depth + 1);
        }
    }
}

} // namespace

std::u16string CFunctionDocument::OperationPhase(std::u16string_view phase)
{
    return u"<?xml version='1.0'?><FDT xmlns='x-schema:FDTOperationPhaseSchema.xml'><OperationPhase operationPhase='" +
           std::u16string(phase) + u"'/></FDT>";
}

std::vector<DtmFunction> CFunctionDocument::Parse(std::u16string_view document)
{
    std::vector<DtmFunction> found;
    plat::xml::IXMLDOMDocumentPtr dom;
    if (FAILED(plat::xml::CreateDOMDocument(dom)) || !dom) return found;
    try {
        if (!dom->loadXML(document)) return found;
        Collect(dom, found, 0);
    } catch (const plat::xml::XmlError&) {
        // An XML error halfway gives an empty list, not the functions found so far.
        found.clear();
    }
    return found;
}

std::u16string CFunctionDocument::FunctionCall(const DtmFunction& function, std::u16string_view phase)
{
    return u"<?xml version='1.0'?><FDT xmlns='x-schema:DTMFunctionCallSchema.xml' "
           u"xmlns:func='x-schema:DTMFunctionsSchema.xml' xmlns:ops='x-schema:FDTOperationPhaseSchema.xml'>"
           u"<FDTFunctionCall func:functionId='" +
           plat::Utf8ToUtf16(std::to_string(function.id)) + u"' ops:operationPhase='" + std::u16string(phase) +
           u"'/></FDT>";
}
