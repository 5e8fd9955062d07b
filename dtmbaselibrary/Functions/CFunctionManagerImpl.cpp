/*
 * Manages the DTM's functions in two places joined by the function id: a map of entries that holds
 * the behaviour, and an XML document that tells the frame what there is. The add operations write
 * an element and register an entry; GetXML writes the entries' current flags and texts into the
 * elements, hands the document to the device callback and answers its text. Requests arrive as
 * function call documents, whose id leads to the entry. Initialize has to come before functions
 * are added, because entries take the status and user-interface manager held at that moment.
 */
#include "Functions/CFunctionManagerImpl.h"
#include <memory>
#include "DTMCore/IDTMNotification.h"
#include "Enumerations/EnumerationTexts.h"
#include "Exceptions/HandlerLadder.h"
#include "Functions/CFunctionActiveX.h"
#include "Functions/CFunctionBase.h"
#include "Functions/IFunctionActiveXInfo.h"
#include "Functions/IFunctionCommand.h"
#include "Functions/IFunctionDeviceCallback.h"
#include "Language/CLanguageSupport.h"
#include "Language/CTranslator.h"
#include "Utilities/CConversions.h"
#include "Xml/CFdtCommonNamespaceManager.h"
#include "Xml/CNamespaceManager.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"
#include "Xml/CXmlBuilder.h"
#include "comdef.h"
#include "objbase.h"

using namespace plat::xml;

namespace {

// Codes of the error table without a name in ErrorCode. Here they report an id registered twice, a
// function that is not available or of the wrong kind, and a ProgID for which no class is found.
constexpr WORD kInvalidKey = 523;
constexpr WORD kFunctionNotFound = 530;
constexpr WORD kInvalidProgId = 535;

constexpr char16_t kFunctionsNamespace[] = u"x-schema:DTMFunctionsSchema.xml";
constexpr char16_t kFunctionCallNamespace[] = u"x-schema:DTMFunctionCallSchema.xml";
constexpr char16_t kOperationPhaseNamespace[] = u"x-schema:FDTOperationPhaseSchema.xml";

constexpr char16_t kDefaultTemplate[] =
    u"<FDT xmlns='x-schema:DTMFunctionsSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' "
    u"xmlns:appId='x-schema:FDTApplicationIdSchema.xml' >\t<Functions label='{dtmFunctions}' fdt:name='' "
    u"help=''>\t</Functions></FDT>";

// BuildFunctionCall fills the two empty attributes. The appId prefix is declared on the root
// although the template does not use it, because AppendApplicationId may add an element with that
// prefix later.
constexpr char16_t kFunctionCallTemplate[] =
    u"<?xml version='1.0'?>\t\t <FDT xmlns='x-schema:DTMFunctionCallSchema.xml' "
    u"xmlns:func='x-schema:DTMFunctionsSchema.xml' xmlns:appId='x-schema:FDTApplicationIdSchema.xml' "
    u"xmlns:ops='x-schema:FDTOperationPhaseSchema.xml' >\t\t <FDTFunctionCall func:functionId='' "
    u"ops:operationPhase='' />\t\t </FDT>";

std::u16string Decimal(std::int32_t value)
{
    return CConversions::to_string(static_cast<LONG>(value));
}

std::u16string Flag(bool value)
{
    return CConversions::to_string(value);
}

// Every element, whatever its namespace, that carries the function's id.
std::u16string FunctionElementQuery(std::int32_t functionId)
{
    return u"//*[@functionId='" + Decimal(functionId) + u"']";
}

bool IsOne(const IXMLDOMNodePtr& element, std::u16string_view query)
{
    // Just the text "1" counts as set; "true" or an empty value does not.
    return CXMLUtilities::GetNodeValue(element, query, false) == u"1";
}

// The application id's element, made under its prefixed name without a namespace of its own:
// the prefix resolves through the document root's declaration.
void AppendApplicationId(CXmlBuilder& builder, FdtApplicationId applicationId)
{
    builder.AddElement(u"appId:ApplicationId");
    builder.SetAttribute(u"applicationId", ApplicationIdToText(applicationId));
    // Leaves the builder on the element it came with, so the caller can go on adding to that one.
    builder.MoveToParent();
}

// A function element in the functions document's namespace, with the attributes in the order
// given and a Status child whose flags are all off; the builder stays on the function element.
void WriteFunctionElement(CXmlBuilder& builder, std::u16string_view elementName,
                          std::initializer_list<std::pair<std::u16string_view, std::u16string>> attributes)
{
    builder.AddElementNS(elementName, kFunctionsNamespace);
    for (const auto& [name, value] : attributes)
        builder.SetAttribute(name, value);
    // A new function starts with enabled "0", so CheckFunctionAvailable refuses to execute it
    // until UpdateFunctionStatus has written its real state.
    builder.AddElementNS(u"Status", kFunctionsNamespace);
    for (const char16_t* name : {u"toggle", u"checked", u"hidden", u"enabled", u"separator"})
        builder.SetAttribute(name, u"0");
    builder.MoveToParent();
}

} // namespace

