/*
 * Adds just the document filter to the base; the pointer handed out refers to a member.
 */
#include "VersionAdaptation/CFdtVersionExtender_1_2.h"

CFdtVersionExtender_1_2::CFdtVersionExtender_1_2(IDTMStatus* owner) : CFdtVersionExtenderBase(owner), m_filter(owner) {}

CFdtVersionExtender_1_2::~CFdtVersionExtender_1_2() = default;

CXMLTagFilterBase* CFdtVersionExtender_1_2::GetTagFilter()
{
    return &m_filter;
}
