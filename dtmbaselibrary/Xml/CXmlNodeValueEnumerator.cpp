/*
 * Steps through the results of an XPath query as a forward cursor: Open or Select places it before
 * the first node, and MoveNext has to succeed before GetValue is called.
 */
#include "Xml/CXmlNodeValueEnumerator.h"
#include "Xml/CXMLLoader.h"
#include "comdef.h"

using namespace plat::xml;

void CXmlNodeValueEnumerator::Open(std::u16string_view text, std::u16string_view xpath, bool validate,
                                   INamespaceManager& namespaceManager)
{
    m_document = CXMLLoader::Instance().LoadFromString(text, validate, namespaceManager);
    m_xpath = xpath;
    Select();
}

void CXmlNodeValueEnumerator::Select()
{
    m_nodes = m_document->selectNodes(m_xpath);
    m_nodes->reset();
    m_currentNode = nullptr;
}

bool CXmlNodeValueEnumerator::MoveNext()
{
    // Before Open there is no list, so the call answers false.
    m_currentNode = m_nodes ? m_nodes->nextNode() : nullptr;
    return static_cast<bool>(m_currentNode);
}

_variant_t CXmlNodeValueEnumerator::GetValue() const
{
    if (!m_currentNode)
        _com_issue_error(E_POINTER);
    _variant_t value;
    // VT_NULL keeps a node without a value apart from one whose value is empty text.
    if (std::optional<std::u16string> text = m_currentNode->nodeValue())
        value = _variant_t(text->c_str());
    else
        value.vt = VT_NULL;
    return value;
}
