/*
 * Checks how the function manager builds, refreshes and answers its functions document. The
 * manager holds two structures side by side, an XML document and a set of registered entries,
 * linked only through the function id. GetXML reads the phase from the frame's document, copies
 * the state of the entries into the elements with the same id, lets the device callback change the
 * result and returns the text. Many tests look at the two structures drifting apart: elements
 * without an entry, entries without an element, and a replaced document whose entries remain.
 * Document work needs Initialize first, while registering entries does not.
 */
#include <memory>
#include <vector>
#include "Functions/CFunctionActiveX.h"
#include "Functions/CFunctionBase.h"
#include "comdef.h"
#include "tests/functions/FunctionManagerFixture.h"

using namespace functionstest;
using namespace testsupport;
using namespace plat::xml;

namespace {

// The functions of the IO-Link DTM's own document: three user interfaces.
const char16_t* const kThreeFunctions =
    u"<FDT xmlns='x-schema:DTMFunctionsSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' "
    u"xmlns:appId='x-schema:FDTApplicationIdSchema.xml'><Functions label='{dtmFunctions}' fdt:name='' help=''>"
    u"<Function fdt:name='Online' help='' printable='0' label='{menuOnline}' hasGUI='1' functionId='1'>"
    u"<Status toggle='0' checked='0' hidden='0' enabled='0' separator='0'/></Function>"
    u"<Function fdt:name='Offline' help='' printable='1' label='Offline' hasGUI='1' functionId='2'>"
    u"<Status toggle='0' checked='1' hidden='0' enabled='0' separator='0'/></Function>"
    u"<StandardFunction fdt:name='About' help='' printableStandardFunction='0' functionId='3'>"
    u"<Status toggle='0' checked='0' hidden='0' enabled='0' separator='0'/>"
    u"<appId:ApplicationId applicationId='fdtIdentify'/></StandardFunction>"
    u"</Functions></FDT>";

// The attributes of an element as "name=value" in written order.
std::vector<std::string> AttributesOf(const IXMLDOMNodePtr& element)
{
    // Comparing the result as a list checks the order of the attributes as well as their values,
    // and shows an attribute that is missing or was added.
    std::vector<std::string> result;
    IXMLDOMNamedNodeMapPtr attributes = element->attributes();
    for (LONG i = 0; i < attributes->length(); ++i) {
        IXMLDOMNodePtr attribute = attributes->item(i);
        result.push_back(N(attribute->nodeName()) + "=" + N(attribute->nodeValue().value_or(u"")));
    }
    return result;
}

// The Status attributes that a newly added element carries, in written order and all off.
const std::vector<std::string> kStatusOff = {"toggle=0", "checked=0", "hidden=0", "enabled=0", "separator=0"};

// An entry that counts its own destruction.
class CountedFunction : public CFunctionBase {
public:
    // Keeps a reference, so the vector must outlive every manager that owns such an entry.
    CountedFunction(std::int32_t id, std::vector<std::int32_t>& destroyed) : CFunctionBase(id), m_destroyed(destroyed) {}
    // GetId still works here because the base part is destroyed only after this body has run.
    ~CountedFunction() override { m_destroyed.push_back(GetId()); }

private:
    std::vector<std::int32_t>& m_destroyed;
};

using FunctionManager = ManagerTest;

// Written without the fixture, whose SetUp would initialise the manager.
TEST(FunctionManagerLifecycle, UninitializedManagerRefusesClearly)
{
    CFunctionManagerImpl manager;
    EXPECT_FALSE(manager.GetDocument());
    // GetXML reports the missing document as its own error 528, with its location, whereas
    // AddFunction and SetDefaultFunctionId below let the COM error of the empty document pointer
    // through unchanged.
    const CBaseException e = CaughtFrom([&] { manager.GetXML(PhaseDocument(u"runtime")); });
    EXPECT_EQ(e.GetErrorCode(), 528);
    EXPECT_EQ(N(e.GetText()), "");
    EXPECT_EQ(N(e.GetLocation()).find("CFunctionManagerImpl::GetXML"), 0u);
    // CaughtFrom handles CBaseException only, so the COM error is caught by hand to look at its
    // code.
    try {
        manager.AddFunction(1, u"F", OnlineAndOffline, false);
        ADD_FAILURE() << "added without a document";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_POINTER);
    }
    EXPECT_THROW(manager.SetDefaultFunctionId(1), _com_error);
    // Adding fails at the document before an entry is registered, so a failed call leaves no entry
    // behind.
    EXPECT_EQ(manager.FindFunction(1), nullptr) << "nothing added";
}

