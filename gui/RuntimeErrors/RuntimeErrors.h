// The runtime's error numbers that the user-interface classes raise besides those the platform's
// error object names, and the error that a failed call into the DTM turns into. Callers test the
// numbers, so they are the runtime's own.
#pragma once
#include <cstdint>
#include <string>
#include "uierror.h"
#include "unknwn.h"

namespace orvandi::RuntimeErrors {

inline constexpr std::int32_t kInvalidCall = plat::ui::UiError::kInvalidCall;
inline constexpr std::int32_t kSubscriptOutOfRange = 9;
inline constexpr std::int32_t kFileNotFound = 53;
inline constexpr std::int32_t kFileAccess = 75;
inline constexpr std::int32_t kObjectNotSet = 91;
inline constexpr std::int32_t kDuplicateKey = 457;

// One of the runtime's errors with the runtime's description of its number.
plat::ui::UiError Error(std::int32_t number, std::u16string source);

// A call through interface `iid` of `object` answered `hr`: the error carries the HRESULT as its
// number and, when the object says it leaves error information for that interface, the
// description and source it left; otherwise the system's text for the HRESULT.
plat::ui::UiError FromComCall(HRESULT hr, IUnknown* object, REFIID iid);

} // namespace orvandi::RuntimeErrors
