// _bstr_t and _variant_t: value wrappers over BSTR and VARIANT that throw _com_error.
#pragma once
#include <atomic>
#include <string>
#include <string_view>
#include "oleauto.h"

class _variant_t;

// A counted, shared text. Copies share one BSTR; a null _bstr_t is the empty text. It is also
// what the system throws as a plain text exception.
class _bstr_t {
public:
    _bstr_t() noexcept = default;
    _bstr_t(const _bstr_t& other) noexcept;
    _bstr_t(_bstr_t&& other) noexcept;
    _bstr_t(const char* s);            // Windows-1252
    _bstr_t(const char16_t* s);
    _bstr_t(std::u16string_view s);
    _bstr_t(BSTR bstr, bool fCopy);    // fCopy false takes ownership
    _bstr_t(const _variant_t& var);    // text form of the value
    ~_bstr_t();

    _bstr_t& operator=(const _bstr_t& other) noexcept;
    _bstr_t& operator=(_bstr_t&& other) noexcept;
    _bstr_t& operator=(const char* s);
    _bstr_t& operator=(const char16_t* s);

    _bstr_t& operator+=(const _bstr_t& s);
    friend _bstr_t operator+(const _bstr_t& a, const _bstr_t& b);

    // The text, never null (the empty text for a null _bstr_t).
    operator const char16_t*() const noexcept;
    // The Windows-1252 form, kept until the text changes.
    operator const char*() const;
    bool operator!() const noexcept { return length() == 0; }

    friend bool operator==(const _bstr_t& a, const _bstr_t& b) noexcept;
    friend bool operator<(const _bstr_t& a, const _bstr_t& b) noexcept;

    UINT length() const noexcept;
    BSTR copy(bool fCopy = true) const;
    void Assign(BSTR s);
    void Attach(BSTR s);
    BSTR Detach();
    BSTR GetBSTR() const noexcept;
    BSTR& GetBSTR();
    BSTR* GetAddress();
    std::u16string str() const { return std::u16string(static_cast<const char16_t*>(*this), length()); }

private:
    struct Data;
    explicit _bstr_t(Data* d) noexcept : m_data(d) {}
    void Release() noexcept;
    void MakeUnique();
    Data* m_data = nullptr;
};

// A VARIANT that clears itself; conversions throw _com_error with the conversion's HRESULT.
class _variant_t : public VARIANT {
public:
    _variant_t() noexcept;
    _variant_t(const VARIANT& src);
    _variant_t(const VARIANT& src, bool fCopy); // fCopy false takes the value over
    _variant_t(const _variant_t& src);
    _variant_t(_variant_t&& src) noexcept;
    _variant_t(SHORT v, VARTYPE vt = VT_I2);
    _variant_t(LONG v, VARTYPE vt = VT_I4);
    _variant_t(ULONG v);
    _variant_t(BYTE v);
    _variant_t(double v, VARTYPE vt = VT_R8);
    _variant_t(bool v);
    _variant_t(LONGLONG v);
    _variant_t(const char16_t* s);
    _variant_t(const char* s);
    _variant_t(const _bstr_t& s);
    _variant_t(IUnknown* p, bool fAddRef = true);
    _variant_t(IDispatch* p, bool fAddRef = true);
    ~_variant_t();

    _variant_t& operator=(const _variant_t& src);
    _variant_t& operator=(_variant_t&& src) noexcept;
    _variant_t& operator=(const VARIANT& src);

    operator SHORT() const;
    operator LONG() const;
    operator ULONG() const;
    operator BYTE() const;
    operator double() const;
    operator bool() const;
    operator _bstr_t() const;

    void Clear();
    void ChangeType(VARTYPE vt, const _variant_t* src = nullptr);
    void Attach(VARIANT& src);
    VARIANT Detach();
    VARIANT& GetVARIANT() noexcept { return *this; }
    VARIANT* GetAddress();
};

// Converts the value, throwing _com_error on failure.
void VariantChangeTypeOrThrow(VARIANT* dest, const VARIANT* src, VARTYPE vt);
