/*
 * Holds shared references to the children in document order; lookups answer with a null pointer
 * instead of an error.
 */
#include "SimpleDOMParser/SimpleElements.h"
#include "SimpleDOMParser/SimpleElement.h"

namespace orvandi {

void SimpleElements::Add(std::shared_ptr<SimpleElement> element) { m_elements.push_back(std::move(element)); }

std::shared_ptr<SimpleElement> SimpleElements::Item(int index) const
{
    if (index < 0 || index >= Count()) return nullptr;
    return m_elements[static_cast<std::size_t>(index)];
}

std::shared_ptr<SimpleElement> SimpleElements::findElement(std::u16string_view name) const
{
    // Searching from the back makes the last of several equal names win; null entries are passed
    // over.
    for (auto it = m_elements.rbegin(); it != m_elements.rend(); ++it)
        if (*it && (*it)->name() == name) return *it;
    return nullptr;
}

} // namespace orvandi
