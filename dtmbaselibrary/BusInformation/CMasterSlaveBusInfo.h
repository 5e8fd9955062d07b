// The PROFIBUS DP bus information: the slave's bus address (kept in decimal) and the part of
// the master's configuration that belongs to it, with the optional access rights.
#pragma once
#include "BusInformation/CBusInformation.h"

class CMasterSlaveBusInfo : public CBusInformation {
public:
    CMasterSlaveBusInfo() = default;

    void Parse(std::u16string_view xml) override;
    std::u16string BuildNode() const override;
    // Same bus address and the same configuration part text.
    bool IsEqual(const CBusInformation& other) const override;
    std::unique_ptr<CBusInformation> Clone() const override;
    plat::xml::IXMLDOMNodePtr GetNode() const override;

    // The bus address as a byte; the conversion's error when it is not below 256 (or unset).
    BYTE GetBusAddress() const;

    const std::u16string& GetBusAddressText() const noexcept { return m_busAddress; }
    const std::u16string& GetBusMasterConfigurationPart() const noexcept { return m_busMasterConfigurationPart; }
    const std::u16string& GetReadAccess() const noexcept { return m_readAccess; }
    const std::u16string& GetWriteAccess() const noexcept { return m_writeAccess; }

private:
    CMasterSlaveBusInfo(const CMasterSlaveBusInfo&) = default;

    std::u16string m_busAddress;
    std::u16string m_busMasterConfigurationPart;
    std::u16string m_readAccess;
    std::u16string m_writeAccess;
};
