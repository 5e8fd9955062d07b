// One text value that remembers whether it changed since it was last read or saved.
#pragma once
#include "Utilities/IPersistence.h"

class CStringObject : public IPersistence {
public:
    CStringObject() = default;
    void ReadFromXML(std::u16string_view xml) override;
    std::u16string WriteToXML() override;
    bool IsModified() const override { return m_modified; }
    void ClearModified() override { m_modified = false; }
    // Assigns and marks the object modified only when the text differs; answers whether it did.
    bool Update(std::u16string_view text);
    const std::u16string& GetValue() const noexcept { return m_value; }

private:
    std::u16string m_value;
    bool m_modified = true;
};
