/*
 * Holds the documentation nodes of one request and turns the main one into text on demand; access
 * to the additional nodes goes through one shared index check.
 */
#include "DTMCore/CDocumentation.h"
#include "Exceptions/CBaseException.h"

std::u16string CDocumentation::GetXML() const
{
    return m_documentation ? m_documentation->xml() : std::u16string();
}

void CDocumentation::SetAdditionalNode(std::size_t index, plat::xml::IXMLDOMNodePtr node)
{
    CheckIndex(index, u"CDocumentation::SetAdditionalNode");
    m_additional[index] = std::move(node);
}

const plat::xml::IXMLDOMNodePtr& CDocumentation::GetAdditionalNode(std::size_t index) const
{
    CheckIndex(index, u"CDocumentation::GetAdditionalNode");
    return m_additional[index];
}

void CDocumentation::CheckIndex(std::size_t index, std::u16string_view method)
{
    // The limit is taken from the array type, so it follows a change of its size.
    if (index >= std::tuple_size_v<decltype(m_additional)>)
        throw CBaseException(FormatSourceLocation(method), ErrorCode::InvalidIndex, u"");
}
