// The extender of an FDT 1.2.1 frame: documents pass unchanged, and each call into the frame is
// allowed only in the DTM states that FDT 1.2.1 permits for it.
#pragma once
#include "VersionAdaptation/CFdtVersionExtender_1_2.h"
#include "VersionAdaptation/CXMLTagFilter_1_2_1.h"

class CFdtVersionExtender_1_2_1 : public CFdtVersionExtender_1_2 {
public:
    explicit CFdtVersionExtender_1_2_1(IDTMStatus* owner);
    ~CFdtVersionExtender_1_2_1() override;

    int IsFdt121() override;
    CXMLTagFilterBase* GetTagFilter() override;
    // Reads the owner's current state; an id outside 0 to 29 (or a state outside the table) is
    // refused.
    bool IsCallbackAllowed(FrameCallbackId callbackId) override;

private:
    CXMLTagFilter_1_2_1 m_filter;
};