CFunctionManagerImpl::CFunctionManagerImpl() = default;

CFunctionManagerImpl::~CFunctionManagerImpl()
{
    Clear();
}

void CFunctionManagerImpl::Initialize(IDTMStatus* status, IDTMNotification* notification, IFunctionUIManager* uiManager,
                                      IFunctionDeviceCallback* callback)
{
    m_status = status;
    m_notification = notification;
    m_uiManager = uiManager;
    m_callback = callback;
    // A repeated call starts again with an empty functions document but leaves the registered
    // entries in the map.
    m_document = CXMLLoader::Instance().LoadFromString(kDefaultTemplate, false);
}

// Deletes the entries, which the map owns, so pointers answered by the add operations are dead
// afterwards. With the document gone, the operations that call CheckDocument throw until a new one
// is loaded.
void CFunctionManagerImpl::Clear()
{
    for (auto& [id, function] : m_functions)
        delete function;
    m_functions.clear();
    m_document = nullptr;
}

void CFunctionManagerImpl::CheckDocument() const
{
    // This raises a _com_error and not a CBaseException; a handler ladder further up sorts it as a
    // COM exception.
    if (!m_document)
        _com_issue_error(E_POINTER);
}

// The loaded document replaces the old one together with the elements that the add operations
// wrote there, while the registered entries stay. If loading throws, the old document is kept; if
// just the translation throws, the new one is already in place.
void CFunctionManagerImpl::LoadTemplate(const std::u16string& text)
{
    GuardRethrow(FormatSourceLocation(u"CFunctionManagerImpl::LoadTemplate"), [&] {
        m_document = CXMLLoader::Instance().LoadFromString(text, false, CFdtCommonNamespaceManager::Instance());
        Translate();
    });
}

void CFunctionManagerImpl::LoadTemplateFromFile(const std::u16string& path)
{
    GuardRethrow(FormatSourceLocation(u"CFunctionManagerImpl::LoadTemplateFromFile"), [&] {
        m_document = CXMLLoader::Instance().LoadFromFile(path, false, CFdtCommonNamespaceManager::Instance());
        Translate();
    });
}

void CFunctionManagerImpl::Translate()
{
    // The load operations call this inside their own guard, so a failure here carries two
    // locations, theirs in front of this one.
    GuardRethrow(FormatSourceLocation(u"CFunctionManagerImpl::Translate"),
                 [&] { CTranslator::TranslateAttributeValues(m_document); });
}

IXMLDOMDocumentPtr CFunctionManagerImpl::GetDocument()
{
    return m_document;
}

void CFunctionManagerImpl::RegisterFunction(IFunction* function)
{
    if (function == nullptr)
        throw CBaseException(FormatSourceLocation(u"CFunctionManagerImpl::RegisterFunction"),
                             ErrorCode::InvalidArgument, u"");
    const std::int32_t id = function->GetId();
    // Both refusals come before the entry is touched, so a refused entry goes back unchanged.
    // Ownership passes with the emplace at the end.
    if (m_functions.count(id) != 0)
        throw CBaseException(FormatSourceLocation(u"CFunctionManagerImpl::RegisterFunction"), kInvalidKey, u"");
    // An IFunction that is not derived from CFunctionBase gets no status and has to find out the
    // DTM state by itself.
    if (auto* entry = dynamic_cast<CFunctionBase*>(function))
        entry->SetDTMStatus(m_status);
    m_functions.emplace(id, function);
}

