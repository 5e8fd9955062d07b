// A test over queued items, for CWorkerQueue::RemoveIf.
#pragma once

namespace Threading {

template <class Item>
class CPredicateBase {
public:
    using argument_type = Item*;
    using result_type = bool;

    virtual ~CPredicateBase() = default;
    virtual bool operator()(Item* /*item*/) { return false; }
};

} // namespace Threading
