// How the layer runs event handlers: synchronously and re-entrantly, as the control runtime did.
// An error that leaves a handler would have ended the whole host process in that runtime; here it
// is shown in a message box ("Run-time error 'n':" and the description) and the control carries
// on. Code that has an error path of its own catches its errors before they get here.
#pragma once
#include <exception>
#include <string>

namespace plat::ui {

// The text shown for an error that left a handler.
std::u16string HandlerErrorText(const std::exception_ptr& error);
// Shows that text in a message box (OK, error icon). Never throws.
void ReportHandlerError(const std::exception_ptr& error) noexcept;

template <class Handler>
void RunEventHandler(Handler&& handler) noexcept
{
    try {
        handler();
    } catch (...) {
        ReportHandlerError(std::current_exception());
    }
}

// The runtime's "resume next" for one step of a procedure: an error that leaves the step is
// dropped and the procedure goes on with its next step.
template <class Step>
void ResumeNext(Step&& step) noexcept
{
    try {
        step();
    } catch (...) {
    }
}

} // namespace plat::ui