// Answers null for an id without an entry; the callers test for it through dynamic_cast, which
// turns null into null.
IFunction* CFunctionManagerImpl::FindFunction(std::int32_t functionId) const
{
    const auto found = m_functions.find(functionId);
    return found == m_functions.end() ? nullptr : found->second;
}

template <class Entry>
Entry* CFunctionManagerImpl::Adopt(Entry* entry, FunctionOnlineMode onlineMode)
{
    // A refused entry is nobody's once this operation fails: it goes with the failure.
    std::unique_ptr<Entry> owned(entry);
    RegisterFunction(owned.get());
    // Given up only after the map holds the pointer, so that there is no moment at which an
    // exception could leave the entry without an owner.
    Entry* registered = owned.release();
    registered->SetOnlineMode(onlineMode);
    return registered;
}

// Gives the add operations their insertion point, the first Functions element. A missing document
// ends in E_POINTER, a loaded template without that element in InvalidXPath.
IXMLDOMNodePtr CFunctionManagerImpl::FunctionsElement() const
{
    CheckDocument();
    IXMLDOMNodePtr functions = m_document->selectSingleNode(u"//Functions");
    if (!functions)
        throw CBaseException(FormatSourceLocation(u"CFunctionManagerImpl::FunctionsElement"), ErrorCode::InvalidXPath,
                             u"//Functions");
    return functions;
}

CFunctionBase* CFunctionManagerImpl::AddFunction(std::int32_t functionId, const std::u16string& name,
                                                 FunctionOnlineMode onlineMode, bool printable)
{
    CXmlBuilder builder(m_document, FunctionsElement());
    // The empty label has to be written: UpdateFunctionStatus fills only attributes that exist,
    // and it puts the entry's label, in the current language, into this one.
    WriteFunctionElement(builder, u"Function",
                         {{u"fdt:name", name},
                          {u"help", u""},
                          {u"printable", Flag(printable)},
                          {u"label", u""},
                          {u"hasGUI", u"0"},
                          {u"functionId", Decimal(functionId)}});
    CFunctionBase* entry = Adopt(new CFunctionBase(functionId), onlineMode);
    // The name serves as the entry's label too, and may therefore be a language key.
    entry->SetLabel(name);
    return entry;
}

CFunctionActiveX* CFunctionManagerImpl::AddActiveXFunction(std::int32_t functionId, const std::u16string& name,
                                                           const std::u16string& progId, FunctionOnlineMode onlineMode,
                                                           bool printable)
{
    CXmlBuilder builder(m_document, FunctionsElement());
    WriteFunctionElement(builder, u"Function",
                         {{u"fdt:name", name},
                          {u"help", u""},
                          {u"printable", Flag(printable)},
                          {u"label", u""},
                          {u"hasGUI", u"1"},
                          {u"resizable", u"1"},
                          {u"functionId", Decimal(functionId)}});
    // The ProgID is kept in the entry and not in the document, so FindActiveXProgId can answer
    // from the map alone.
    CFunctionActiveX* entry = Adopt(new CFunctionActiveX(functionId, progId, m_uiManager), onlineMode);
    entry->SetLabel(name);
    return entry;
}

// Adds a function that is named by its application id instead of a given name. The entry gets
// neither label nor name, so UpdateFunctionStatus leaves the fdt:name written here as it is. The
// print flag has an attribute name of its own, which is why CheckFunctionAvailable asks for two.
CFunctionActiveX* CFunctionManagerImpl::AddStandardFunction(std::int32_t functionId, FdtApplicationId applicationId,
                                                            const std::u16string& progId,
                                                            FunctionOnlineMode onlineMode, bool printable)
{
    CXmlBuilder builder(m_document, FunctionsElement());
    WriteFunctionElement(builder, u"StandardFunction",
                         {{u"fdt:name", GetApplicationIdLabel(applicationId)},
                          {u"help", u""},
                          {u"printableStandardFunction", Flag(printable)},
                          {u"functionId", Decimal(functionId)}});
    // The builder still stands on the StandardFunction element, so the application id becomes its
    // child, after Status.
    AppendApplicationId(builder, applicationId);
    return Adopt(new CFunctionActiveX(functionId, progId, m_uiManager), onlineMode);
}

