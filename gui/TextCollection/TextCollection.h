// A collection of texts under text keys, as the runtime's collections keep them: keys compare
// without regard to letter case, a key is held once, and items keep the order of their adding.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvandi {

class TextCollection {
public:
    // Adds the item; a key that is present already raises the duplicate-key error and the first
    // item stays.
    void Add(std::u16string_view key, std::u16string item);
    // Adds the item unless the key is present; true when it was added.
    bool TryAdd(std::u16string_view key, std::u16string item);
    bool Contains(std::u16string_view key) const;
    // The item of the key; a key that is not present raises the invalid-call error.
    const std::u16string& Item(std::u16string_view key) const;
    // The item at a 1-based position; a position outside raises the subscript error.
    const std::u16string& Item(int position) const;
    int Count() const noexcept { return static_cast<int>(m_items.size()); }
    void Clear() noexcept;

private:
    const std::u16string* Find(std::u16string_view key) const;

    std::vector<std::u16string> m_items;
    std::unordered_map<std::u16string, std::size_t> m_positions; // folded key -> index into m_items
};

} // namespace orvandi
