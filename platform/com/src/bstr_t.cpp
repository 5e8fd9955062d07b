/*
 * Wraps a BSTR in a counted block that copies of a string object share, so copying only raises a
 * count. Assigning or appending builds a new block and leaves the old one to its other holders. An
 * object without a block reads as empty text, while GetBSTR on it, when const, gives null.
 */
#include <cstring>
#include <new>
#include <utility>
#include "comdef.h"
#include "wtext.h"

// The shared block. It owns wide, and narrow caches the ANSI form of it, which counts only while
// narrowValid is set. The count starts at 1 for the object that creates the block.
struct _bstr_t::Data {
    BSTR wide = nullptr;
    std::string narrow;
    bool narrowValid = false;
    std::atomic<long> refs{1};

    ~Data() { SysFreeString(wide); }
};

namespace {
BSTR AllocOrThrow(const char16_t* s, std::size_t n)
{
    BSTR b = SysAllocStringLen(s, static_cast<UINT>(n));
    if (b == nullptr) _com_issue_error(E_OUTOFMEMORY);
    return b;
}
} // namespace

_bstr_t::_bstr_t(const _bstr_t& other) noexcept : m_data(other.m_data)
{
    if (m_data != nullptr) ++m_data->refs;
}

_bstr_t::_bstr_t(_bstr_t&& other) noexcept : m_data(std::exchange(other.m_data, nullptr)) {}

_bstr_t::_bstr_t(const char* s)
{
    if (s == nullptr) return;
    const std::u16string w = plat::AnsiToUtf16(s);
    m_data = new Data();
    m_data->wide = AllocOrThrow(w.data(), w.size());
}

_bstr_t::_bstr_t(const char16_t* s) : _bstr_t(s == nullptr ? std::u16string_view() : std::u16string_view(s))
{
    // The delegated constructor has made a block with an empty string; dropping it keeps null
    // distinct from "", so that GetBSTR answers null.
    if (s == nullptr) Release();
}

_bstr_t::_bstr_t(std::u16string_view s)
{
    m_data = new Data();
    m_data->wide = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    if (m_data->wide == nullptr) {
        // The destructor does not run for an object whose constructor throws, so the block is
        // freed here.
        delete m_data;
        m_data = nullptr;
        _com_issue_error(E_OUTOFMEMORY);
    }
}

// With fCopy false the block takes over bstr and frees it with the last holder, so the caller must
// not free it. A copy uses the stored length and so keeps embedded zeros.
_bstr_t::_bstr_t(BSTR bstr, bool fCopy)
{
    m_data = new Data();
    if (!fCopy) {
        m_data->wide = bstr;
    } else if (bstr != nullptr) {
        m_data->wide = SysAllocStringLen(bstr, SysStringLen(bstr));
        if (m_data->wide == nullptr) {
            delete m_data;
            m_data = nullptr;
            _com_issue_error(E_OUTOFMEMORY);
        }
    }
}

_bstr_t::_bstr_t(const _variant_t& var)
{
    if (var.vt == VT_BSTR) {
        *this = _bstr_t(var.bstrVal, true);
        return;
    }
    // The converted text belongs to this temporary, which frees it on leaving, hence the copy
    // below.
    _variant_t text;
    VariantChangeTypeOrThrow(&text, &var, VT_BSTR);
    *this = _bstr_t(text.bstrVal, true);
}

_bstr_t::~_bstr_t() { Release(); }

void _bstr_t::Release() noexcept
{
    if (m_data != nullptr && --m_data->refs == 0) delete m_data;
    m_data = nullptr;
}

_bstr_t& _bstr_t::operator=(const _bstr_t& other) noexcept
{
    if (other.m_data != nullptr) ++other.m_data->refs;
    Release();
    m_data = other.m_data;
    return *this;
}

