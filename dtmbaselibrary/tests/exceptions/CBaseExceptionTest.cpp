/*
 * Checks how failures of different kinds are turned into CBaseException, given a text and an
 * HRESULT, chained through methods and written to the log. The first tests cover the error codes,
 * their default and translated texts, the COM error info and the constructors. The HandlerLadder
 * tests then throw each kind of exception and pass it through the functions that rethrow, return
 * or log it. The language table, the thread's COM error info and the registry outlive a single
 * test, so tests that change them have to clean up.
 */
#include <gtest/gtest.h>
#include <stdexcept>
#include "tests/support/TestSupport.h"
#include "Exceptions/CBaseException.h"
#include "Exceptions/CDefaultErrorTexts.h"
#include "Exceptions/HandlerLadder.h"
#include "Exceptions/IBaseExceptionAdapter.h"
#include "Language/CLanguageSupport.h"
#include "scopedcoinit.h"
#include "winreg.h"
#include "xmldom.h"

using testsupport::N;
using testsupport::RecordingLogger;

namespace {

// One row of the expected table. Rows must stand in ascending order of code without gaps, because
// the first test counts the codes along with them.
struct ExpectedText {
    WORD code;
    const char* text;
};

// The whole error table, written out: every text character for character.
// clang-format off
const ExpectedText kTable[] = {
    {512, "Not specified"},
    {513, "Invalid index"},
    {514, "Invalid conversion"},
    {515, "Out of memory"},
    {516, "Unknown error"},
    {517, "Internal implementation error"},
    {518, "Invalid state transition"},
    {519, "Missing Resource"},
    {520, "Language is not supported"},
    {521, "Missing Registry Entry"},
    {522, "Stream error"},
    {523, "Invalid Key"},
    {524, "Item was not found in the collection"},
    {525, "Operation rejected by the state machine"},
    {526, "Invalid XML format"},
    {527, "FDT schema path is not available"},
    {528, "Class is not initialized"},
    {529, "DataSet is locked"},
    {530, "Function not found"},
    {531, "Not supported"},
    {532, "Function does not support an ActiveX control"},
    {533, "Function does not support documentation"},
    {534, "Failed to create a COM object"},
    {535, "The ActiveX ProgId is not valid"},
    {536, "No protocols available"},
    {537, "DTM has open view(s)"},
    {538, "DTM is busy"},
    {539, "DTM is not found in the topology"},
    {540, "Requested interface is not supported"},
    {541, "The parameter document was not accepted"},
    {542, "Invalid Communication Pointer"},
    {543, "Cannot create object"},
    {544, "Failed to create thread"},
    {545, "Missing attribute in XML"},
    {546, "Invalid communication reference"},
    {547, "InvokeId was modified"},
    {548, "Interface cannot be registered to the global interface table"},
    {549, "Caught COM wrapper exception"},
    {550, "Caught standard C++ exception"},
    {551, "Invalid function argument"},
    {552, "Expected XML element not found"},
    {553, "Type mismatch"},
    {554, "Unknown type"},
    {555, "Invalid communication data"},
    {556, "Requested information is not available"},
    {557, "Protocol is not supported"},
    {558, "Invalid XPath"},
    {559, "Tag contains an invalid character"},
    {560, "Unknown Parameter"},
    {561, "DataSet cannot be locked"},
    {562, "DataSet cannot be unlocked. Please ask the administrator to clean up the database."},
    {563, "FDT communication error"},
    {564, "DPV1 error code"},
    {565, "Timeout"},
    {566, "Connection aborted"},
    {567, "Request denied"},
    {568, "No response available"},
    {569, "Channel parameters not accepted"},
    {570, "No job found for request"},
    {571, "Unsupported FDT version"},
    {572, "Missing File"},
    {573, "Schema version error"},
    {574, "Protocol specific schema not found"},
    {575, "Device type not supported"},
    {576, "Channel scan operation failed"},
    {577, "Channel is protected and cannot be modified"},
    {578, "No connection is established"},
    {579, "Unexpected response received"},
    {580, "Insufficient COM marshaling"},
    {581, "The file content is unexpected"},
    {582, "The requested channel object was not found"},
    {583, "Call to Frame Application returned an error or was not accepted"},
    {584, "Unknown exported variable detected in parameters document"},
    {585, "Permission not granted due to user level"},
};
// clang-format on

class Adapter : public IBaseExceptionAdapter {
public:
    // A code from the middle of the table, so a converted adapter shows the table text of 541 as
    // its message and the adapter's own text as detail.
    WORD GetErrorCode() const override { return 541; }
    void Reserved() const override {}
    // Appears when an adapter is logged directly. Conversion to CBaseException does not take it
    // over: the location there is the handler's own followed by a bare line break.
    std::u16string GetLocation() const override { return u"Adapter::Where"; }
    std::u16string GetText() const override { return u"adapter text"; }
};

// Leaves the language table as it found it (empty).
struct LanguageGuard {
    // The language support is one instance shared by the tests. Clearing it in a destructor also
    // works when an ASSERT leaves the test early, so translations do not leak into tests that
    // expect default texts.
    ~LanguageGuard() { CLanguageSupport::Instance().Clear(); }
};

} // namespace

