// The attributes of one element: values by name, names compared exactly, kept in the order in
// which each was first set.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvandi {

class Attributes {
public:
    // The value, or "" when the name is absent.
    std::u16string Item(std::u16string_view name) const;
    void setAttribute(std::u16string name, std::u16string value);
    const std::vector<std::u16string>& Keys() const noexcept { return m_keys; }
    int Count() const noexcept { return static_cast<int>(m_keys.size()); }

private:
    std::vector<std::u16string> m_keys;
    std::unordered_map<std::u16string, std::u16string> m_values;
};

} // namespace orvandi
