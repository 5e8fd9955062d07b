/*
 * Turns a stored exception into a run-time error text with number and description, and shows it in
 * an error box without letting a further exception out.
 */
#include "eventdispatch.h"
#include <new>
#include "messagebox.h"
#include "uierror.h"
#include "wtext.h"

namespace plat::ui {

std::u16string HandlerErrorText(const std::exception_ptr& error)
{
    std::int32_t number = UiError::kInternalError;
    std::u16string description;
    try {
        // Rethrowing gives the exception its type back. The order of the handlers matters:
        // bad_alloc is also a std::exception and would otherwise be reported under the internal
        // error number.
        std::rethrow_exception(error);
    } catch (const UiError& e) {
        number = e.Number();
        description = e.Description();
    } catch (const std::bad_alloc&) {
        number = UiError::kOutOfMemory;
        description = UiError::Runtime(number, {}).Description();
    } catch (const std::exception& e) {
        description = Utf8ToUtf16(e.what());
    } catch (...) {
        description = UiError::Runtime(number, {}).Description();
    }
    std::u16string number16;
    for (const char c : std::to_string(number)) number16 += static_cast<char16_t>(c);
    return u"Run-time error '" + number16 + u"':\r\n\r\n" + description;
}

void ReportHandlerError(const std::exception_ptr& error) noexcept
{
    try {
        MsgBox(HandlerErrorText(error), MB_OK | MB_ICONERROR);
    } catch (...) {
        // A failing message box must not take the host down either.
    }
}

} // namespace plat::ui
