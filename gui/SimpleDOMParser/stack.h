// The open elements of a parse, top last. Its slots grow and shrink a hundred at a time.
#pragma once
#include <memory>
#include <vector>

namespace orvandi {

class SimpleElement;

class stack {
public:
    void Push(std::shared_ptr<SimpleElement> item);
    // The top item, removed; no item on an empty stack.
    std::shared_ptr<SimpleElement> Pop();
    // The top item, left in place; no item on an empty stack.
    std::shared_ptr<SimpleElement> Peek() const;
    int Count() const noexcept { return m_count; }
    // The number of slots.
    int Capacity() const noexcept { return static_cast<int>(m_slots.size()); }

private:
    static constexpr int kStep = 100;
    std::vector<std::shared_ptr<SimpleElement>> m_slots;
    int m_count = 0;
};

} // namespace orvandi