TEST(CBaseException, EveryCodeOfTheTableHasItsDefaultTextAndHResult)
{
    // Codes 512 to 585 inclusive: 585 - 512 + 1 = 74.
    ASSERT_EQ(std::size(kTable), 74u);
    // Advances by one per row, so a missing, doubled or swapped code fails at its row. After the
    // last row it stands at 586, which must be one past ErrorCode::Last.
    WORD expectedCode = ErrorCode::First;
    for (const ExpectedText& e : kTable) {
        SCOPED_TRACE(e.code);
        EXPECT_EQ(e.code, expectedCode++);
        EXPECT_EQ(N(CDefaultErrorTexts::Instance().GetText(e.code)), e.text);
        // Code 512 stands for the system text, which the throw form leaves empty.
        EXPECT_EQ(N(CBaseException(u"here", e.code, u"t").GetMessage()), e.code == 512 ? "" : e.text);
        // The code is added to 0x80040000, which makes a failure HRESULT of the interface
        // facility. Code 526 is 0x20E and gives 0x8004020E.
        EXPECT_EQ(static_cast<std::uint32_t>(CBaseException::ErrorCodeToHResult(e.code)), 0x80040000u + e.code);
    }
    EXPECT_EQ(expectedCode, ErrorCode::Last + 1);
    // The neighbours just outside the range, 586 and 511, give a visible marker instead of an
    // empty text or a read beyond the table.
    EXPECT_EQ(CBaseException(u"", 586, u"").GetMessage(), u"_not_found_");
    EXPECT_EQ(CBaseException(u"", 511, u"").GetMessage(), u"_not_found_");
    EXPECT_EQ(static_cast<std::uint32_t>(CBaseException::ErrorCodeToHResult(512)), 0x80040200u);
    EXPECT_EQ(static_cast<std::uint32_t>(CBaseException::ErrorCodeToHResult(526)), 0x8004020Eu);
    EXPECT_EQ(static_cast<std::uint32_t>(CBaseException::ErrorCodeToHResult(585)), 0x80040249u);
}

TEST(CBaseException, EveryCodeTakesItsTranslationFromTheLanguageSupport)
{
    LanguageGuard restore;
    CLanguageSupport& language = CLanguageSupport::Instance();
    // Fills in all translations before the second loop reads them. Each translation contains its
    // own key, so a mix-up between two codes would show in the message.
    for (const ExpectedText& e : kTable) {
        const std::u16string key = u"ERROR_TEXT_" + testsupport::U(std::to_string(e.code));
        EXPECT_EQ(language.GetErrorTextKey(e.code), key);
        language.SetText(key, u"translated " + key);
    }
    for (const ExpectedText& e : kTable) {
        SCOPED_TRACE(e.code);
        const std::string message = N(CBaseException(u"here", e.code, u"t").GetMessage());
        // Code 512 stays empty although a translation for it was stored above, because its message
        // is reserved for a system or caught text.
        EXPECT_EQ(message, e.code == 512 ? "" : "translated ERROR_TEXT_" + std::to_string(e.code));
    }
    // A translation never reaches the system text of code 512.
    EXPECT_EQ(CBaseException(u"L", _bstr_t(u"caught"), u"").GetMessage(), u"caught");
    // After clearing, a new exception shows the default text again, so translations are looked up
    // afresh and not kept from earlier exceptions.
    language.Clear();
    EXPECT_EQ(N(CBaseException(u"here", 538, u"t").GetMessage()), "DTM is busy");
}

