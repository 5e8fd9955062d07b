/*
 * Static helpers that read, change, insert and copy DOM nodes, reaching the target either directly
 * or as the first match of an XPath query. Nothing is kept between calls; each works on the tree
 * it is handed. TargetOf and DocumentOf settle which node an attribute operation applies to and
 * which document creates new nodes. Many failures surface as CBaseException, with XmlError from
 * removals and replacements translated to InvalidArgument, while the setters do nothing when their
 * query has no match.
 */
#include "Xml/CXMLUtilities.h"
#include <algorithm>
#include "Exceptions/CBaseException.h"
#include "comdef.h"

using namespace plat::xml;

namespace {

// Being noreturn, it lets the callers use the pointer after their check without a return of their
// own.
[[noreturn]] void ThrowInvalidArgument(std::u16string_view origin)
{
    throw CBaseException(FormatSourceLocation(origin), ErrorCode::InvalidArgument, u"");
}

IXMLDOMNodePtr TargetOf(const IXMLDOMNodePtr& node, std::u16string_view xpath)
{
    return xpath.empty() ? node : node->selectSingleNode(xpath);
}

IXMLDOMDocumentPtr DocumentOf(const IXMLDOMNodePtr& node)
{
    // A document node has no owner document, so it has to stand for itself.
    if (node->nodeType() == NODE_DOCUMENT)
        return IXMLDOMDocumentPtr(node);
    return node->ownerDocument();
}

} // namespace

std::u16string CXMLUtilities::GetNodeValue(const IXMLDOMNodePtr& node, std::u16string_view xpath, bool mustExist)
{
    if (!node)
        ThrowInvalidArgument(u"CXMLUtilities::GetNodeValue");
    // An empty query is handed to the DOM here; only the attribute functions take it to mean the
    // node itself.
    IXMLDOMNodePtr found = node->selectSingleNode(xpath);
    if (!found) {
        if (mustExist)
            throw CBaseException(FormatSourceLocation(u"CXMLUtilities::GetNodeValue"), ErrorCode::InvalidXPath, xpath);
        return std::u16string();
    }
    std::optional<std::u16string> value = found->nodeValue();
    if (!value) {
        // An element's value is null, which has no text form.
        throw _com_error(DISP_E_TYPEMISMATCH);
    }
    return *value;
}

void CXMLUtilities::SetNodeValue(const IXMLDOMNodePtr& node, std::u16string_view xpath, std::u16string_view value)
{
    // A null node is ignored here, while GetNodeValue throws for it.
    if (!node)
        return;
    if (IXMLDOMNodePtr found = node->selectSingleNode(xpath))
        found->put_nodeValue(value);
}

std::u16string CXMLUtilities::GetAttributeValue(const IXMLDOMNodePtr& node, std::u16string_view xpath,
                                                std::u16string_view attributeName, bool mustExist)
{
    if (!node)
        ThrowInvalidArgument(u"CXMLUtilities::GetAttributeValue");
    IXMLDOMNodePtr target = TargetOf(node, xpath);
    if (!target) {
        if (mustExist)
            throw CBaseException(FormatSourceLocation(u"CXMLUtilities::GetAttributeValue"), ErrorCode::InvalidXPath, xpath);
        return std::u16string();
    }
    // Nodes other than elements have no attribute map and count as lacking the attribute.
    if (IXMLDOMNamedNodeMapPtr attributes = target->attributes()) {
        // The first attribute in map order that fits by either name wins: id finds x:id as well as
        // id. An attribute that is present but empty gives empty text even with mustExist set.
        for (LONG i = 0; i < attributes->length(); ++i) {
            IXMLDOMNodePtr attribute = attributes->item(i);
            if (attribute->nodeName() == attributeName || attribute->baseName() == attributeName)
                return attribute->nodeValue().value_or(std::u16string());
        }
    }
    if (mustExist)
        throw CBaseException(FormatSourceLocation(u"CXMLUtilities::GetAttributeValue"), ErrorCode::MissingXmlAttribute,
                             attributeName);
    return std::u16string();
}

void CXMLUtilities::SetAttributeValue(const IXMLDOMNodePtr& node, std::u16string_view xpath, std::u16string_view attributeName,
                                      std::u16string_view value)
{
    if (!node)
        ThrowInvalidArgument(u"CXMLUtilities::SetAttributeValue");
    IXMLDOMNodePtr target = TargetOf(node, xpath);
    if (!target)
        return;
    // An existing attribute is changed in place; for lang the query is ./@lang, relative to the
    // target.
    if (IXMLDOMNodePtr existing = target->selectSingleNode(u"./@" + std::u16string(attributeName))) {
        existing->put_nodeValue(value);
        return;
    }
    // A new attribute has to come from the document that owns the target, which is also that of
    // node because the query stays within one tree.
    IXMLDOMAttributePtr attribute = DocumentOf(node)->createAttribute(attributeName);
    attribute->put_nodeValue(value);
    target->attributes()->setNamedItem(attribute);
}

void CXMLUtilities::RemoveXMLAttribute(const IXMLDOMNodePtr& node, std::u16string_view attributeName)
{
    IXMLDOMElementPtr element(node);
    if (!element)
        ThrowInvalidArgument(u"CXMLUtilities::RemoveXMLAttribute");
    try {
        element->removeAttribute(attributeName);
    } catch (const XmlError&) {
        ThrowInvalidArgument(u"CXMLUtilities::RemoveXMLAttribute");
    }
}

