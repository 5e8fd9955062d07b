// Automation interfaces and the VARIANT.
#pragma once
#include "unknwn.h"

using VARTYPE = std::uint16_t;
using BSTR = OLECHAR*;
using DISPID = LONG;
using LCID = DWORD;
using MEMBERID = DISPID;

// The low bits name one type and VT_ARRAY and VT_BYREF are flags added to it, so a vt can't be
// compared with a plain type until the flags are dealt with. A text passed by reference is
// VT_BYREF | VT_BSTR = 0x4008, and 0x4008 & VT_TYPEMASK gives 8, VT_BSTR again.
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// Currency: a 64-bit integer scaled by 10 000.
union CY {
    // An amount of 1.5 is held as 15000; adding two values needs no rescaling, while multiplying
    // their raw integers scales the result twice.
    LONGLONG int64;
};

// Both names are needed ahead of their definitions, because VARIANT holds IDispatch pointers and
// IDispatch::Invoke takes VARIANT pointers.
struct IDispatch;
struct VARIANT;

// A tagged union without constructor or destructor: vt alone says which member is valid. Start
// with VariantInit and end with VariantClear. Plain assignment copies only the bits, so a text or
// interface pointer is then shared without a new copy or reference; VariantCopy makes an
// independent one.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        SHORT iVal;
        USHORT uiVal;
        CHAR cVal;
        BYTE bVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        // VT_BYREF forms: the variant borrows the pointee.
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

// These accessors neither check nor set the tag, so the caller must keep vt and the value in step.
// Assigning through V_BSTR, V_UNKNOWN or V_DISPATCH overwrites the pointer without freeing or
// releasing what was there.
inline VARTYPE& V_VT(VARIANT* v) { return v->vt; }
inline VARTYPE V_VT(const VARIANT* v) { return v->vt; }
inline BSTR& V_BSTR(VARIANT* v) { return v->bstrVal; }
inline LONG& V_I4(VARIANT* v) { return v->lVal; }
inline VARIANT_BOOL& V_BOOL(VARIANT* v) { return v->boolVal; }
inline IUnknown*& V_UNKNOWN(VARIANT* v) { return v->punkVal; }
inline IDispatch*& V_DISPATCH(VARIANT* v) { return v->pdispVal; }

// Arguments are stored last to first: for a call f(a, b, c), rgvarg[0] is c and rgvarg[2] is a.
// Named arguments come first in rgvarg, matched by index with rgdispidNamedArgs, and are included
// in cArgs.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Filled by Invoke when it answers DISP_E_EXCEPTION. The caller owns the three texts afterwards
// and frees them with SysFreeString.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    // When this is not null, the caller has to call it before reading the other fields, since the
    // object has put off filling them.
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

struct ITypeInfo; // never handed out: the layer has no type libraries

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
// These are bits and may be combined: a script that can't tell a call from a property read passes
// 0x1 | 0x2 = 0x3.
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;

// Late binding takes two steps: GetIDsOfNames turns a name into a DISPID, then Invoke carries out
// the call for that DISPID with the packed arguments.
struct IDispatch : IUnknown {
    static constexpr IID iid = plat::MakeGuid("00020400-0000-0000-C000-000000000046");
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

protected:
    // Protected and not virtual, so deleting through an interface pointer does not compile; an
    // object's life ends through Release.
    ~IDispatch() = default;
};
inline constexpr const IID& IID_IDispatch = IDispatch::iid;

struct IErrorInfo : IUnknown {
    static constexpr IID iid = plat::MakeGuid("1CF2B120-547D-101B-8E65-08002B2BD119");
    virtual HRESULT GetGUID(GUID* pGUID) = 0;
    virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;

protected:
    ~IErrorInfo() = default;
};
inline constexpr const IID& IID_IErrorInfo = IErrorInfo::iid;

// The writing side of error information. SetErrorInfo takes an IErrorInfo, so after filling in the
// fields the caller queries this object for that interface and passes the result on.
struct ICreateErrorInfo : IUnknown {
    static constexpr IID iid = plat::MakeGuid("22F03340-547D-101B-8E65-08002B2BD119");
    virtual HRESULT SetGUID(REFGUID rguid) = 0;
    virtual HRESULT SetSource(LPOLESTR szSource) = 0;
    virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;

protected:
    ~ICreateErrorInfo() = default;
};
inline constexpr const IID& IID_ICreateErrorInfo = ICreateErrorInfo::iid;

struct ISupportErrorInfo : IUnknown {
    static constexpr IID iid = plat::MakeGuid("DF0B3D60-548F-101B-8E65-08002B2BD119");
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};
inline constexpr const IID& IID_ISupportErrorInfo = ISupportErrorInfo::iid;
