/*
 * Carries failing HRESULTs as C++ exceptions and gives them readable text. An error holds its code
 * and, if there is one, a counted reference to an IErrorInfo with the details from the failing
 * object. _com_issue_errorex collects that object from the calling thread before throwing, while
 * _com_issue_error throws the code alone. Message texts are made on first request and kept in the
 * error.
 */
#include <cstdio>
#include "comdef.h"
#include "wtext.h"

namespace plat {

std::u16string HResultMessage(HRESULT hr)
{
    struct Text {
        HRESULT hr;
        const char16_t* text;
    };
    static constexpr Text kTexts[] = {
        {S_OK, u"The operation completed successfully."},
        {S_FALSE, u"Incorrect function."},
        {E_NOTIMPL, u"Not implemented"},
        {E_NOINTERFACE, u"No such interface supported"},
        {E_POINTER, u"Invalid pointer"},
        {E_ABORT, u"Operation aborted"},
        {E_FAIL, u"Unspecified error"},
        {E_UNEXPECTED, u"Catastrophic failure"},
        {E_ACCESSDENIED, u"Access is denied."},
        {E_HANDLE, u"The handle is invalid."},
        {E_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
        {E_INVALIDARG, u"The parameter is incorrect."},
        {CLASS_E_NOAGGREGATION, u"Class does not support aggregation (or class object is remote)"},
        {CLASS_E_CLASSNOTAVAILABLE, u"ClassFactory cannot supply requested class"},
        {REGDB_E_CLASSNOTREG, u"Class not registered"},
        {REGDB_E_READREGDB, u"Could not read key from registry"},
        {REGDB_E_WRITEREGDB, u"Could not write key to registry"},
        {CO_E_NOTINITIALIZED, u"CoInitialize has not been called."},
        {CO_E_CLASSSTRING, u"Invalid class string"},
        {CO_E_DLLNOTFOUND, u"DLL for class not found"},
        {CO_E_ERRORINDLL, u"Error in the DLL"},
        {RPC_E_CHANGED_MODE, u"Cannot change thread mode after it is set."},
        {DISP_E_TYPEMISMATCH, u"Type mismatch."},
        {DISP_E_OVERFLOW, u"Out of present range."},
        {DISP_E_BADVARTYPE, u"Bad variable type."},
        {STG_E_INVALIDFUNCTION, u"Unable to perform requested operation."},
        {STG_E_MEDIUMFULL, u"There is insufficient disk space to complete operation."},
        {STG_E_WRITEFAULT, u"A disk error occurred during a write operation."},
        {STG_E_READFAULT, u"A disk error occurred during a read operation."},
        {STG_E_INVALIDPOINTER, u"Invalid pointer error."},
    };
    for (const auto& t : kTexts)
        if (t.hr == hr) return t.text;
    // Codes outside the table fall in two groups: 0x80040205 gives "IDispatch error #5", others
    // are shown in hex. 0x80040200 itself maps to 0 and so is shown in hex too.
    const WORD wCode = _com_error::HRESULTToWCode(hr);
    char buf[48];
    if (wCode != 0) std::snprintf(buf, sizeof buf, "IDispatch error #%u", static_cast<unsigned>(wCode));
    else std::snprintf(buf, sizeof buf, "Unknown error 0x%08X", static_cast<unsigned>(hr));
    return Utf8ToUtf16(buf);
}

} // namespace plat

// With fAddRef false the error takes over the caller's reference; with true it adds its own.
// Either way the destructor releases one.
_com_error::_com_error(HRESULT hr, IErrorInfo* perrinfo, bool fAddRef) noexcept : m_hr(hr), m_info(perrinfo)
{
    if (m_info != nullptr && fAddRef) m_info->AddRef();
}

// The cached messages are not copied; the new object makes them again when asked.
_com_error::_com_error(const _com_error& other) noexcept : m_hr(other.m_hr), m_info(other.m_info)
{
    if (m_info != nullptr) m_info->AddRef();
}

_com_error& _com_error::operator=(const _com_error& other) noexcept
{
    if (this != &other) {
        if (other.m_info != nullptr) other.m_info->AddRef();
        if (m_info != nullptr) m_info->Release();
        m_hr = other.m_hr;
        m_info = other.m_info;
        // The cached texts describe the previous code; left in place, ErrorMessage would go on
        // returning them.
        m_message.clear();
        m_messageA.clear();
    }
    return *this;
}

_com_error::~_com_error()
{
    if (m_info != nullptr) m_info->Release();
}

WORD _com_error::WCode() const noexcept { return HRESULTToWCode(m_hr); }

WORD _com_error::HRESULTToWCode(HRESULT hr) noexcept
{
    // Failure codes are negative as HRESULT, so the range is tested on the unsigned value.
    // 0x80040201 gives 1; zero stands for outside the range.
    const auto u = static_cast<std::uint32_t>(hr);
    return u >= 0x80040200u && u <= 0x8004FFFFu ? static_cast<WORD>(u - 0x80040200u) : 0;
}

IErrorInfo* _com_error::ErrorInfo() const noexcept
{
    // The caller receives a reference of its own and must release it.
    if (m_info != nullptr) m_info->AddRef();
    return m_info;
}

_bstr_t _com_error::Description() const
{
    BSTR text = nullptr;
    if (m_info != nullptr) m_info->GetDescription(&text);
    // The getter's BSTR belongs to the caller, so it is attached without copying. Without an info
    // object, text stays null and the result is empty.
    return _bstr_t(text, false);
}

_bstr_t _com_error::Source() const
{
    BSTR text = nullptr;
    if (m_info != nullptr) m_info->GetSource(&text);
    return _bstr_t(text, false);
}

const char16_t* _com_error::ErrorMessage() const
{
    if (m_message.empty()) m_message = plat::HResultMessage(m_hr);
    // The pointer belongs to this error and ends with it, or when another error is assigned to it.
    return m_message.c_str();
}

const char* _com_error::ErrorMessageA() const
{
    if (m_messageA.empty()) m_messageA = plat::Utf16ToAnsi(ErrorMessage());
    return m_messageA.c_str();
}

void _com_issue_error(HRESULT hr) { throw _com_error(hr); }

void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid)
{
    IErrorInfo* info = nullptr;
    ISupportErrorInfo* support = nullptr;
    if (punk != nullptr && SUCCEEDED(punk->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)))) {
        // The thread's error info may stem from an unrelated earlier call, so it is taken only if
        // the object confirms it reports errors for this interface. Otherwise the info stays where
        // it is.
        if (support->InterfaceSupportsErrorInfo(riid) == S_OK) GetErrorInfo(0, &info);
        support->Release();
    }
    // GetErrorInfo has handed over its reference, so the error must not add another.
    throw _com_error(hr, info, false);
}
