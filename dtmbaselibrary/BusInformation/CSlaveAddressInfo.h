// The HART bus information: the device's slave address on its loop, kept as the text that was
// read, with the optional access rights.
#pragma once
#include "BusInformation/CBusInformation.h"

class CSlaveAddressInfo : public CBusInformation {
public:
    CSlaveAddressInfo() = default;

    void Parse(std::u16string_view xml) override;
    std::u16string BuildNode() const override;
    // Equal slave-address texts, code unit by code unit.
    bool IsEqual(const CBusInformation& other) const override;
    std::unique_ptr<CBusInformation> Clone() const override;
    plat::xml::IXMLDOMNodePtr GetNode() const override;

    const std::u16string& GetSlaveAddress() const noexcept { return m_slaveAddress; }
    const std::u16string& GetReadAccess() const noexcept { return m_readAccess; }
    const std::u16string& GetWriteAccess() const noexcept { return m_writeAccess; }

private:
    CSlaveAddressInfo(const CSlaveAddressInfo&) = default;

    std::u16string m_slaveAddress;
    std::u16string m_readAccess;
    std::u16string m_writeAccess;
};