TEST_F(FunctionManager, DefaultDocumentKeepsItsLabelKeyUntilTranslated)
{
    // The text for the key exists, yet the label keeps its braces: GetXML does not translate them,
    // LoadTemplate does, as the next test shows.
    CLanguageSupport::Instance().SetText(u"dtmFunctions", u"Device functions");
    IXMLDOMDocumentPtr document = Functions();
    EXPECT_EQ(N(document->documentElement()->namespaceURI()), "x-schema:DTMFunctionsSchema.xml");
    EXPECT_EQ(ValueOf(document, u"/FDT/Functions/@label"), "{dtmFunctions}");
    EXPECT_FALSE(document->selectSingleNode(u"//Functions")->hasChildNodes());
    // The device callback runs once per answered document and receives the phase that was read
    // from the request.
    EXPECT_EQ(callback.processedPhases, (std::vector<OperationPhase>{OperationPhase_Runtime}));
}

TEST_F(FunctionManager, LoadedTemplateIsTranslatedAndReplacesTheDocument)
{
    CLanguageSupport::Instance().SetText(u"dtmFunctions", u"Device functions");
    CLanguageSupport::Instance().SetText(u"menuOnline", u"Online parameters");
    // Puts an element into the default document and an entry into the registry; the load that
    // follows discards only the element.
    manager.AddFunction(9, u"Gone", OnlineAndOffline, false);
    // Labels in braces are looked up while loading, so the language texts have to be set
    // beforehand: {menuOnline} is found under the key menuOnline and becomes its text.
    manager.LoadTemplate(kThreeFunctions);

    IXMLDOMDocumentPtr document = Functions();
    EXPECT_EQ(ValueOf(document, u"//Functions/@label"), "Device functions");
    EXPECT_EQ(ValueOf(document, u"//*[@functionId='1']/@label"), "Online parameters");
    EXPECT_EQ(ValueOf(document, u"//*[@functionId='2']/@label"), "Offline") << "no braces: kept";
    EXPECT_EQ(ValueOf(document, u"//*[@functionId='9']"), "<none>") << "earlier elements go with the old document";
    EXPECT_NE(manager.FindFunction(9), nullptr) << "entries stay registered";
}

TEST_F(FunctionManager, TemplateFromFile)
{
    TempDir dir;
    const std::string path = dir.Write("functions.xml", N(kThreeFunctions));
    manager.LoadTemplateFromFile(U(path));
    EXPECT_EQ(ValueOf(Functions(), u"//*[@functionId='3']/@fdt:name"), "About");

    // The location is a chain with the newest step first, one per line: the manager's method at
    // position 0, the loader's method that failed after a line break.
    const CBaseException e = CaughtFrom([&] { manager.LoadTemplateFromFile(U(dir.Path() + "/missing.xml")); });
    EXPECT_EQ(e.GetErrorCode(), 526);
    EXPECT_EQ(N(e.GetLocation()).find("CFunctionManagerImpl::LoadTemplateFromFile"), 0u);
    EXPECT_NE(N(e.GetLocation()).find("\nCXMLLoaderImpl::LoadFromFile"), std::string::npos);
    // The new document takes the place of the old one only once it has loaded, so a failed load
    // changes nothing.
    EXPECT_EQ(ValueOf(Functions(), u"//*[@functionId='3']/@fdt:name"), "About") << "the document is kept";
}

