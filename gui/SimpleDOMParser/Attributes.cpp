/*
 * Keeps the values in a hash map and, in step with it, the names in a list for their order.
 */
#include "SimpleDOMParser/Attributes.h"

namespace orvandi {

std::u16string Attributes::Item(std::u16string_view name) const
{
    const auto it = m_values.find(std::u16string(name));
    return it == m_values.end() ? std::u16string() : it->second;
}

void Attributes::setAttribute(std::u16string name, std::u16string value)
{
    // When the name exists, try_emplace leaves value unmoved, so the else branch can still use it.
    const auto [it, added] = m_values.try_emplace(name, std::move(value));
    if (added)
        m_keys.push_back(std::move(name));
    else
        it->second = std::move(value);
}

} // namespace orvandi
