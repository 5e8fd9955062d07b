// An owned copy of a byte buffer.
#pragma once
#include <memory>
#include <string>
#include "wintypes.h"

// The pointer is null exactly when the size is 0. ToHexString depends on this, because the
// conversion it calls throws when the two disagree.
class CBinaryData {
public:
    CBinaryData(const BYTE* bytes, ULONG size);
    CBinaryData(const CBinaryData& other);
    CBinaryData& operator=(const CBinaryData& other);
    virtual ~CBinaryData();

    const BYTE* GetData() const noexcept { return m_data.get(); }
    ULONG GetSize() const noexcept { return m_size; }
    std::u16string ToHexString() const;

private:
    std::unique_ptr<BYTE[]> m_data;
    ULONG m_size = 0;
};
