// Internals shared by the runtime's sources.
#pragma once
#include <atomic>
#include "objbase.h"

namespace plat::detail {
IGlobalInterfaceTable* TheGlobalInterfaceTable();
} // namespace plat::detail

namespace plat::detail {

// The reference count of the runtime's own objects (the class framework stands above the runtime,
// so they cannot use it). The count starts at 1, for the creator.
template <class Derived, class... Interfaces>
class CountedObject : public Interfaces... {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    CountedObject() = default;
    ~CountedObject() = default;

private:
    std::atomic<ULONG> m_refs{1};
};

} // namespace plat::detail
