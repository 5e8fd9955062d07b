/*
 * Reading a value clears the modified mark, but writing it does not: the caller does that with
 * ClearModified.
 */
#include "Utilities/CStringObject.h"

void CStringObject::ReadFromXML(std::u16string_view xml)
{
    m_value = xml;
    m_modified = false;
}

std::u16string CStringObject::WriteToXML() { return m_value; }

bool CStringObject::Update(std::u16string_view text)
{
    if (text == m_value) return false;
    m_value = text;
    m_modified = true;
    return true;
}
