// Prototypes of bus information for protocols the library does not know itself, by protocol
// id. The factory hands out clones of them. Registration belongs to module start; the
// module-wide registry deletes its prototypes when the module unloads.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include "BusInformation/CBusInformation.h"

class CUserDefinedBusInfos {
public:
    CUserDefinedBusInfos() = default;
    virtual ~CUserDefinedBusInfos() = default;
    CUserDefinedBusInfos(const CUserDefinedBusInfos&) = delete;
    CUserDefinedBusInfos& operator=(const CUserDefinedBusInfos&) = delete;

    // The module-wide registry, empty until something registers.
    static CUserDefinedBusInfos& Instance();

    // The registry owns the prototype from now on; one registered before under the same id is
    // deleted. A null prototype: error 551.
    void Register(std::u16string_view protocolId, std::unique_ptr<CBusInformation> prototype);
    // Deletes the prototype of the id; false when there is none.
    bool Remove(std::u16string_view protocolId);
    // A clone of the prototype registered under exactly this id (no case folding), or none.
    std::unique_ptr<CBusInformation> CreateClone(std::u16string_view protocolId) const;

private:
    mutable std::mutex m_lock;
    std::map<std::u16string, std::unique_ptr<CBusInformation>, std::less<>> m_prototypes;
};
