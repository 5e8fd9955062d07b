/*
 * Turns whatever exception is in flight into a CBaseException and, if wanted, writes one log line
 * for it. The three entry points meant for a catch block all go through Sort, which rethrows the
 * current exception and lets the order of its handlers pick the conversion; they differ in whether
 * a logger name is passed and in what becomes of a CBaseException. LogBaseException and
 * ReportCaughtException work on an exception that is already converted and need none in flight.
 */
#include "Exceptions/HandlerLadder.h"
#include <exception>
#include "Exceptions/IBaseExceptionAdapter.h"
#include "Logging/CLogger.h"
#include "wtext.h"
#if __has_include("xmldom.h")
#include "xmldom.h"
#define DTMBASE_HAS_XML_DOM 1
#endif

namespace {

std::u16string Decimal(unsigned value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

#ifdef DTMBASE_HAS_XML_DOM
// A failure of the DOM is what the parser's COM wrappers throw: a COM error that carries the
// parser's description as its error information.
_com_error AsComError(const plat::xml::XmlError& error)
{
    ICreateErrorInfo* create = nullptr;
    IErrorInfo* info = nullptr;
    // When no error information object can be made, info stays null and the _com_error carries the
    // error number alone.
    if (SUCCEEDED(::CreateErrorInfo(&create)) && create != nullptr) {
        std::u16string description = error.Description();
        create->SetDescription(description.data());
        create->QueryInterface(IErrorInfo::iid, reinterpret_cast<void**>(&info));
        create->Release();
    }
    // The false tells _com_error not to add a reference: it takes over the one that QueryInterface
    // gave, so info is not released here.
    return _com_error(error.Error(), info, false);
}
#endif

// Sorts the exception in flight through the six handlers. `convert` decides what becomes of a
// CBaseException (form B throws it on, form C copies it); `log` is set for form A.
template <class OnBase>
CBaseException Sort(std::u16string_view location, OnBase onBase, const std::u16string_view* logger)
{
    CLogger* log = logger != nullptr ? &CLogger::Instance() : nullptr;
    try {
        // A bare throw without an exception in flight ends the program through std::terminate,
        // which is why Sort may only run inside a catch block.
        throw;
    } catch (const CBaseException& e) {
        if (log != nullptr) log->Log(1, *logger, e.GetLocation(), e.GetMessage(), e.GetText());
        // For form B onBase does not return: it throws out of this handler, and the handlers below
        // do not see that exception.
        return onBase(e);
    } catch (const _com_error& e) {
        CBaseException converted(location, e);
        if (log != nullptr) log->Log(1, *logger, location, u"COM exception", converted.GetText());
        return converted;
    } catch (const _bstr_t& e) {
        if (log != nullptr) log->Log(1, *logger, location, e.str(), u"");
        return CBaseException(location, e, u"");
#ifdef DTMBASE_HAS_XML_DOM
    } catch (const plat::xml::XmlError& e) {
        CBaseException converted(location, AsComError(e));
        if (log != nullptr) log->Log(1, *logger, location, u"COM exception", converted.GetText());
        return converted;
#endif
    } catch (const std::exception& e) {
        if (log != nullptr) log->Log(1, *logger, location, u"C++ Exception", plat::AnsiToUtf16(e.what()));
        return CBaseException(location, e);
    } catch (const IBaseExceptionAdapter& e) {
        if (log != nullptr)
            log->Log(1, *logger, e.GetLocation(),
                     u"IBaseExceptionAdapter Exception, ErrorCode=" + Decimal(e.GetErrorCode()), e.GetText());
        return CBaseException(location, e);
    } catch (...) {
        if (log != nullptr) log->Log(1, *logger, location, u"Unhandled Exception", u"");
        return CBaseException(location, ErrorCode::UnknownError, u"");
    }
}

} // namespace

CBaseException LogCaughtException(std::u16string_view loggerName, std::u16string_view handlerLocation)
{
    return Sort(
        handlerLocation, [&](const CBaseException& e) { return CBaseException(handlerLocation, e); }, &loggerName);
}

void RethrowAsBaseException(std::u16string_view location)
{
    // A CBaseException leaves through the throw in the lambda, so the throw at the end serves the
    // other kinds only.
    CBaseException converted = Sort(
        location,
        [&](const CBaseException& e) -> CBaseException {
            // Throw changes the location chain, and the caught exception is const, hence the copy.
            CBaseException copy(e);
            copy.Throw(location);
        },
        nullptr);
    throw converted;
}

CBaseException CatchAsBaseException(std::u16string_view location)
{
    return Sort(location, [&](const CBaseException& e) { return CBaseException(location, e); }, nullptr);
}

void LogBaseException(const CBaseException& error, std::u16string_view loggerName, int level)
{
    CLogger::Instance().Log(level, loggerName, error.GetLocation(), error.GetMessage(), error.GetText());
}

HRESULT ReportCaughtException(const CBaseException& caught, std::u16string_view loggerName, REFCLSID classId,
                              REFIID interfaceId)
{
    // GuardCatch answers a default exception when its body ran through; its clear flag ends here
    // as success, without a log line.
    if (!caught.GetFlag()) return S_OK;
    LogBaseException(caught, loggerName);
    return caught.SetErrorInfo(classId, interfaceId);
}
