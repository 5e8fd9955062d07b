/*
 * Allocates and frees BSTRs, each a block with the byte count first, then the text, then two zero
 * bytes. Callers hold a pointer to the text, and BlockOf steps back to the start of the block for
 * freeing and measuring. Since the length comes from the prefix, text may contain zeros.
 */
#include <cstdlib>
#include <cstring>
#include <limits>
#include "oleauto.h"
#include "wtext.h"

namespace {

constexpr std::size_t kPrefix = sizeof(UINT);

BSTR AllocBytes(const void* data, UINT byteLen)
{
    if (byteLen > std::numeric_limits<UINT>::max() - kPrefix - 2) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + byteLen + 2));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &byteLen, kPrefix);
    if (data != nullptr) std::memcpy(block + kPrefix, data, byteLen);
    else std::memset(block + kPrefix, 0, byteLen);
    // Written byte by byte because an odd byteLen puts the terminator at an odd address.
    block[kPrefix + byteLen] = 0;
    block[kPrefix + byteLen + 1] = 0;
    return reinterpret_cast<BSTR>(block + kPrefix);
}

unsigned char* BlockOf(BSTR b) { return reinterpret_cast<unsigned char*>(b) - kPrefix; }

} // namespace

BSTR SysAllocString(const OLECHAR* psz)
{
    if (psz == nullptr) return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(plat::WStrLen(psz)));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    // Doubling must fit in a UINT: 0x80000000 characters would wrap to 0 bytes.
    if (ui > std::numeric_limits<UINT>::max() / 2) return nullptr;
    return AllocBytes(strIn, ui * 2);
}

BSTR SysAllocStringByteLen(const char* psz, UINT len) { return AllocBytes(psz, len); }

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len)
{
    if (pbstr == nullptr) return FALSE;
    // The source may lie inside the old string: allocate before freeing.
    BSTR fresh = SysAllocStringLen(psz, len);
    // On failure the old string stays in place and still belongs to the caller.
    if (fresh == nullptr) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    return SysReAllocStringLen(pbstr, psz, psz == nullptr ? 0 : static_cast<UINT>(plat::WStrLen(psz)));
}

void SysFreeString(BSTR bstrString)
{
    if (bstrString != nullptr) std::free(BlockOf(bstrString));
}

UINT SysStringByteLen(BSTR bstr)
{
    if (bstr == nullptr) return 0;
    UINT len;
    std::memcpy(&len, BlockOf(bstr), kPrefix);
    return len;
}

// An odd last byte is dropped: 5 bytes count as 2 characters.
UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / 2; }
