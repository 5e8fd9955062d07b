/*
 * Turns the frame's COM calls into work on the implementation object in m_impl. A call passes an
 * entry template that logs it, checks the result pointer and state, runs the work and catches what
 * it throws. Device-specific behaviour comes from the Callback_ methods, which a DTM overrides.
 * Initialize has to come first, because most paths reach m_impl through Impl(), which throws when
 * there is none; the Signal methods do nothing then. Release goes in stages: _PrepareToRelease
 * makes the DTM a zombie, and m_mode decides whether a window message, a thread or a direct signal
 * tells the frame.
 */
#include "DTMCore/CDTMBase.h"
#include <dlfcn.h>
#include <thread>
#include "Communication/CChannel.h"
#include "DTMCore/CDocumentation.h"
#include "Decoupling/CMessageDecoupler.h"
#include "Documents/CDTMInformationDocumentImpl.h"
#include "Enumerations/EnumerationTexts.h"
#include "Exceptions/HandlerLadder.h"
#include "Language/CLanguageSupport.h"
#include "Logging/CLogger.h"
#include "Threading/ModuleThread.h"
#include "Utilities/CConversions.h"
#include "Utilities/ModulePaths.h"
#include "VersionAdaptation/CXMLTagFilterBase.h"
#include "Xml/CNamespaceManager.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"
#include "objbase.h"
#include "process.h"
#include "winthread.h"
#include "wtext.h"

namespace {

// These codes travel in two ways. Some are thrown as a CBaseException and end in the catch of an
// entry method; others go through ReportError to the frame as text, without an exception, so that
// the caller can go on or return by itself.
constexpr WORD kOpenViews = 537;
constexpr WORD kBusy = 538;
constexpr WORD kParametersNotAccepted = 541;
constexpr WORD kThreadNotCreated = 544;
constexpr WORD kProtocolNotSupported = 557;
constexpr WORD kUnsupportedFdtVersion = 571;
constexpr WORD kProtocolSchemaMissing = 574;
constexpr WORD kDeviceTypeNotSupported = 575;
constexpr WORD kUserLevelTooLow = 585;

constexpr std::u16string_view kParameterNamespace = u"x-schema:DTMParameterSchema.xml";
constexpr std::u16string_view kFunctionCallNamespace = u"x-schema:DTMFunctionCallSchema.xml";
constexpr std::u16string_view kInformationNamespace = u"x-schema:DTMInformationSchema.xml";
// Serves twice in _GetDTMInfo: as the skeleton that gets the attributes, and unchanged as the
// answer when gathering them failed.
constexpr std::u16string_view kDtmInfoTemplate = u"<DTMInfo/>";

// A null BSTR is a legal empty string in COM, so it becomes an empty text. The stored length is
// used instead of a search for the terminator, which keeps zero characters inside the text.
std::u16string Text(BSTR text)
{
    return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text));
}

// A new BSTR for the caller; an allocation failure is the only way this fails.
HRESULT CopyOut(std::u16string_view text, BSTR* out)
{
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// The default argument is evaluated where Location is called, so `where` is the calling line and
// not this one. A helper such as LogEntry or ThrowIfBusy thus gives its own place together with
// the name of the entry it works for.
std::u16string Location(std::u16string_view name, const std::source_location& where = std::source_location::current())
{
    return FormatSourceLocation(name, where);
}

// Takes over a reference that the caller already owns. Building a CComPtr from the raw pointer
// would count once more, and that extra reference would never be given back.
template <class Interface>
CComPtr<Interface> Adopt(Interface* counted)
{
    CComPtr<Interface> result;
    result.Attach(counted);
    return result;
}

// What the release thread of a DTM without its own interface carries.
struct ReleaseRecord {
    // Holds the marshalled IDtmEvents of the frame. It can be read once, and reading it also
    // releases the stream.
    IStream* stream = nullptr;
    std::u16string systemTag;
    // The module reference taken by PinOwnModule, which the thread gives back as its last act.
    void* module = nullptr;
};

// Tells the frame that the DTM is released, then gives the module back once the thread has left
// it: this may be the module's last reference, and the code must not be unmapped under the thread.
DWORD ReleaseThread(LPVOID argument)
{
    // The thread owns the record from here on and deletes it below. The module handle is copied
    // out first because it is needed after that deletion.
    auto* record = static_cast<ReleaseRecord*>(argument);
    void* module = record->module;
    std::this_thread::yield();
    // The thread needs an apartment of its own before it can unmarshal the interface, and the
    // interface must be released before CoUninitialize closes that apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IDtmEvents* events = nullptr;
    // The stream is released by this call also when unmarshalling fails. The frame then hears
    // nothing from this thread, but the record and the module reference are still given back.
    if (SUCCEEDED(CoGetInterfaceAndReleaseStream(record->stream, IDtmEvents::iid, reinterpret_cast<void**>(&events))) &&
        events != nullptr) {
        events->OnPreparedToRelease(_bstr_t(record->systemTag).GetBSTR());
        events->Release();
    }
    delete record;
    CoUninitialize();
    // A thread this platform did not start cannot hand its reference over: the module then stays
    // loaded, which is safe.
    plat::FreeLibraryWhenThreadEnds(module);
    return 0;
}

} // namespace

CDTMBase::CDTMBase() = default;

CDTMBase::~CDTMBase()
{
    // The tag is left empty instead of asking GetTag: in the destructor the derived part is
    // already gone, so its Callback_GetTag could no longer be reached.
    CLogger::Instance().Log(LogLevels::LibraryTrace, u"", Location(u"CDTMBase::~CDTMBase"), u"", u"");
    // A DTM destroyed before its release completed: its window must not call back into it.
    if (m_decoupler != nullptr) {
        m_decoupler->SetSink(nullptr);
        m_decoupler->DestroyWindow();
    }
    m_self.Release();
}

// ---------------------------------------------------------------------------------------------
// Life cycle

bool CDTMBase::Initialize(HMODULE module, IUnknown* self)
{
    // For a DTM that has an interface of its own. A non-null `self` gives mode 1, with a message
    // window and a counted reference to itself; a null one creates neither and leaves m_mode as it
    // was.
    return InitializeImplementation(module, self);
}

bool CDTMBase::Initialize(HMODULE module)
{
    // Mode 2 has no window and no reference to itself, so _PrepareToRelease has to report the end
    // of the release from a separate thread.
    m_mode = 2;
    return InitializeImplementation(module, nullptr);
}

// True means that the implementation object is set up, even if the language step after it failed.
// On false everything built so far has been given back and m_impl is empty, so later calls through
// Impl() throw.
bool CDTMBase::InitializeImplementation(HMODULE module, IUnknown* self)
{
    bool initialized = false;
    try {
        if (self != nullptr) {
            // The window has to exist before m_impl->Initialize, which receives m_decoupler. That
            // pointer may still be null here, since a window that could not be created does not
            // stop the start-up.
            CreateMessageDecoupler();
            // The object counts itself, so it stays alive without outside references until the
            // release sequence, or a failed start-up, lets this reference go.
            m_self = self;
            m_mode = 1;
        }
        // Runs before m_impl exists: an override that uses a method going through Impl() throws,
        // and the whole start-up then fails.
        Callback_PreInitialize();
        m_impl = std::make_unique<CDTMBaseImpl>();
        m_impl->Initialize(this, this, module, m_decoupler);
        // Set before the language is chosen, so an exception from the steps below is logged but
        // does not undo the initialisation.
        initialized = true;
        std::u16string language = CLanguageSupport::Instance().GetLanguage();
        if (language.empty())
            language = u"1033";
        // The callback comes first and the implementation stores the language second, in the same
        // order as in _SetLanguage. If the callback throws, the language is not stored.
        Callback_SetLanguage(language);
        m_impl->SetLanguage(language);
    } catch (...) {
        LogCaught();
    }
    if (!initialized && m_impl) {
        // Half set up: give back what the implementation object counted and registered.
        try {
            m_impl->Terminate();
        } catch (...) {
            LogCaught();
        }
        m_impl.reset();
    }
    if (!initialized)
        AbandonSelfAndWindow();
    LogEntry(u"CDTMBase::Initialize");
    return initialized;
}

void CDTMBase::AbandonSelfAndWindow()
{
    // The framework destroys an object whose start-up failed while it still counts the references
    // of its construction: letting go of our own now is safe, later it would call into an object
    // that is being destroyed.
    m_self.Release();
    if (m_decoupler != nullptr) {
        // The window deletes itself with its final message, so the field must not keep pointing at
        // it. The local copy carries the pointer through the last two calls.
        CMessageDecoupler* decoupler = m_decoupler;
        m_decoupler = nullptr;
        decoupler->SetSink(nullptr);
        decoupler->DestroyWindow();
    }
    // Mode 1 rests on the reference and the window given back above, so it ends with them; mode 2
    // needs neither and stays.
    if (m_mode == 1)
        m_mode = 0;
}

// Leaves m_decoupler null when the window cannot be created. _PrepareToRelease tests for that and
// completes the release within its own call.
void CDTMBase::CreateMessageDecoupler()
{
    auto* decoupler = new CMessageDecoupler();
    if (decoupler->Create() == nullptr) {
        // A window that never existed gets no final message to delete itself with.
        delete decoupler;
        return;
    }
    // The sink is set and the field filled only once the window exists, so messages that arrive
    // during Create find no receiver.
    decoupler->SetSink(this);
    m_decoupler = decoupler;
}

