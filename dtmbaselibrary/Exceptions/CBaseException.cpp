/*
 * Turns errors from several sources (Win32 codes, the program's own codes, COM errors, standard
 * exceptions, adapters) into one exception with a text, an error code and a chain of locations. As
 * the exception passes outwards, each layer puts its location in front of the chain, by wrapping
 * the inner exception or by calling Throw. At a COM boundary SetErrorInfo publishes the message
 * and returns the matching HRESULT. The free functions at the end build the location and message
 * texts these steps use.
 */
#include "Exceptions/CBaseException.h"
#include <cerrno>
#include <cstring>
#include "Exceptions/CDefaultErrorTexts.h"
#include "Exceptions/IBaseExceptionAdapter.h"
#include "Language/CLanguageSupport.h"
#include "objbase.h"
#include "wtext.h"

namespace {

// One location per line, the outermost first: "A" joined with "B" gives "A\nB". An empty chain
// still leaves the trailing line break.
std::u16string Joined(std::u16string_view location, std::u16string_view chain)
{
    std::u16string result(location);
    result += u'\n';
    result += chain;
    return result;
}

// The digits are plain ASCII, so widening them char by char is a valid UTF-16 conversion.
std::u16string Decimal(unsigned long long value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

} // namespace

CBaseException::CBaseException() = default;

// The code stays NotSpecified, which makes GetMessage return the system text looked up here rather
// than the given text.
CBaseException::CBaseException(std::u16string_view location, std::u16string_view text, DWORD win32Error)
    : m_location(location), m_locationChain(location), m_text(text), m_systemText(SystemErrorMessage(win32Error)),
      m_errorCode(ErrorCode::NotSpecified), m_flag(true)
{
}

CBaseException::CBaseException(std::u16string_view location, WORD errorCode, std::u16string_view text)
    : m_location(location), m_locationChain(location), m_text(text), m_errorCode(errorCode), m_flag(true)
{
}

// Copies the inner exception first, so its code and texts survive, and then extends the copied
// chain; the inner object stays unchanged.
CBaseException::CBaseException(std::u16string_view location, const CBaseException& inner) : CBaseException(inner)
{
    PrependLocation(location);
}

CBaseException::CBaseException(std::u16string_view location, const _com_error& error)
    : m_location(location), m_locationChain(location), m_text(FormatComErrorReport(error)),
      m_errorCode(ErrorCode::ComWrapperException), m_flag(true)
{
}

// The caught string goes into the system text, because that is what GetMessage returns for
// NotSpecified.
CBaseException::CBaseException(std::u16string_view location, const _bstr_t& caught, std::u16string_view text)
    : m_location(location), m_locationChain(location), m_text(text), m_systemText(caught.str()),
      m_errorCode(ErrorCode::NotSpecified), m_flag(true)
{
}

CBaseException::CBaseException(std::u16string_view location, const std::exception& error)
    : m_location(location), m_locationChain(location), m_text(plat::AnsiToUtf16(error.what())),
      m_errorCode(ErrorCode::StdException), m_flag(true)
{
}

// The chain is initialised from m_location, so m_location must be declared before m_locationChain
// in the class.
CBaseException::CBaseException(std::u16string_view location, const IBaseExceptionAdapter& adapter)
    : m_location(Joined(location, u"")), m_locationChain(m_location), m_text(adapter.GetText()),
      m_errorCode(adapter.GetErrorCode()), m_flag(true)
{
}

// A copy takes the other's whole chain as its location too, not the other's m_location. The
// assignment below follows the same rule, and a new field has to be added to both.
CBaseException::CBaseException(const CBaseException& other)
    : m_location(other.m_locationChain), m_locationChain(other.m_locationChain), m_text(other.m_text),
      m_systemText(other.m_systemText), m_errorCode(other.m_errorCode), m_flag(other.m_flag)
{
}

CBaseException& CBaseException::operator=(const CBaseException& other)
{
    if (this != &other) {
        m_location = other.m_locationChain;
        m_locationChain = other.m_locationChain;
        m_text = other.m_text;
        m_systemText = other.m_systemText;
        m_errorCode = other.m_errorCode;
        m_flag = other.m_flag;
    }
    return *this;
}

CBaseException::~CBaseException() = default;

// NotSpecified has no text of its own, so the system text stands in. For other codes the text of
// the language support wins, and the built-in default serves only when the language has none. The
// specific m_text is never part of the result.
std::u16string CBaseException::GetMessage() const
{
    if (m_errorCode == ErrorCode::NotSpecified) return m_systemText;
    CLanguageSupport& language = CLanguageSupport::Instance();
    const std::u16string key = language.GetErrorTextKey(m_errorCode);
    if (language.HasText(key)) return language.GetText(key);
    return CDefaultErrorTexts::Instance().GetText(m_errorCode);
}

// Changes this object before throwing a copy of it, so a second call would add a further location.
// The thrown object is exactly a CBaseException, even if this one is of a derived type.
void CBaseException::Throw(std::u16string_view location)
{
    PrependLocation(location);
    throw CBaseException(*this);
}

void CBaseException::PrependLocation(std::u16string_view location)
{
    m_locationChain = Joined(location, m_locationChain);
    m_location = m_locationChain;
}

HRESULT CBaseException::ErrorCodeToHResult(WORD errorCode)
{
    // The severity bit makes the result a failure for any code; 528 (0x210) becomes 0x80040210.
    return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, errorCode);
}

