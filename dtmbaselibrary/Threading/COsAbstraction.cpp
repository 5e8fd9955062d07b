/*
 * Stores a function pointer for the logical thread id and forwards queries to it.
 * CLogicalThreadLock uses the shared instance by default, while the two-argument constructor lets
 * another function stand in.
 */
#include "Threading/COsAbstraction.h"
#include <stdexcept>
#include "objbase.h"

namespace Threading {

COsAbstraction::COsAbstraction() : COsAbstraction(&::CoGetCurrentLogicalThreadId, true) {}

COsAbstraction::COsAbstraction(LogicalThreadIdFunction function, bool available)
{
    if (!available) return;
    if (function == nullptr)
        throw std::runtime_error("Failed getting procedure address of CoGetCurrentLogicalThreadId!");
    m_function = function;
}

HRESULT COsAbstraction::GetCurrentLogicalThreadId(GUID* id) const
{
    return m_function != nullptr ? m_function(id) : E_FAIL;
}

COsAbstraction& COsAbstraction::Instance()
{
    // Built on first use, with initialization that is thread-safe by language rule.
    static COsAbstraction instance;
    return instance;
}

} // namespace Threading
