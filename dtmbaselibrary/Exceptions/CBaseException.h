// The one exception class of the library: an error code of the fixed table (512 to 585), the
// thrower's text, and the chain of code locations it passed through, newest first.
#pragma once
#include <source_location>
#include <string>
#include <string_view>
#include "comdef.h"
#include "guid.h"
#include "hresult.h"
#include "wintypes.h"

class IBaseExceptionAdapter;

// Codes of the error table that the library itself raises by name.
namespace ErrorCode {
inline constexpr WORD NotSpecified = 512;
inline constexpr WORD InvalidIndex = 513;
inline constexpr WORD InvalidConversion = 514;
inline constexpr WORD OutOfMemory = 515;
inline constexpr WORD UnknownError = 516;
inline constexpr WORD InternalError = 517;
inline constexpr WORD LanguageNotSupported = 520;
inline constexpr WORD MissingResource = 519;
inline constexpr WORD StreamError = 522;
inline constexpr WORD OperationRejected = 525;
inline constexpr WORD InvalidXmlFormat = 526;
inline constexpr WORD ClassNotInitialized = 528;
inline constexpr WORD CreateComObjectFailed = 534;
inline constexpr WORD MissingXmlAttribute = 545;
inline constexpr WORD InvalidCommunicationReference = 546;
inline constexpr WORD GitRegistration = 548;
inline constexpr WORD ComWrapperException = 549;
inline constexpr WORD StdException = 550;
inline constexpr WORD InvalidArgument = 551;
inline constexpr WORD InvalidXPath = 558;
inline constexpr WORD ProtocolNotSupported = 557;
inline constexpr WORD TagInvalidCharacter = 559;
inline constexpr WORD DataSetNotLocked = 561;
inline constexpr WORD FdtCommunicationError = 563;
inline constexpr WORD ChannelParametersNotAccepted = 569;
inline constexpr WORD MissingFile = 572;
inline constexpr WORD ChannelScanFailed = 576;
inline constexpr WORD ChannelProtected = 577;
inline constexpr WORD First = 512;
inline constexpr WORD Last = 585;
} // namespace ErrorCode

class CBaseException {
public:
    // Default: nothing caught yet (the error flag is clear).
    CBaseException();
    // A Win32 error: its system message becomes the message of the exception (code 512).
    CBaseException(std::u16string_view location, std::u16string_view text, DWORD win32Error);
    // The throw form used everywhere.
    CBaseException(std::u16string_view location, WORD errorCode, std::u16string_view text);
    // Passes an exception on with one more location in front of its chain.
    CBaseException(std::u16string_view location, const CBaseException& inner);
    // Conversions of the other kinds of exception the handler ladders catch.
    CBaseException(std::u16string_view location, const _com_error& error);
    CBaseException(std::u16string_view location, const _bstr_t& caught, std::u16string_view text);
    CBaseException(std::u16string_view location, const std::exception& error);
    CBaseException(std::u16string_view location, const IBaseExceptionAdapter& adapter);
    CBaseException(const CBaseException& other);
    CBaseException& operator=(const CBaseException& other);
    virtual ~CBaseException();

    // The message shown and reported: the system text for code 512, else the translation of
    // the code's text when the language support has one, else the default text.
    virtual std::u16string GetMessage() const;
    // Puts the location in front of the chain and throws a copy.
    [[noreturn]] virtual void Throw(std::u16string_view location);

    WORD GetErrorCode() const noexcept { return m_errorCode; }
    bool GetFlag() const noexcept { return m_flag; }
    const std::u16string& GetLocation() const noexcept { return m_locationChain; }
    const std::u16string& GetText() const noexcept { return m_text; }
    const std::u16string& GetSystemText() const noexcept { return m_systemText; }
    void PrependLocation(std::u16string_view location);

    // Hands the thread COM error information (source: the class's ProgID, description:
    // GetMessage) and answers 0x80040000 + code.
    HRESULT SetErrorInfo(REFCLSID classId, REFIID interfaceId) const;
    static HRESULT ErrorCodeToHResult(WORD errorCode);

private:
    std::u16string m_location;
    std::u16string m_locationChain;
    std::u16string m_text;
    std::u16string m_systemText;
    WORD m_errorCode = ErrorCode::NotSpecified;
    bool m_flag = false;
};

// "<method> (<source file>:<line>)": the location text of every log line and every throw.
std::u16string FormatSourceLocation(std::u16string_view method, std::string_view sourceFile, int line);
// The same for the caller's own source line.
std::u16string FormatSourceLocation(std::u16string_view method,
                                    const std::source_location& where = std::source_location::current());

// "Report:\nDescription: ...\nError Message: ...\nSource: ...\n"
std::u16string FormatComErrorReport(const _com_error& error);

// The system's message for a Win32 error number; "Unknown error <n>." for a number without one.
std::u16string SystemErrorMessage(DWORD win32Error);