// May be called again: a second call finds m_impl empty and does nothing. The object is dropped
// only after its own Terminate has returned. From then on Impl() throws, while the Signal methods
// turn into no-ops.
void CDTMBase::Terminate()
{
    LogEntry(u"CDTMBase::Terminate");
    try {
        if (m_impl) {
            m_impl->Terminate();
            m_impl.reset();
        }
    } catch (...) {
        LogCaught();
    }
}

void CDTMBase::SetFdtVersion(int version)
{
    Impl().SetFdtVersion(version);
}

std::u16string CDTMBase::GetDeviceDescription()
{
    return u"";
}

void CDTMBase::LoadSchemaCache()
{
    // An empty path is not an error; no schemas are loaded from a directory then.
    const std::u16string directory = Impl().GetSchemaPath();
    if (!directory.empty())
        CXMLLoader::Instance().CreateSchemaCacheFromDirectory(directory, true);
}

void CDTMBase::PublishIfConfigured()
{
    // Any other state, such as Running or CommunicationSet, publishes nothing. The state is read
    // here, so _PrepareToRelease has to call this before it switches to Zombie.
    if (Impl().GetState() == DTMState_Configured)
        LockPublishUnlockSequence();
}

// The release path of mode 2: takes down the implementation first and then starts a thread that
// tells the frame. Each failure is thrown, so _PrepareToRelease logs it and answers VARIANT_FALSE,
// although the implementation object has been shut down by then.
void CDTMBase::RunPreparedToReleaseStrategyThread()
{
    const std::u16string location = Location(u"CDTMBase::RunPreparedToReleaseStrategyThread");
    // The container and the system tag are copied before Terminate, because afterwards m_impl is
    // gone and neither could be asked for.
    const CComPtr<IUnknown> container(Impl().GetContainer().p);
    // If m_self is set, this copy keeps the object alive until the method returns; the release of
    // m_self below could otherwise drop the last reference while the code still runs.
    const CComPtr<IUnknown> self = m_self;
    const std::u16string systemTag = GetSystemTag();
    Terminate();
    m_self.Release();

    IStream* stream = nullptr;
    // An interface pointer belongs to its apartment, so the thread cannot use the raw pointer; the
    // stream carries it across. Without a container E_POINTER leads into the same failure path as
    // a failed marshalling.
    HRESULT hr = container ? CoMarshalInterThreadInterfaceInStream(IDtmEvents::iid, container, &stream) : E_POINTER;
    if (hr != S_OK) {
        if (stream != nullptr)
            stream->Release();
        throw CBaseException(location, ErrorCode::ComWrapperException, CConversions::to_string(hr));
    }
    // The record stays with this unique_ptr until the thread has started, so the throws below
    // delete it.
    auto record = std::make_unique<ReleaseRecord>();
    record->stream = stream;
    record->systemTag = systemTag;
    // The frame may unload the module as soon as it lets go of the DTM. This extra reference keeps
    // the thread's code mapped until the thread has ended.
    record->module = Threading::PinOwnModule();
    // Neither failure path may keep the frame's interface alive in a stream nobody reads.
    const auto dropStream = [&] {
        CoReleaseMarshalData(stream);
        stream->Release();
    };
    if (record->module == nullptr) {
        dropStream();
        throw CBaseException(location, ErrorCode::NotSpecified, u"::GetModuleHandleEx");
    }
    const HANDLE thread = CreateThread(nullptr, 0, &ReleaseThread, record.get(), 0, nullptr);
    if (thread == nullptr) {
        ::dlclose(record->module);
        dropStream();
        throw CBaseException(location, kThreadNotCreated, u"");
    }
    // The thread may already have deleted the record. release() merely forgets the pointer without
    // touching what it points to, and nothing after this line may read the record.
    record.release();
    // Closing the handle does not stop the thread; nobody here waits for it.
    CloseHandle(thread);
}

void CDTMBase::PostCloseMessage()
{
    if (m_decoupler != nullptr)
        m_decoupler->PostMessage(CMessageDecoupler::CloseMessage, 0, 0);
}

// This getter and the next three throw ClassNotInitialized before Initialize and after Terminate.
// Code outside the entry methods has to expect that exception.
CUIManager& CDTMBase::GetUIManager()
{
    return Impl().GetUIManager();
}

CFunctionManagerImpl& CDTMBase::GetFunctionManager()
{
    return Impl().GetFunctionManager();
}

CPersistenceManager& CDTMBase::GetPersistenceManager()
{
    return Impl().GetPersistenceManager();
}

CDeviceType& CDTMBase::GetDeviceType()
{
    return Impl().GetDeviceType();
}

// The reference moves into a local, so m_self is already empty when the local is destroyed at the
// end. That may destroy this object, which is why no member is touched after it.
void CDTMBase::ReleaseSelfReference()
{
    const CComPtr<IUnknown> self = std::move(m_self);
}

// There are two routes to the text: a complete document from Callback_myGetDTMInformation wins,
// and only when that is empty is a document object filled by Callback_FillDTMInformation and
// written out.
std::u16string CDTMBase::BuildInformationDocument()
{
    std::u16string text = Callback_myGetDTMInformation();
    if (text.empty()) {
        CDTMInformationDocumentImpl document;
        document.SetOwner(this);
        Callback_FillDTMInformation(document);
        text = document.GetXML();
    }
    // What is stored is the text as built. _GetInformation reduces only its own copy later, for a
    // frame that does not accept the full document.
    Impl().SetInformationText(text);
    return text;
}

// Does not pass exceptions on from publishing or unlocking, both are logged. When the lock is
// refused, nothing is published and nothing is reported to the caller.
void CDTMBase::LockPublishUnlockSequence()
{
    const std::u16string location = Location(u"CDTMBase::LockPublishUnlockSequence");
    bool locked = false;
    try {
        CPersistenceManager& persistence = GetPersistenceManager();
        if (persistence.AcquireLock()) {
            // Set only after the lock was granted, so a refused lock is not released below. The
            // release has its own try block and therefore also runs when Publish threw.
            locked = true;
            persistence.Publish(true, false);
        }
    } catch (...) {
        LogCaughtException(location, FormatSourceLocation(u""));
    }
    if (!locked)
        return;
    try {
        GetPersistenceManager().ReleaseLock();
    } catch (...) {
        LogCaughtException(location, FormatSourceLocation(u""));
    }
}

bool CDTMBase::IsSchemaAvailable(const std::u16string& fileName)
{
    return FileExists(plat::Utf16ToUtf8(JoinPath(Impl().GetSchemaPath(), fileName)));
}

// The gate to the implementation object. In an entry method its exception ends as a log line and
// the entry's default answer; elsewhere it reaches the caller.
CDTMBaseImpl& CDTMBase::Impl()
{
    if (!m_impl)
        throw CBaseException(Location(u"CDTMBase::Impl"), ErrorCode::ClassNotInitialized, u"");
    return *m_impl;
}

// ---------------------------------------------------------------------------------------------
// The entry frame

void CDTMBase::LogEntry(std::u16string_view name, std::u16string_view message)
{
    CLogger::Instance().Log(LogLevels::LibraryTrace, GetTag(), Location(name), message, u"");
}

// Called only from catch blocks, because it logs the exception in flight.
void CDTMBase::LogCaught()
{
    // The handlers name their place, not a method.
    LogCaughtException(GetTag(), FormatSourceLocation(u""));
}

// The frame for methods that answer with a VARIANT_BOOL. An exception from the state check or from
// the work is logged and the method still returns S_OK, so VARIANT_FALSE is all the caller sees of
// it. A null `result` ends the call before the work starts. An empty `condition` means that the
// work itself has to cope with every state.
template <class Work>
HRESULT CDTMBase::BooleanEntry(std::u16string_view name, VARIANT_BOOL* result, std::optional<StateCondition> condition,
                               Work&& work)
{
    LogEntry(name);
    if (result == nullptr)
        return E_POINTER;
    *result = VARIANT_FALSE;
    try {
        if (condition)
            Impl().VerifyCondition(*condition);
        if (work())
            *result = VARIANT_TRUE;
    } catch (...) {
        LogCaught();
    }
    return S_OK;
}

// The frame for methods that answer with a text. The result is filled also after an exception,
// with whatever the work had put into `text` by then, or with an empty string. The return value is
// therefore S_OK unless the pointer is null or the allocation fails. An empty `returnedMessage`
// leaves out the second log line, the one that records the returned text.
template <class Work>
HRESULT CDTMBase::TextEntry(std::u16string_view name, BSTR* result, std::optional<StateCondition> condition,
                            std::u16string_view returnedMessage, Work&& work)
{
    LogEntry(name);
    if (result == nullptr)
        return E_POINTER;
    std::u16string text;
    try {
        if (condition)
            Impl().VerifyCondition(*condition);
        work(text);
    } catch (...) {
        LogCaught();
    }
    if (!returnedMessage.empty())
        CLogger::Instance().Log(LogLevels::LibraryTrace, GetTag(), Location(name), returnedMessage, text);
    return CopyOut(text, result);
}