_bstr_t& _bstr_t::operator=(_bstr_t&& other) noexcept
{
    // Without this check a move onto itself would release the block and leave the object empty.
    if (this != &other) {
        Release();
        m_data = std::exchange(other.m_data, nullptr);
    }
    return *this;
}

_bstr_t& _bstr_t::operator=(const char* s) { return *this = _bstr_t(s); }
// The new string is built before the old block is released, so s may point into this object's own
// text.
_bstr_t& _bstr_t::operator=(const char16_t* s) { return *this = _bstr_t(s); }

_bstr_t& _bstr_t::operator+=(const _bstr_t& s)
{
    // Joining in a separate buffer lets s be this same object, as in s += s.
    std::u16string joined = str();
    joined.append(static_cast<const char16_t*>(s), s.length());
    return *this = _bstr_t(std::u16string_view(joined));
}

_bstr_t operator+(const _bstr_t& a, const _bstr_t& b)
{
    _bstr_t r(a);
    r += b;
    return r;
}

_bstr_t::operator const char16_t*() const noexcept
{
    // Never null, so callers can read it as a terminated string. The pointer belongs to the block
    // and must not be freed.
    return m_data == nullptr || m_data->wide == nullptr ? u"" : m_data->wide;
}

_bstr_t::operator const char*() const
{
    if (m_data == nullptr) return "";
    // Converted on the first request and kept in the block; later calls return the same buffer
    // until the non-const GetBSTR marks it stale.
    if (!m_data->narrowValid) {
        m_data->narrow = plat::Utf16ToAnsi(std::u16string_view(*this, length()));
        m_data->narrowValid = true;
    }
    return m_data->narrow.c_str();
}

bool operator==(const _bstr_t& a, const _bstr_t& b) noexcept
{
    // Compares by stored length, so zeros inside the text count, and an object without text equals
    // one holding "".
    return std::u16string_view(a, a.length()) == std::u16string_view(b, b.length());
}

bool operator<(const _bstr_t& a, const _bstr_t& b) noexcept
{
    // Orders by the value of the UTF-16 units, without regard to locale or case.
    return std::u16string_view(a, a.length()) < std::u16string_view(b, b.length());
}

UINT _bstr_t::length() const noexcept { return m_data == nullptr ? 0 : SysStringLen(m_data->wide); }

BSTR _bstr_t::copy(bool fCopy) const
{
    // Without copying, the caller only borrows the BSTR; a copy is the caller's to free with
    // SysFreeString.
    if (!fCopy) return GetBSTR();
    if (m_data == nullptr || m_data->wide == nullptr) return nullptr;
    return AllocOrThrow(m_data->wide, length());
}

void _bstr_t::Assign(BSTR s) { *this = _bstr_t(s, true); }

void _bstr_t::Attach(BSTR s) { *this = _bstr_t(s, false); }

BSTR _bstr_t::Detach()
{
    // Taking the BSTR out of a shared block would empty the other copies too. This call also
    // ensures that m_data is not null for the next line.
    MakeUnique();
    BSTR b = std::exchange(m_data->wide, nullptr);
    Release();
    return b;
}

BSTR _bstr_t::GetBSTR() const noexcept { return m_data == nullptr ? nullptr : m_data->wide; }

BSTR& _bstr_t::GetBSTR()
{
    // Shared as it is: the reference is meant for passing the text on, not for changing it.
    if (m_data == nullptr) m_data = new Data();
    m_data->narrowValid = false;
    return m_data->wide;
}

// Meant for out parameters: the old text is let go first, so the callee can overwrite the null
// pointer without leaking it, and other copies keep their text.
BSTR* _bstr_t::GetAddress()
{
    Release();
    m_data = new Data();
    return &m_data->wide;
}

// Gives this object its own copy before its BSTR is handed out for change.
void _bstr_t::MakeUnique()
{
    if (m_data == nullptr) {
        m_data = new Data();
        return;
    }
    if (m_data->refs.load() == 1) return;
    *this = _bstr_t(std::as_const(*this).GetBSTR(), true);
}