TEST_F(FunctionManager, TemplateThatDoesNotParseKeepsThePreviousDocument)
{
    manager.LoadTemplate(kThreeFunctions);
    // The Functions element is never closed, so parsing fails before the current document is
    // touched.
    const CBaseException e = CaughtFrom([&] { manager.LoadTemplate(u"<FDT><Functions></FDT>"); });
    EXPECT_EQ(e.GetErrorCode(), 526);
    EXPECT_EQ(N(e.GetLocation()).find("CFunctionManagerImpl::LoadTemplate"), 0u);
    EXPECT_NE(N(e.GetLocation()).find("\nCXMLLoaderImpl::LoadFromString"), std::string::npos);
    EXPECT_EQ(ValueOf(Functions(), u"//*[@functionId='2']/@label"), "Offline");
}

TEST_F(FunctionManager, OperationPhaseOfTheFramesDocument)
{
    // The attribute is compared with regard to case, so "Runtime" is not runtime. An unknown
    // value, or a document without the phase element, yields NotSupported and no exception. No
    // schema cache is loaded here, so such values get as far as the comparison.
    const struct {
        std::u16string document;
        OperationPhase phase;
    } cases[] = {
        {PhaseDocument(u"engineering"), OperationPhase_Engineering},
        {PhaseDocument(u"commissioning"), OperationPhase_Commissioning},
        {PhaseDocument(u"runtime"), OperationPhase_Runtime},
        {PhaseDocument(u"service"), OperationPhase_Service},
        {PhaseDocument(u"Runtime"), OperationPhase_NotSupported},
        {PhaseDocument(u"notSupported"), OperationPhase_NotSupported},
        {u"<FDT xmlns='x-schema:FDTOperationPhaseSchema.xml'/>", OperationPhase_NotSupported},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager.GetOperationPhase(c.document), c.phase) << N(c.document);
}

TEST_F(FunctionManager, OperationPhaseDocumentFailures)
{
    // The phase attribute itself is valid; only the namespace is foreign. The error text names the
    // namespace that was expected.
    const CBaseException foreign =
        CaughtFrom([&] { manager.GetXML(u"<FDT xmlns='x-schema:DTMFunctionCallSchema.xml' operationPhase='runtime'/>"); });
    EXPECT_EQ(foreign.GetErrorCode(), 526);
    EXPECT_EQ(N(foreign.GetText()), "x-schema:FDTOperationPhaseSchema.xml");
    const std::string chain = N(foreign.GetLocation());
    // Newest first: the outer operation, the inner one, the check that failed.
    EXPECT_EQ(chain.find("CFunctionManagerImpl::GetXML"), 0u) << chain;
    EXPECT_LT(chain.find("\nCFunctionManagerImpl::GetOperationPhase"), chain.find("\nCXMLLoaderImpl::CheckNamespace"));

    EXPECT_EQ(CaughtFrom([&] { manager.GetOperationPhase(u"<FDT"); }).GetErrorCode(), 526);
    // The phase is read before the device is asked, so a bad request never reaches the callback.
    EXPECT_TRUE(callback.processedPhases.empty());
}

TEST_F(FunctionManager, RegisteringAnIdTwiceKeepsTheFirstEntry)
{
    // The manager owns an entry once registration succeeds, hence the bare pointer. It remains
    // usable for comparison while the manager lives.
    auto* first = new CFunctionBase(2);
    manager.RegisterFunction(first);
    // A refused entry stays with the caller, so the unique_ptr keeps ownership and passes only
    // get(). If the manager deleted the entry as well, it would be freed twice.
    auto second = std::make_unique<CFunctionBase>(2);
    const CBaseException e = CaughtFrom([&] { manager.RegisterFunction(second.get()); });
    EXPECT_EQ(e.GetErrorCode(), 523);
    EXPECT_EQ(N(e.GetText()), "");
    EXPECT_EQ(N(e.GetLocation()).find("CFunctionManagerImpl::RegisterFunction"), 0u);
    EXPECT_EQ(manager.FindFunction(2), first);

    // A null entry is refused with a code of its own, 551, and not taken for a duplicate.
    EXPECT_EQ(CaughtFrom([&] { manager.RegisterFunction(nullptr); }).GetErrorCode(), 551);
}

