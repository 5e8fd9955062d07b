/*
 * Flattens each node into a list of attribute entries by walking its elements recursively, then
 * sorts both lists and compares them. Repeated entries count, so both sides need the same number
 * of each.
 */
#include "Xml/CXMLComparer.h"
#include <algorithm>

using namespace plat::xml;

bool CXMLComparer::Compare(const IXMLDOMNodePtr& nodeA, const IXMLDOMNodePtr& nodeB)
{
    std::vector<std::u16string> entriesA;
    std::vector<std::u16string> entriesB;
    Collect(nodeA, std::u16string(), entriesA);
    Collect(nodeB, std::u16string(), entriesB);
    std::sort(entriesA.begin(), entriesA.end());
    std::sort(entriesB.begin(), entriesB.end());
    return entriesA == entriesB;
}

void CXMLComparer::Collect(const IXMLDOMNodePtr& node, const std::u16string& prefix, std::vector<std::u16string>& entries)
{
    const std::u16string path = prefix + node->nodeName();
    // Other node types add no entries, so two text nodes compare as equal.
    if (node->nodeType() != NODE_ELEMENT)
        return;

    IXMLDOMNamedNodeMapPtr attributes = node->attributes();
    for (LONG i = 0; attributes && i < attributes->length(); ++i) {
        IXMLDOMNodePtr attribute = attributes->item(i);
        const std::u16string name = attribute->nodeName();
        // Skips any attribute with "xmlns" anywhere in its name.
        if (name.find(u"xmlns") != std::u16string::npos)
            continue;
        // An element A with x="1" as the starting node gives "A/x:1".
        entries.push_back(path + u"/" + name + u":" + attribute->nodeValue().value_or(std::u16string()));
    }

    IXMLDOMNodeListPtr children = node->childNodes();
    for (const IXMLDOMNodePtr& child : *children) {
        if (child->nodeType() == NODE_ELEMENT)
            Collect(child, prefix + u"/" + child->nodeName(), entries);
    }
}
