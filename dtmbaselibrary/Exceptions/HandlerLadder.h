// The fixed ladder of six handlers that ends every guarded stretch of the library:
// CBaseException, _com_error, plain string (_bstr_t), std::exception, IBaseExceptionAdapter,
// anything else. The functions here are called inside a `catch (...)` block and rethrow the
// exception in flight to sort it.
//
// Form A (log and answer):  catch (...) { LogCaughtException(tag, FormatSourceLocation(u"")); return E_FAIL; }
// Form B (wrap and rethrow): catch (...) { RethrowAsBaseException(FormatSourceLocation(u"C::M")); }
// Form C (catch into a local): catch (...) { local = CatchAsBaseException(FormatSourceLocation(u"C::M")); }
#pragma once
#include <string_view>
#include <type_traits>
#include "Exceptions/CBaseException.h"

// Form A: writes the ladder's level-1 line under the logger name and answers the exception
// converted as form C would (for the failure answer, e.g. its SetErrorInfo).
CBaseException LogCaughtException(std::u16string_view loggerName, std::u16string_view handlerLocation);

// Form B: throws the exception in flight on as a CBaseException with the location in front.
[[noreturn]] void RethrowAsBaseException(std::u16string_view location);

// Form C: the exception in flight converted to a CBaseException with the location in front.
CBaseException CatchAsBaseException(std::u16string_view location);

// The first row of form A for an exception already caught: level 1, its location chain,
// GetMessage and text.
void LogBaseException(const CBaseException& error, std::u16string_view loggerName, int level = 1);

// Form C at a COM entry: when something was caught, logs it and answers the HRESULT of its
// SetErrorInfo; otherwise S_OK.
HRESULT ReportCaughtException(const CBaseException& caught, std::u16string_view loggerName, REFCLSID classId,
                              REFIID interfaceId);

// Runs the body under form B.
template <class Body>
decltype(auto) GuardRethrow(std::u16string_view location, Body&& body)
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        RethrowAsBaseException(location);
    }
}

// Runs the body under form C; the answer's error flag tells whether anything was caught.
template <class Body>
CBaseException GuardCatch(std::u16string_view location, Body&& body)
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
        return CatchAsBaseException(location);
    }
    return CBaseException();
}