TEST_F(FunctionManager, RegistrationHandsTheEntryTheDTMStatus)
{
    auto* entry = new CFunctionBase(4);
    // An OnlineOnly entry without a status is never enabled, so being enabled in the Online state
    // proves that registration passed the status on.
    entry->SetOnlineMode(OnlineOnly);
    manager.RegisterFunction(entry);
    status.state = DTMState_Online;
    EXPECT_TRUE(entry->IsEnabled(OperationPhase_Runtime));
    status.state = DTMState_Configured;
    EXPECT_FALSE(entry->IsEnabled(OperationPhase_Runtime));
}

TEST_F(FunctionManager, AddedFunctionElements)
{
    // The schemas are needed for the validating load near the end of this test.
    UseSchemas();
    manager.AddFunction(1, u"Reset", OnlineAndOffline, false);
    manager.AddActiveXFunction(5, u"menuParameters", u"Orvandi.DTMGUI", OnlineAndOffline, true);
    manager.AddStandardFunction(7, fdtConfiguration, u"Orvandi.DTMGUI", OnlineAndOffline, true);

    // Reads the manager's own document, not an answer from GetXML, so no refresh has filled in
    // labels or status yet.
    IXMLDOMDocumentPtr document = manager.GetDocument();
    IXMLDOMNodePtr plain = document->selectSingleNode(u"//*[@functionId='1']");
    IXMLDOMNodePtr activeX = document->selectSingleNode(u"//*[@functionId='5']");
    IXMLDOMNodePtr standard = document->selectSingleNode(u"//*[@functionId='7']");
    ASSERT_TRUE(plain && activeX && standard);
    EXPECT_EQ(N(plain->nodeName()), "Function");
    // The last argument of the add calls becomes printable, here false and 0. A plain function has
    // hasGUI=0 and no resizable attribute, which only the ActiveX element gets.
    EXPECT_EQ(AttributesOf(plain), (std::vector<std::string>{"fdt:name=Reset", "help=", "printable=0", "label=",
                                                               "hasGUI=0", "functionId=1"}));
    EXPECT_EQ(AttributesOf(activeX), (std::vector<std::string>{"fdt:name=menuParameters", "help=", "printable=1",
                                                                 "label=", "hasGUI=1", "resizable=1", "functionId=5"}));
    EXPECT_EQ(N(standard->nodeName()), "StandardFunction");
    // No language text is set for fdtConfiguration, so the name is the key behind "##";
    // StandardFunctionNames shows the translated case. A standard function has no label attribute,
    // which matters for the refresh.
    EXPECT_EQ(AttributesOf(standard), (std::vector<std::string>{"fdt:name=##fdtConfiguration", "help=",
                                                                  "printableStandardFunction=1", "functionId=7"}));
    for (const IXMLDOMNodePtr& element : {plain, activeX, standard}) {
        // Each created element must be in the functions namespace, not merely have the right name,
        // because queries and schema validation go by the namespace.
        EXPECT_EQ(N(element->namespaceURI()), "x-schema:DTMFunctionsSchema.xml");
        EXPECT_EQ(N(element->firstChild()->nodeName()), "Status");
        EXPECT_EQ(N(element->firstChild()->namespaceURI()), "x-schema:DTMFunctionsSchema.xml");
        EXPECT_EQ(AttributesOf(element->firstChild()), kStatusOff) << "enabled only after the next refresh";
    }
    // The application id comes after Status and belongs to a different namespace, hence the prefix
    // in its name.
    IXMLDOMNodePtr applicationId = standard->lastChild();
    EXPECT_EQ(N(applicationId->nodeName()), "appId:ApplicationId");
    EXPECT_EQ(N(applicationId->namespaceURI()), "x-schema:FDTApplicationIdSchema.xml");
    EXPECT_EQ(AttributesOf(applicationId), (std::vector<std::string>{"applicationId=fdtConfiguration"}));

    // The frame reads the text back with the same names: the document stays valid.
    const std::u16string text = manager.GetXML(PhaseDocument(u"runtime"));
    EXPECT_NO_THROW(CXMLLoader::Instance().LoadFromString(text, true)) << N(text);
    // An element created without a namespace would be written with an empty xmlns declaration and
    // would no longer belong to the functions schema.
    EXPECT_EQ(N(text).find("xmlns=\"\""), std::string::npos) << N(text);
}

