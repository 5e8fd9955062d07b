/*
 * Replaces attribute texts of the form "{key}" throughout an XML document with what
 * GetLanguageText answers for the key.
 */
#include "Language/CTranslator.h"
#include "Exceptions/CBaseException.h"
#include "Language/CLanguageSupport.h"

plat::xml::IXMLDOMNodePtr CTranslator::TranslateAttributeValues(const plat::xml::IXMLDOMNodePtr& node)
{
    if (!node)
        throw CBaseException(FormatSourceLocation(u"CTranslator::TranslateAttributeValues"),
                             ErrorCode::InvalidArgument, u"");
    const plat::xml::IXMLDOMNodeListPtr attributes = node->selectNodes(u"//@*");
    for (const plat::xml::IXMLDOMNodePtr& attribute : *attributes) {
        const std::u16string value = attribute->nodeValue().value_or(u"");
        // The size test keeps front and back off an empty string; "{ab}" looks up "ab" and "{}" an
        // empty key.
        if (value.size() < 2 || value.front() != u'{' || value.back() != u'}') continue;
        attribute->put_nodeValue(GetLanguageText(std::u16string_view(value).substr(1, value.size() - 2)));
    }
    return node;
}