// The frame for the persistence methods. Unlike in BooleanEntry, a failure shows in the return
// value: `preset` is what the caller gets when the check or the work throws, E_FAIL for most
// methods and S_FALSE for _IsDirty. `argumentMissing` is computed by the caller, since the pointer
// types differ.
template <class Work>
HRESULT CDTMBase::PersistEntry(std::u16string_view name, HRESULT preset, std::optional<StateCondition> condition,
                               bool argumentMissing, Work&& work)
{
    LogEntry(name);
    if (argumentMissing)
        return E_POINTER;
    HRESULT answer = preset;
    try {
        if (condition)
            Impl().VerifyCondition(*condition);
        answer = work();
    } catch (...) {
        LogCaught();
    }
    return answer;
}

// The frame for methods without a result parameter: a failure is visible in the log alone, and the
// caller reads S_OK.
template <class Work>
HRESULT CDTMBase::PlainEntry(std::u16string_view name, Work&& work)
{
    LogEntry(name);
    try {
        work();
    } catch (...) {
        LogCaught();
    }
    return S_OK;
}

// The frame for methods whose caller should learn what went wrong. GuardCatch runs the work and
// hands back what it caught as an object, and ReportCaughtException makes the return value from
// that object, also when nothing was thrown. `logEntry` is false where the caller has already
// logged the entry or logs none.
template <class Work>
HRESULT CDTMBase::ErrorInfoEntry(std::u16string_view name, bool logEntry, Work&& work)
{
    if (logEntry)
        LogEntry(name);
    const CBaseException caught = GuardCatch(Location(name), std::forward<Work>(work));
    return ReportCaughtException(caught, GetTag(), CLSID_NULL, IID_NULL);
}

// The auxiliary flag stands for an operation in progress. Throwing makes the entry method answer
// VARIANT_FALSE before it has changed anything.
void CDTMBase::ThrowIfBusy(std::u16string_view entry)
{
    if (Impl().GetAuxiliaryFlag())
        throw CBaseException(Location(entry), kBusy, u"");
}

// Tries the full document first and reduces it only when it does not validate. A valid text is
// left unchanged. Otherwise the tag filter shortens it in place and it is validated again; if that
// fails too, the exception goes to TextEntry, which logs it and still returns the filtered text.
// An exception other than a CBaseException in the first try skips the filter.
template <class Filter>
void CDTMBase::ValidateForFrame(std::u16string& text, std::u16string_view entry, Filter&& filter)
{
    try {
        CXMLLoader::Instance().Validate(u"", text, true);
    } catch (const CBaseException&) {
        filter(*Impl().GetVersionExtender()->GetTagFilter(), text);
        CXMLLoader::Instance().Validate(Location(entry), text, true);
    }
}

// Tells the frame without throwing, so the caller decides how to continue. The exception object is
// built just for its message text.
void CDTMBase::ReportError(WORD errorCode, std::u16string_view entry)
{
    SignalError(CBaseException(Location(entry), errorCode, u"").GetMessage());
}

// The common part of _Environment and _Environment2. A DTM in NewCreated becomes NewEnabled and
// still waits for its device type; one in another state goes to Running. So _InitNew without
// arguments leads to NewEnabled here, and _Load, which leaves ExistingCreated, leads to Running.
void CDTMBase::TakeEnvironment(const std::u16string& systemTag, IFdtContainer* container)
{
    CDTMBaseImpl& impl = Impl();
    impl.SetSystemTag(systemTag);
    impl.SetContainer(container);
    LoadSchemaCache();
    impl.SetState(impl.GetState() == DTMState_NewCreated ? DTMState_NewEnabled : DTMState_Running, false, u"");
}

// ---------------------------------------------------------------------------------------------
// IDtm life cycle

HRESULT CDTMBase::_Environment(BSTR systemTag, IFdtContainer* container, VARIANT_BOOL* result)
{
    // The counted pointer keeps the frame's object alive for the whole call; the other entries
    // that take an interface do the same.
    const CComPtr<IFdtContainer> held(container);
    return BooleanEntry(u"CDTMBase::_Environment", result, StateCondition_IDtmEnvironment, [&] {
        TakeEnvironment(Text(systemTag), held);
        return true;
    });
}

HRESULT CDTMBase::_InitNew(BSTR deviceType, VARIANT_BOOL* result)
{
    return BooleanEntry(u"CDTMBase::_InitNew", result, StateCondition_IDtmInitNew, [&] {
        const std::u16string text = Text(deviceType);
        CDeviceType type(text, this);
        // A refused type changes neither the stored type nor the state. The frame gets the error
        // text and VARIANT_FALSE.
        if (!Callback_VerifyDeviceType(type)) {
            ReportError(kDeviceTypeNotSupported, u"CDTMBase::_InitNew");
            CLogger::Instance().Log(LogLevels::Error, GetTag(), Location(u"CDTMBase::_InitNew"),
                                    u"Device type was not accepted!", text);
            return false;
        }
        // The callback sees the type before it is stored and before the state is Running. If it
        // throws, both of those steps and the publishing are skipped.
        Callback_Initialize(type);
        Impl().SetDeviceType(type);
        Impl().SetState(DTMState_Running, false, u"");
        GetPersistenceManager().Publish(false, true);
        return true;
    });
}

HRESULT CDTMBase::_Config(BSTR userInformation, VARIANT_BOOL* result)
{
    return BooleanEntry(u"CDTMBase::_Config", result, StateCondition_IDtmConfig, [&] {
        // The user level stored here is asked for again in _SetParameters, which refuses level 0.
        Impl().SetUserInfo(Text(userInformation));
        Impl().SetState(DTMState_Configured, false, u"");
        return true;
    });
}

HRESULT CDTMBase::_SetCommunication(IFdtCommunication* communication, VARIANT_BOOL* result)
{
    const CComPtr<IFdtCommunication> held(communication);
    return BooleanEntry(u"CDTMBase::_SetCommunication", result, StateCondition_IDtmSetCommunication, [&] {
        // The interface and the state are set before the callback, so that the callback can
        // already use the communication it is asked to accept.
        Impl().SetFrameInterface(held);
        Impl().SetState(DTMState_CommunicationSet, false, u"");
        bool opened = false;
        // Caught here and not left to BooleanEntry, because an exception has to run through the
        // same roll-back as a refusal: the interface is cleared and the state goes back to
        // Configured.
        try {
            opened = Callback_SetCommunication();
        } catch (...) {
            LogCaught();
        }
        if (opened)
            return true;
        Impl().SetFrameInterface(nullptr);
        Impl().SetState(DTMState_Configured, false, u"");
        return false;
    });
}

HRESULT CDTMBase::_ReleaseCommunication(VARIANT_BOOL* result)
{
    return BooleanEntry(u"CDTMBase::_ReleaseCommunication", result, StateCondition_IDtmReleaseCommunication, [&] {
        // The callback runs first, while the interface is still set, and can use it to close what
        // is open. A refusal leaves the interface and the state as they are.
        if (!Callback_ReleaseCommunication())
            return false;
        Impl().SetFrameInterface(nullptr);
        Impl().SetState(DTMState_Configured, false, u"");
        return true;
    });
}

HRESULT CDTMBase::_PrepareToDelete(VARIANT_BOOL* result)
{
    return BooleanEntry(u"CDTMBase::_PrepareToDelete", result, StateCondition_IDtmPrepareToDelete, [&] {
        ThrowIfBusy(u"CDTMBase::_PrepareToDelete");
        if (!Callback_PrepareToDelete())
            return false;
        // Checked after the callback, so the callback may already have done its work when open
        // controls make the call fail. The state becomes Destroyed only when all three checks have
        // passed.
        if (GetUIManager().HasControls())
            throw CBaseException(Location(u"CDTMBase::_PrepareToDelete"), kOpenViews, u"");
        Impl().SetState(DTMState_Destroyed, false, u"");
        return true;
    });
}

HRESULT CDTMBase::_PrepareToRelease(VARIANT_BOOL* result)
{
    // No condition is given to the entry, because BooleanEntry would go through Impl() and throw
    // for a DTM that has already been shut down. The same check is made below, once m_impl is
    // known to exist.
    return BooleanEntry(u"CDTMBase::_PrepareToRelease", result, std::nullopt, [&] {
        // A DTM already shut down has nothing left to release.
        if (!m_impl)
            return true;
        Impl().VerifyCondition(StateCondition_IDtmPrepareToRelease);
        ThrowIfBusy(u"CDTMBase::_PrepareToRelease");
        if (!Callback_PrepareToRelease())
            return false;
        GetUIManager().PrepareToRelease();
        // Has to stand before the change to Zombie: it publishes only in the Configured state.
        PublishIfConfigured();
        Impl().SetState(DTMState_Zombie, false, u"");
        CLogger::Instance().Log(LogLevels::LibraryTrace, GetTag(), Location(u"CDTMBase::_PrepareToRelease"),
                                u"DTM is in zombie state", u"");
        // The mode decides how the frame learns of the end. With a window the close message is
        // posted, not sent, so the release completes after this call has returned. Mode 2 hands
        // the job to a thread. Any other mode signals at once from within this call and leaves
        // m_impl in place.
        if (m_mode == 1 && m_decoupler != nullptr)
            PostCloseMessage();
        else if (m_mode == 1)
            // No window was made to complete the release later: it completes now, or the frame
            // would never hear of it and the DTM would keep itself alive.
            AsynchronousReleaseDTM();
        else if (m_mode == 2)
            RunPreparedToReleaseStrategyThread();
        else
            SignalPreparedToRelease();
        return true;
    });
}