TEST_F(FunctionManager, StatusRefreshWritesTheEntriesStateAndLabel)
{
    // The name given to AddActiveXFunction serves as the language key for the label: the refresh
    // writes "Parameters" into label, while fdt:name keeps "menuParameters".
    CLanguageSupport::Instance().SetText(u"menuParameters", u"Parameters");
    manager.AddFunction(1, u"Reset", OnlineAndOffline, false);
    manager.AddActiveXFunction(5, u"menuParameters", u"Orvandi.DTMGUI", OnlineAndOffline, true);
    manager.AddStandardFunction(7, fdtConfiguration, u"Orvandi.DTMGUI", OnlineAndOffline, true);

    IXMLDOMDocumentPtr document = Functions();
    EXPECT_EQ(ValueOf(document, u"//*[@functionId='1']/Status/@enabled"), "1");
    EXPECT_EQ(ValueOf(document, u"//*[@functionId='1']/@label"), "Reset") << "a name without language text";
    EXPECT_EQ(ValueOf(document, u"//*[@functionId='5']/Status/@enabled"), "1");
    EXPECT_EQ(ValueOf(document, u"//*[@functionId='5']/@label"), "Parameters");
    EXPECT_EQ(ValueOf(document, u"//*[@functionId='5']/@fdt:name"), "menuParameters") << "the name is never refreshed";
    EXPECT_EQ(ValueOf(document, u"//*[@functionId='7']/Status/@enabled"), "1");
    EXPECT_EQ(ValueOf(document, u"//*[@functionId='7']/@label"), "<none>") << "missing attributes are not created";

    // Functions 5 and 7 share a ProgId, but the open control belongs to 5, so only 5 is disabled.
    // The change appears only after another GetXML, since the document holds the state of the last
    // refresh.
    ui.open = {{u"Orvandi.DTMGUI", 5}};
    document = Functions();
    EXPECT_EQ(ValueOf(document, u"//*[@functionId='5']/Status/@enabled"), "0");
    EXPECT_EQ(ValueOf(document, u"//*[@functionId='7']/Status/@enabled"), "1");
    ui.open.clear();
    // Disabling is not permanent: once the control is closed, the next refresh turns the element
    // on again.
    EXPECT_EQ(ValueOf(Functions(), u"//*[@functionId='5']/Status/@enabled"), "1");
}

TEST_F(FunctionManager, StatusRefreshTouchesOnlyElementsOfRegisteredEntries)
{
    // Covers the mismatches in one document: id 4 occurs on two elements, id 6 has no entry, and
    // entry 8, registered below, has no element and is passed over without an error.
    manager.LoadTemplate(u"<FDT xmlns='x-schema:DTMFunctionsSchema.xml'><Functions>"
                         u"<Function label='first' functionId='4'><Status enabled='0' visible='0' checked='1' hidden='1'/></Function>"
                         u"<Function label='second' functionId='4'><Status enabled='0'/></Function>"
                         u"<Function label='orphan' functionId='6'><Status enabled='0' checked='1'/></Function>"
                         u"</Functions></FDT>");
    manager.RegisterFunction(new CFunctionBase(4));
    manager.RegisterFunction(new CFunctionBase(8));

    IXMLDOMDocumentPtr document = Functions();
    // A plain entry is enabled, visible and unchecked, so enabled goes from 0 to 1, visible from 0
    // to 1 and checked from 1 to 0. Positions in these queries start at 0: [0] is the element
    // labelled "first".
    EXPECT_EQ(AttributesOf(document->selectSingleNode(u"(//Function)[0]/Status")),
              (std::vector<std::string>{"enabled=1", "visible=1", "checked=0", "hidden=1"}))
        << "visible is written, hidden left alone";
    // The second element with the same id is refreshed too, but gains no checked or visible
    // attribute it did not have.
    EXPECT_EQ(AttributesOf(document->selectSingleNode(u"(//Function)[1]/Status")),
              (std::vector<std::string>{"enabled=1"}));
    EXPECT_EQ(ValueOf(document, u"(//Function)[0]/@label"), "first") << "an entry without label keeps the element's";
    // Without an entry there is nothing to copy, so the template's values stay as they were
    // written.
    EXPECT_EQ(AttributesOf(document->selectSingleNode(u"//*[@functionId='6']/Status")),
              (std::vector<std::string>{"enabled=0", "checked=1"}));
}