std::u16string CFunctionManagerImpl::GetApplicationIdLabel(FdtApplicationId applicationId)
{
    if (applicationId == fdtNotSupported)
        return GetLanguageText(u"fdtNotSupported");
    // Just the ids above fdtNotSupported and up to fdtNetworkManagement are looked up by their
    // text. A value outside, such as fdtNetworkManagement + 1, is shown as its number.
    if (applicationId > fdtNotSupported && applicationId <= fdtNetworkManagement)
        return GetLanguageText(ApplicationIdToText(applicationId));
    return Decimal(applicationId);
}

void CFunctionManagerImpl::SetDefaultFunctionId(std::int32_t functionId)
{
    CheckDocument();
    CXMLUtilities::SetAttributeValue(m_document, u"//FDT", u"defaultFunctionId", Decimal(functionId));
}

OperationPhase CFunctionManagerImpl::GetOperationPhase(const std::u16string& operationPhaseDocument)
{
    return GuardRethrow(FormatSourceLocation(u"CFunctionManagerImpl::GetOperationPhase"), [&] {
        CXMLLoader& loader = CXMLLoader::Instance();
        const IXMLDOMDocumentPtr document =
            loader.LoadFromString(operationPhaseDocument, false, CFdtCommonNamespaceManager::Instance());
        loader.CheckNamespace(document, kOperationPhaseNamespace);
        // The preset stands when the conversion writes nothing. CFunctionBase lets this value pass
        // each phase restriction, so an entry is then judged by its other tests.
        LONG phase = OperationPhase_NotSupported;
        TextToOperationPhase(CXMLUtilities::GetNodeValue(document, u"//@operationPhase", false), phase);
        return static_cast<OperationPhase>(phase);
    });
}

// Carries the state of the entries over into the document. The loop runs over the map, so elements
// whose id has no entry keep the flags they have; an id that occurs in several elements is written
// to each of them.
void CFunctionManagerImpl::UpdateFunctionStatus(OperationPhase phase)
{
    CheckDocument();
    for (const auto& [id, function] : m_functions) {
        const IXMLDOMNodeListPtr elements = m_document->selectNodes(FunctionElementQuery(id));
        for (const IXMLDOMNodePtr& element : *elements) {
            // Only attributes that the element has are written: the document keeps its form.
            CXMLUtilities::SetNodeValue(element, u"Status/@enabled", Flag(function->IsEnabled(phase)));
            CXMLUtilities::SetNodeValue(element, u"Status/@visible", Flag(function->IsVisible(phase)));
            CXMLUtilities::SetNodeValue(element, u"Status/@checked", Flag(function->IsChecked(phase)));
            // An entry without a label or name leaves the text that the template or the add
            // operation put there.
            if (function->HasLabel())
                CXMLUtilities::SetNodeValue(element, u"@label", function->GetLabel());
            if (function->HasName())
                CXMLUtilities::SetNodeValue(element, u"@fdt:name", function->GetName());
        }
    }
}

std::u16string CFunctionManagerImpl::GetXML(const std::u16string& operationPhaseDocument)
{
    // Tested ahead of the guard, so this error carries its one location and is not wrapped a
    // second time.
    if (!m_document)
        throw CBaseException(FormatSourceLocation(u"CFunctionManagerImpl::GetXML"), ErrorCode::ClassNotInitialized, u"");
    return GuardRethrow(FormatSourceLocation(u"CFunctionManagerImpl::GetXML"), [&] {
        const OperationPhase phase = GetOperationPhase(operationPhaseDocument);
        UpdateFunctionStatus(phase);
        // The callback comes after the entries' flags are written, so that its changes are not
        // overwritten, and before the text is taken, so that they are part of the answer.
        if (m_callback != nullptr)
            m_callback->Callback_ProcessFunctionsDocument(m_document, phase);
        return m_document->xml();
    });
}

