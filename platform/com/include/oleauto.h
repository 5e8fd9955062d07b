// BSTR, VARIANT and the per-thread error information.
#pragma once
#include "comexport.h"
#include "oaidl.h"

// A BSTR points at UTF-16 text preceded by its byte length (32 bits) and followed by a
// terminator. A null BSTR is the empty text for every function here.
PLATCOM_API BSTR SysAllocString(const OLECHAR* psz);
PLATCOM_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
PLATCOM_API BSTR SysAllocStringByteLen(const char* psz, UINT len);
PLATCOM_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
PLATCOM_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
PLATCOM_API void SysFreeString(BSTR bstrString);
PLATCOM_API UINT SysStringLen(BSTR pbstr);
PLATCOM_API UINT SysStringByteLen(BSTR bstr);

// VariantChangeType flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x2;

PLATCOM_API void VariantInit(VARIANTARG* pvarg);
PLATCOM_API HRESULT VariantClear(VARIANTARG* pvarg);
PLATCOM_API HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// Like VariantCopy, but a by-reference source is copied as the value it points at, so that the
// copy owns everything it holds and outlives the pointee.
PLATCOM_API HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
// Text converts to and from numbers, dates and Booleans. A value that does not fit the target
// answers DISP_E_OVERFLOW, one that cannot become the target (VT_NULL to text, letters to a
// number, an object to text) DISP_E_TYPEMISMATCH; the destination is then left unchanged.
// Dates as text: "yyyy-mm-dd", "d.M.yyyy" or "M/d/yyyy", each optionally followed by
// "h:mm[:ss]"; dates become "yyyy-mm-dd" (with " hh:mm:ss" when not at midnight).
PLATCOM_API HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);
PLATCOM_API HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags,
                                        VARTYPE vt);

// The thread's current error information: SetErrorInfo replaces it (null clears it),
// GetErrorInfo hands it over and clears it (S_FALSE with null when there is none).
PLATCOM_API HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
PLATCOM_API HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
PLATCOM_API HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);

namespace plat {
// DATE (days since 1899-12-30, the fraction being the time of day) from calendar parts and back.
PLATCOM_API bool DateFromParts(int year, int month, int day, int hour, int minute, int second, DATE* out);
PLATCOM_API bool PartsFromDate(DATE date, int* year, int* month, int* day, int* hour, int* minute, int* second);
} // namespace plat
