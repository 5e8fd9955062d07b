/*
 * Follows a function request from the frame through the manager: reading the id from the call
 * document, checking availability, then running the function through its entry or the device
 * callback. Availability comes from the document and not from the entries, so a change in an entry
 * counts only after GetXML has refreshed the elements. The one who runs the function also decides
 * who reports its end, and the tests check that the frame is told at most once. Building call
 * documents and finding the control class of a function are covered as well.
 */
#include <stdexcept>
#include "Functions/CFunctionActiveX.h"
#include "Functions/CFunctionBase.h"
#include "Functions/IFunctionCommand.h"
#include "tests/functions/FunctionManagerFixture.h"
#include "winreg.h"

using namespace functionstest;
using namespace testsupport;
using namespace plat::xml;

namespace {

// Functions 1 to 4 as a device's template states them: 1 and 2 enabled, 3 disabled, 4 enabled
// and printable as a standard function; no entry backs any of them yet.
const char16_t* const kTemplate =
    u"<FDT xmlns='x-schema:DTMFunctionsSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' "
    u"xmlns:appId='x-schema:FDTApplicationIdSchema.xml'><Functions>"
    u"<Function fdt:name='One' printable='1' functionId='1'><Status enabled='1'/></Function>"
    u"<Function fdt:name='Two' printable='0' functionId='2'><Status enabled='1'/></Function>"
    u"<Function fdt:name='Three' functionId='3'><Status enabled='0'/></Function>"
    u"<StandardFunction fdt:name='Four' printableStandardFunction='1' functionId='4'><Status enabled='1'/>"
    u"<appId:ApplicationId applicationId='fdtIdentify'/></StandardFunction>"
    u"</Functions></FDT>";

// A function that runs itself when the frame asks: neither plain entry nor user interface.
class CommandFunction : public IFunction, public IFunctionCommand {
public:
    // Implements the interface directly, without CFunctionBase, to show that the manager needs
    // only IFunction and IFunctionCommand to run an entry.
    explicit CommandFunction(std::int32_t id) : m_id(id) {}
    std::int32_t GetId() override { return m_id; }
    bool IsEnabled(OperationPhase) override { return true; }
    bool IsVisible(OperationPhase) override { return true; }
    bool IsChecked(OperationPhase) override { return false; }
    bool HasLabel() override { return false; }
    std::u16string GetLabel() override { return u""; }
    bool HasName() override { return false; }
    std::u16string GetName() override { return u""; }
    void Invoke(const std::u16string& invokeId, IDTMNotification* notification) override
    {
        // Reports success before Invoke returns, so a test can look at the result straight after
        // the request. The notification has to be non-null.
        notification->SignalFunctionFinished(invokeId, true);
    }

private:
    std::int32_t m_id;
};

// Starts each test with the schemas loaded, the template in place and an empty registry.
class FunctionRequest : public ManagerTest {
protected:
    void SetUp() override
    {
        // The order matters: the base clears the schema cache and initialises the manager, which
        // starts a default document. Schemas and template loaded before that would be lost.
        ManagerTest::SetUp();
        UseSchemas();
        manager.LoadTemplate(kTemplate);
        // Emptied before and after each test, so that a ProgId registered by one test cannot be
        // found by another.
        plat::SetRegistryFile("");
        plat::ClearRegistry();
    }
    void TearDown() override
    {
        plat::ClearRegistry();
        ManagerTest::TearDown();
    }
    // Writes the class id below the ProgId's CLSID key, where the manager's lookup from ProgId to
    // class finds it.
    void RegisterProgId(const std::u16string& progId, const std::u16string& classId)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (progId + u"\\CLSID").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminating zero: a class id of 38 characters with
        // braces gives (38 + 1) * 2 = 78.
        RegSetValueExW(key, u"", 0, REG_SZ, reinterpret_cast<const BYTE*>(classId.c_str()),
                       static_cast<DWORD>((classId.size() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
    }
    // The recorded ends with their ids as narrow strings, so that they compare with plain literals
    // and print readably when a check fails.
    std::vector<std::pair<std::string, bool>> Finished() const
    {
        std::vector<std::pair<std::string, bool>> result;
        for (const auto& [invokeId, success] : notification.finished)
            result.emplace_back(N(invokeId), success);
        return result;
    }
};

TEST_F(FunctionRequest, FunctionIdOfACallDocument)
{
    EXPECT_EQ(manager.GetFunctionId(CallDocument(u"3")), 3);
    EXPECT_EQ(manager.GetFunctionId(CallDocument(u"")), 0) << "no id: function 0";
    // The created call is read back with the schemas loaded, so this also proves that it
    // validates.
    EXPECT_EQ(manager.GetFunctionId(manager.CreateFunctionCall(12, false, OperationPhase_Runtime, fdtIdentify)), 12)
        << "our own documents are valid";

    // Two stages can refuse a document. Loading gives 526 for broken XML, a foreign namespace or
    // content the schema does not allow; converting gives 549. The value 4294967295 passes the
    // first stage and fails the second, as it is above 2147483647.
    const struct {
        std::u16string document;
        WORD code;
    } failures[] = {
        {CallDocument(u"abc"), 526},                  // not a ui4: refused by the schema
        {CallDocument(u"4294967295"), 549},           // a ui4, but no 32-bit id
        {u"<FDT xmlns='x-schema:DTMFunctionCallSchema.xml'><FDTFunctionCall", 526},
        {PhaseDocument(u"runtime"), 526},             // another namespace
        {u"<FDT xmlns='x-schema:DTMFunctionCallSchema.xml'><FDTFunctionCall extra='1'/></FDT>", 526},
    };
    for (const auto& f : failures) {
        const CBaseException e = CaughtFrom([&] { manager.GetFunctionId(f.document); });
        EXPECT_EQ(e.GetErrorCode(), f.code) << N(f.document);
        EXPECT_EQ(N(e.GetLocation()).find("CFunctionManagerImpl::GetFunctionId"), 0u) << N(f.document);
    }
}

TEST_F(FunctionRequest, FunctionIdThatDoesNotConvertIsACOMError)
{
    // Without schemas nothing refuses "abc" while loading, so it gets as far as the conversion and
    // ends with 549 where the test above has 526.
    CXMLLoader::Instance().ClearSchemaCache();
    const CBaseException e = CaughtFrom([&] { manager.GetFunctionId(CallDocument(u"abc")); });
    EXPECT_EQ(e.GetErrorCode(), 549);
    EXPECT_NE(N(e.GetText()).find("Report:"), std::string::npos);
}

TEST_F(FunctionRequest, AvailabilityIsReadFromTheDocument)
{
    // No entry is registered, so the answer rests on the template alone. Normal use needs an
    // enabled element; printing needs it to be printable as well. Function 2 is enabled but has
    // printable 0, so only its printing is refused; function 4 passes through
    // printableStandardFunction; function 9 has no element.
    const struct {
        std::int32_t id;
        bool printing;
        bool available;
    } cases[] = {
        {1, false, true},  {2, false, true}, {3, false, false}, {4, false, true}, {9, false, false},
        {1, true, true},   {2, true, false}, {3, true, false},  {4, true, true},  {9, true, false},
    };
    for (const auto& c : cases) {
        if (c.available) {
            EXPECT_NO_THROW(manager.CheckFunctionAvailable(c.id, c.printing)) << c.id << " printing " << c.printing;
        } else {
            const CBaseException e = CaughtFrom([&] { manager.CheckFunctionAvailable(c.id, c.printing); });
            EXPECT_EQ(e.GetErrorCode(), 530) << c.id;
            EXPECT_EQ(N(e.GetText()), std::to_string(c.id));
            EXPECT_EQ(N(e.GetLocation()).find("CFunctionManagerImpl::CheckFunctionAvailable"), 0u);
        }
    }
    EXPECT_TRUE(log.Lines().empty()) << "a missing function is no failure to log";
}

TEST(FunctionRequestLifecycle, AvailabilityWithoutDocumentIsLoggedAndRefused)
{
    // Without a document the check runs into a COM error. It is logged once, and the caller gets
    // the same 530 as for any function that is not available.
    RecordingLogger log;
    CFunctionManagerImpl manager;
    const CBaseException e = CaughtFrom([&] { manager.CheckFunctionAvailable(1, false); });
    EXPECT_EQ(e.GetErrorCode(), 530);
    const std::vector<LogLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].loggerName, "");
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(lines[0].className.rfind(" (", 0), 0u) << "no method name: " << lines[0].className;
    EXPECT_EQ(lines[0].message, "COM exception");
}

TEST_F(FunctionRequest, UserInterfaceFunctionsAreNeverExecuted)
{
    manager.AddActiveXFunction(5, u"Parameters", u"Orvandi.DTMGUI", OnlineAndOffline, false);

    // A newly added element is written as disabled, so the request fails at the availability check
    // and the text is the bare id.
    const CBaseException notYet = CaughtFrom([&] { manager.ExecuteFunction(u"inv", CallDocument(u"5")); });
    EXPECT_EQ(notYet.GetErrorCode(), 530);
    EXPECT_EQ(N(notYet.GetText()), "5") << "not enabled before the first refresh";

    // Called for its side effect: GetXML refreshes the status, after which function 5 is enabled
    // and the request gets as far as its entry. That entry is a user interface, and the refusal
    // now says so.
    Functions();
    const CBaseException enabled = CaughtFrom([&] { manager.ExecuteFunction(u"inv", CallDocument(u"5")); });
    EXPECT_EQ(enabled.GetErrorCode(), 530);
    EXPECT_EQ(N(enabled.GetText()), "5 (is user interface!)");
    EXPECT_EQ(N(enabled.GetLocation()).find("CFunctionManagerImpl::ExecuteFunction"), 0u);

    // With its control open the entry is disabled again, and after the refresh the plain refusal
    // returns. The text tells the two reasons apart, the code does not.
    ui.open = {{u"Orvandi.DTMGUI", 5}};
    Functions();
    EXPECT_EQ(N(CaughtFrom([&] { manager.ExecuteFunction(u"inv", CallDocument(u"5")); }).GetText()), "5");

    EXPECT_TRUE(ui.openRequests.empty());
    EXPECT_TRUE(callback.executed.empty());
    EXPECT_TRUE(notification.finished.empty()) << "a refused request reports no end";
}

TEST_F(FunctionRequest, FunctionWithoutEntryGoesToTheDevice)
{
    // Function 1 is enabled in the template but has no entry. The fake device neither handles it
    // nor succeeds, so the manager reports the end itself.
    manager.ExecuteFunction(u"inv-1", CallDocument(u"1"));
    EXPECT_EQ(callback.executed, (std::vector<std::pair<std::int32_t, std::u16string>>{{1, u"inv-1"}}));
    EXPECT_EQ(Finished(), (std::vector<std::pair<std::string, bool>>{{"inv-1", false}}))
        << "a device that does not know the function ends it at once with false";
}

TEST_F(FunctionRequest, DeviceAnswerDecidesTheReport)
{
    // The handled flag decides who reports. If it is false, the manager passes the result on to
    // the frame at once; if it is true, the device has taken over the report and the manager stays
    // silent, whatever the result.
    const struct {
        bool handled;
        bool result;
        std::vector<std::pair<std::string, bool>> finished;
    } cases[] = {
        {false, true, {{"inv", true}}},
        {true, true, {}},
        {true, false, {}},
    };
    for (const auto& c : cases) {
        notification.finished.clear();
        // Capturing the loop's case by reference works because the callback runs before
        // ExecuteFunction returns.
        callback.execute = [&](std::int32_t, bool& handled) {
            handled = c.handled;
            return c.result;
        };
        manager.ExecuteFunction(u"inv", CallDocument(u"2"));
        EXPECT_EQ(Finished(), c.finished) << "handled " << c.handled << " result " << c.result;
    }
}

TEST_F(FunctionRequest, DeviceFailureIsThrownAfterTheFrameWasTold)
{
    // Thrown before handled was set, so the manager still owes the frame an end: it reports false
    // first and then throws, with the standard exception turned into code 550.
    callback.execute = [](std::int32_t, bool&) -> bool { throw std::runtime_error("device is gone"); };
    const CBaseException e = CaughtFrom([&] { manager.ExecuteFunction(u"inv", CallDocument(u"2")); });
    EXPECT_EQ(e.GetErrorCode(), 550);
    EXPECT_EQ(N(e.GetText()), "device is gone");
    const std::string chain = N(e.GetLocation());
    EXPECT_EQ(chain.find("CFunctionManagerImpl::ExecuteFunction"), 0u);
    // The line break means a second occurrence further down the chain: the method appears once
    // where the failure was caught and once where it was thrown on.
    EXPECT_NE(chain.find("\nCFunctionManagerImpl::ExecuteFunction"), std::string::npos) << "caught, then thrown on";
    EXPECT_EQ(Finished(), (std::vector<std::pair<std::string, bool>>{{"inv", false}}));

    notification.finished.clear();
    // Here handled is set before the throw, so the manager reports nothing. An exception that
    // already is a CBaseException keeps its own code, 538, and does not become 550.
    callback.execute = [](std::int32_t, bool& handled) -> bool {
        handled = true;
        throw CBaseException(u"device", 538, u"busy");
    };
    EXPECT_EQ(CaughtFrom([&] { manager.ExecuteFunction(u"inv", CallDocument(u"2")); }).GetErrorCode(), 538);
    EXPECT_TRUE(notification.finished.empty()) << "the device took the report over";
}

TEST_F(FunctionRequest, EntriesRunByThemselvesOrThroughTheDevice)
{
    // Once an entry can run itself, the device is not asked; the true result comes from the
    // entry's own signal.
    manager.RegisterFunction(new CommandFunction(1));
    manager.ExecuteFunction(u"inv-1", CallDocument(u"1"));
    EXPECT_TRUE(callback.executed.empty());
    EXPECT_EQ(Finished(), (std::vector<std::pair<std::string, bool>>{{"inv-1", true}}));

    // CFunctionBase does not implement IFunctionCommand, so having an entry changes nothing about
    // who runs the function.
    manager.RegisterFunction(new CFunctionBase(2));
    manager.ExecuteFunction(u"inv-2", CallDocument(u"2"));
    EXPECT_EQ(callback.executed, (std::vector<std::pair<std::int32_t, std::u16string>>{{2, u"inv-2"}}))
        << "a plain entry is the device's to run";
}

TEST_F(FunctionRequest, WithoutDeviceCallbackTheFunctionEndsWithFalse)
{
    manager.Initialize(&status, &notification, &ui, nullptr);
    // Initialize has replaced the document, so the template must be loaded again; otherwise
    // function 1 would not be available and the request would be refused with 530.
    manager.LoadTemplate(kTemplate);
    manager.ExecuteFunction(u"inv", CallDocument(u"1"));
    EXPECT_EQ(Finished(), (std::vector<std::pair<std::string, bool>>{{"inv", false}}));
}

TEST_F(FunctionRequest, ControlOfAFunction)
{
    RegisterProgId(u"Orvandi.DTMGUI", u"{1a2b3c4d-0e0f-4a1b-8c2d-3e4f5a6b7c8d}");
    manager.AddActiveXFunction(5, u"Parameters", u"Orvandi.DTMGUI", OnlineAndOffline, false);
    manager.AddActiveXFunction(6, u"Broken", u"Nobody.Knows", OnlineAndOffline, false);
    // Neither the open control nor the disabled state of the new element matters here, as looking
    // up a control does not check availability.
    ui.open = {{u"Orvandi.DTMGUI", 5}};

    EXPECT_EQ(N(manager.FindActiveXProgId(CallDocument(u"5"))), "Orvandi.DTMGUI") << "also while disabled";
    // The class id comes back without braces and in upper case, whatever its form in the registry.
    EXPECT_EQ(N(manager.FindActiveXClassId(CallDocument(u"5"))), "1A2B3C4D-0E0F-4A1B-8C2D-3E4F5A6B7C8D");

    // Function 6 exists with its ProgId, but no class is registered for that name. The error names
    // the ProgId, not the function.
    const CBaseException unknown = CaughtFrom([&] { manager.FindActiveXClassId(CallDocument(u"6")); });
    EXPECT_EQ(unknown.GetErrorCode(), 535);
    EXPECT_EQ(N(unknown.GetText()), "Nobody.Knows");

    manager.RegisterFunction(new CFunctionBase(2));
    // Function 2 has an entry without a control and function 9 has no entry at all; both are
    // refused in the same way.
    for (const char16_t* id : {u"2", u"9"}) {
        const CBaseException e = CaughtFrom([&] { manager.FindActiveXClassId(CallDocument(id)); });
        EXPECT_EQ(e.GetErrorCode(), 530) << N(id);
        EXPECT_EQ(e.GetText(), CallDocument(id)) << "the whole request as text";
        EXPECT_NE(N(e.GetLocation()).find("CFunctionManagerImpl::FindActiveXProgId"), std::string::npos);
    }
}

TEST_F(FunctionRequest, FunctionCallDocuments)
{
    // Function 3 is disabled, but false as the second argument skips the availability check. For
    // fdtNotSupported the ApplicationId element is left out altogether, not written empty.
    IXMLDOMDocumentPtr print = Parse(manager.CreatePrintFunctionCall(3, false, OperationPhase_NotSupported, fdtNotSupported));
    EXPECT_EQ(N(print->documentElement()->namespaceURI()), "x-schema:DTMFunctionCallSchema.xml");
    EXPECT_EQ(ValueOf(print, u"//FDTFunctionCall/@func:functionId"), "3");
    EXPECT_EQ(ValueOf(print, u"//FDTFunctionCall/@ops:operationPhase"), "notSupported");
    EXPECT_EQ(ValueOf(print, u"//appId:ApplicationId"), "<none>");

    const std::u16string text = manager.CreateFunctionCall(1, false, OperationPhase_Commissioning, fdtConfiguration);
    IXMLDOMDocumentPtr call = Parse(text);
    EXPECT_EQ(ValueOf(call, u"//FDTFunctionCall/@func:functionId"), "1");
    EXPECT_EQ(ValueOf(call, u"//FDTFunctionCall/@ops:operationPhase"), "commissioning");
    EXPECT_EQ(ValueOf(call, u"//FDTFunctionCall/appId:ApplicationId/@applicationId"), "fdtConfiguration");
    // Loading with validation on checks the names, namespaces and values of the written call
    // against the schemas from SetUp.
    EXPECT_NO_THROW(CXMLLoader::Instance().LoadFromString(text, true)) << N(text);
}

TEST_F(FunctionRequest, CheckedFunctionCallsNeedAnAvailableFunction)
{
    // With the check on, a normal call needs an enabled function and a print call also a printable
    // one. So 2 passes as a normal call but fails for printing, 4 passes for printing, and 3 fails
    // because it is disabled.
    EXPECT_NO_THROW(manager.CreateFunctionCall(2, true, OperationPhase_Runtime, fdtNotSupported));
    EXPECT_NO_THROW(manager.CreatePrintFunctionCall(4, true, OperationPhase_Runtime, fdtNotSupported));
    EXPECT_EQ(CaughtFrom([&] { manager.CreateFunctionCall(3, true, OperationPhase_Runtime, fdtNotSupported); })
                  .GetErrorCode(),
              530);
    EXPECT_EQ(CaughtFrom([&] { manager.CreatePrintFunctionCall(2, true, OperationPhase_Runtime, fdtNotSupported); })
                  .GetErrorCode(),
              530);
    EXPECT_NO_THROW(manager.CreatePrintFunctionCall(3, false, OperationPhase_Runtime, fdtNotSupported))
        << "unchecked: always built";
}

} // namespace