std::int32_t CFunctionManagerImpl::GetFunctionId(const std::u16string& functionCall)
{
    return GuardRethrow(FormatSourceLocation(u"CFunctionManagerImpl::GetFunctionId"), [&]() -> std::int32_t {
        CNamespaceManager namespaces;
        // Binds the prefix used in the query below. The call document itself may use another
        // prefix for the same namespace.
        namespaces.AddNamespace(u"func", kFunctionsNamespace);
        CXMLLoader& loader = CXMLLoader::Instance();
        const IXMLDOMDocumentPtr document = loader.LoadFromString(functionCall, true, namespaces);
        loader.CheckNamespace(document, kFunctionCallNamespace);
        const IXMLDOMNodePtr id = document->selectSingleNode(u"//@func:functionId");
        // A call without the attribute yields id 0, which is then looked up like any other and
        // ends in error 530 unless there is a function 0.
        if (!id)
            return 0;
        const std::u16string text = id->nodeValue().value_or(std::u16string());
        // The variant does the conversion: "12" becomes 12, while empty or non-numeric text raises
        // a COM error that the guard passes on as a CBaseException.
        return static_cast<LONG>(_variant_t(text.c_str()));
    });
}

IFunction* CFunctionManagerImpl::FindFunctionForCall(const std::u16string& functionCall)
{
    return FindFunction(GetFunctionId(functionCall));
}

// Judges by the document and not by the entry, so the answer is as old as the last
// UpdateFunctionStatus, and an element from a template counts also without an entry.
void CFunctionManagerImpl::CheckFunctionAvailable(std::int32_t functionId, bool printing)
{
    bool available = false;
    try {
        const IXMLDOMNodePtr element = m_document->selectSingleNode(FunctionElementQuery(functionId));
        if (element) {
            // Printing looks at the print flags alone: a function that is disabled at the moment
            // can still be printed. Function elements carry the first attribute, StandardFunction
            // elements the second.
            available = printing ? IsOne(element, u"@printable") || IsOne(element, u"@printableStandardFunction")
                                 : IsOne(element, u"Status/@enabled");
        }
    } catch (...) {
        // A failed query is logged and counts as not available, so the caller gets error 530 and
        // not the query's own error.
        LogCaughtException(u"", FormatSourceLocation(u""));
    }
    if (!available)
        throw CBaseException(FormatSourceLocation(u"CFunctionManagerImpl::CheckFunctionAvailable"), kFunctionNotFound,
                             Decimal(functionId));
}

// Sorts an available function into three cases: one with a control is refused, a command is
// invoked, and the rest goes to the device callback. The first two tests cannot change places,
// because CFunctionActiveX is a command as well and would otherwise open its control from here.
void CFunctionManagerImpl::ExecuteFunction(const std::u16string& invokeId, const std::u16string& functionCall)
{
    const std::int32_t id = GetFunctionId(functionCall);
    CheckFunctionAvailable(id, false);
    // May be null for an element that came from a template. Both casts below then give null, and
    // the device callback gets the call.
    IFunction* function = FindFunction(id);
    if (dynamic_cast<IFunctionActiveXInfo*>(function) != nullptr) {
        // The frame creates a user interface's control itself; it is never run from here.
        throw CBaseException(FormatSourceLocation(u"CFunctionManagerImpl::ExecuteFunction"), kFunctionNotFound,
                             Decimal(id) + u" (is user interface!)");
    }
    if (auto* command = dynamic_cast<IFunctionCommand*>(function)) {
        // The command receives the notification and reports the end itself, hence the return ahead
        // of the signal below.
        command->Invoke(invokeId, m_notification);
        return;
    }

    bool handled = false;
    bool result = false;
    CBaseException kept;
    if (m_callback != nullptr) {
        // The exception is held back so that the frame hears of the end first. A device that
        // throws before it sets handled leaves both flags false: the frame is told of a failure,
        // and then the exception is thrown on.
        kept = GuardCatch(FormatSourceLocation(u"CFunctionManagerImpl::ExecuteFunction"), [&] {
            std::u16string resultText;
            result = m_callback->Callback_ExecuteFunction(id, invokeId, resultText, handled);
        });
    }
    // The frame waits for the end of every invoked function: unless the device took over that
    // report, it comes from here, also when the device failed.
    if (!handled && m_notification != nullptr)
        m_notification->SignalFunctionFinished(invokeId, result);
    if (kept.GetFlag())
        kept.Throw(FormatSourceLocation(u"CFunctionManagerImpl::ExecuteFunction"));
}

