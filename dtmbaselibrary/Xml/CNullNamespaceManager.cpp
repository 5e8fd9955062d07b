/*
 * Both operations are empty, so a document loaded with this manager keeps its selection namespaces
 * untouched.
 */
#include "Xml/CNullNamespaceManager.h"

CNullNamespaceManager& CNullNamespaceManager::Instance()
{
    static CNullNamespaceManager instance;
    return instance;
}

void CNullNamespaceManager::SetNamespaces(const plat::xml::IXMLDOMDocumentPtr&) {}

void CNullNamespaceManager::AddNamespace(std::u16string_view, std::u16string_view) {}
