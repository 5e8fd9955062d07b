// The filter that leaves every document as it is: the end of every chain of filters.
#pragma once
#include "VersionAdaptation/CXMLTagFilterBase.h"

class CXMLTagFilterDummy : public CXMLTagFilterBase {
public:
    explicit CXMLTagFilterDummy(IDTMStatus* owner);
    ~CXMLTagFilterDummy() override;

    void FilterParameterDocument(std::u16string& text) override;
    void FilterInformationDocument(std::u16string& text) override;
    void FilterFunctionsDocument(std::u16string& text) override;
};
