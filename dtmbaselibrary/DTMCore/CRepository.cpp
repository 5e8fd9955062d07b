/*
 * Holds named variant values and streams them as a count followed by key and value pairs. Setting
 * an item raises the modified flag, which tells the persistence manager that its image is out of
 * date; loading or an explicit clear lowers it.
 */
#include "DTMCore/CRepository.h"
#include <stdexcept>
#include "DTMCore/CStreamWrapper.h"
#include "comdef.h"

CRepository::CRepository() = default;

CRepository::~CRepository() = default;

void CRepository::SetItem(std::u16string_view key, const VARIANT& value)
{
    // Copied before the old value goes, so that a failed copy loses nothing.
    _variant_t copy;
    // Follows a by-reference variant to its value, so the stored item does not point into the
    // caller's memory.
    const HRESULT hr = VariantCopyInd(&copy, &value);
    if (FAILED(hr)) _com_issue_error(hr);
    auto found = m_items.find(key);
    if (found == m_items.end()) m_items.emplace(std::u16string(key), std::move(copy));
    else found->second = std::move(copy);
    m_modified = true;
}

_variant_t CRepository::GetItem(std::u16string_view key) const
{
    const auto found = m_items.find(key);
    if (found == m_items.end()) throw std::runtime_error("CRepository: Item not found");
    return found->second;
}

void CRepository::Save(CStreamWrapper& stream) const
{
    stream.WriteDWORD(static_cast<DWORD>(m_items.size()));
    for (const auto& [key, value] : m_items) {
        stream.WriteString(key);
        stream.WriteVariant(value);
    }
}

void CRepository::Load(CStreamWrapper& stream)
{
    const DWORD count = stream.ReadDWORD();
    for (DWORD i = 0; i < count; ++i) {
        const std::u16string key = stream.ReadString();
        const _variant_t value = stream.ReadVariant();
        // Overwrites a key that exists already; items whose keys are not in the stream stay.
        SetItem(key, value);
    }
    // SetItem has raised the flag for each loaded item, though loaded values are not changes.
    m_modified = false;
}

bool CRepository::IsModified() const { return m_modified; }

void CRepository::ClearModified() { m_modified = false; }