// Publishing the error object is best effort: whatever fails on the way, the caller still gets the
// HRESULT of the error code.
HRESULT CBaseException::SetErrorInfo(REFCLSID classId, REFIID interfaceId) const
{
    const HRESULT result = ErrorCodeToHResult(m_errorCode);
    ICreateErrorInfo* create = nullptr;
    if (FAILED(::CreateErrorInfo(&create)) || create == nullptr) return result;
    create->SetGUID(interfaceId);
    LPOLESTR progId = nullptr;
    // A class without a registered ProgID simply leaves the source unset. The string is allocated
    // by COM and has to be released with CoTaskMemFree.
    if (SUCCEEDED(::ProgIDFromCLSID(classId, &progId)) && progId != nullptr) {
        create->SetSource(progId);
        ::CoTaskMemFree(progId);
    }
    // A local, non-const copy, because SetDescription takes a pointer to mutable characters.
    std::u16string description = GetMessage();
    create->SetDescription(description.data());
    IErrorInfo* info = nullptr;
    // COM keeps its own reference to the error object for the current thread, so both references
    // held here are released. The leading :: is needed to reach the COM function instead of this
    // method.
    if (SUCCEEDED(create->QueryInterface(IErrorInfo::iid, reinterpret_cast<void**>(&info))) && info != nullptr) {
        ::SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
    return result;
}

// Gives "Method (file.cpp:42)".
std::u16string FormatSourceLocation(std::u16string_view method, std::string_view sourceFile, int line)
{
    std::u16string result(method);
    result += u" (";
    result += plat::Utf8ToUtf16(sourceFile);
    result += u':';
    if (line < 0) {
        result += u'-';
        // Widened before the sign is changed, since the smallest int has no positive counterpart:
        // -2147483648 yields the digits 2147483648.
        result += Decimal(static_cast<unsigned long long>(-static_cast<long long>(line)));
    } else {
        result += Decimal(static_cast<unsigned long long>(line));
    }
    result += u')';
    return result;
}

std::u16string FormatSourceLocation(std::u16string_view method, const std::source_location& where)
{
    return FormatSourceLocation(method, where.file_name(), static_cast<int>(where.line()));
}

std::u16string FormatComErrorReport(const _com_error& error)
{
    std::u16string report = u"Report:\n";
    report += u"Description: ";
    report += error.Description().str();
    report += u"\nError Message: ";
    report += error.ErrorMessage();
    report += u"\nSource: ";
    report += error.Source().str();
    report += u"\n";
    return report;
}

// Looks the code up in a fixed English table instead of asking the system, so the text does not
// depend on the system's language. An unlisted code such as 1234 gives "Unknown error 1234."
std::u16string SystemErrorMessage(DWORD win32Error)
{
    struct Entry {
        DWORD code;
        const char16_t* text;
    };
    static constexpr Entry kMessages[] = {
        {ERROR_SUCCESS, u"The operation completed successfully."},
        {ERROR_INVALID_FUNCTION, u"Incorrect function."},
        {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
        {ERROR_ACCESS_DENIED, u"Access is denied."},
        {ERROR_INVALID_HANDLE, u"The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command."},
        {ERROR_INVALID_DATA, u"The data is invalid."},
        {ERROR_GEN_FAILURE, u"A device attached to the system is not functioning."},
        {ERROR_SHARING_VIOLATION, u"The process cannot access the file because it is being used by another process."},
        {ERROR_NOT_SUPPORTED, u"The request is not supported."},
        {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
        {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
        {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists."},
        {ERROR_TIMEOUT, u"This operation returned because the timeout period expired."},
    };
    for (const Entry& entry : kMessages)
        if (entry.code == win32Error) return entry.text;
    return u"Unknown error " + Decimal(win32Error) + u".";
}