HRESULT CDTMBase::_PrepareToReleaseCommunication(VARIANT_BOOL* result)
{
    return BooleanEntry(u"CDTMBase::_PrepareToReleaseCommunication", result,
                        StateCondition_IDtmPrepareToReleaseCommunication, [&] {
                            ThrowIfBusy(u"CDTMBase::_PrepareToReleaseCommunication");
                            // A callback that still has work to do sets this to true and has to
                            // call SignalPreparedToReleaseCommunication itself later. Otherwise
                            // the signal goes out here, before the frame's call returns. A refusal
                            // sends no signal.
                            bool deferred = false;
                            if (!Callback_PrepareToReleaseCommunication(deferred))
                                return false;
                            if (!deferred)
                                SignalPreparedToReleaseCommunication();
                            return true;
                        });
}

// ---------------------------------------------------------------------------------------------
// IDtm language, functions and dialog

HRESULT CDTMBase::_SetLanguage(LONG languageId, VARIANT_BOOL* result)
{
    return BooleanEntry(u"CDTMBase::_SetLanguage", result, StateCondition_IDtmSetLanguage, [&] {
        // The number becomes decimal text, the form that the start-up fallback also has: 1033
        // gives "1033".
        const std::u16string language = CConversions::to_string(languageId);
        // When the text equals the current auxiliary text, the callback is not run and the frame
        // is not told of changed functions, yet the answer is still true.
        if (language != Impl().GetAuxiliaryText()) {
            Callback_SetLanguage(language);
            Impl().SetLanguage(language);
            SignalFunctionChanged();
        }
        return true;
    });
}

HRESULT CDTMBase::_GetFunctions(BSTR operationPhase, BSTR* result)
{
    return TextEntry(u"CDTMBase::_GetFunctions", result, StateCondition_IDtmGetFunctions, u"",
                     [&](std::u16string& text) {
                         text = GetFunctionManager().GetXML(Text(operationPhase));
                         // The lambda merely names the kind of document to reduce;
                         // ValidateForFrame calls it only after the first validation has failed.
                         ValidateForFrame(text, u"CDTMBase::_GetFunctions",
                                          [](CXMLTagFilterBase& filter, std::u16string& t) {
                                              filter.FilterFunctionsDocument(t);
                                          });
                     });
}

HRESULT CDTMBase::_InvokeFunctionRequest(BSTR invokeId, BSTR functionCall, VARIANT_BOOL* result)
{
    return BooleanEntry(u"CDTMBase::_InvokeFunctionRequest", result, StateCondition_IDtmInvokeFunctionRequest, [&] {
        // The answer true says that ExecuteFunction returned without an exception. What became of
        // the function is reported apart from it, by SignalFunctionFinished.
        GetFunctionManager().ExecuteFunction(Text(invokeId), Text(functionCall));
        return true;
    });
}

