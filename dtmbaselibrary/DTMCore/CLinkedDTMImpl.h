// A linked child DTM read through a DTM proxy: nothing of the child is held between operations;
// every read or write fetches the child from the frame and hands it back.
#pragma once
#include "DTMCore/CLinkedDTM.h"

class CLinkedDTMImpl : public CLinkedDTM {
public:
    CLinkedDTMImpl();
    ~CLinkedDTMImpl() override;
    CLinkedDTMImpl(const CLinkedDTMImpl&) = delete;
    CLinkedDTMImpl& operator=(const CLinkedDTMImpl&) = delete;

    bool Initialize(std::u16string_view systemTag, std::unique_ptr<CBusInformation> busInformation,
                    IContainerServices* containerServices) override;
    // A text the bus information cannot parse, or a child that does not keep it, fails and leaves
    // the entry as it was.
    void SetBusInformation(std::u16string_view busInformation) override;
    std::u16string GetBusInformation() override;
    std::u16string GetTag() override;
    std::u16string GetName() override;

    // Reads tag, name and bus information out of the child's parameter document; false, with a
    // level-1 log line, when the child cannot be read. Fields read before a failure keep their
    // new values.
    bool Reload();

    const std::u16string& GetSystemTag() const noexcept { return m_systemTag; }

private:
    // The bus information object; 528 naming the operation before Initialize gave one.
    CBusInformation& BusInformation(std::u16string_view operation) const;

    IContainerServices* m_containerServices = nullptr;
    std::u16string m_systemTag;
    std::unique_ptr<CBusInformation> m_busInformation;
    std::u16string m_tag;
    std::u16string m_name;
};
