/*
 * Grows a document depth first: Append hangs each new element below the current node and moves
 * onto it, SetAttribute works on that element, and MoveToParent steps back up so that siblings can
 * follow.
 */
#include "Xml/CXmlBuilder.h"
#include "comdef.h"

using namespace plat::xml;

CXmlBuilder::CXmlBuilder()
{
    if (FAILED(CreateDOMDocument(m_document)) || !m_document)
        _com_issue_error(E_POINTER);
    m_document->put_resolveExternals(false);
}

CXmlBuilder::CXmlBuilder(const IXMLDOMDocumentPtr& document, const IXMLDOMNodePtr& currentNode)
    : m_document(document), m_currentNode(currentNode)
{
    m_document->put_resolveExternals(false);
}

void CXmlBuilder::AddElement(std::u16string_view name)
{
    Append(m_document->createElement(name));
}

void CXmlBuilder::AddElementNS(std::u16string_view name, std::u16string_view namespaceURI)
{
    Append(m_document->createNode(NODE_ELEMENT, name, namespaceURI));
}

void CXmlBuilder::Append(const IXMLDOMNodePtr& element)
{
    // No current node means the document itself, so the first element becomes the root.
    // MoveToParent reaches the same state when called on the document, whose parent is null.
    const IXMLDOMNodePtr parent = m_currentNode ? m_currentNode : IXMLDOMNodePtr(m_document);
    m_currentNode = parent->appendChild(element);
}

void CXmlBuilder::SetAttribute(std::u16string_view name, std::u16string_view value)
{
    IXMLDOMElementPtr element(m_currentNode);
    element->setAttribute(name, value);
}

void CXmlBuilder::MoveToParent()
{
    if (m_currentNode)
        m_currentNode = m_currentNode->parentNode();
}

std::u16string CXmlBuilder::GetXml() const
{
    return m_document->xml();
}