TEST(CBaseException, TranslatedTextReplacesTheDefaultInMessageAndErrorInfo)
{
    plat::ScopedCoInit com;
    LanguageGuard restore;
    CLanguageSupport::Instance().SetText(u"ERROR_TEXT_526", u"XML-Format ungültig");
    const CBaseException error(u"loc", 526, u"detail");
    EXPECT_EQ(error.GetMessage(), u"XML-Format ungültig");
    // Fallback works per code: 527 has no translation here and shows its default, although 526 is
    // translated.
    EXPECT_EQ(CBaseException(u"loc", 527, u"").GetMessage(), u"FDT schema path is not available");

    const GUID iid = plat::MakeGuid("626791C6-449D-4482-9F54-57A4778FEE40");
    // Publishes the error as the thread's COM error info and returns the HRESULT of the code, so a
    // COM entry can pass this value straight to its caller.
    EXPECT_EQ(static_cast<std::uint32_t>(error.SetErrorInfo(GUID_NULL, iid)), 0x8004020Eu);
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands over the object and clears it for the thread. The reference belongs to
    // the test from here on and is released below, as are the strings it returns.
    ASSERT_EQ(::GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr;
    GUID guid{};
    info->GetDescription(&description);
    info->GetGUID(&guid);
    EXPECT_EQ(std::u16string(description), u"XML-Format ungültig");
    EXPECT_EQ(guid, iid);
    ::SysFreeString(description);
    info->Release();
}

// The source of a COM error info is found by looking up the class in the registry, so the test
// first registers a ProgID for a class id of its own and removes it at the end.
TEST(CBaseException, ErrorInfoNamesTheProgIdOfARegisteredClass)
{
    plat::ScopedCoInit com;
    const GUID clsid = plat::MakeGuid("1B2C3D4E-0000-4000-8000-00000000A001");
    const std::u16string key = u"CLSID\\" + plat::FormatGuidW(clsid) + u"\\ProgID";
    HKEY h = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    // The registry wants the length in bytes including the terminator: 18 characters plus one,
    // times two, makes 38.
    const std::u16string progId = u"Test.ErrorSource.1";
    ::RegSetValueExW(h, u"", 0, REG_SZ, reinterpret_cast<const BYTE*>(progId.c_str()),
                     static_cast<DWORD>((progId.size() + 1) * 2));
    ::RegCloseKey(h);

    // The registered class gives its ProgID as source, the null class id gives none. Both must
    // return the same HRESULT, so a missing source does not change the error.
    for (const auto& [classId, source] : {std::pair{clsid, progId}, std::pair{GUID_NULL, std::u16string()}}) {
        EXPECT_EQ(static_cast<std::uint32_t>(CBaseException(u"", 585, u"").SetErrorInfo(classId, GUID_NULL)),
                  0x80040249u);
        IErrorInfo* info = nullptr;
        ASSERT_EQ(::GetErrorInfo(0, &info), S_OK);
        BSTR text = nullptr;
        info->GetSource(&text);
        // A null BSTR is a valid form of the empty string, and building a std::u16string from it
        // directly would be undefined.
        EXPECT_EQ(std::u16string(text ? text : u""), source);
        ::SysFreeString(text);
        info->Release();
    }
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + plat::FormatGuidW(clsid)).c_str());
}

