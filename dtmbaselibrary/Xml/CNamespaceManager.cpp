/*
 * Gathers declarations in one string; the space ending each entry separates it from the next.
 * Prefix and URI are inserted without escaping.
 */
#include "Xml/CNamespaceManager.h"

void CNamespaceManager::SetNamespaces(const plat::xml::IXMLDOMDocumentPtr& document)
{
    if (!m_declarations.empty())
        document->setProperty(u"SelectionNamespaces", m_declarations);
}

void CNamespaceManager::AddNamespace(std::u16string_view prefix, std::u16string_view namespaceURI)
{
    m_declarations += u"xmlns:";
    m_declarations += prefix;
    m_declarations += u"='";
    m_declarations += namespaceURI;
    m_declarations += u"' ";
}
