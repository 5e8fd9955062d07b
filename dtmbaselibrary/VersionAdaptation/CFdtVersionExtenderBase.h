// The FDT version extender carries what depends on the frame's FDT version: the version code,
// the tag filter that adapts the DTM's documents when they fail validation, and the decision
// whether a call of the DTM into the frame is allowed in the DTM's current state.
//
// The DTM holds one extender at a time and replaces it when the frame announces its version;
// the extender is read-only after construction, so any thread may ask it at any time.
#pragma once
#include <string>
#include "DTMCore/DTMState.h"
#include "DTMCore/IDTMStatus.h"

class CXMLTagFilterBase;

class CFdtVersionExtenderBase {
public:
    // The owner (the DTM's status) is not owned and must outlive the extender.
    explicit CFdtVersionExtenderBase(IDTMStatus* owner);
    virtual ~CFdtVersionExtenderBase();
    CFdtVersionExtenderBase(const CFdtVersionExtenderBase&) = delete;
    CFdtVersionExtenderBase& operator=(const CFdtVersionExtenderBase&) = delete;

    // The FDT version code, coded as the frame announces it: 0 FDT 1.2, 1 FDT 1.2.1.
    virtual int IsFdt121();
    // The extender's own filter; valid only as long as the extender, so ask afresh each time.
    virtual CXMLTagFilterBase* GetTagFilter() = 0;
    // May the DTM make the call with this id into the frame now? Under FDT 1.2 every call may.
    virtual bool IsCallbackAllowed(FrameCallbackId callbackId);
    // The call's name, "IFdtContainer::LockDataSet" ...; "? Unknown Condition ?" outside 0 to 29.
    virtual std::u16string GetCallbackName(FrameCallbackId callbackId);

protected:
    IDTMStatus* GetOwner() const noexcept { return m_owner; }

private:
    IDTMStatus* m_owner;
};
