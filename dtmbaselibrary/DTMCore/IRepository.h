// Named values kept in the DTM's data set: a store that parts of the DTM (the channel's
// properties, for one) use without a data-set section of their own. The slot order is fixed.
#pragma once
#include <string_view>
#include "comutil.h"

class CStreamWrapper;

class IRepository {
public:
    virtual ~IRepository() = default;
    // Stores a copy of the value under the key, replacing any earlier one; always marks the
    // repository modified.
    virtual void SetItem(std::u16string_view key, const VARIANT& value) = 0;
    // A copy of the stored value; a key not present throws std::runtime_error
    // "CRepository: Item not found". Keys compare case-sensitively.
    virtual _variant_t GetItem(std::u16string_view key) const = 0;
    // DWORD count, then per item in key order the key as String and the value as Variant.
    virtual void Save(CStreamWrapper& stream) const = 0;
    // Adds the saved items (through SetItem) to those present and clears the modified flag.
    virtual void Load(CStreamWrapper& stream) = 0;
    virtual bool IsModified() const = 0;
    virtual void ClearModified() = 0;
};
