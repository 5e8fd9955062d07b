#include "SimpleDOMParser/stack.h"

namespace orvandi {

void stack::Push(std::shared_ptr<SimpleElement> item)
{
    if (m_count == Capacity()) m_slots.resize(m_slots.size() + kStep);
    m_slots[static_cast<std::size_t>(m_count++)] = std::move(item);
}

std::shared_ptr<SimpleElement> stack::Pop()
{
    if (m_count == 0) return nullptr;
    std::shared_ptr<SimpleElement> item = std::move(m_slots[static_cast<std::size_t>(--m_count)]);
    // Keep a hundred spare slots before giving any back, so a parse that goes up and down
    // around a boundary does not resize on every element.
    if (m_count < Capacity() - 1 - kStep) m_slots.resize(m_slots.size() - kStep);
    return item;
}

std::shared_ptr<SimpleElement> stack::Peek() const
{
    return m_count == 0 ? nullptr : m_slots[static_cast<std::size_t>(m_count - 1)];
}

} // namespace orvandi
