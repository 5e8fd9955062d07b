/*
 * Wraps the variant functions in an owning class and reports most failures through
 * _com_issue_error instead of return codes. Each constructor leaves a valid tag in place, because
 * the destructor and later assignments clear by that tag. Copies go through VariantCopy, while
 * moves, Attach and Detach transfer the raw bits and reset the source so that one owner remains.
 * The conversion operators work on a temporary and leave the object itself unchanged.
 */
#include <cstring>
#include <utility>
#include "comdef.h"

void VariantChangeTypeOrThrow(VARIANT* dest, const VARIANT* src, VARTYPE vt)
{
    const HRESULT hr = VariantChangeType(dest, src, 0, vt);
    if (FAILED(hr)) _com_issue_error(hr);
}

namespace {
// member must name the field that belongs to vt, since it is read without a further check. A
// matching type is read directly; otherwise a temporary holds the result, so a VT_R8 of 2.5 read
// as LONG gives 2.
template <class T>
T Converted(const VARIANT& v, VARTYPE vt, T VARIANT::*member)
{
    if (v.vt == vt) return v.*member;
    _variant_t tmp;
    VariantChangeTypeOrThrow(&tmp, &v, vt);
    return tmp.*member;
}
} // namespace

_variant_t::_variant_t() noexcept { VariantInit(this); }

_variant_t::_variant_t(const VARIANT& src)
{
    // VariantCopy clears its destination first and would otherwise act on an uninitialised tag.
    VariantInit(this);
    const HRESULT hr = VariantCopy(this, &src);
    if (FAILED(hr)) _com_issue_error(hr);
}

_variant_t::_variant_t(const VARIANT& src, bool fCopy)
{
    VariantInit(this);
    if (fCopy) {
        const HRESULT hr = VariantCopy(this, &src);
        if (FAILED(hr)) _com_issue_error(hr);
    } else {
        // Takes over the contents without resetting src, so the caller must not clear src
        // afterwards.
        std::memcpy(static_cast<VARIANT*>(this), &src, sizeof(VARIANT));
    }
}

_variant_t::_variant_t(const _variant_t& src) : _variant_t(static_cast<const VARIANT&>(src)) {}

_variant_t::_variant_t(_variant_t&& src) noexcept
{
    std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&src), sizeof(VARIANT));
    VariantInit(&src);
}

// Any vt other than VT_BOOL gives VT_I2.
_variant_t::_variant_t(SHORT v, VARTYPE vt)
{
    VariantInit(this);
    if (vt == VT_BOOL) {
        this->vt = VT_BOOL;
        boolVal = v != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        this->vt = VT_I2;
        iVal = v;
    }
}

_variant_t::_variant_t(LONG v, VARTYPE vt)
{
    VariantInit(this);
    if (vt == VT_ERROR) {
        this->vt = VT_ERROR;
        scode = v;
    } else if (vt == VT_BOOL) {
        this->vt = VT_BOOL;
        boolVal = v != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        this->vt = VT_I4;
        lVal = v;
    }
}

_variant_t::_variant_t(ULONG v)
{
    VariantInit(this);
    vt = VT_UI4;
    ulVal = v;
}

_variant_t::_variant_t(BYTE v)
{
    VariantInit(this);
    vt = VT_UI1;
    bVal = v;
}

_variant_t::_variant_t(double v, VARTYPE vt)
{
    VariantInit(this);
    if (vt == VT_DATE) {
        this->vt = VT_DATE;
        date = v;
    } else {
        this->vt = VT_R8;
        dblVal = v;
    }
}

_variant_t::_variant_t(bool v)
{
    VariantInit(this);
    vt = VT_BOOL;
    boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
}

_variant_t::_variant_t(LONGLONG v)
{
    VariantInit(this);
    vt = VT_I8;
    llVal = v;
}

_variant_t::_variant_t(const char16_t* s) : _variant_t(_bstr_t(s)) {}

_variant_t::_variant_t(const char* s) : _variant_t(_bstr_t(s)) {}

// The variant owns the string that copy() returns, and the destructor frees it.
_variant_t::_variant_t(const _bstr_t& s)
{
    VariantInit(this);
    bstrVal = s.copy();
    vt = VT_BSTR;
}

// With fAddRef false the variant takes over the caller's reference and releases it later.
_variant_t::_variant_t(IUnknown* p, bool fAddRef)
{
    VariantInit(this);
    vt = VT_UNKNOWN;
    punkVal = p;
    if (fAddRef && p != nullptr) p->AddRef();
}

_variant_t::_variant_t(IDispatch* p, bool fAddRef)
{
    VariantInit(this);
    vt = VT_DISPATCH;
    pdispVal = p;
    if (fAddRef && p != nullptr) p->AddRef();
}

_variant_t::~_variant_t() { VariantClear(this); }

// The cast selects the VARIANT overload; without it this operator would call itself.
_variant_t& _variant_t::operator=(const _variant_t& src) { return *this = static_cast<const VARIANT&>(src); }

_variant_t& _variant_t::operator=(_variant_t&& src) noexcept
{
    if (this != &src) {
        VariantClear(this);
        std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&src), sizeof(VARIANT));
        VariantInit(&src);
    }
    return *this;
}

_variant_t& _variant_t::operator=(const VARIANT& src)
{
    const HRESULT hr = VariantCopy(this, &src);
    if (FAILED(hr)) _com_issue_error(hr);
    return *this;
}

_variant_t::operator SHORT() const { return Converted(*this, VT_I2, &VARIANT::iVal); }
_variant_t::operator LONG() const { return Converted(*this, VT_I4, &VARIANT::lVal); }
_variant_t::operator ULONG() const { return Converted(*this, VT_UI4, &VARIANT::ulVal); }
_variant_t::operator BYTE() const { return Converted(*this, VT_UI1, &VARIANT::bVal); }
_variant_t::operator double() const { return Converted(*this, VT_R8, &VARIANT::dblVal); }
// VARIANT_TRUE is -1, so the test is against VARIANT_FALSE.
_variant_t::operator bool() const { return Converted(*this, VT_BOOL, &VARIANT::boolVal) != VARIANT_FALSE; }
_variant_t::operator _bstr_t() const { return _bstr_t(*this); }

void _variant_t::Clear()
{
    const HRESULT hr = VariantClear(this);
    if (FAILED(hr)) _com_issue_error(hr);
}

void _variant_t::ChangeType(VARTYPE type, const _variant_t* src)
{
    // Without src the variant converts itself in place, which VariantChangeType allows.
    VariantChangeTypeOrThrow(this, src == nullptr ? this : src, type);
}

void _variant_t::Attach(VARIANT& src)
{
    Clear();
    std::memcpy(static_cast<VARIANT*>(this), &src, sizeof(VARIANT));
    VariantInit(&src);
}

// The caller becomes the owner and has to clear the returned VARIANT; the reset keeps the
// destructor from releasing it too.
VARIANT _variant_t::Detach()
{
    VARIANT out;
    std::memcpy(&out, static_cast<VARIANT*>(this), sizeof(VARIANT));
    VariantInit(this);
    return out;
}

VARIANT* _variant_t::GetAddress()
{
    // The old value is released first, as a callee writing through the pointer would overwrite it.
    Clear();
    return this;
}