// Walks through the constructors one by one. Code, message, text and location come from different
// places depending on the kind of failure: the message is what happened, the text is the detail.
TEST(CBaseException, ConstructorsConvertEachKindOfFailure)
{
    // A default-constructed exception means that nothing went wrong. Its code is 512 like that of
    // a real system error, so GetFlag is what tells the two apart.
    const CBaseException none;
    EXPECT_FALSE(none.GetFlag());
    EXPECT_EQ(none.GetErrorCode(), 512);
    EXPECT_EQ(none.GetMessage(), u"");

    // The order of the arguments selects the constructor: text before number is a Win32 error,
    // number before text is a code of the table. Here the system's wording becomes the message and
    // the given text stays as detail.
    const CBaseException win32(u"L", u"opening", ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(win32.GetFlag());
    EXPECT_EQ(win32.GetErrorCode(), 512);
    EXPECT_EQ(win32.GetMessage(), u"The system cannot find the file specified.");
    EXPECT_EQ(win32.GetText(), u"opening");

    // Thrown with code 512 there is no system text, so the message is empty and the reason is
    // found in the text alone.
    const CBaseException thrown512(u"L", 512, u"still logged");
    EXPECT_EQ(thrown512.GetMessage(), u"");
    EXPECT_EQ(thrown512.GetText(), u"still logged");

    // Without an error info object the report keeps its labels and leaves description and source
    // empty, so its layout stays the same.
    const CBaseException com(u"L", _com_error(E_POINTER));
    EXPECT_EQ(com.GetErrorCode(), 549);
    EXPECT_EQ(N(com.GetText()), "Report:\nDescription: \nError Message: " +
                                    N(_com_error(E_POINTER).ErrorMessage()) + "\nSource: \n");

    const CBaseException plain(u"L", _bstr_t(u"caught text"), u"");
    EXPECT_EQ(plain.GetErrorCode(), 512);
    EXPECT_EQ(plain.GetMessage(), u"caught text");

    const CBaseException standard(u"L", std::runtime_error("Value is out of range"));
    EXPECT_EQ(standard.GetErrorCode(), 550);
    EXPECT_EQ(standard.GetText(), u"Value is out of range");
    EXPECT_EQ(standard.GetMessage(), u"Caught standard C++ exception");

    // The location ends in a line break with nothing after it, since the adapter's own location is
    // not appended.
    const CBaseException adapted(u"L", Adapter());
    EXPECT_EQ(adapted.GetErrorCode(), 541);
    EXPECT_EQ(adapted.GetLocation(), u"L\n");
    EXPECT_EQ(adapted.GetText(), u"adapter text");

    // Wrapping puts the new location in front of the old one and keeps the code of the inner
    // exception: 530 is still there in the copy below.
    CBaseException chained(u"outer", CBaseException(u"inner", 530, u"x"));
    EXPECT_EQ(chained.GetLocation(), u"outer\ninner");
    CBaseException copy = chained;
    EXPECT_EQ(copy.GetLocation(), u"outer\ninner");
    EXPECT_EQ(copy.GetErrorCode(), 530);
}

TEST(CBaseException, ComErrorReportCarriesDescriptionMessageAndSource)
{
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(::CreateErrorInfo(&create), S_OK);
    // Not const, because the COM setters take pointers to writable characters.
    std::u16string description = u"The frame refused the call";
    std::u16string source = u"Frame.Application.1";
    create->SetDescription(description.data());
    create->SetSource(source.data());
    IErrorInfo* info = nullptr;
    // The setters and getters live on two interfaces of the same object. The second reference
    // keeps the object alive after the first is released.
    ASSERT_EQ(create->QueryInterface(IErrorInfo::iid, reinterpret_cast<void**>(&info)), S_OK);
    create->Release();
    // With false the error takes over the reference in info without adding one, and releases it
    // when destroyed. An extra Release in this test would be one too many.
    const _com_error error(E_INVALIDARG, info, false);
    const std::string expected = "Report:\nDescription: The frame refused the call\nError Message: " +
                                 N(error.ErrorMessage()) + "\nSource: Frame.Application.1\n";
    // Makes sure that the comparison below does not succeed with an empty system message on both
    // sides.
    EXPECT_NE(N(error.ErrorMessage()), "");
    EXPECT_EQ(N(FormatComErrorReport(error)), expected);
    const CBaseException converted(u"L", error);
    EXPECT_EQ(N(converted.GetText()), expected);
    EXPECT_EQ(converted.GetErrorCode(), 549);
    EXPECT_EQ(converted.GetLocation(), u"L");
}

TEST(CBaseException, FormatSourceLocationAndThrow)
{
    EXPECT_EQ(FormatSourceLocation(u"C::M", "src/C.cpp", 42), u"C::M (src/C.cpp:42)");
    EXPECT_EQ(FormatSourceLocation(u"", "f.cpp", 7), u" (f.cpp:7)");
    // The next line must directly follow this one, since the expected number is this line plus
    // one. FormatSourceLocation takes the file and line of its caller when none are given.
    const int line = __LINE__ + 1;
    const std::u16string here = FormatSourceLocation(u"T");
    EXPECT_EQ(N(here), "T (" + std::string(__FILE__) + ":" + std::to_string(line) + ")");

    // Throw puts the name of the rethrowing method in front of the location and throws the
    // exception itself, so the newest method comes first.
    CBaseException error(u"throw site", 517, u"t");
    try {
        error.Throw(u"M1");
        FAIL();
    } catch (const CBaseException& e) {
        EXPECT_EQ(e.GetLocation(), u"M1\nthrow site");
    }
}

namespace {

// The three levels build a call chain that uses both ways to pass an exception on: a catch block
// that calls RethrowAsBaseException, and GuardRethrow around a lambda. Each adds its own location.
void Level0() { throw CBaseException(u"site", 524, u"missing item"); }
void Level1()
{
    try {
        Level0();
    } catch (...) {
        // Gets no exception as argument and works on the one being handled, so it has to be called
        // from inside a catch block.
        RethrowAsBaseException(u"M1 (a.cpp:1)");
    }
}
void Level2()
{
    GuardRethrow(u"M2 (a.cpp:2)", [] { Level1(); });
}

// Sends a thrower through RethrowAsBaseException and returns the resulting exception by value, so
// that it can be examined outside the handler.
template <class Thrower>
CBaseException WrappedOnce(Thrower thrower)
{
    try {
        thrower();
    } catch (...) {
        try {
            RethrowAsBaseException(u"B");
        } catch (const CBaseException& e) {
            return e;
        }
    }
    // Reached if the thrower throws nothing. The empty exception then fails the GetFlag check of
    // the caller.
    return CBaseException();
}

} // namespace

TEST(HandlerLadder, FormBChainsEveryGuardedMethodNewestFirst)
{
    RecordingLogger log;
    try {
        Level2();
        FAIL();
    } catch (...) {
        // The location passed here does not show up in the log, because a CBaseException brings
        // its own chain, which is logged as the class name.
        LogCaughtException(u"tag", u" (entry.cpp:9)");
    }
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].loggerName, "tag");
    EXPECT_EQ(lines[0].className, "M2 (a.cpp:2)\nM1 (a.cpp:1)\nsite");
    EXPECT_EQ(lines[0].message, "Item was not found in the collection");
    EXPECT_EQ(lines[0].details, "missing item");
}

