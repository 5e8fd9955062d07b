// The filter of an FDT 1.2.1 frame: the documents are already in its form, so they pass unchanged
// (byte for byte: the text is never parsed).
#pragma once
#include "VersionAdaptation/CXMLTagFilterBase.h"
#include "VersionAdaptation/CXMLTagFilterDummy.h"

class CXMLTagFilter_1_2_1 : public CXMLTagFilterBase {
public:
    explicit CXMLTagFilter_1_2_1(IDTMStatus* owner);
    ~CXMLTagFilter_1_2_1() override;

    void FilterParameterDocument(std::u16string& text) override;
    void FilterInformationDocument(std::u16string& text) override;
    void FilterFunctionsDocument(std::u16string& text) override;

private:
    CXMLTagFilterDummy m_next;
};
