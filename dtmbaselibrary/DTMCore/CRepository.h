// The DTM's repository of named values, saved with the data set. Keys are ordered by UTF-16 code
// unit, case-sensitively, a prefix before the longer key: the order in which they are saved.
// No lock of its own: the persistence manager and the channel use it from the frame's thread.
#pragma once
#include <map>
#include <string>
#include "DTMCore/IRepository.h"

class CRepository : public IRepository {
public:
    CRepository();
    ~CRepository() override;

    // The copy owns its value: a by-reference variant is stored as the value it points at.
    // A value that cannot be copied throws _com_error with the copy's failure code.
    void SetItem(std::u16string_view key, const VARIANT& value) override;
    _variant_t GetItem(std::u16string_view key) const override;
    void Save(CStreamWrapper& stream) const override;
    // A load that fails part-way keeps the items read so far and does not clear the flag.
    void Load(CStreamWrapper& stream) override;
    bool IsModified() const override;
    void ClearModified() override;

private:
    std::map<std::u16string, _variant_t, std::less<>> m_items;
    bool m_modified = true;
};
