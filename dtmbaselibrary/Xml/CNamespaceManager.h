// Collects prefix declarations and hands them to a document as its selection namespaces.
#pragma once
#include <string>
#include "Xml/INamespaceManager.h"

class CNamespaceManager : public INamespaceManager {
public:
    CNamespaceManager() = default;

    // Sets "SelectionNamespaces" to the collected declarations; nothing when there are none.
    void SetNamespaces(const plat::xml::IXMLDOMDocumentPtr& document) override;
    // Appends "xmlns:<prefix>='<uri>' ".
    void AddNamespace(std::u16string_view prefix, std::u16string_view namespaceURI) override;

    const std::u16string& GetDeclarations() const noexcept { return m_declarations; }

private:
    std::u16string m_declarations;
};
