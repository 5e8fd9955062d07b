/*
 * Holds one prototype per protocol id in a map and hands out clones, never the prototype itself.
 * Register, Remove and CreateClone take the same lock, so they may be called from several threads.
 */
#include "BusInformation/CUserDefinedBusInfos.h"
#include "Exceptions/CBaseException.h"

CUserDefinedBusInfos& CUserDefinedBusInfos::Instance()
{
    static CUserDefinedBusInfos registry;
    return registry;
}

void CUserDefinedBusInfos::Register(std::u16string_view protocolId, std::unique_ptr<CBusInformation> prototype)
{
    if (!prototype)
        throw CBaseException(FormatSourceLocation(u"CUserDefinedBusInfos::Register"), ErrorCode::InvalidArgument, u"");
    std::lock_guard guard(m_lock);
    m_prototypes.insert_or_assign(std::u16string(protocolId), std::move(prototype));
}

bool CUserDefinedBusInfos::Remove(std::u16string_view protocolId)
{
    std::lock_guard guard(m_lock);
    const auto found = m_prototypes.find(protocolId);
    if (found == m_prototypes.end())
        return false;
    m_prototypes.erase(found);
    return true;
}

std::unique_ptr<CBusInformation> CUserDefinedBusInfos::CreateClone(std::u16string_view protocolId) const
{
    std::lock_guard guard(m_lock);
    const auto found = m_prototypes.find(protocolId);
    // Cloned while the lock is held, so Remove cannot delete the prototype meanwhile. Clone must
    // not call back into this registry, because std::mutex is not recursive.
    return found == m_prototypes.end() ? nullptr : found->second->Clone();
}
