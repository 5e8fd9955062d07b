// Access to the COM logical thread id, bound once for the whole library.
#pragma once
#include "guid.h"
#include "hresult.h"

namespace Threading {

class COsAbstraction {
public:
    using LogicalThreadIdFunction = HRESULT (*)(GUID*);

    // Binds the COM runtime's CoGetCurrentLogicalThreadId.
    COsAbstraction();
    // Binds `function` from a runtime that is `available`. An available runtime without the
    // function raises std::runtime_error "Failed getting procedure address of
    // CoGetCurrentLogicalThreadId!"; an unavailable one keeps no function, and every query fails.
    COsAbstraction(LogicalThreadIdFunction function, bool available);
    virtual ~COsAbstraction() = default;
    COsAbstraction(const COsAbstraction&) = delete;
    COsAbstraction& operator=(const COsAbstraction&) = delete;

    // E_FAIL when no function is bound.
    HRESULT GetCurrentLogicalThreadId(GUID* id) const;

    // The library-wide instance.
    static COsAbstraction& Instance();

private:
    LogicalThreadIdFunction m_function = nullptr;
};

} // namespace Threading
