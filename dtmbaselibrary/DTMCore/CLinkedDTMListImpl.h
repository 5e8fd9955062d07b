// The linked DTM list over the owning DTM's container services: entries in the order in which the
// frame reported the children; a child that cannot be read is left out.
#pragma once
#include <memory>
#include <vector>
#include "DTMCore/CLinkedDTM.h"
#include "DTMCore/CLinkedDTMList.h"

class CLinkedDTMListImpl : public CLinkedDTMList {
public:
    CLinkedDTMListImpl() = default;
    ~CLinkedDTMListImpl() override;
    CLinkedDTMListImpl(const CLinkedDTMListImpl&) = delete;
    CLinkedDTMListImpl& operator=(const CLinkedDTMListImpl&) = delete;

    LONG GetCount() override;
    // 513 for an index not below the count; a negative index: the standard out-of-range error.
    CLinkedDTM& GetAt(LONG index) override;
    void Clear() override;
    // 528 without container services; 557 with the protocol id when the protocol has no bus
    // information and the frame reports a child (the entries read before stay).
    void Refresh(std::u16string_view parentSystemTag, std::u16string_view selection,
                 std::u16string_view protocolId) override;
    void SetContainerServices(IContainerServices* containerServices) override;

private:
    std::vector<std::unique_ptr<CLinkedDTM>> m_entries;
    IContainerServices* m_containerServices = nullptr;
};