TEST_F(FunctionManager, ThreeUserInterfacesWithoutOpenControlsAreAllEnabled)
{
    // The template states all three as disabled and function 2 as checked. The entries overrule
    // both: enabled becomes 1 for each, and checked of function 2 goes from 1 to 0.
    manager.LoadTemplate(kThreeFunctions);
    for (std::int32_t id : {1, 2, 3})
        manager.RegisterFunction(new CFunctionActiveX(id, u"Orvandi.DTMGUI", &ui));

    IXMLDOMDocumentPtr document = Functions();
    for (const char16_t* id : {u"1", u"2", u"3"}) {
        const std::u16string element = u"//*[@functionId='" + std::u16string(id) + u"']";
        EXPECT_EQ(ValueOf(document, element + u"/Status/@enabled"), "1") << N(id);
        EXPECT_EQ(ValueOf(document, element + u"/Status/@checked"), "0") << N(id);
    }
}

TEST_F(FunctionManager, AddingATakenIdLeavesTheElementAndDropsTheNewEntry)
{
    // The pointer returned by AddFunction refers to the entry the manager owns, so it can be
    // compared with what FindFunction gives later.
    CFunctionBase* first = manager.AddFunction(3, u"First", OnlineAndOffline, false);
    const CBaseException e = CaughtFrom([&] { manager.AddActiveXFunction(3, u"Second", u"P", OfflineOnly, false); });
    EXPECT_EQ(e.GetErrorCode(), 523);
    EXPECT_EQ(manager.FindFunction(3), first);
    // The element is appended before the entry is registered and is not taken back when
    // registration fails, so the document has two elements with id 3 but the manager only the
    // first entry.
    EXPECT_EQ(manager.GetDocument()->selectNodes(u"//*[@functionId='3']")->length(), 2);
}

TEST_F(FunctionManager, AddingWithoutFunctionsElementCreatesNoEntry)
{
    // A valid root without a Functions child leaves no place for the new element. The call ends
    // with 558 before an entry is registered.
    manager.LoadTemplate(u"<FDT xmlns='x-schema:DTMFunctionsSchema.xml'/>");
    const CBaseException e = CaughtFrom([&] { manager.AddFunction(1, u"F", OnlineAndOffline, false); });
    EXPECT_EQ(e.GetErrorCode(), 558);
    EXPECT_EQ(manager.FindFunction(1), nullptr);
}

TEST_F(FunctionManager, StandardFunctionNames)
{
    // The name is looked up under the application id's own text, fdtNotSupported included. The
    // undeclared value 20 has no such text and is named by its number.
    CLanguageSupport::Instance().SetText(u"fdtConfiguration", u"Configuration");
    CLanguageSupport::Instance().SetText(u"fdtNotSupported", u"Function");
    manager.AddStandardFunction(1, fdtConfiguration, u"P", OnlineAndOffline, false);
    manager.AddStandardFunction(2, fdtNotSupported, u"P", OnlineAndOffline, false);
    manager.AddStandardFunction(3, static_cast<FdtApplicationId>(20), u"P", OnlineAndOffline, false);

    IXMLDOMDocumentPtr document = manager.GetDocument();
    const struct {
        const char16_t* id;
        const char* name;
        const char* applicationId;
    } cases[] = {{u"1", "Configuration", "fdtConfiguration"}, {u"2", "Function", ""}, {u"3", "20", ""}};
    for (const auto& c : cases) {
        const std::u16string element = u"//*[@functionId='" + std::u16string(c.id) + u"']";
        EXPECT_EQ(ValueOf(document, element + u"/@fdt:name"), c.name) << N(c.id);
        // Only a real application id is written into the attribute; for fdtNotSupported and for 20
        // the element exists with an empty value.
        EXPECT_EQ(ValueOf(document, element + u"/appId:ApplicationId/@applicationId"), c.applicationId) << N(c.id);
    }
}