HRESULT CDTMBase::_PrivateDialogEnabled(VARIANT_BOOL enabled, VARIANT_BOOL* result)
{
    return BooleanEntry(u"CDTMBase::_PrivateDialogEnabled", result, StateCondition_IDtmPrivateDialogEnabled, [&] {
        // Only the exact value VARIANT_TRUE, which is -1, switches dialogs on; a caller that
        // passes 1 switches them off. The lock and unlock arguments of the control registration
        // are tested in the same way.
        Impl().CanOpenPrivateDialog(enabled == VARIANT_TRUE);
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// IPersistStreamInit

HRESULT CDTMBase::_InitNew()
{
    // The first step in the life of a new DTM. NewCreated is the state by which TakeEnvironment
    // later tells a new DTM from a loaded one.
    return PersistEntry(u"CDTMBase::_InitNew (IPersistInit)", E_FAIL, StateCondition_IPersistInitNew, false, [&] {
        Impl().SetState(DTMState_NewCreated, false, u"");
        return S_OK;
    });
}

HRESULT CDTMBase::_Load(IStream* stream)
{
    const CComPtr<IStream> held(stream);
    return PersistEntry(u"CDTMBase::_Load", E_FAIL, StateCondition_IPersistLoad, stream == nullptr, [&] {
        // The state changes only after the stream was read. A read that throws leaves the old
        // state and returns E_FAIL.
        GetPersistenceManager().ReadFromStream(held);
        Impl().SetState(DTMState_ExistingCreated, false, u"");
        return S_OK;
    });
}

HRESULT CDTMBase::_Save(IStream* stream, BOOL clearDirty)
{
    const CComPtr<IStream> held(stream);
    return PersistEntry(u"CDTMBase::_Save", E_FAIL, StateCondition_IPersistSave, stream == nullptr, [&] {
        // clearDirty is a BOOL, where any non-zero value means true, so it is compared with FALSE
        // and not with TRUE.
        GetPersistenceManager().WriteToStream(held, clearDirty != FALSE);
        return S_OK;
    });
}

HRESULT CDTMBase::_GetClassID(CLSID* classId)
{
    // Needs no state and no implementation object, so the frame can ask for the class at any time,
    // also before Initialize.
    return PersistEntry(u"CDTMBase::_GetClassID", E_FAIL, std::nullopt, classId == nullptr, [&] {
        *classId = Callback_GetClassID(*classId);
        return S_OK;
    });
}

HRESULT CDTMBase::_GetSizeMax(ULARGE_INTEGER* size)
{
    // Zeroed before the work, so a failure leaves 0 in the result. Since only the low half is
    // written afterwards, the high half stays 0.
    if (size != nullptr)
        size->QuadPart = 0;
    return PersistEntry(u"CDTMBase::_GetSizeMax", E_FAIL, std::nullopt, size == nullptr, [&] {
        size->u.LowPart = GetPersistenceManager().GetSize();
        return S_OK;
    });
}

HRESULT CDTMBase::_IsDirty()
{
    // S_FALSE as the preset means that a DTM without an implementation object answers "not dirty"
    // and not with an error.
    return PersistEntry(u"CDTMBase::_IsDirty", S_FALSE, std::nullopt, false,
                        [&] { return GetPersistenceManager().IsDirty() ? S_OK : S_FALSE; });
}

// ---------------------------------------------------------------------------------------------
// Parameters, channels, controls and documentation

HRESULT CDTMBase::_GetParameters(BSTR, BSTR* result)
{
    return TextEntry(u"CDTMBase::_GetParameters", result, StateCondition_IDtmParameter, u"Returned parameter document",
                     [&](std::u16string& text) {
                         Impl().GetParameterDocument().GetParameters(text);
                         ValidateForFrame(text, u"CDTMBase::_GetParameters",
                                          [](CXMLTagFilterBase& filter, std::u16string& t) {
                                              filter.FilterParameterDocument(t);
                                          });
                     });
}

// Has its own frame because failures also go to the frame application as error texts, and because
// the data set lock has to be returned on every path. The first argument is not used.
HRESULT CDTMBase::_SetParameters(BSTR, BSTR document, VARIANT_BOOL* result)
{
    const std::u16string location = Location(u"CDTMBase::_SetParameters");
    const std::u16string text = Text(document);
    LogEntry(u"CDTMBase::_SetParameters", text);
    if (result == nullptr)
        return E_POINTER;
    *result = VARIANT_FALSE;
    bool locked = false;
    const CBaseException caught = GuardCatch(location, [&] {
        Impl().VerifyCondition(StateCondition_IDtmParameter);
        // Level 0 is refused before the lock is asked for, so that such a user does not block the
        // data set even briefly.
        if (Impl().GetUserInfo().GetUserLevel() == 0)
            throw CBaseException(location, kUserLevelTooLow, u"");
        CDTMParameterDocumentImpl received;
        received.Initialize(nullptr, text);
        CPersistenceManager& persistence = GetPersistenceManager();
        // A refused lock ends the work without an exception: the frame reads VARIANT_FALSE and
        // gets no error text.
        if (!persistence.AcquireLock())
            return;
        locked = true;
        // The document is loaded and its namespace checked before the callback sees any values, so
        // a document of another kind changes nothing in the device data.
        const plat::xml::IXMLDOMDocumentPtr loaded = CXMLLoader::Instance().LoadFromString(text, true);
        CXMLLoader::Instance().CheckNamespace(loaded, kParameterNamespace);
        // Two answers are kept apart. VARIANT_TRUE means that the callback has returned; only when
        // it returned true does the data set count as modified and get published. With the default
        // callback, which returns false, the frame reads VARIANT_TRUE and nothing is published.
        const bool taken = Callback_SetExportedVariables(received);
        *result = VARIANT_TRUE;
        if (taken) {
            Impl().SetDataSetState(DataSetState_ValidModified);
            persistence.Publish(true, false);
        }
    });
    // The frame gets two messages, first the cause and then the general refusal. For a user of
    // level 0 these are the text of 585 and then the text of 541.
    if (caught.GetFlag()) {
        SignalError(caught.GetMessage());
        SignalError(CBaseException(location, kParametersNotAccepted, u"").GetMessage());
        LogBaseException(caught, GetTag());
    }
    // Stands outside the guarded work, so the lock is returned also when that work threw. An
    // exception from the release is logged and does not change the answer.
    if (locked) {
        try {
            GetPersistenceManager().ReleaseLock();
        } catch (...) {
            LogCaught();
        }
    }
    return S_OK;
}

HRESULT CDTMBase::_GetChannels(IChannelCollection** channels)
{
    LogEntry(u"CDTMBase::_GetChannels");
    if (channels == nullptr)
        return E_POINTER;
    // Stays empty when the check or the getter throws; the caller then gets a null collection
    // together with S_OK. Detach hands the counted reference over, which the destructor would
    // otherwise release.
    CComPtr<IChannelCollection> collection;
    try {
        Impl().VerifyCondition(StateCondition_IDtmChannel);
        collection = Impl().GetChannelCollection();
    } catch (...) {
        LogCaught();
    }
    *channels = collection.Detach();
    return S_OK;
}

HRESULT CDTMBase::_GetActiveXGuid(BSTR functionCall, BSTR* result)
{
    // When the lookup throws, the caller gets an empty string with S_OK and no failure code; the
    // same holds for the program id below.
    return TextEntry(u"CDTMBase::_GetActiveXGuid", result, StateCondition_IDtmActiveXInformation, u"",
                     [&](std::u16string& text) { text = GetFunctionManager().FindActiveXClassId(Text(functionCall)); });
}

HRESULT CDTMBase::_GetActiveXProgId(BSTR functionCall, BSTR* result)
{
    return TextEntry(u"CDTMBase::_GetActiveXProgId", result, StateCondition_IDtmActiveXInformation, u"",
                     [&](std::u16string& text) { text = GetFunctionManager().FindActiveXProgId(Text(functionCall)); });
}

HRESULT CDTMBase::_GetDocumentation(BSTR functionCall, BSTR* result)
{
    return TextEntry(u"CDTMBase::_GetDocumentation", result, StateCondition_IDtmDocumentation, u"",
                     [&](std::u16string& text) {
                         // The queries below use the prefix dtmFunCall, so it has to be bound to
                         // the namespace first. The prefix in the received document may be a
                         // different one, since matching goes by namespace.
                         CNamespaceManager namespaces;
                         namespaces.AddNamespace(u"dtmFunCall", kFunctionCallNamespace);
                         const plat::xml::IXMLDOMDocumentPtr call =
                             CXMLLoader::Instance().LoadFromString(Text(functionCall), false, namespaces);
                         CXMLLoader::Instance().CheckNamespace(call, kFunctionCallNamespace);
                         LONG phase = 0;
                         // Both attributes are read as not required, so a missing one is not
                         // reported by the read itself.
                         TextToOperationPhase(CXMLUtilities::GetAttributeValue(call, u"//dtmFunCall:FDTFunctionCall",
                                                                               u"operationPhase", false),
                                              phase);
                         const std::u16string idText = CXMLUtilities::GetAttributeValue(
                             call, u"//dtmFunCall:FDTFunctionCall", u"functionId", false);
                         const LONG functionId = CConversions::to_long(plat::Utf16ToUtf8(idText).c_str(), 10);
                         // Stands before the callback, so an exception from this check keeps a DTM
                         // from being asked about a function that is not available.
                         GetFunctionManager().CheckFunctionAvailable(functionId, true);
                         CDocumentation documentation;
                         Callback_GetDocumentation(functionId, static_cast<OperationPhase>(phase), documentation);
                         text = documentation.GetXML();
                     });
}

// ---------------------------------------------------------------------------------------------
// FDT 1.2.1

HRESULT CDTMBase::_Environment2(BSTR systemTag, IFdtContainer* container, BSTR frameInformation,
                                VARIANT_BOOL* result)
{
    const CComPtr<IFdtContainer> held(container);
    // Works in two steps, each with its own catch: read the frame's version, then accept it. The
    // return value is S_OK on all paths with a valid result pointer, so `result` alone tells the
    // frame whether the environment was taken. A missing container or an empty information text
    // leaves it at VARIANT_FALSE.
    LogEntry(u"CDTMBase::_Environment2");
    if (result == nullptr)
        return E_POINTER;
    *result = VARIANT_FALSE;
    if (!held)
        return S_OK;
    bool versionRead = false;
    // Major and minor are required attributes and replace these values; the release may be missing
    // and then stays 1. A document with major 1, minor 2 and no release therefore counts as 1.2.1.
    BYTE major = 1;
    BYTE minor = 2;
    BYTE release = 1;
    try {
        Impl().VerifyCondition(StateCondition_IDtm2Environment2);
        const std::u16string information = Text(frameInformation);
        if (information.empty())
            return S_OK;
        CNamespaceManager namespaces;
        namespaces.AddNamespace(u"fdtvers", kInformationNamespace);
        const plat::xml::IXMLDOMDocumentPtr document =
            CXMLLoader::Instance().LoadFromString(information, false, namespaces);
        const auto attribute = [&](std::u16string_view name, bool required) {
            return CXMLUtilities::GetAttributeValue(document, u"//fdtvers:FDTVersion", name, required);
        };
        major = CConversions::to_byte(attribute(u"major", true).c_str(), 10);
        minor = CConversions::to_byte(attribute(u"minor", true).c_str(), 10);
        if (const std::u16string text = attribute(u"release", false); !text.empty())
            release = CConversions::to_byte(text.c_str(), 10);
        if (const std::u16string text = attribute(u"build", false); !text.empty())
            CConversions::to_byte(text.c_str(), 10);
        versionRead = true;
    } catch (...) {
        LogCaught();
    }
    if (!versionRead)
        return S_OK;
    try {
        // 1.2.0 gives code 0 and 1.2.1 gives code 1. Any other version, such as 1.3.0, throws 571,
        // which is logged here while `result` stays VARIANT_FALSE.
        int code = 0;
        if (major == 1 && minor == 2 && release == 0)
            code = 0;
        else if (major == 1 && minor == 2 && release == 1)
            code = 1;
        else
            throw CBaseException(Location(u"CDTMBase::_Environment2"), kUnsupportedFdtVersion, u"");
        // Reached only with an accepted version, so a refused one leaves the stored version, the
        // container and the state as they were.
        Impl().SetFdtVersion(code);
        TakeEnvironment(Text(systemTag), held);
        *result = VARIANT_TRUE;
    } catch (...) {
        LogCaught();
    }
    return S_OK;
}

HRESULT CDTMBase::_SetSystemGuiLabel(BSTR label, VARIANT_BOOL* result)
{
    return BooleanEntry(u"CDTMBase::_SetSystemGuiLabel", result, StateCondition_IDtm2SetSystemGuiLabel, [&] {
        Impl().SetSystemGuiLabel(Text(label));
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// Information

HRESULT CDTMBase::_GetInformation(BSTR* result)
{
    return TextEntry(u"CDTMBase::_GetInformation", result, StateCondition_IDtmInformation, u"Returned information XML",
                     [&](std::u16string& text) {
                         // `text` is set before validation, so the frame gets the document even
                         // when neither the full nor the filtered form validates.
                         text = BuildInformationDocument();
                         ValidateForFrame(text, u"CDTMBase::_GetInformation",
                                          [](CXMLTagFilterBase& filter, std::u16string& t) {
                                              filter.FilterInformationDocument(t);
                                          });
                     });
}

HRESULT CDTMBase::_GetDeviceIdentificationInformation(BSTR deviceType, BSTR protocolId, BSTR* result)
{
    constexpr std::u16string_view name = u"CDTMBase::_GetDeviceIdentificationInformation";
    return TextEntry(name, result, StateCondition_IDtmInformation2, u"", [&](std::u16string& text) {
        const std::u16string protocol = Text(protocolId);
        CDeviceType type(Text(deviceType), this);
        // Both refusals below report to the frame and return without an exception, so the caller
        // gets S_OK and an empty text. The protocol is tested first, which spares the callback a
        // type that lacks it.
        if (!type.HasProtocol(protocol)) {
            ReportError(kProtocolNotSupported, name);
            return;
        }
        if (!Callback_VerifyDeviceType(type)) {
            ReportError(kDeviceTypeNotSupported, name);
            return;
        }
        text = Callback_GetDeviceIdentificationInformation(type, protocol);
        // The protocol id serves as the file name of its schema. A missing schema is reported, but
        // the identification text is returned all the same.
        if (!IsSchemaAvailable(protocol))
            ReportError(kProtocolSchemaMissing, name);
    });
}

// ---------------------------------------------------------------------------------------------
// The controls' private communication

HRESULT CDTMBase::_RegisterActiveX(BSTR progId, BSTR invokeId)
{
    // A failed registration is logged, and the control still reads S_OK; the two methods below
    // behave in the same way.
    return PlainEntry(u"CDTMBase::_RegisterActiveX",
                      [&] { GetUIManager().RegisterActiveX(Text(progId), Text(invokeId)); });
}

HRESULT CDTMBase::_UnregisterActiveX(BSTR invokeId)
{
    return PlainEntry(u"CDTMBase::_UnregisterActiveX", [&] { GetUIManager().UnregisterActiveX(Text(invokeId)); });
}

HRESULT CDTMBase::_CloseRequest(BSTR invokeId)
{
    return PlainEntry(u"CDTMBase::_CloseRequest", [&] { GetUIManager().CloseRequest(Text(invokeId)); });
}

HRESULT CDTMBase::GetLanguageText(BSTR key, BSTR* text)
{
    if (text == nullptr)
        return E_POINTER;
    // The leading :: is needed: without it the name would find this method, which takes other
    // arguments, and not the free function.
    const std::u16string found = ::GetLanguageText(Text(key));
    // No text at all is a null text, which callers can tell from an empty one.
    if (found.empty()) {
        *text = nullptr;
        return S_OK;
    }
    return CopyOut(found, text);
}

HRESULT CDTMBase::_LockDataSet(VARIANT_BOOL* locked)
{
    // VARIANT_FALSE stands for a refused lock as well as for an exception; the log tells the two
    // apart.
    return BooleanEntry(u"CDTMBase::_LockDataSet", locked, std::nullopt,
                        [&] { return GetPersistenceManager().AcquireLock(); });
}

HRESULT CDTMBase::_UnlockDataSet(VARIANT_BOOL* unlocked)
{
    return BooleanEntry(u"CDTMBase::_UnlockDataSet", unlocked, std::nullopt, [&] {
        GetPersistenceManager().ReleaseLock();
        return true;
    });
}

HRESULT CDTMBase::_GetVersionInfo(BSTR* versionInfo)
{
    LogEntry(u"CDTMBase::_GetVersionInfo");
    if (versionInfo == nullptr)
        return E_POINTER;
    // No ladder of its own; the version text cannot fail beyond the allocation.
    try {
        return CopyOut(GetVersionInfo(), versionInfo);
    } catch (...) {
        LogCaught();
        return CopyOut(u"", versionInfo);
    }
}

HRESULT CDTMBase::_GetDTMInfo(BSTR* dtmInfo)
{
    LogEntry(u"CDTMBase::_GetDTMInfo");
    if (dtmInfo == nullptr)
        return E_POINTER;
    std::u16string text;
    // All values are gathered before the document is created, so a failing getter, or a missing
    // implementation object, ends the work with `text` still empty.
    const CBaseException caught = GuardCatch(Location(u"CDTMBase::_GetDTMInfo"), [&] {
        CDTMBaseImpl& impl = Impl();
        const std::u16string tag = GetTag();
        const std::u16string state = CDTMStateMachine::GetStateName(impl.GetState());
        const std::u16string dataSetState = DataSetStateToText(impl.GetDataSetState());
        const std::u16string name = impl.GetDeviceType().GetVerInfo_Name();
        const std::u16string userLevel = UserLevelToText(impl.GetUserInfo().GetUserLevel());
        const std::u16string description = GetDeviceDescription();
        const plat::xml::IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(kDtmInfoTemplate, false);
        const plat::xml::IXMLDOMElementPtr root = document ? document->documentElement() : nullptr;
        // Raises a COM error inside the guarded work, so a document without a root takes the same
        // failure path as any other exception.
        if (!root)
            _com_issue_error(E_POINTER);
        root->setAttribute(u"state", state);
        root->setAttribute(u"dataSetState", dataSetState);
        root->setAttribute(u"tag", tag);
        root->setAttribute(u"deviceDescription", description);
        root->setAttribute(u"name", name);
        root->setAttribute(u"userLevel", userLevel);
        root->setAttribute(u"isPrivateDialogEnabled", impl.IsPrivateDialogEnabled() ? u"1" : u"0");
        root->setAttribute(u"modifiedInDevice", impl.IsModifiedInDevice() ? u"1" : u"0");
        text = document->xml();
    });
    if (!caught.GetFlag())
        return CopyOut(text, dtmInfo);
    // On failure the caller gets both a return value made from the exception and the bare
    // template, so the result is well-formed XML in either case.
    const HRESULT hr = ReportCaughtException(caught, GetTag(), CLSID_NULL, IID_NULL);
    CopyOut(kDtmInfoTemplate, dtmInfo);
    return hr;
}

HRESULT CDTMBase::_GetItem(BSTR item, VARIANT* reply)
{
    if (reply == nullptr)
        return E_POINTER;
    return ErrorInfoEntry(u"CDTMBase::_GetItem", false, [&] {
        // The callback fills a local, and the reply is written only after it returned. The plain
        // assignment passes on whatever the value owns, so it must not be cleared here afterwards.
        VARIANT value;
        VariantInit(&value);
        try {
            Callback_GetItem(Text(item), value);
        } catch (...) {
            // The reply stays untouched; what the callback already put into the value is ours.
            VariantClear(&value);
            throw;
        }
        *reply = value;
    });
}

HRESULT CDTMBase::_SetItem(BSTR item, VARIANT value, VARIANT_BOOL* accepted)
{
    if (accepted == nullptr)
        return E_POINTER;
    *accepted = VARIANT_FALSE;
    return ErrorInfoEntry(u"CDTMBase::_SetItem", false, [&] {
        // The callback works on a copy that is freed at the end of this block; the caller keeps
        // and frees its own VARIANT. A refusal and an exception both leave VARIANT_FALSE, but only
        // the exception reaches the return value.
        const _variant_t copy(value);
        if (Callback_SetItem(Text(item), copy))
            *accepted = VARIANT_TRUE;
    });
}

HRESULT CDTMBase::_RegisterActiveXControl(BSTR progId, BSTR invokeId, IUnknown* control, VARIANT_BOOL lock,
                                          VARIANT_BOOL* done)
{
    const CComPtr<IUnknown> held(control);
    return BooleanEntry(u"CDTMBase::_RegisterActiveXControl", done, std::nullopt, [&] {
        // The control is registered before the lock is tried. When the lock is refused the answer
        // is false while the registration stands, so _UnregisterActiveXControl is still needed.
        GetUIManager().RegisterActiveXControl(Text(progId), Text(invokeId), held);
        return lock == VARIANT_TRUE ? GetPersistenceManager().AcquireLock() : true;
    });
}

HRESULT CDTMBase::_UnregisterActiveXControl(BSTR invokeId, VARIANT_BOOL unlock, VARIANT_BOOL* done)
{
    return BooleanEntry(u"CDTMBase::_UnregisterActiveXControl", done, std::nullopt, [&] {
        // The control goes before the lock. A caller that did not lock on registration has to pass
        // a false `unlock`, or a lock it does not hold would be released.
        GetUIManager().UnregisterActiveX(Text(invokeId));
        if (unlock == VARIANT_TRUE)
            GetPersistenceManager().ReleaseLock();
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// Frame events

HRESULT CDTMBase::_OnChildParameterChanged(BSTR text)
{
    return PlainEntry(u"CDTMBase::_OnChildParameterChanged", [&] { Callback_OnChildParameterChanged(Text(text)); });
}

HRESULT CDTMBase::_OnParameterChanged(BSTR, BSTR)
{
    LogEntry(u"CDTMBase::_OnParameterChanged");
    return S_OK;
}

HRESULT CDTMBase::_OnLockDataSet(BSTR, BSTR)
{
    // Merely marks the data set as locked by someone else; the DTM's own lock is not taken.
    // _OnUnlockDataSet clears the mark.
    return PlainEntry(u"CDTMBase::_OnLockDataSet", [&] { GetPersistenceManager().SetLockedElsewhere(true); });
}

HRESULT CDTMBase::_OnUnlockDataSet(BSTR, BSTR, VARIANT_BOOL* result)
{
    LogEntry(u"CDTMBase::_OnUnlockDataSet");
    if (result == nullptr)
        return E_POINTER;
    try {
        GetPersistenceManager().SetLockedElsewhere(false);
    } catch (...) {
        LogCaught();
    }
    // The frame is never told that the unlock was taken.
    *result = VARIANT_FALSE;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The linked DTM list

HRESULT CDTMBase::_Refresh(BSTR query, BSTR protocolId)
{
    return ErrorInfoEntry(u"CDTMBase::_Refresh", true, [&] {
        // The list is built for this DTM's own system tag; the frame supplies just the query and
        // the protocol.
        Impl().GetLinkedDTMList().Refresh(GetSystemTag(), Text(query), Text(protocolId));
    });
}

HRESULT CDTMBase::_Clear()
{
    return ErrorInfoEntry(u"CDTMBase::_Clear", true, [&] { Impl().GetLinkedDTMList().Clear(); });
}

// The frame for reading one text of a linked DTM. `out` is filled also after a failure: when GetAt
// or the getter throws, it gets an empty string and the failure code is returned. The result of
// the copy counts only when the read succeeded.
template <class Read>
HRESULT CDTMBase::LinkedDTMText(std::u16string_view name, BSTR* out, Read&& read)
{
    // Logged here, before the pointer check, so ErrorInfoEntry below is told not to log the entry
    // a second time.
    LogEntry(name);
    if (out == nullptr)
        return E_POINTER;
    std::u16string text;
    const HRESULT hr = ErrorInfoEntry(name, false, [&] { text = read(Impl().GetLinkedDTMList()); });
    const HRESULT copied = CopyOut(text, out);
    return FAILED(hr) ? hr : copied;
}

HRESULT CDTMBase::_GetTag(LONG index, BSTR* tag)
{
    return LinkedDTMText(u"CDTMBase::_GetTag", tag,
                         [&](CLinkedDTMListImpl& list) { return list.GetAt(index).GetTag(); });
}

HRESULT CDTMBase::_GetName(LONG index, BSTR* name)
{
    return LinkedDTMText(u"CDTMBase::_GetName", name,
                         [&](CLinkedDTMListImpl& list) { return list.GetAt(index).GetName(); });
}

HRESULT CDTMBase::_GetBusInformation(LONG index, BSTR* busInformation)
{
    return LinkedDTMText(u"CDTMBase::_GetBusInformation", busInformation,
                         [&](CLinkedDTMListImpl& list) { return list.GetAt(index).GetBusInformation(); });
}

HRESULT CDTMBase::_SetBusInformation(LONG index, BSTR busInformation)
{
    return ErrorInfoEntry(u"CDTMBase::_SetBusInformation", true, [&] {
        Impl().GetLinkedDTMList().GetAt(index).SetBusInformation(Text(busInformation));
    });
}

HRESULT CDTMBase::_GetCount(LONG* count)
{
    LogEntry(u"CDTMBase::_GetCount");
    if (count == nullptr)
        return E_POINTER;
    *count = m_impl ? m_impl->GetLinkedDTMList().GetCount() : 0;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IDTMNotification: a notification never fails its caller, also without an implementation object.

void CDTMBase::SignalParameterChanged()
{
    if (m_impl) m_impl->SignalParameterChanged();
}

bool CDTMBase::SignalSaveRequest()
{
    // Without an implementation object the answer is false, the same as a refused request;
    // SignalAuditTrailTransaction does likewise.
    return m_impl && m_impl->SignalSaveRequest();
}

void CDTMBase::SignalFunctionChanged()
{
    if (m_impl) m_impl->SignalFunctionChanged();
}

void CDTMBase::SignalFunctionFinished(std::u16string invokeId, bool success)
{
    // The id arrives by value and is moved on, so it is not copied again.
    if (m_impl) m_impl->SignalFunctionFinished(std::move(invokeId), success);
}

void CDTMBase::SingalApplicationClosed(std::u16string invokeId)
{
    if (m_impl) m_impl->SingalApplicationClosed(std::move(invokeId));
}

void CDTMBase::SignalPreparedToRelease()
{
    if (m_impl) m_impl->SignalPreparedToRelease();
}

void CDTMBase::SignalScanResponse(std::u16string invokeId, std::u16string response)
{
    if (m_impl) m_impl->SignalScanResponse(std::move(invokeId), std::move(response));
}

void CDTMBase::SignalError(std::u16string message)
{
    if (m_impl) m_impl->SignalError(std::move(message));
}

void CDTMBase::SignalOnlineStateChanged(bool online)
{
    if (m_impl) m_impl->SignalOnlineStateChanged(online);
}

void CDTMBase::SignalPreparedToReleaseCommunication()
{
    if (m_impl) m_impl->SignalPreparedToReleaseCommunication();
}

void CDTMBase::SignalProgress(const std::u16string& title, std::int32_t percent, bool show)
{
    if (m_impl) m_impl->SignalProgress(title, percent, show);
}

void CDTMBase::SignalUploadFinished(const std::u16string& identifier, bool success)
{
    if (m_impl) m_impl->SignalUploadFinished(identifier, success);
}

void CDTMBase::SignalDownloadFinished(const std::u16string& identifier, bool success)
{
    if (m_impl) m_impl->SignalDownloadFinished(identifier, success);
}

void CDTMBase::SignalPrint(std::int32_t functionId, bool checkPrintable)
{
    if (m_impl) m_impl->SignalPrint(functionId, checkPrintable);
}

bool CDTMBase::SignalAuditTrailTransaction(bool start)
{
    return m_impl && m_impl->SignalAuditTrailTransaction(start);
}

void CDTMBase::SignalAuditTrailEvent(const std::u16string& eventDocument)
{
    if (m_impl) m_impl->SignalAuditTrailEvent(eventDocument);
}

void CDTMBase::NotifyExplorerView1(const std::u16string& first, const std::u16string& second)
{
    if (m_impl) m_impl->NotifyExplorerView1(first, second);
}

void CDTMBase::NotifyExplorerView4(const std::u16string& first, const std::u16string& second)
{
    if (m_impl) m_impl->NotifyExplorerView4(first, second);
}

void CDTMBase::NotifyExplorerView3(const std::u16string& first, const std::u16string& second)
{
    if (m_impl) m_impl->NotifyExplorerView3(first, second);
}

// ---------------------------------------------------------------------------------------------
// IContainerServices

bool CDTMBase::OpenActiveXRequest(const std::u16string& functionCall)
{
    // Unlike the notifications above, these services throw ClassNotInitialized when there is no
    // implementation object, since their callers depend on the answer. GetContainer is the
    // exception and returns an empty pointer.
    return Impl().OpenActiveXRequest(functionCall);
}

bool CDTMBase::CloseActiveXRequest(const std::u16string& invokeId, bool decouple)
{
    return Impl().CloseActiveXRequest(invokeId, decouple);
}

bool CDTMBase::LockDataSet()
{
    return Impl().LockDataSet();
}

bool CDTMBase::UnlockDataSet()
{
    return Impl().UnlockDataSet();
}

CComPtr<IUnknown> CDTMBase::GetDTMForSystemTag(const std::u16string& systemTag)
{
    return Impl().GetDTMForSystemTag(systemTag);
}

bool CDTMBase::ReleaseDTMForSystemTag(const std::u16string& systemTag)
{
    return Impl().ReleaseDTMForSystemTag(systemTag);
}

bool CDTMBase::IsProtocolRequired(const std::u16string& childSystemTag, const std::u16string& busCategory)
{
    return Impl().IsProtocolRequired(childSystemTag, busCategory);
}

void CDTMBase::GetLinkedDTMs(const std::u16string& parentSystemTag, const std::u16string& selection,
                             std::vector<std::u16string>& systemTags)
{
    Impl().GetLinkedDTMs(parentSystemTag, selection, systemTags);
}

std::u16string CDTMBase::UserDialog(const std::u16string& dialogDocument)
{
    return Impl().UserDialog(dialogDocument);
}

CComPtr<IFdtContainer> CDTMBase::GetContainer()
{
    return m_impl ? m_impl->GetContainer() : CComPtr<IFdtContainer>();
}

void CDTMBase::GetChildren(const std::u16string& channelName, std::vector<std::u16string>& systemTags)
{
    Impl().GetChildren(channelName, systemTags);
}

void CDTMBase::DeleteChild(const std::u16string& channelName, const std::u16string& childSystemTag)
{
    Impl().DeleteChild(channelName, childSystemTag);
}

std::u16string CDTMBase::CreateChild(const std::u16string& channelName, const std::u16string& childDescription)
{
    return Impl().CreateChild(channelName, childDescription);
}

// ---------------------------------------------------------------------------------------------
// IDTMStatus

void CDTMBase::SetState(DTMState state, bool force, const std::u16string& reason)
{
    Impl().SetState(state, force, reason);
}

void CDTMBase::SetDataSetState(std::int32_t dataSetState)
{
    Impl().SetDataSetState(dataSetState);
}

// The overloads for int and bool are separate calls: SetIsCommunicating(1) takes this one,
// SetIsCommunicating(true) the other.
void CDTMBase::SetIsCommunicating(int mode)
{
    Impl().SetIsCommunicating(mode);
}

void CDTMBase::SetIsCommunicating(bool communicating)
{
    Impl().SetIsCommunicating(communicating);
}

DTMState CDTMBase::GetState()
{
    return Impl().GetState();
}

std::int32_t CDTMBase::GetDataSetState()
{
    return Impl().GetDataSetState();
}

bool CDTMBase::VerifyCondition(FrameCallbackId callbackId)
{
    return Impl().VerifyCondition(callbackId);
}

bool CDTMBase::VerifyCondition(StateCondition condition)
{
    return Impl().VerifyCondition(condition);
}

bool CDTMBase::GetAuxiliaryFlag()
{
    return Impl().GetAuxiliaryFlag();
}

void CDTMBase::SetAuxiliaryFlag(bool flag)
{
    Impl().SetAuxiliaryFlag(flag);
}

// Asks the callback and not the implementation object, so log lines can carry a tag before
// Initialize and after Terminate.
std::u16string CDTMBase::GetTag()
{
    return Callback_GetTag();
}

std::u16string CDTMBase::GetSystemTag()
{
    return m_impl ? m_impl->GetSystemTag() : std::u16string();
}

std::u16string CDTMBase::GetVersionInfo()
{
    return Callback_GetVersionInfo();
}

bool CDTMBase::IsPrivateDialogEnabled()
{
    return Impl().IsPrivateDialogEnabled();
}

void CDTMBase::CanOpenPrivateDialog(bool enabled)
{
    Impl().CanOpenPrivateDialog(enabled);
}

// Without an implementation object the answer is 0, which is also the code for FDT 1.2.0.
int CDTMBase::GetFdtVersion()
{
    return m_impl ? m_impl->GetFdtVersion() : 0;
}

std::u16string CDTMBase::GetSystemGuiLabel()
{
    return Impl().GetSystemGuiLabel();
}

void CDTMBase::SetSystemGuiLabel(const std::u16string& label)
{
    Impl().SetSystemGuiLabel(label);
}

void CDTMBase::SetIsModifiedInDevice(bool modified)
{
    Impl().SetIsModifiedInDevice(modified);
}

bool CDTMBase::IsModifiedInDevice()
{
    return Impl().IsModifiedInDevice();
}

std::u16string CDTMBase::GetAuxiliaryText()
{
    return Impl().GetAuxiliaryText();
}

// ---------------------------------------------------------------------------------------------
// IDTMBaseCallback defaults

void CDTMBase::Callback_SetLanguage(const std::u16string&) {}

// The default refuses, so a DTM that does not override this accepts no device type in _InitNew.
bool CDTMBase::Callback_VerifyDeviceType(CDeviceType&)
{
    return false;
}

std::u16string CDTMBase::Callback_GetVersionInfo()
{
    return u"";
}

void CDTMBase::Callback_FillDTMInformation(CDTMInformationDocumentImpl&) {}

// Empty means that there is no ready-made document; BuildInformationDocument then fills one by
// Callback_FillDTMInformation.
std::u16string CDTMBase::Callback_myGetDTMInformation()
{
    return u"";
}

GUID CDTMBase::Callback_GetClassID(GUID)
{
    return GUID_NULL;
}

void CDTMBase::Callback_PreInitialize() {}

void CDTMBase::Callback_Initialize(CDeviceType&) {}

std::u16string CDTMBase::Callback_GetTag()
{
    return u"_tag_not_available";
}

bool CDTMBase::Callback_SetCommunication()
{
    return true;
}

// Leaves the flag as the caller set it, which is false, so the frame is told at once that
// communication can be released.
bool CDTMBase::Callback_PrepareToReleaseCommunication(bool&)
{
    return true;
}

bool CDTMBase::Callback_ReleaseCommunication()
{
    return true;
}

bool CDTMBase::Callback_PrepareToRelease()
{
    return true;
}

bool CDTMBase::Callback_PrepareToDelete()
{
    return true;
}

bool CDTMBase::Callback_ExecuteFunction(std::int32_t, const std::u16string&, std::u16string&, bool& handled)
{
    handled = false;
    return false;
}

void CDTMBase::Callback_FillParameterDocument(CDTMParameterDocumentImpl&) {}

bool CDTMBase::Callback_SetExportedVariables(CDTMParameterDocumentImpl&)
{
    return false;
}

void CDTMBase::Callback_GetDocumentation(std::int32_t, OperationPhase, CDocumentation&) {}

void CDTMBase::Callback_OnDataSetTransfer(DataSetTransferEvent) {}

void CDTMBase::Callback_ProcessFunctionsDocument(plat::xml::IXMLDOMDocumentPtr, OperationPhase) {}

// The value stays as VariantInit left it, so an unknown item reads as VT_EMPTY with no error.
void CDTMBase::Callback_GetItem(const std::u16string&, VARIANT&) {}

bool CDTMBase::Callback_SetItem(const std::u16string&, const VARIANT&)
{
    return true;
}

void CDTMBase::Callback_OnChildParameterChanged(const std::u16string&) {}

bool CDTMBase::Callback_Reserved24(const VARIANT&)
{
    return true;
}

bool CDTMBase::Callback_Reserved25(const VARIANT&)
{
    return true;
}

std::u16string CDTMBase::Callback_GetDeviceIdentificationInformation(CDeviceType&, const std::u16string&)
{
    return u"";
}

// ---------------------------------------------------------------------------------------------
// IFdtInterfaceAccess

CComPtr<IFdtCommunication> CDTMBase::GetCommunication()
{
    // The getters here return an empty pointer without an implementation object, so callers have
    // to test the pointer before use.
    return m_impl ? m_impl->GetCommunication() : CComPtr<IFdtCommunication>();
}

CComPtr<IDtmEvents> CDTMBase::GetDtmEvents()
{
    return m_impl ? m_impl->GetDtmEvents() : CComPtr<IDtmEvents>();
}

CComPtr<IDtmEvents2> CDTMBase::GetDtmEvents2()
{
    return m_impl ? m_impl->GetDtmEvents2() : CComPtr<IDtmEvents2>();
}

CComPtr<IScanResultSink> CDTMBase::GetScanResultSink()
{
    return m_impl ? m_impl->GetScanResultSink() : CComPtr<IScanResultSink>();
}

CComPtr<IDtmAuditTrailEvents> CDTMBase::GetDtmAuditTrailEvents()
{
    return m_impl ? m_impl->GetDtmAuditTrailEvents() : CComPtr<IDtmAuditTrailEvents>();
}

// ---------------------------------------------------------------------------------------------
// IChannelAdministration

void CDTMBase::AddChannel(const std::u16string& key, IFdtChannel* channel)
{
    Impl().AddChannel(key, channel);
}

CComPtr<IFdtChannel> CDTMBase::CreateChannel(LONG flags, IChannelOwner* owner, IJobHandlerBase* jobHandler,
                                             CChannelCallbackBase* callback, LONG channelNumber)
{
    // CreateInstance returns an object whose count is still zero. `keep` takes the first
    // reference, and `channel` holds its own, which keeps the object alive after `keep` is gone.
    CComObject<CChannel>* object = nullptr;
    if (FAILED(CComObject<CChannel>::CreateInstance(&object)) || object == nullptr)
        return {};
    // Held while it is set up, so that no answer below can leave it without an owner.
    const CComPtr<IChannelConfiguration> keep(static_cast<IChannelConfiguration*>(object));
    CComPtr<IFdtChannel> channel;
    const HRESULT hr = object->QueryInterface(IFdtChannel::iid, reinterpret_cast<void**>(&channel));
    // A missing IFdtChannel is let through: Init still runs and the caller gets an empty pointer.
    // Other failures are raised as COM errors before Init.
    if (FAILED(hr) && hr != E_NOINTERFACE)
        _com_issue_error(hr);
    object->Init(flags, owner, jobHandler, callback, channelNumber);
    return channel;
}

CComPtr<IChannelCollection> CDTMBase::GetChannelCollection()
{
    return Impl().GetChannelCollection();
}

void CDTMBase::ClearChannels()
{
    Impl().ClearChannels();
}

// ---------------------------------------------------------------------------------------------
// IDecoupledMessages, IDTMBaseCustomization, IDTMParameterDocumentOwner

void CDTMBase::OnDecoupledMessage(UINT message, WPARAM wParam, LPARAM)
{
    // Must come before the cast below: only for this message does wParam hold a string on the
    // heap.
    if (message != CMessageDecoupler::DecoupledMessage)
        return;
    // Takes over the string that came with the message, so it is freed also when the close request
    // throws.
    const std::unique_ptr<std::u16string> invokeId(reinterpret_cast<std::u16string*>(wParam));
    // Not decoupled again, since this call already arrives through the window.
    Impl().CloseActiveXRequest(*invokeId, false);
}

void CDTMBase::AsynchronousReleaseDTM()
{
    LogEntry(u"CDTMBase::AsynchronousReleaseDTM");
    // The window is deleting itself.
    m_decoupler = nullptr;
    // The order matters. The signal goes through m_impl, so after Terminate it would do nothing.
    // The reference to itself is dropped last because that may destroy this object.
    SignalPreparedToRelease();
    Terminate();
    ReleaseSelfReference();
}

CComPtr<IChannelCollection> CDTMBase::OnCreateChannelCollection()
{
    IUnknown* created = nullptr;
    CComPtr<IChannelCollection> collection;
    if (SUCCEEDED(CoCreateInstance(CLSID_ChannelCollection, nullptr, CLSCTX_ALL, IID_IUnknown,
                                   reinterpret_cast<void**>(&created)))) {
        // CoCreateInstance returns a reference that is already counted, so it is adopted and not
        // counted again.
        const CComPtr<IUnknown> unknown = Adopt(created);
        // The class may be served by another process, whose object has to be running before its
        // interfaces are asked for. A failure here or in the query leaves the collection empty and
        // ends in the exception below, so the caller does not get a null one.
        if (SUCCEEDED(OleRun(unknown)))
            unknown->QueryInterface(IChannelCollection::iid, reinterpret_cast<void**>(&collection));
    }
    if (!collection)
        throw CBaseException(Location(u"CDTMBase::OnCreateChannelCollection"), ErrorCode::CreateComObjectFailed,
                             u"CChannelDictionary");
    return collection;
}

bool CDTMBase::IsDataSetDirty()
{
    // Throws without an implementation object, whereas _IsDirty answers S_FALSE for the same case.
    return GetPersistenceManager().IsDirty();
}

const CDeviceType& CDTMBase::GetOwnerDeviceType()
{
    return GetDeviceType();
}

CComPtr<IChannelCollection> CDTMBase::GetOwnerChannelCollection()
{
    return GetChannelCollection();
}
