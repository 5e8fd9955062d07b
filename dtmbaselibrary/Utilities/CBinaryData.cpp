/*
 * Keeps a private deep copy of a byte buffer, so copies never share memory; null or zero-length
 * input gives an empty object.
 */
#include "Utilities/CBinaryData.h"
#include <algorithm>
#include "Utilities/CConversions.h"

CBinaryData::CBinaryData(const BYTE* bytes, ULONG size)
{
    if (bytes == nullptr || size == 0) return;
    m_data.reset(new BYTE[size]);
    std::copy(bytes, bytes + size, m_data.get());
    m_size = size;
}

CBinaryData::CBinaryData(const CBinaryData& other) : CBinaryData(other.m_data.get(), other.m_size) {}

CBinaryData& CBinaryData::operator=(const CBinaryData& other)
{
    if (this != &other) {
        // Copying into a temporary first means a failed allocation leaves the old contents
        // untouched.
        CBinaryData copy(other);
        m_data = std::move(copy.m_data);
        m_size = copy.m_size;
    }
    return *this;
}

CBinaryData::~CBinaryData() = default;

std::u16string CBinaryData::ToHexString() const { return CConversions::to_hex_string(m_data.get(), m_size); }