// Two conversions must agree for each kind: one rethrows the converted exception, the other
// returns it from within the handler.
TEST(HandlerLadder, FormBAndCConvertEveryKind)
{
    struct Case {
        const char* name;
        void (*thrower)();
        WORD code;
        const char* message;
        // Null means that the text is not compared. This is used for the COM error, whose report
        // contains a message supplied by the system.
        const char* text;
        const char* chain;
    };
    // Each row throws a different type. A CBaseException keeps its code 530 and its old location
    // below the new one, while a plain int matches no known kind and becomes 516.
    const Case cases[] = {
        {"base", [] { throw CBaseException(u"site", 530, u"t"); }, 530, "Function not found", "t", "B\nsite"},
        {"com", [] { throw _com_error(E_FAIL); }, 549, "Caught COM wrapper exception", nullptr, "B"},
        {"string", [] { throw _bstr_t(u"plain"); }, 512, "plain", "", "B"},
        {"std", [] { throw std::invalid_argument("Input is empty"); }, 550, "Caught standard C++ exception",
         "Input is empty", "B"},
        {"adapter", [] { throw Adapter(); }, 541, "The parameter document was not accepted", "adapter text", "B\n"},
        {"other", [] { throw 42; }, 516, "Unknown error", "", "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CBaseException b = WrappedOnce(c.thrower);
        CBaseException local;
        try {
            c.thrower();
        } catch (...) {
            local = CatchAsBaseException(u"B");
        }
        // Runs the same checks on both results, so a kind added to one conversion and forgotten in
        // the other shows up here.
        for (const CBaseException* e : std::initializer_list<const CBaseException*>{&b, &local}) {
            EXPECT_TRUE(e->GetFlag());
            EXPECT_EQ(e->GetErrorCode(), c.code);
            EXPECT_EQ(N(e->GetMessage()), c.message);
            if (c.text != nullptr) {
                EXPECT_EQ(N(e->GetText()), c.text);
            }
            EXPECT_EQ(N(e->GetLocation()), c.chain);
        }
    }
    // Without a throw the result has no flag set, which is how the caller of GuardCatch learns
    // that the lambda succeeded.
    const CBaseException nothing = GuardCatch(u"C", [] {});
    EXPECT_FALSE(nothing.GetFlag());
    const CBaseException caught = GuardCatch(u"C", [] { throw 1; });
    EXPECT_EQ(caught.GetErrorCode(), 516);
}

// Here the exception is logged without being converted first, so the messages differ from the
// table: a COM error reads "COM exception" and not the text of 549. Base exceptions and adapters
// log their own location, the other kinds the one passed in.
TEST(HandlerLadder, FormALogsOneLinePerKind)
{
    struct Case {
        const char* name;
        void (*thrower)();
        const char* className;
        const char* message;
        const char* details;
    };
    // Built at run time because it contains the system's message. Rows with null details are
    // compared with this report.
    const std::string comReport = N(FormatComErrorReport(_com_error(E_NOINTERFACE)));
    const Case cases[] = {
        {"base", [] { throw CBaseException(u"site", 512, u"details of 512"); }, "site", "", "details of 512"},
        {"com", [] { throw _com_error(E_NOINTERFACE); }, "H (x.cpp:1)", "COM exception", nullptr},
        {"string", [] { throw _bstr_t(u"plain"); }, "H (x.cpp:1)", "plain", ""},
        {"std", [] { throw std::runtime_error("boom"); }, "H (x.cpp:1)", "C++ Exception", "boom"},
        {"adapter", [] { throw Adapter(); }, "Adapter::Where", "IBaseExceptionAdapter Exception, ErrorCode=541",
         "adapter text"},
        {"other", [] { throw 3.5; }, "H (x.cpp:1)", "Unhandled Exception", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new logger for each case, so the count of exactly one line holds for every kind.
        RecordingLogger log;
        try {
            c.thrower();
        } catch (...) {
            LogCaughtException(u"", u"H (x.cpp:1)");
        }
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 1);
        EXPECT_EQ(lines[0].className, c.className);
        EXPECT_EQ(lines[0].message, c.message);
        EXPECT_EQ(lines[0].details, c.details ? c.details : comReport);
    }
}

TEST(HandlerLadder, DomFailuresArriveAsComErrors)
{
    // Using an empty DOM pointer raises a COM error instead of crashing, so it takes the same path
    // as other COM failures and gets code 549. Unlike a bare E_POINTER, it carries a description.
    const CBaseException caught = GuardCatch(u"X", [] { plat::xml::IXMLDOMNodePtr().operator->(); });
    EXPECT_EQ(caught.GetErrorCode(), 549);
    EXPECT_NE(N(caught.GetText()).find("Description: Invalid pointer\n"), std::string::npos) << N(caught.GetText());
}

TEST(HandlerLadder, FormCAtAComEntryLogsAndAnswersTheErrorInfoResult)
{
    plat::ScopedCoInit com;
    RecordingLogger log;
    // An exception without the flag gives S_OK and writes nothing, so a COM entry can call this at
    // its end whether or not something was caught.
    EXPECT_EQ(ReportCaughtException(CBaseException(), u"tag", GUID_NULL, GUID_NULL), S_OK);
    EXPECT_TRUE(log.Lines().empty());
    const CBaseException caught = GuardCatch(u"E", [] { throw CBaseException(u"site", 539, u"t"); });
    // Code 539 is 0x21B, so the entry answers 0x8004021B. The same call writes the one log line,
    // with the location chain as class name.
    EXPECT_EQ(static_cast<std::uint32_t>(ReportCaughtException(caught, u"tag", GUID_NULL, GUID_NULL)), 0x8004021Bu);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].className, "E\nsite");
    EXPECT_EQ(log.Lines()[0].message, "DTM is not found in the topology");
}