void CXMLUtilities::RemoveXMLElement(const IXMLDOMNodePtr& node)
{
    // A null node, a detached one and a document all lack a parent, and all end in
    // InvalidArgument.
    IXMLDOMNodePtr parent = node ? node->parentNode() : nullptr;
    if (!parent)
        ThrowInvalidArgument(u"CXMLUtilities::RemoveXMLElement");
    try {
        parent->removeChild(node);
    } catch (const XmlError&) {
        ThrowInvalidArgument(u"CXMLUtilities::RemoveXMLElement");
    }
}

void CXMLUtilities::ReplaceXMLElement(const IXMLDOMNodePtr& oldNode, const IXMLDOMNodePtr& newNode)
{
    IXMLDOMNodePtr parent = oldNode && newNode ? oldNode->parentNode() : nullptr;
    if (!parent)
        ThrowInvalidArgument(u"CXMLUtilities::ReplaceXMLElement");
    try {
        parent->replaceChild(newNode, oldNode);
    } catch (const XmlError&) {
        ThrowInvalidArgument(u"CXMLUtilities::ReplaceXMLElement");
    }
}

IXMLDOMNodePtr CXMLUtilities::AddChild(const IXMLDOMNodePtr& parent, const IXMLDOMNodePtr& node, bool clone, bool atStart)
{
    // Without clone the node itself is inserted, which in the DOM takes it out of its former
    // place; with clone the original stays where it was.
    const IXMLDOMNodePtr child = clone ? node->cloneNode(true) : node;
    // insertBefore needs a child to stand before; in an empty parent, appending gives the same
    // place.
    if (atStart && parent->hasChildNodes())
        return parent->insertBefore(child, parent->firstChild());
    return parent->appendChild(child);
}

IXMLDOMNodePtr CXMLUtilities::InsertNodeAt(const IXMLDOMNodePtr& root, std::u16string_view xpath, const IXMLDOMNodePtr& node,
                                           bool clone, bool atStart)
{
    IXMLDOMNodePtr parent = root->selectSingleNode(xpath);
    if (!parent)
        throw CBaseException(FormatSourceLocation(u"CXMLUtilities::InsertNodeAt"), ErrorCode::InvalidXPath, xpath);
    return AddChild(parent, node, clone, atStart);
}

IXMLDOMNodePtr CXMLUtilities::InsertChildOrdered(const IXMLDOMNodePtr& parent, const IXMLDOMNodePtr& node,
                                                 const std::vector<std::u16string>& precedingNames)
{
    auto precedes = [&](const IXMLDOMNodePtr& child) {
        const std::u16string name = child->nodeName();
        if (name == u"#comment")
            return true;
        const std::u16string base = child->baseName();
        return std::any_of(precedingNames.begin(), precedingNames.end(),
                           [&](const std::u16string& preceding) { return preceding == name || preceding == base; });
    };
    // The scan ends at the first child that is neither a comment nor listed. With a and b listed
    // and the children a, c, b, the node goes before c and the later b is not looked at. A text
    // node ends it too unless #text is listed.
    for (IXMLDOMNodePtr child = parent->firstChild(); child; child = child->nextSibling()) {
        if (!precedes(child))
            return parent->insertBefore(node, child);
    }
    return parent->appendChild(node);
}

IXMLDOMNodePtr CXMLUtilities::CloneNode(const IXMLDOMNodePtr& source, std::u16string_view newName)
{
    if (!source)
        ThrowInvalidArgument(u"CXMLUtilities::CloneNode");
    IXMLDOMDocumentPtr document = DocumentOf(source);
    IXMLDOMNodePtr copy;
    try {
        // A thrown XmlError leaves copy null, so both ways of failing meet in the check below.
        copy = document->createNode(NODE_ELEMENT, newName.empty() ? source->nodeName() : std::u16string(newName),
                                    source->namespaceURI());
    } catch (const XmlError&) {
    }
    if (!copy)
        throw CBaseException(FormatSourceLocation(u"CXMLUtilities::CloneNode"), ErrorCode::UnknownError,
                             u"Fail to create new XML node.");

    // The new element gets its own attribute nodes, because those of the source stay attached to
    // the source.
    if (IXMLDOMNamedNodeMapPtr attributes = source->attributes()) {
        IXMLDOMNamedNodeMapPtr target = copy->attributes();
        for (LONG i = 0; i < attributes->length(); ++i) {
            IXMLDOMNodePtr attribute = attributes->item(i);
            IXMLDOMAttributePtr added = document->createAttribute(attribute->nodeName());
            added->put_nodeValue(attribute->nodeValue().value_or(std::u16string()));
            target->setNamedItem(added);
        }
    }

    for (IXMLDOMNodePtr child = source->firstChild(); child; child = child->nextSibling()) {
        const std::u16string value = child->nodeValue().value_or(std::u16string());
        switch (child->nodeType()) {
        case NODE_ELEMENT:
            // The empty name makes each descendant keep its own name, so newName affects the top
            // element only. The recursion goes as deep as the elements nest.
            copy->appendChild(CloneNode(child, u""));
            break;
        // Text, CDATA and comments are no elements: they are copied as what they are.
        case NODE_TEXT:
            copy->appendChild(document->createTextNode(value));
            break;
        case NODE_CDATA_SECTION:
            copy->appendChild(document->createCDATASection(value));
            break;
        case NODE_COMMENT:
            copy->appendChild(document->createComment(value));
            break;
        default:
            // Other kinds, such as processing instructions, are left to the DOM's own deep copy.
            copy->appendChild(child->cloneNode(true));
            break;
        }
    }
    return copy;
}
