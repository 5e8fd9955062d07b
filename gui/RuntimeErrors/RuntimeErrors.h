// The runtime's error numbers that the user-interface classes raise besides those the platform's
// error object names, and the error that a failed call into the DTM turns into. Callers test the
// numbers, so they are the runtime's own.
#pragma once
#include <cstdint>
#include <string>
#include "comdef.h"
#include "uierror.h"
#include "unknwn.h"

namespace orvandi::RuntimeErrors {

inline constexpr std::int32_t kInvalidCall = plat::ui::UiError::kInvalidCall;
inline constexpr std::int32_t kSubscriptOutOfRange = 9;
inline constexpr std::int32_t kFileNotFound = 53;
inline constexpr std::int32_t kPermissionDenied = 70;
inline constexpr std::int32_t kFileAccess = 75;
inline constexpr std::int32_t kObjectNotSet = 91;
inline constexpr std::int32_t kDuplicateKey = 457;

// One of the runtime's errors with the runtime's description of its number.
plat::ui::UiError Error(std::int32_t number, std::u16string source);
// The same for a file: the description names the file on a line of its own.
plat::ui::UiError FileError(std::int32_t number, const std::u16string& path, std::u16string source);

// A call through interface `iid` of `object` answered `hr`: the error carries the HRESULT as its
// number and, when the object says it leaves error information for that interface, the
// description and source it left; otherwise the system's text for the HRESULT.
plat::ui::UiError FromComCall(HRESULT hr, IUnknown* object, REFIID iid);

// `object` as interface I, the runtime's cast of one object variable to another interface: null
// stays null; an object without the interface raises the type-mismatch error, any other failure
// the failure's HRESULT.
template <class I>
_com_ptr_t<I> QueryAs(IUnknown* object, std::u16string source)
{
    _com_ptr_t<I> result;
    if (object == nullptr) return result;
    const HRESULT hr = object->QueryInterface(I::iid, reinterpret_cast<void**>(&result));
    if (hr == E_NOINTERFACE) throw plat::ui::UiError::Runtime(plat::ui::UiError::kTypeMismatch, std::move(source));
    if (FAILED(hr)) throw FromComCall(hr, nullptr, I::iid);
    return result;
}

} // namespace orvandi::RuntimeErrors