std::u16string CFunctionManagerImpl::FindActiveXProgId(const std::u16string& functionCall)
{
    // Null stands for two cases, an id without an entry and an entry without a control; both end
    // in error 530 with the whole call document as its text.
    auto* info = dynamic_cast<IFunctionActiveXInfo*>(FindFunctionForCall(functionCall));
    if (info == nullptr)
        throw CBaseException(FormatSourceLocation(u"CFunctionManagerImpl::FindActiveXProgId"), kFunctionNotFound,
                             functionCall);
    return info->GetProgId();
}

std::u16string CFunctionManagerImpl::FindActiveXClassId(const std::u16string& functionCall)
{
    const std::u16string progId = FindActiveXProgId(functionCall);
    CLSID classId{};
    if (FAILED(::CLSIDFromProgID(progId.c_str(), &classId)))
        throw CBaseException(FormatSourceLocation(u"CFunctionManagerImpl::FindActiveXClassId"), kInvalidProgId, progId);
    LPOLESTR braced = nullptr;
    const HRESULT formatted = ::StringFromCLSID(classId, &braced);
    if (FAILED(formatted) || braced == nullptr)
        _com_issue_error(FAILED(formatted) ? formatted : E_POINTER);
    // Copied before the buffer goes back: StringFromCLSID allocates it with the COM task
    // allocator, and the caller has to free it.
    const std::u16string text(braced);
    ::CoTaskMemFree(braced);
    // Drops the braces: of the 38 characters of {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}, the 36
    // from index 1 on are left.
    return text.substr(1, text.size() - 2);
}

std::u16string CFunctionManagerImpl::CreateFunctionCall(std::int32_t functionId, bool check, OperationPhase phase,
                                                        FdtApplicationId applicationId)
{
    // Without the check a call document is made for any id, also one that the functions document
    // does not contain.
    if (check)
        CheckFunctionAvailable(functionId, false);
    return BuildFunctionCall(functionId, phase, applicationId);
}

// Differs from CreateFunctionCall just in testing the print flags; the document built is the same,
// and nothing in it marks the call as one for printing.
std::u16string CFunctionManagerImpl::CreatePrintFunctionCall(std::int32_t functionId, bool check, OperationPhase phase,
                                                             FdtApplicationId applicationId)
{
    if (check)
        CheckFunctionAvailable(functionId, true);
    return BuildFunctionCall(functionId, phase, applicationId);
}

std::u16string CFunctionManagerImpl::BuildFunctionCall(std::int32_t functionId, OperationPhase phase,
                                                       FdtApplicationId applicationId)
{
    // The template is parsed anew for each call, so no id, phase or application id of an earlier
    // call can remain in it.
    const IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(kFunctionCallTemplate, false);
    const IXMLDOMNodePtr call = document->selectSingleNode(u"//FDTFunctionCall");
    CXMLUtilities::SetAttributeValue(call, u"", u"func:functionId", Decimal(functionId));
    CXMLUtilities::SetAttributeValue(call, u"", u"ops:operationPhase", OperationPhaseToText(phase));
    // fdtNotSupported means that no application id is given; the call document then goes out
    // without an ApplicationId element.
    if (applicationId != fdtNotSupported) {
        // Starting the builder on the call element makes the application id a child of
        // FDTFunctionCall and not of the root.
        CXmlBuilder builder(document, call);
        AppendApplicationId(builder, applicationId);
    }
    return document->xml();
}
