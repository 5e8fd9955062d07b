/*
 * Implements the three filter operations with empty bodies, so the caller's text is neither read
 * nor written and nothing is logged.
 */
#include "VersionAdaptation/CXMLTagFilterDummy.h"

CXMLTagFilterDummy::CXMLTagFilterDummy(IDTMStatus* owner) : CXMLTagFilterBase(owner) {}

CXMLTagFilterDummy::~CXMLTagFilterDummy() = default;

void CXMLTagFilterDummy::FilterParameterDocument(std::u16string&) {}

void CXMLTagFilterDummy::FilterInformationDocument(std::u16string&) {}

void CXMLTagFilterDummy::FilterFunctionsDocument(std::u16string&) {}
