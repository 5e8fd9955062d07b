// The ordered child list of an element.
#pragma once
#include <memory>
#include <string_view>
#include <vector>

namespace orvandi {

class SimpleElement;

class SimpleElements {
public:
    void Add(std::shared_ptr<SimpleElement> element);
    // 0-based; no element (and no error) for an index outside the list.
    std::shared_ptr<SimpleElement> Item(int index) const;
    int Count() const noexcept { return static_cast<int>(m_elements.size()); }
    // The last element of that name (compared exactly), or no element.
    std::shared_ptr<SimpleElement> findElement(std::u16string_view name) const;

private:
    friend class SimpleElement;
    std::vector<std::shared_ptr<SimpleElement>> m_elements;
};

} // namespace orvandi
