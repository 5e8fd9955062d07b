/*
 * Keeps the items in a vector in the order of adding, and beside it a map from the lower-cased key
 * to the item's index. Lookups by key go through Find, which folds the key in the same way as
 * TryAdd; lookups by position go straight to the vector.
 */
#include "TextCollection/TextCollection.h"
#include "RuntimeErrors/RuntimeErrors.h"
#include "wtext.h"

namespace orvandi {

bool TextCollection::TryAdd(std::u16string_view key, std::u16string item)
{
    // The index is the vector's size before the append, so the first item gets 0.
    if (!m_positions.try_emplace(plat::ToLowerW(key), m_items.size()).second) return false;
    m_items.push_back(std::move(item));
    return true;
}

void TextCollection::Add(std::u16string_view key, std::u16string item)
{
    if (!TryAdd(key, std::move(item)))
        throw RuntimeErrors::Error(RuntimeErrors::kDuplicateKey, u"Collection.Add");
}

const std::u16string* TextCollection::Find(std::u16string_view key) const
{
    const auto found = m_positions.find(plat::ToLowerW(key));
    // The pointer leads into the vector, so a later add or Clear can make it invalid.
    return found == m_positions.end() ? nullptr : &m_items[found->second];
}

bool TextCollection::Contains(std::u16string_view key) const { return Find(key) != nullptr; }

const std::u16string& TextCollection::Item(std::u16string_view key) const
{
    if (const std::u16string* item = Find(key)) return *item;
    throw RuntimeErrors::Error(RuntimeErrors::kInvalidCall, u"Collection.Item");
}

const std::u16string& TextCollection::Item(int position) const
{
    if (position < 1 || position > Count())
        throw RuntimeErrors::Error(RuntimeErrors::kSubscriptOutOfRange, u"Collection.Item");
    // Position 1 is index 0.
    return m_items[static_cast<std::size_t>(position - 1)];
}

void TextCollection::Clear() noexcept
{
    m_items.clear();
    m_positions.clear();
}

} // namespace orvandi
