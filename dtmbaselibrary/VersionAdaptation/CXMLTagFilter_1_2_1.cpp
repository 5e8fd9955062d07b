/*
 * Forwards each operation to the dummy filter it holds, which returns without touching the text,
 * so a 1.2 filter can end its chain here.
 */
#include "VersionAdaptation/CXMLTagFilter_1_2_1.h"

CXMLTagFilter_1_2_1::CXMLTagFilter_1_2_1(IDTMStatus* owner) : CXMLTagFilterBase(owner), m_next(owner) {}

CXMLTagFilter_1_2_1::~CXMLTagFilter_1_2_1() = default;

void CXMLTagFilter_1_2_1::FilterParameterDocument(std::u16string& text)
{
    m_next.FilterParameterDocument(text);
}

void CXMLTagFilter_1_2_1::FilterInformationDocument(std::u16string& text)
{
    m_next.FilterInformationDocument(text);
}

void CXMLTagFilter_1_2_1::FilterFunctionsDocument(std::u16string& text)
{
    m_next.FilterFunctionsDocument(text);
}