TEST_F(FunctionManager, DefaultFunctionIdOnTheRoot)
{
    // The first check reads the answer of GetXML, so the root attribute is part of what the frame
    // receives. The second call overwrites the value, and a negative id is written with its sign.
    manager.SetDefaultFunctionId(3);
    EXPECT_EQ(ValueOf(Functions(), u"/FDT/@defaultFunctionId"), "3");
    manager.SetDefaultFunctionId(-12);
    EXPECT_EQ(ValueOf(manager.GetDocument(), u"/FDT/@defaultFunctionId"), "-12");
}

TEST_F(FunctionManager, DeviceCallbackMayChangeTheDocumentBeforeItIsAnswered)
{
    // The callback gets the document from which the answer is written, so its edit appears in the
    // returned text. The test sets an attribute on Functions, which the refresh of the entries
    // does not handle.
    callback.process = [](const IXMLDOMDocumentPtr& document) {
        IXMLDOMElementPtr(document->selectSingleNode(u"//Functions"))->setAttribute(u"help", u"device help");
    };
    EXPECT_EQ(ValueOf(Functions(u"service"), u"//Functions/@help"), "device help");
    EXPECT_EQ(callback.processedPhases, (std::vector<OperationPhase>{OperationPhase_Service}));
}

TEST_F(FunctionManager, FailureInTheDeviceCallbackIsPassedOnWithTheOrigin)
{
    // A standard exception from the device becomes a CBaseException with code 550 and the what()
    // text, so callers of GetXML have a single type to catch.
    callback.process = [](const IXMLDOMDocumentPtr&) { throw std::runtime_error("device broke"); };
    const CBaseException e = CaughtFrom([&] { manager.GetXML(PhaseDocument(u"runtime")); });
    EXPECT_EQ(e.GetErrorCode(), 550);
    EXPECT_EQ(N(e.GetText()), "device broke");
    EXPECT_EQ(N(e.GetLocation()).find("CFunctionManagerImpl::GetXML"), 0u);
}

TEST_F(FunctionManager, InitializeAgainReplacesTheDocumentAndKeepsTheEntries)
{
    manager.LoadTemplate(kThreeFunctions);
    manager.RegisterFunction(new CFunctionBase(2));
    // A second Initialize starts again with the default document. Entry 2 survives but has no
    // element until a template containing one is loaded or a function is added.
    manager.Initialize(&status, &notification, &ui, &callback);
    EXPECT_EQ(ValueOf(manager.GetDocument(), u"//*[@functionId='2']"), "<none>");
    EXPECT_NE(manager.FindFunction(2), nullptr);
}

TEST(FunctionManagerLifecycle, EntriesAreDestroyedInIdOrder)
{
    // Declared outside the inner scope because the manager's destructor still writes to it on
    // leaving that scope.
    std::vector<std::int32_t> destroyed;
    {
        // Never initialised: registering, finding and clearing entries need no document.
        CFunctionManagerImpl manager;
        // Registered out of order on purpose; destruction follows the signed ids, so -1 comes
        // before 3 and 5.
        for (std::int32_t id : {5, -1, 3})
            manager.RegisterFunction(new CountedFunction(id, destroyed));
        manager.Clear();
        EXPECT_EQ(destroyed, (std::vector<std::int32_t>{-1, 3, 5}));
        EXPECT_EQ(manager.FindFunction(3), nullptr);
        // The manager can be used again after Clear; this entry is left for the destructor.
        manager.RegisterFunction(new CountedFunction(8, destroyed));
    }
    EXPECT_EQ(destroyed, (std::vector<std::int32_t>{-1, 3, 5, 8})) << "the destructor clears too";
}

} // namespace
