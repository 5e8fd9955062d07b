// A control array: controls of one kind under one name, told apart by their index (not
// necessarily from 0, not necessarily without gaps). An element that does not exist raises the
// runtime's error 340.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include "control.h"

namespace plat::ui {

template <class T>
class ControlArray {
public:
    ControlArray(Control* container, std::u16string_view name) : m_container(container), m_name(name) {}

    // Creates the element `index` in the array's container (or in `container` when given).
    T& Load(int index, Control* container = nullptr)
    {
        if (m_elements.contains(index)) throw UiError::Runtime(UiError::kInvalidPropertyValue, m_name);
        auto& slot = m_elements[index];
        slot = std::make_unique<T>(container != nullptr ? container : m_container, m_name, index);
        return *slot;
    }
    void Unload(int index) { m_elements.erase(index); }

    T& operator()(int index) const
    {
        const auto it = m_elements.find(index);
        if (it == m_elements.end()) throw UiError::Runtime(UiError::kControlArrayElementMissing, m_name);
        return *it->second;
    }
    bool Exists(int index) const { return m_elements.contains(index); }
    int Count() const noexcept { return static_cast<int>(m_elements.size()); }
    int LBound() const { return m_elements.empty() ? 0 : m_elements.begin()->first; }
    int UBound() const { return m_elements.empty() ? -1 : m_elements.rbegin()->first; }
    const std::u16string& Name() const noexcept { return m_name; }

    // In index order.
    template <class F>
    void ForEach(F&& f) const
    {
        for (const auto& [index, element] : m_elements) f(*element);
    }

private:
    Control* m_container;
    std::u16string m_name;
    std::map<int, std::unique_ptr<T>> m_elements;
};

} // namespace plat::ui
