/*
 * Builds the errors that the user-interface classes raise, from a runtime number, a file path or a
 * failed COM call. The functions return the error, and the throw is left to the caller.
 */
#include "RuntimeErrors/RuntimeErrors.h"
#include "comdef.h"

namespace orvandi::RuntimeErrors {

using plat::ui::UiError;

UiError Error(std::int32_t number, std::u16string source)
{
    const char16_t* text = nullptr;
    switch (number) {
    case kSubscriptOutOfRange: text = u"Subscript out of range"; break;
    case kFileNotFound: text = u"File not found"; break;
    case kPermissionDenied: text = u"Permission denied"; break;
    case kFileAccess: text = u"Path/File access error"; break;
    case kObjectNotSet: text = u"Object variable or With block variable not set"; break;
    case kDuplicateKey: text = u"This key is already associated with an element of this collection"; break;
    // Numbers without a text here get theirs from the platform's error class.
    default: return UiError::Runtime(number, std::move(source));
    }
    return UiError(number, text, std::move(source));
}

UiError FileError(std::int32_t number, const std::u16string& path, std::u16string source)
{
    const UiError plain = Error(number, std::move(source));
    // Number 53 gives "File not found" with the path on the next line.
    return UiError(number, plain.Description() + u"\r\n" + path, plain.Source());
}

UiError FromComCall(HRESULT hr, IUnknown* object, REFIID iid)
{
    try {
        // This call reports only by throwing, so the exception is caught here and turned into a
        // UiError. A null object, as QueryAs passes, has no error information to offer, and the
        // text then comes from ErrorMessage.
        _com_issue_errorex(hr, object, iid);
    } catch (const _com_error& e) {
        std::u16string description = e.Description().str();
        if (description.empty()) description = e.ErrorMessage();
        return UiError(hr, std::move(description), e.Source().str());
    }
    return UiError(hr, plat::HResultMessage(hr), {}); // not reached: the call above always throws
}

} // namespace orvandi::RuntimeErrors
