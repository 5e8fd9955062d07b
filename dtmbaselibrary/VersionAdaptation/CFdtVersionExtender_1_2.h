// The extender of an FDT 1.2 frame, and of every frame until it announces its version: every
// call into the frame is allowed, and documents are filtered into the FDT 1.2 form.
#pragma once
#include "VersionAdaptation/CFdtVersionExtenderBase.h"
#include "VersionAdaptation/CXMLTagFilter_1_2.h"

class CFdtVersionExtender_1_2 : public CFdtVersionExtenderBase {
public:
    explicit CFdtVersionExtender_1_2(IDTMStatus* owner);
    ~CFdtVersionExtender_1_2() override;

    CXMLTagFilterBase* GetTagFilter() override;

private:
    CXMLTagFilter_1_2 m_filter;
};
