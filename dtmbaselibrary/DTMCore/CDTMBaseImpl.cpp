/*
 * Connects one DTM object to the frame application that hosts it, over COM. Initialize wires the
 * state machine, persistence, function and UI managers together, and the SetContainer and
 * SetFrameInterface calls then register the frame's interfaces as cookies, which the other methods
 * turn back into counted pointers when they need them. Requests to the frame first pass
 * VerifyCondition and mostly report failure by their return value, while the child operations
 * throw; outgoing events are best effort and end in the log. Fields guarded by m_statusLock are
 * copied out before calls leave the object. Terminate undoes the wiring and, for the last object
 * counted in the module, also clears the shared caches.
 */
#include "DTMCore/CDTMBaseImpl.h"
#include <string>
#include "DTMCore/CStateTracker.h"
#include "DTMCore/IDTMBaseCallback.h"
#include "DTMCore/IDTMBaseCustomization.h"
#include "Decoupling/CGIT.h"
#include "Decoupling/CMessageDecoupler.h"
#include "Documents/IDTMParameterDocumentOwner.h"
#include "Enumerations/EnumerationTexts.h"
#include "Exceptions/HandlerLadder.h"
#include "Utilities/CConversions.h"
#include "Language/CLanguageSupport.h"
#include "Logging/CLogger.h"
#include "Threading/CAutoLock.h"
#include "Utilities/CModuleLoader.h"
#include "Utilities/CStringUtilities.h"
#include "Utilities/ModulePaths.h"
#include "VersionAdaptation/CFdtVersionExtender_1_2.h"
#include "VersionAdaptation/CFdtVersionExtender_1_2_1.h"
#include "Xml/CFdtCommonNamespaceManager.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXmlNodeValueEnumerator.h"
#include "clock.h"
#include "fdtframe.h"

namespace {

// Numbers carried by CBaseException: 525 from both VerifyCondition overloads, 540 when the
// container has no IFdtTopology, 582 when a channel name is not found, 583 when the frame turns
// down a topology call.
constexpr WORD kOperationRejected = 525;
constexpr WORD kInterfaceNotSupported = 540;
constexpr WORD kChannelNotFound = 582;
constexpr WORD kFrameRefused = 583;

// Modules that the DTM depends on and registers when their classes cannot be created.
constexpr const char* kSatelliteModules[] = {"Brevantis_01.so"};

constexpr std::u16string_view kExplorerViewProgId = u"LorvaneUI.ExplorerView";
constexpr std::u16string_view kTopologyScanNamespace = u"x-schema:DTMTopologyScanSchema.xml";
// What an FDT 1.2 frame without a scan-result sink receives when a scan answered something else.
constexpr std::u16string_view kEmptyTopologyScan =
    u"<?xml version='1.0'?>\t\t\t\t\t\t\t\t<TopologyScan xmlns='x-schema:DTMTopologyScanSchema.xml' "
    u"xmlns:dtmInfo='x-schema:DTMInformationSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' >"
    u"\t\t\t\t\t\t\t\t</TopologyScan>";

// Shared by every DTM object of the module.
std::atomic<LONG> g_initializationCount{0};
// Raised by GetDTMForSystemTag and lowered by ReleaseDTMForSystemTag. It counts for the whole
// module, so Terminate of one DTM can warn about a tag that another DTM still holds.
std::atomic<LONG> g_outstandingSystemTagDTMs{0};

// The default argument is evaluated at the place of the call, so the position in the text is the
// caller's and not this function's. Pass no second argument unless another position is wanted.
std::u16string Location(std::u16string_view operation,
                        const std::source_location& where = std::source_location::current())
{
    return FormatSourceLocation(u"CDTMBaseImpl::" + std::u16string(operation), where);
}

// The calls below use the temporary as Bstr(x).GetBSTR(). The string lives until the end of the
// full expression, which covers the COM call but not a pointer kept beyond it.
_bstr_t Bstr(std::u16string_view text)
{
    return _bstr_t(text);
}

VARIANT_BOOL VariantBool(bool value)
{
    // VARIANT_TRUE is -1, not 1, so a C++ bool must not be cast straight to VARIANT_BOOL; a frame
    // comparing with VARIANT_TRUE would miss it.
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

std::u16string NodeText(const plat::xml::IXMLDOMNodePtr& node)
{
    // Prefers the node's own value, as attributes have, and falls back to the text content for
    // nodes that carry no value.
    return node->nodeValue().value_or(node->text());
}

// The frame refused a topology call; the text names the call and its result.
CBaseException FrameRefused(std::u16string_view location, std::u16string_view call, HRESULT hr)
{
    return CBaseException(location, kFrameRefused, std::u16string(call) + u" hr=" + CConversions::to_string(hr));
}

template <class Interface>
CComPtr<Interface> Adopt(Interface* counted)
{
    // Attach takes over the reference without adding one. Use it only for pointers that were
    // already counted for the caller, such as COM out parameters; a borrowed pointer would be
    // released once too often. Null gives an empty result.
    CComPtr<Interface> result;
    result.Attach(counted);
    return result;
}

} // namespace

CDTMBaseImpl::CDTMBaseImpl() = default;

CDTMBaseImpl::~CDTMBaseImpl()
{
    LogEntry(u"~CDTMBaseImpl");
    // A close request still on its way to the frame uses this object's services.
    m_uiManager.WaitForCloseRequests();
    // A registration left behind would keep the frame's objects alive for the life of the process.
    CGIT::Instance().RevokeInterface(m_communicationCookie.exchange(0));
    // exchange(0) hands the cookie to a single caller, so a registration already taken by
    // SetContainer or Terminate is not revoked a second time here.
    CGIT::Instance().RevokeInterface(m_containerCookie.exchange(0));
}

// ---------------------------------------------------------------------------------------------
// Life cycle and members

void CDTMBaseImpl::Initialize(IDTMBaseCallback* callback, IDTMBaseCustomization* customization, HMODULE module,
                              CMessageDecoupler* decoupler)
{
    // Counted before any step that can throw, so an Initialize that fails in SelfRegistration
    // still needs its Terminate to keep the count balanced.
    ++g_initializationCount;
    m_decoupler = decoupler;
    m_customization = customization;
    // Must be set before SelfRegistration, because the log lines written there ask GetTag, which
    // reads this pointer.
    m_callback = callback;
    m_linkedDTMList.SetContainerServices(this);
    SelfRegistration(module);
    // Without a customization the collection stays empty: AddChannel and ClearChannels then do
    // nothing, and FindChannelByName raises E_POINTER.
    if (m_customization != nullptr)
        m_channelCollection = m_customization->OnCreateChannelCollection();
    CStateTracker* tracker = m_stateMachine.GetTracker();
    m_persistenceAdapter.Initialize(this, &m_deviceType);
    m_persistenceManager.SetInterfaces(this, this, this, m_callback, &m_persistenceAdapter);
    // The cast gives null when the callback does not also implement IDTMParameterDocumentOwner, so
    // that interface is optional for a device.
    m_parameterDocument.Initialize(dynamic_cast<IDTMParameterDocumentOwner*>(m_callback), u"");
    m_functionManager.Initialize(this, this, &m_uiManager, &m_functionCallback);
    m_uiManager.Initialize(this, this);
    m_onlineStateObserver.Initialize(tracker, this, this, &m_uiManager);
    // VerifyCondition, GetFdtVersion and SetFdtVersion reach the extender under this lock, so it
    // is also installed under it. A DTM starts as FDT 1.2 until SetFdtVersion says otherwise.
    CAutoLock lock(m_statusLock);
    m_versionExtender = std::make_unique<CFdtVersionExtender_1_2>(this);
}

void CDTMBaseImpl::Terminate()
{
    LogEntry(u"Terminate");
    // Close requests on their way to the frame still need its container.
    m_uiManager.WaitForCloseRequests();
    m_onlineStateObserver.Uninitialize();
    // Revokes the container's registration, so from here on GetContainer comes back empty and
    // events are dropped silently. The communication interface keeps its registration until
    // SetFrameInterface or the destructor revokes it.
    SetContainer(nullptr);
    m_stateMachine.GetTracker()->RemoveAllTriggers();
    // The loop lowers the count only while it is above zero, so a surplus Terminate cannot drive
    // it negative. A failed exchange reloads count; a successful one leaves the value from before
    // the decrement in it.
    LONG count = g_initializationCount.load();
    bool balanced = false;
    while (count > 0 && !(balanced = g_initializationCount.compare_exchange_weak(count, count - 1))) {
    }
    // With two DTMs alive, the first Terminate sees count 2, leaves 1 and keeps the caches; the
    // second sees count 1, leaves 0 and clears them. Starting from 0 the loop is never entered and
    // the warning is logged.
    if (!balanced) {
        CLogger::Instance().Log(LogLevels::Warning, GetTag(), Location(u"Terminate"),
                                u"Imbalance between Initialize and Terminate detected!", u"");
    } else if (count == 1) {
        // The schema cache and the language texts are singletons used by the module's other DTMs
        // as well, which is why only the last one clears them.
        CXMLLoader::Instance().ClearSchemaCache();
        CLanguageSupport::Instance().Clear();
    }
    // Only a hint for diagnosis: the counter is neither reset nor are the outstanding DTMs
    // released here.
    if (g_outstandingSystemTagDTMs.load() != 0)
        CLogger::Instance().Log(LogLevels::Warning, GetTag(), Location(u"Terminate"),
                                u"Imbalance between GetDTMForSystemTag and ReleaseDTMForSystemTag detected!", u"");
    m_channelCollection.Release();
}

LONG CDTMBaseImpl::GetInitializationCount()
{
    return g_initializationCount.load();
}

LONG CDTMBaseImpl::GetOutstandingSystemTagDTMs()
{
    return g_outstandingSystemTagDTMs.load();
}

void CDTMBaseImpl::SelfRegistration(HMODULE module)
{
    // Without a module handle there is no directory to search, so registration is skipped
    // altogether, including the probe.
    if (module == nullptr)
        return;
    // Creating a channel collection shows whether the classes are registered already. If it works,
    // the probe object is released at once and nothing is loaded.
    IUnknown* probe = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ChannelCollection, nullptr, CLSCTX_ALL, IID_IUnknown,
                                   reinterpret_cast<void**>(&probe)))) {
        probe->Release();
        return;
    }
    CModuleLoader& loader = CModuleLoader::Instance();
    for (const char* fileName : kSatelliteModules) {
        // Stays at E_FAIL unless DllRegisterServer really ran and reported its own result, so a
        // module not found, an entry point not called and an exception before that point all end
        // in the throw below.
        HRESULT result = E_FAIL;
        try {
            // The system directory is tried first, and the directory of the calling module only
            // when that gave no library.
            void* library = nullptr;
            if (const std::optional<std::string> systemDirectory = loader.SystemDirectory())
                library = loader.Load(JoinPath(*systemDirectory, fileName));
            if (library == nullptr)
                library = loader.Load(JoinPath(GetModulePathA(module), fileName));
            if (library != nullptr) {
                if (const std::optional<HRESULT> registered = loader.CallEntry(library, "DllRegisterServer"))
                    result = *registered;
                // The library was needed only for its registration entry, so it is unloaded again
                // whatever the entry returned.
                loader.Unload(library);
            }
        } catch (...) {
            LogCaught();
        }
        // The first module that cannot be registered ends the loop, and with it Initialize, since
        // the exception is not caught there.
        if (FAILED(result))
            throw CBaseException(Location(u"SelfRegistration"), ErrorCode::CreateComObjectFailed, u"");
    }
}

void CDTMBaseImpl::SetLanguage(const std::u16string& language)
{
    CAutoLock lock(m_statusLock);
    m_language = language;
}

void CDTMBaseImpl::SetSystemTag(const std::u16string& systemTag)
{
    CAutoLock lock(m_statusLock);
    m_systemTag = systemTag;
}

void CDTMBaseImpl::SetContainer(IFdtContainer* container)
{
    // The old registration goes first, for a null container too, so that replacing a container
    // never leaves two registrations behind.
    CGIT::Instance().RevokeInterface(m_containerCookie.exchange(0));
    if (container == nullptr)
        return;
    // The frame's pointer is not stored directly. GetContainer fetches a counted reference through
    // this cookie each time it is needed.
    m_containerCookie = CGIT::Instance().RegisterInterface(container, IFdtContainer::iid);
    BSTR path = nullptr;
    container->GetXMLSchemaPath(&path);
    // Passing false makes the wrapper take over the BSTR instead of copying it, so the string
    // allocated by the frame is freed on leaving the method.
    const _bstr_t answer(path, false);
    // Taken only after the frame has answered, so no foreign call runs while the lock is held.
    // SetContainer(nullptr) returns earlier and therefore keeps the last schema path.
    CAutoLock lock(m_statusLock);
    m_schemaPath = answer.str();
}

void CDTMBaseImpl::SetFrameInterface(IFdtCommunication* communication)
{
    // Works as in SetContainer: the previous registration is dropped in any case, and null only
    // clears it.
    CGIT::Instance().RevokeInterface(m_communicationCookie.exchange(0));
    if (communication != nullptr)
        m_communicationCookie = CGIT::Instance().RegisterInterface(communication, IFdtCommunication::iid);
}

void CDTMBaseImpl::SetFdtVersion(int version)
{
    {
        CAutoLock lock(m_statusLock);
        // A version that is already active keeps its extender, and nothing is logged.
        if (m_versionExtender && m_versionExtender->IsFdt121() == version)
            return;
        m_versionExtender.reset();
        // Only 1 selects FDT 1.2.1; every other number falls back to 1.2. For example, 5 builds
        // the 1.2 extender, logs the warning below and then the trace line for 1.2.
        if (version == 1)
            m_versionExtender = std::make_unique<CFdtVersionExtender_1_2_1>(this);
        else
            m_versionExtender = std::make_unique<CFdtVersionExtender_1_2>(this);
    }
    // Logging waits until the lock is released, because GetTag calls out to the device's callback.
    if (version != 0 && version != 1)
        CLogger::Instance().Log(LogLevels::Warning, GetTag(), Location(u"SetFdtVersion"),
                                u"Unknown Fdt Version, fall back to 1.2", u"");
    CLogger::Instance().Log(LogLevels::LibraryTrace, GetTag(), Location(u"SetFdtVersion"),
                            version == 1 ? u"Running in Fdt 1.2.1" : u"Running in Fdt 1.2", u"");
}

void CDTMBaseImpl::SetDeviceType(const CDeviceType& deviceType)
{
    LogEntry(u"SetDeviceType");
    // Assigned in place on purpose: Initialize gave m_persistenceAdapter the address of this
    // member, so the object itself must stay where it is.
    m_deviceType = deviceType;
}

void CDTMBaseImpl::SetUserInfo(const std::u16string& xml)
{
    GuardRethrow(Location(u"SetUserInfo"), [&] { m_userInfo.LoadFromXML(xml); });
}

std::u16string CDTMBaseImpl::GetSchemaPath()
{
    CAutoLock lock(m_statusLock);
    return m_schemaPath;
}

void CDTMBaseImpl::SetInformationText(const std::u16string& text)
{
    CAutoLock lock(m_statusLock);
    m_informationText = text;
}

std::u16string CDTMBaseImpl::GetInformationText()
{
    CAutoLock lock(m_statusLock);
    return m_informationText;
}

CComPtr<IChannelCollection> CDTMBaseImpl::GetChannelCollection()
{
    return m_channelCollection;
}

void CDTMBaseImpl::AddChannel(const std::u16string& channelId, IFdtChannel* channel)
{
    // Adding is not part of IChannelCollection, so the collection is asked for its extension
    // interface. A collection that is absent or lacks the extension makes the call do nothing.
    const IChannelCollectionExtensionPtr extension(m_channelCollection.p);
    if (!extension)
        return;
    // The channel learns its identifier before it enters the collection. Channels without
    // IChannelConfiguration are added all the same, under the identifier given here.
    if (const IChannelConfigurationPtr configuration = IChannelConfigurationPtr(channel))
        configuration->SetChannelId(Bstr(channelId).GetBSTR());
    extension->Add(Bstr(channelId).GetBSTR(), channel);
}

void CDTMBaseImpl::ClearChannels()
{
    if (const IChannelCollectionExtensionPtr extension = IChannelCollectionExtensionPtr(m_channelCollection.p))
        extension->Clear();
}

CComPtr<IFdtChannel> CDTMBaseImpl::FindChannelByName(const std::u16string& name)
{
    const CComPtr<IChannelCollection> collection = GetChannelCollection();
    // A missing collection is a COM error and not kChannelNotFound, so callers can tell an
    // uninitialized DTM from a wrong name.
    if (!collection)
        _com_issue_error(E_POINTER);
    IFdtChannel* channel = nullptr;
    const _variant_t index(Bstr(name));
    const HRESULT hr = collection->Item(index, &channel);
    // Adopted before the result is checked, so a pointer returned along with a failure is still
    // released. Success with a null channel counts as not found.
    CComPtr<IFdtChannel> found = Adopt(channel);
    if (FAILED(hr) || !found)
        throw CBaseException(Location(u"FindChannelByName"), kChannelNotFound, name);
    return found;
}

// Location is evaluated here, so the logged position is the one in this helper; the operation name
// is what identifies the calling method.
void CDTMBaseImpl::LogEntry(std::u16string_view operation)
{
    CLogger::Instance().Log(LogLevels::LibraryTrace, GetTag(), Location(operation), u"", u"");
}

// For use inside a catch block only, where there is a current exception to describe; the callers
// in this class all sit in catch (...) handlers.
void CDTMBaseImpl::LogCaught()
{
    // The ladder's lines name the handler's place, not its method.
    LogCaughtException(GetTag(), FormatSourceLocation(u""));
}

void CDTMBaseImpl::LogFrameFailure(std::u16string_view operation, std::u16string_view message, HRESULT hr, int level)
{
    CLogger::Instance().Log(level, GetTag(), Location(operation), message, CConversions::to_string(hr));
}

// ---------------------------------------------------------------------------------------------
// IFdtInterfaceAccess

CComPtr<IFdtCommunication> CDTMBaseImpl::GetCommunication()
{
    // The cookie is read once, so the value tested is the value used even if another thread
    // replaces the registration in between. Zero means that no interface is registered.
    const DWORD cookie = m_communicationCookie.load();
    if (cookie == 0)
        return {};
    return Adopt(static_cast<IFdtCommunication*>(CGIT::Instance().GetInterface(cookie, IFdtCommunication::iid)));
}

CComPtr<IFdtContainer> CDTMBaseImpl::GetContainer()
{
    // As in GetCommunication, one read of the cookie serves both the test and the lookup, and the
    // returned pointer owns its reference.
    const DWORD cookie = m_containerCookie.load();
    if (cookie == 0)
        return {};
    return Adopt(static_cast<IFdtContainer*>(CGIT::Instance().GetInterface(cookie, IFdtContainer::iid)));
}

template <class Interface>
CComPtr<Interface> CDTMBaseImpl::QueryContainer()
{
    // The result is empty both when no container is set and when the container lacks the
    // interface, so callers must test it. They must also expect an exception, which is why the
    // event methods query inside a try block.
    const CComPtr<IFdtContainer> container = GetContainer();
    if (!container)
        return {};
    // Raises the COM error for any failure other than "not offered".
    const _com_ptr_t<Interface> offered(container.p);
    return CComPtr<Interface>(offered.GetInterfacePtr());
}

CComPtr<IDtmEvents> CDTMBaseImpl::GetDtmEvents()
{
    return QueryContainer<IDtmEvents>();
}

CComPtr<IDtmEvents2> CDTMBaseImpl::GetDtmEvents2()
{
    return QueryContainer<IDtmEvents2>();
}

CComPtr<IScanResultSink> CDTMBaseImpl::GetScanResultSink()
{
    return QueryContainer<IScanResultSink>();
}

CComPtr<IDtmAuditTrailEvents> CDTMBaseImpl::GetDtmAuditTrailEvents()
{
    return QueryContainer<IDtmAuditTrailEvents>();
}

// ---------------------------------------------------------------------------------------------
// IDTMStatus

void CDTMBaseImpl::SetState(DTMState state, bool force, const std::u16string& reason)
{
    GuardRethrow(Location(u"SetState"), [&] {
        // Asking for the current state is a no-op, even with force set, so the state machine is
        // not entered and the reason is dropped.
        if (GetState() == state)
            return;
        m_stateMachine.SetState(state, force, reason);
    });
}

void CDTMBaseImpl::SendNote(std::u16string_view attribute, std::u16string_view value)
{
    // Builds a one-attribute document, for example <DTMInfo isCommunicating='1' />. Nothing is
    // escaped, so attribute and value have to be free of quotes and markup.
    std::u16string note = u"<DTMInfo ";
    note += attribute;
    note += u"='";
    note += value;
    note += u"' />";
    m_uiManager.NotifyAll(CUIManager::DtmInfoEvent, note);
}

void CDTMBaseImpl::SetDataSetState(std::int32_t dataSetState)
{
    GuardRethrow(Location(u"SetDataSetState"), [&] {
        bool changed = false;
        {
            // Comparing and storing under one lock lets only one of several threads that set the
            // same value see the change. The block ends before the note goes out, so listeners are
            // not called with the lock held.
            CAutoLock lock(m_statusLock);
            changed = m_dataSetState != dataSetState;
            m_dataSetState = dataSetState;
        }
        if (!changed)
            return;
        // Reads the state again through the getter, so if another thread has changed it meanwhile,
        // the note carries the newer value.
        SendNote(u"dataSetState", DataSetStateToText(GetDataSetState()));
        m_persistenceAdapter.SetModified();
    });
}

void CDTMBaseImpl::SetIsCommunicating(int mode)
{
    GuardRethrow(Location(u"SetIsCommunicating"), [&] {
        // Mode 1 reports the end of communication, mode 2 its start, and mode 3 is a pulse that
        // may come with every telegram. Modes 1 and 2 send a note only when the flag really
        // changes.
        switch (mode) {
        case 1:
            // With the last pulse at zero, the next mode 3 call passes the 100 ms test at once,
            // unless the tick counter itself is still below 100.
            m_lastPulse = 0;
            if (m_communicating.exchange(false))
                SendNote(u"isCommunicating", u"0");
            break;
        case 2:
            m_lastPulse = 0;
            if (!m_communicating.exchange(true))
                SendNote(u"isCommunicating", u"1");
            break;
        case 3: {
            // A pulse also sets the flag, so a mode 1 call after it finds the flag set and reports
            // the end.
            m_communicating = true;
            const DWORD now = ::GetTickCount();
            // Pulses are thinned to one note per 100 ms, and the exchange lets only one of several
            // competing threads send it. Across the wrap, last 0xFFFFFFF0 and now 0x00000064 give
            // 0x74, that is 116 ms, so the note is sent.
            DWORD last = m_lastPulse.load();
            // Unsigned difference: also right across the wrap of the tick counter.
            if (static_cast<DWORD>(now - last) >= 100 && m_lastPulse.compare_exchange_strong(last, now))
                SendNote(u"isCommunicating", u"1");
            break;
        }
        default:
            // Any other mode clears the flag without telling anybody.
            m_communicating = false;
            break;
        }
    });
}

void CDTMBaseImpl::SetIsCommunicating(bool communicating)
{
    GuardRethrow(Location(u"SetIsCommunicating"), [&] {
        // exchange returns the former value, so repeated calls with the same value stay silent.
        // Unlike the numbered modes, this overload leaves the pulse time alone.
        if (m_communicating.exchange(communicating) != communicating)
            SendNote(u"isCommunicating", communicating ? u"1" : u"0");
    });
}

DTMState CDTMBaseImpl::GetState()
{
    return m_stateMachine.GetState();
}

std::int32_t CDTMBaseImpl::GetDataSetState()
{
    CAutoLock lock(m_statusLock);
    return m_dataSetState;
}

bool CDTMBaseImpl::VerifyCondition(FrameCallbackId callbackId)
{
    // Returns true or throws, never false, so callers may ignore the result and rely on the
    // exception to leave their try block.
    std::u16string refused;
    {
        CAutoLock lock(m_statusLock);
        // Before the first extender every call into the frame is allowed, as with an FDT 1.2 frame.
        if (!m_versionExtender || m_versionExtender->IsCallbackAllowed(callbackId))
            return true;
        // The name must be fetched while the lock is held, since SetFdtVersion may destroy the
        // extender as soon as it is free. The state is added afterwards, outside the lock.
        refused = m_versionExtender->GetCallbackName(callbackId);
    }
    refused += u" [State:" + CDTMStateMachine::GetStateName(GetState()) + u"]";
    throw CBaseException(FormatSourceLocation(u"CDTMBaseImpl::VerifyCondition (outgoing)"), kOperationRejected,
                         refused);
}

bool CDTMBaseImpl::VerifyCondition(StateCondition condition)
{
    // Same contract as the overload for frame calls, but judged by the state machine: true, or an
    // exception naming the condition and the current state.
    if (m_stateMachine.IsConditionAllowed(condition))
        return true;
    throw CBaseException(Location(u"VerifyCondition"), kOperationRejected,
                         CDTMStateMachine::GetConditionName(condition) + u" [State:" +
                             CDTMStateMachine::GetStateName(GetState()) + u"]");
}

bool CDTMBaseImpl::GetAuxiliaryFlag()
{
    return m_auxiliaryFlag;
}

void CDTMBaseImpl::SetAuxiliaryFlag(bool flag)
{
    m_auxiliaryFlag = flag;
}

std::u16string CDTMBaseImpl::GetTag()
{
    // An empty tag instead of an error, because nearly every log line asks for it and logging has
    // to work before Initialize has set the callback.
    return m_callback != nullptr ? m_callback->Callback_GetTag() : std::u16string();
}

std::u16string CDTMBaseImpl::GetSystemTag()
{
    CAutoLock lock(m_statusLock);
    return m_systemTag;
}

std::u16string CDTMBaseImpl::GetVersionInfo()
{
    // Unlike the tag, the version has no useful substitute, so a missing callback is reported as a
    // class that was not initialized.
    if (m_callback == nullptr)
        throw CBaseException(Location(u"GetVersionInfo"), ErrorCode::ClassNotInitialized, u"");
    return m_callback->Callback_GetVersionInfo();
}

bool CDTMBaseImpl::IsPrivateDialogEnabled()
{
    return m_privateDialogEnabled;
}

void CDTMBaseImpl::CanOpenPrivateDialog(bool enabled)
{
    GuardRethrow(Location(u"CanOpenPrivateDialog"), [&] {
        // The old value returned by exchange decides whether anything happens; setting the same
        // value again sends neither the note nor the event.
        if (m_privateDialogEnabled.exchange(enabled) == enabled)
            return;
        SendNote(u"isPrivateDialogEnabled", enabled ? u"1" : u"0");
        // Follows the note to the DTM's own user interface, so that the frame too is told that the
        // available functions may differ now.
        SignalFunctionChanged();
    });
}

int CDTMBaseImpl::GetFdtVersion()
{
    CAutoLock lock(m_statusLock);
    // Answers 0, as for FDT 1.2, while no extender exists; SignalScanResponse relies on 0 to
    // choose its fallback.
    return m_versionExtender ? m_versionExtender->IsFdt121() : 0;
}

std::u16string CDTMBaseImpl::GetSystemGuiLabel()
{
    CAutoLock lock(m_statusLock);
    return m_systemGuiLabel;
}

void CDTMBaseImpl::SetSystemGuiLabel(const std::u16string& label)
{
    CAutoLock lock(m_statusLock);
    m_systemGuiLabel = label;
}

void CDTMBaseImpl::SetIsModifiedInDevice(bool modified)
{
    GuardRethrow(Location(u"SetIsModifiedInDevice"), [&] {
        bool changed = false;
        {
            // Follows the pattern of SetDataSetState: decide under the lock, then notify and mark
            // the data as modified outside it, and only on a real change.
            CAutoLock lock(m_statusLock);
            changed = m_modifiedInDevice != modified;
            m_modifiedInDevice = modified;
        }
        if (!changed)
            return;
        SendNote(u"modifiedInDevice", modified ? u"1" : u"0");
        m_persistenceAdapter.SetModified();
    });
}

bool CDTMBaseImpl::IsModifiedInDevice()
{
    CAutoLock lock(m_statusLock);
    return m_modifiedInDevice;
}

std::u16string CDTMBaseImpl::GetAuxiliaryText()
{
    CAutoLock lock(m_statusLock);
    // Hands out the text stored by SetLanguage; there is no separate field behind it.
    return m_language;
}

// ---------------------------------------------------------------------------------------------
// IContainerServices

bool CDTMBaseImpl::OpenActiveXRequest(const std::u16string& functionCall)
{
    try {
        // Throws when the FDT version in use does not allow the call; the handler below turns
        // that, like any other exception, into false.
        VerifyCondition(FrameCallback_FdtActiveX);
        const CComPtr<IFdtActiveX> activeX = QueryContainer<IFdtActiveX>();
        if (!activeX)
            return false;
        // Starts as true, so a frame that returns success without writing the flag counts as
        // having accepted. Only an explicit refusal or a failed result gives false.
        VARIANT_BOOL accepted = VARIANT_TRUE;
        const HRESULT hr =
            activeX->OpenActiveXControlRequest(Bstr(GetSystemTag()).GetBSTR(), Bstr(functionCall).GetBSTR(), &accepted);
        return SUCCEEDED(hr) && accepted == VARIANT_TRUE;
    } catch (...) {
        LogCaught();
        return false;
    }
}

bool CDTMBaseImpl::CloseActiveXRequest(const std::u16string& invokeId, bool decouple)
{
    try {
        VerifyCondition(FrameCallback_FdtActiveX);
        // True from this branch means only that the request was queued, not that the frame has
        // closed anything. Without a decoupler the frame is called directly, even if decoupling
        // was asked for.
        if (m_decoupler != nullptr && decouple) {
            // The window's thread takes the copy over; a refused post leaves it with us.
            auto* copy = new std::u16string(invokeId);
            const BOOL posted =
                m_decoupler->PostMessage(CMessageDecoupler::DecoupledMessage, reinterpret_cast<WPARAM>(copy), 0);
            if (!posted)
                delete copy;
            return posted != FALSE;
        }
        const CComPtr<IFdtActiveX> activeX = QueryContainer<IFdtActiveX>();
        if (!activeX)
            return false;
        VARIANT_BOOL accepted = VARIANT_TRUE;
        const HRESULT hr = activeX->CloseActiveXControlRequest(Bstr(invokeId).GetBSTR(), &accepted);
        if (SUCCEEDED(hr) && accepted == VARIANT_TRUE)
            return true;
        // Also reached when the call succeeded but the frame refused, in which case the logged
        // result is a success code.
        LogFrameFailure(u"CloseActiveXRequest", u"IFdtActiveX::CloseActiveXControlRequest failed!", hr,
                        LogLevels::Warning);
        return false;
    } catch (...) {
        LogCaught();
        return false;
    }
}

bool CDTMBaseImpl::LockDataSet()
{
    return ChangeDataSetLock(true);
}

bool CDTMBaseImpl::UnlockDataSet()
{
    return ChangeDataSetLock(false);
}

bool CDTMBaseImpl::ChangeDataSetLock(bool lock)
{
    const std::u16string_view operation = lock ? u"LockDataSet" : u"UnlockDataSet";
    bool done = false;
    try {
        VerifyCondition(lock ? FrameCallback_LockDataSet : FrameCallback_UnlockDataSet);
        if (const CComPtr<IFdtContainer> container = GetContainer()) {
            // Starts as false, the opposite of the ActiveX calls: a lock counts as granted only if
            // the frame says so explicitly.
            VARIANT_BOOL granted = VARIANT_FALSE;
            const _bstr_t systemTag(GetSystemTag());
            const HRESULT hr = lock ? container->LockDataSet(systemTag.GetBSTR(), &granted)
                                    : container->UnlockDataSet(systemTag.GetBSTR(), &granted);
            done = SUCCEEDED(hr) && granted == VARIANT_TRUE;
        }
    } catch (...) {
        LogCaught();
        done = false;
    }
    // One place reports every outcome, so a missing container, a refusal and an exception all end
    // in the same warning and a false result.
    if (done)
        CLogger::Instance().Log(LogLevels::LibraryTrace, GetTag(), Location(operation),
                                lock ? u"DataSet was successfully locked" : u"DataSet was successfully unlocked",
                                GetSystemTag());
    else
        CLogger::Instance().Log(LogLevels::Warning, GetTag(), Location(operation),
                                lock ? u"Cannot lock DTM dataset" : u"UnlockDataSet failed!", u"");
    return done;
}

CComPtr<IUnknown> CDTMBaseImpl::GetDTMForSystemTag(const std::u16string& systemTag)
{
    LogEntry(u"GetDTMForSystemTag");
    try {
        VerifyCondition(FrameCallback_FdtTopology);
        const CComPtr<IFdtTopology> topology = QueryContainer<IFdtTopology>();
        if (!topology)
            return {};
        IUnknown* dtm = nullptr;
        const HRESULT hr = topology->GetDtmForSystemTag(Bstr(systemTag).GetBSTR(), &dtm);
        // Takes over the reference before the result is looked at, so a pointer returned with a
        // failure is released as well.
        CComPtr<IUnknown> answer = Adopt(dtm);
        if (SUCCEEDED(hr)) {
            // The frame now holds the DTM for this object. A caller that got a pointer has to call
            // ReleaseDTMForSystemTag with the same tag, besides dropping the pointer itself.
            ++g_outstandingSystemTagDTMs;
            return answer;
        }
        CLogger::Instance().Log(LogLevels::Warning, GetTag(), Location(u"GetDTMForSystemTag"), u"SystemTag not found!",
                                u"");
    } catch (...) {
        // An unknown or refused tag means only that there is no such DTM.
    }
    return {};
}

bool CDTMBaseImpl::ReleaseDTMForSystemTag(const std::u16string& systemTag)
{
    LogEntry(u"ReleaseDTMForSystemTag");
    bool released = false;
    try {
        VerifyCondition(FrameCallback_FdtTopology);
        if (const CComPtr<IFdtTopology> topology = QueryContainer<IFdtTopology>()) {
            VARIANT_BOOL done = VARIANT_FALSE;
            const HRESULT hr = topology->ReleaseDtmForSystemTag(Bstr(systemTag).GetBSTR(), &done);
            if (SUCCEEDED(hr) && done == VARIANT_TRUE) {
                // Lowered only when the frame confirmed the release; after a refusal the DTM still
                // counts as outstanding and Terminate will mention it.
                --g_outstandingSystemTagDTMs;
                released = true;
            }
        }
    } catch (...) {
        released = false;
    }
    if (!released)
        CLogger::Instance().Log(LogLevels::Warning, GetTag(), Location(u"ReleaseDTMForSystemTag"),
                                u"ReleaseDTMForSystemTag failed!", u"");
    return released;
}

bool CDTMBaseImpl::IsProtocolRequired(const std::u16string& childSystemTag, const std::u16string& busCategory)
{
    bool required = false;
    CComPtr<IUnknown> child;
    try {
        // The child is declared outside the try block so that the cleanup after it runs for every
        // outcome. Any error on the way leaves the answer at false.
        child = GetDTMForSystemTag(childSystemTag);
        const IDtmParameterPtr parameters = child ? IDtmParameterPtr(child.p) : IDtmParameterPtr();
        BSTR text = nullptr;
        if (parameters && SUCCEEDED(parameters->GetParameters(Bstr(u"FDT").GetBSTR(), &text))) {
            // Takes ownership of the returned string. The branch further down frees it by hand for
            // the case that the call failed but still delivered text.
            const _bstr_t document(text, false);
            CDeviceType deviceType(document.str(), this);
            const plat::xml::IXMLDOMDocumentPtr protocols =
                CXMLLoader::Instance().LoadFromString(deviceType.ExtractRequiredProtocols(), true);
            if (protocols) {
                CLogger::Instance().Log(LogLevels::LibraryTrace, GetTag(), Location(u"IsProtocolRequired"),
                                        u"Required protocols of the child DTM", protocols->xml());
                // Each protocol entry of the child's device type carries a bus category; a single
                // match with busCategory is enough, so the search stops there.
                const plat::xml::IXMLDOMNodeListPtr categories =
                    protocols->selectNodes(u"//fdt:BusCategory/@busCategory");
                for (const plat::xml::IXMLDOMNodePtr& category : *categories) {
                    if (CStringUtilities::Compare(NodeText(category), busCategory, true)) {
                        required = true;
                        break;
                    }
                }
            }
        } else if (text != nullptr) {
            SysFreeString(text);
        }
    } catch (...) {
        LogCaught();
    }
    // The parameter interface has left its scope by now. The frame is told first, and the last
    // local reference is dropped afterwards.
    if (child) {
        ReleaseDTMForSystemTag(childSystemTag);
        child.Release();
    }
    return required;
}

void CDTMBaseImpl::GetLinkedDTMs(const std::u16string& parentSystemTag, const std::u16string& selection,
                                 std::vector<std::u16string>& systemTags)
{
    try {
        const CComPtr<IFdtTopology> topology = QueryContainer<IFdtTopology>();
        VerifyCondition(FrameCallback_FdtTopology);
        if (!topology) {
            CLogger::Instance().Log(LogLevels::Warning, GetTag(), Location(u"GetLinkedDTMs"),
                                    u"Container application does not suppoert IFdtTopology", u"");
            return;
        }
        // Owned by the wrapper right after the call, so the early return on failure does not leak
        // it.
        BSTR text = nullptr;
        const HRESULT hr =
            topology->GetChildren(Bstr(parentSystemTag).GetBSTR(), Bstr(selection).GetBSTR(), &text);
        const _bstr_t answer(text, false);
        if (FAILED(hr)) {
            LogFrameFailure(u"GetLinkedDTMs", u"IFdtContainer::GetChildNodes failed!", hr, LogLevels::Warning);
            return;
        }
        const plat::xml::IXMLDOMDocumentPtr document =
            CXMLLoader::Instance().LoadFromString(answer.str(), true, CFdtCommonNamespaceManager::Instance());
        const plat::xml::IXMLDOMNodeListPtr tags = document->selectNodes(u"//DtmSystemTag/@systemTag");
        // Tags are appended; entries already in the caller's vector stay. Failures are only
        // logged, so an unchanged vector can mean no children as well as an error.
        for (const plat::xml::IXMLDOMNodePtr& tag : *tags)
            systemTags.push_back(NodeText(tag));
    } catch (...) {
        LogCaught();
    }
}

std::u16string CDTMBaseImpl::UserDialog(const std::u16string& dialogDocument)
{
    // Stays empty when the dialog could not be shown, so callers cannot tell that from a frame
    // that answered with an empty text, except by the log.
    std::u16string answer;
    try {
        VerifyCondition(FrameCallback_FdtDialog);
        bool answered = false;
        if (const CComPtr<IFdtDialog> dialog = QueryContainer<IFdtDialog>()) {
            BSTR text = nullptr;
            const HRESULT hr =
                dialog->UserDialog(Bstr(GetSystemTag()).GetBSTR(), Bstr(dialogDocument).GetBSTR(), &text);
            const _bstr_t result(text, false);
            if (SUCCEEDED(hr)) {
                answer = result.str();
                answered = true;
            }
        }
        if (!answered)
            CLogger::Instance().Log(LogLevels::Warning, GetTag(), Location(u"UserDialog"), u"UserDialog failed!", u"");
    } catch (...) {
        LogCaught();
    }
    return answer;
}

CComPtr<IFdtTopology> CDTMBaseImpl::StartChildOperation(const std::u16string& channelName, std::u16string& channelPath)
{
    // Common first step of GetChildren, DeleteChild and CreateChild. It checks the permission,
    // then the interface, then the channel, and throws at the first one missing, so a returned
    // topology is never empty and channelPath is filled in.
    VerifyCondition(FrameCallback_FdtTopology);
    CComPtr<IFdtTopology> topology = QueryContainer<IFdtTopology>();
    if (!topology)
        throw CBaseException(Location(u"StartChildOperation"), kInterfaceNotSupported, u"IFdtTopology");
    // Raises kChannelNotFound for an unknown name, so no topology call is made with the path of a
    // channel that does not exist.
    const CComPtr<IFdtChannel> channel = FindChannelByName(channelName);
    BSTR path = nullptr;
    channel->GetChannelPath(&path);
    channelPath = _bstr_t(path, false).str();
    return topology;
}

void CDTMBaseImpl::GetChildren(const std::u16string& channelName, std::vector<std::u16string>& systemTags)
{
    GuardRethrow(Location(u"GetChildren"), [&] {
        std::u16string path;
        // The topology calls take the channel's path, not its name; path is filled here from the
        // channel object.
        const CComPtr<IFdtTopology> topology = StartChildOperation(channelName, path);
        BSTR text = nullptr;
        const HRESULT hr = topology->GetChildren(Bstr(GetSystemTag()).GetBSTR(), Bstr(path).GetBSTR(), &text);
        const _bstr_t answer(text, false);
        if (FAILED(hr))
            throw FrameRefused(Location(u"GetChildren"), u"IFdtTopology::GetChildren", hr);
        // Appends to the caller's vector without clearing it. Unlike GetLinkedDTMs, problems reach
        // the caller as exceptions.
        CXmlNodeValueEnumerator children;
        children.Open(answer.str(), u"//DtmSystemTag/@systemTag", false);
        while (children.MoveNext())
            systemTags.push_back(_bstr_t(children.GetValue()).str());
    });
}

void CDTMBaseImpl::DeleteChild(const std::u16string& channelName, const std::u16string& childSystemTag)
{
    GuardRethrow(Location(u"DeleteChild"), [&] {
        std::u16string path;
        const CComPtr<IFdtTopology> topology = StartChildOperation(channelName, path);
        VARIANT_BOOL deleted = VARIANT_FALSE;
        const HRESULT hr = topology->DeleteChild(Bstr(childSystemTag).GetBSTR(), Bstr(path).GetBSTR(), &deleted);
        // A frame can refuse with a successful result and a false flag; that is an error here too,
        // and its text then shows the success code.
        if (FAILED(hr) || deleted == VARIANT_FALSE)
            throw FrameRefused(Location(u"DeleteChild"), u"IFdtTopology::DeleteChild", hr);
    });
}

std::u16string CDTMBaseImpl::CreateChild(const std::u16string& channelName, const std::u16string& childDescription)
{
    return GuardRethrow(Location(u"CreateChild"), [&] {
        std::u16string path;
        const CComPtr<IFdtTopology> topology = StartChildOperation(channelName, path);
        BSTR text = nullptr;
        const HRESULT hr = topology->CreateChild(Bstr(childDescription).GetBSTR(), Bstr(path).GetBSTR(), &text);
        const _bstr_t answer(text, false);
        // An empty answer is treated as a refusal, so a caller that gets a string back can rely on
        // it not being empty.
        if (FAILED(hr) || answer.length() == 0)
            throw FrameRefused(Location(u"CreateChild"), u"IFdtTopology::CreateChild", hr);
        return answer.str();
    });
}

// ---------------------------------------------------------------------------------------------
// IDTMNotification

template <class Call>
void CDTMBaseImpl::SendEvent(std::u16string_view operation, std::u16string_view failure, Call&& call)
{
    // Common path for simple events. With no container, or one without IDtmEvents, the event is
    // dropped silently; a failed result or an exception is logged. Callers get no feedback and
    // need no handler of their own. The callable runs before this method returns, so it may
    // capture the caller's locals by reference.
    try {
        if (const CComPtr<IDtmEvents> events = GetDtmEvents()) {
            const HRESULT hr = call(events.p);
            if (FAILED(hr))
                LogFrameFailure(operation, failure, hr);
        }
    } catch (...) {
        LogCaught();
    }
}

void CDTMBaseImpl::SignalParameterChanged()
{
    SendEvent(u"SignalParameterChanged", u"OnParameterChanged failed!", [&](IDtmEvents* events) {
        return events->OnParameterChanged(Bstr(GetSystemTag()).GetBSTR(), Bstr(u"").GetBSTR());
    });
}

bool CDTMBaseImpl::SignalSaveRequest()
{
    try {
        const CComPtr<IFdtContainer> container = GetContainer();
        if (!container)
            return false;
        // Needs an explicit yes: a failed call, an untouched flag and a refusal all give false,
        // with separate log texts for failure and refusal.
        VARIANT_BOOL accepted = VARIANT_FALSE;
        const HRESULT hr = container->SaveRequest(Bstr(GetSystemTag()).GetBSTR(), &accepted);
        if (FAILED(hr)) {
            LogFrameFailure(u"SignalSaveRequest", u"SaveRequest failed!", hr);
            return false;
        }
        if (accepted == VARIANT_TRUE)
            return true;
        CLogger::Instance().Log(LogLevels::Error, GetTag(), Location(u"SignalSaveRequest"),
                                u"SaveRequest was not accepted!", u"");
    } catch (...) {
        LogCaught();
    }
    return false;
}

void CDTMBaseImpl::SignalFunctionChanged()
{
    SendEvent(u"SignalFunctionChanged", u"OnFunctionChanged failed!", [&](IDtmEvents* events) {
        return events->OnFunctionChanged(Bstr(GetSystemTag()).GetBSTR());
    });
}

void CDTMBaseImpl::SignalFunctionFinished(std::u16string invokeId, bool success)
{
    SendEvent(u"SignalFunctionFinished", u"OnInvokedFunctionFinished failed!", [&](IDtmEvents* events) {
        // Only the invoke identifier goes along, without the system tag, so it has to be the one
        // under which the frame started the function.
        return events->OnInvokedFunctionFinished(Bstr(invokeId).GetBSTR(), VariantBool(success));
    });
}

void CDTMBaseImpl::SingalApplicationClosed(std::u16string invokeId)
{
    SendEvent(u"SingalApplicationClosed", u"OnApplicationClosed failed!", [&](IDtmEvents* events) {
        return events->OnApplicationClosed(Bstr(invokeId).GetBSTR());
    });
}

void CDTMBaseImpl::SignalPreparedToRelease()
{
    SendEvent(u"SignalPreparedToRelease", u"OnPreparedToRelease failed!", [&](IDtmEvents* events) {
        return events->OnPreparedToRelease(Bstr(GetSystemTag()).GetBSTR());
    });
}

void CDTMBaseImpl::SignalScanResponse(std::u16string invokeId, std::u16string response)
{
    bool topologyScan = false;
    try {
        // The document decides the route. The flag is set only after it has loaded and its
        // namespace has matched, so unreadable text is treated like any other answer that is not a
        // topology scan.
        const plat::xml::IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(response, false);
        CXMLLoader::Instance().CheckNamespace(document, kTopologyScanNamespace);
        topologyScan = true;
    } catch (...) {
        // Not a topology-scan document; nothing to report.
    }
    try {
        if (topologyScan) {
            if (const CComPtr<IDtmEvents> events = GetDtmEvents()) {
                const HRESULT hr = events->OnScanResponse(Bstr(invokeId).GetBSTR(), Bstr(response).GetBSTR());
                if (FAILED(hr))
                    LogFrameFailure(u"SignalScanResponse", u"OnScanResponse failed!", hr);
            }
            // Returns even when the container offers no IDtmEvents; a topology scan is never
            // passed to the scan-result sink.
            return;
        }
        // Every other answer goes unchanged to the sink, if the container has one.
        if (const CComPtr<IScanResultSink> sink = GetScanResultSink()) {
            const HRESULT hr = sink->OnScanResponse(Bstr(invokeId).GetBSTR(), Bstr(response).GetBSTR());
            if (FAILED(hr))
                LogFrameFailure(u"SignalScanResponse", u"OnScanResponse failed!", hr);
            return;
        }
        // Without a sink, an FDT 1.2 frame gets an empty topology scan for the same invokeId, so
        // its scan request is still answered. With FDT 1.2.1 nothing is sent.
        if (GetFdtVersion() == 0) {
            if (const CComPtr<IDtmEvents> events = GetDtmEvents())
                events->OnScanResponse(Bstr(invokeId).GetBSTR(), Bstr(kEmptyTopologyScan).GetBSTR());
        }
    } catch (...) {
        LogCaught();
    }
}

void CDTMBaseImpl::SignalError(std::u16string message)
{
    SendEvent(u"SignalError", u"OnErrorMessage failed!", [&](IDtmEvents* events) {
        return events->OnErrorMessage(Bstr(GetSystemTag()).GetBSTR(), Bstr(message).GetBSTR());
    });
}

void CDTMBaseImpl::SignalOnlineStateChanged(bool online)
{
    SendEvent(u"SignalOnlineStateChanged", u"OnOnlineStateChanged failed!", [&](IDtmEvents* events) {
        return events->OnOnlineStateChanged(Bstr(GetSystemTag()).GetBSTR(), VariantBool(online));
    });
}

void CDTMBaseImpl::SignalPreparedToReleaseCommunication()
{
    SendEvent(u"SignalPreparedToReleaseCommunication", u"OnPreparedToReleaseCommunication failed!",
              [&](IDtmEvents* events) {
        return events->OnPreparedToReleaseCommunication(Bstr(GetSystemTag()).GetBSTR());
    });
}

void CDTMBaseImpl::SignalProgress(const std::u16string& title, std::int32_t percent, bool show)
{
    SendEvent(u"SignalProgress", u"OnProgress failed!", [&](IDtmEvents* events) {
        // The percentage is passed on unchanged; keeping it in a range the frame understands is up
        // to the caller.
        return events->OnProgress(Bstr(GetSystemTag()).GetBSTR(), Bstr(title).GetBSTR(), percent, VariantBool(show));
    });
}

void CDTMBaseImpl::SignalTransferFinished(const std::u16string& identifier, bool success, bool upload)
{
    const std::u16string_view operation = upload ? u"SignalUploadFinished" : u"SignalDownloadFinished";
    try {
        // After a successful transfer the device and the data set agree, so the flags are updated
        // and published before the frame hears of it and may ask for them. An exception in these
        // steps skips the event.
        if (success) {
            SetIsModifiedInDevice(false);
            SetDataSetState(DataSetState_AllDataLoaded);
            m_persistenceManager.Publish(true, false);
        }
        // A failed transfer is reported too, with success false, but it leaves modification flag
        // and data set state as they were.
        if (const CComPtr<IDtmEvents> events = GetDtmEvents()) {
            const HRESULT hr = upload ? events->OnUploadFinished(Bstr(identifier).GetBSTR(), VariantBool(success))
                                      : events->OnDownloadFinished(Bstr(identifier).GetBSTR(), VariantBool(success));
            if (FAILED(hr))
                LogFrameFailure(operation, upload ? u"OnUploadFinished failed!" : u"OnDownloadFinished failed!", hr);
        }
    } catch (...) {
        LogCaught();
    }
}

void CDTMBaseImpl::SignalUploadFinished(const std::u16string& identifier, bool success)
{
    SignalTransferFinished(identifier, success, true);
}

void CDTMBaseImpl::SignalDownloadFinished(const std::u16string& identifier, bool success)
{
    SignalTransferFinished(identifier, success, false);
}

void CDTMBaseImpl::SignalPrint(std::int32_t functionId, bool checkPrintable)
{
    try {
        // The function call document is built first; if that throws, the frame gets no print
        // event.
        const std::u16string functionCall = m_functionManager.CreatePrintFunctionCall(
            functionId, checkPrintable, OperationPhase_NotSupported, fdtNotSupported);
        if (const CComPtr<IDtmEvents> events = GetDtmEvents()) {
            const HRESULT hr = events->OnPrint(Bstr(GetSystemTag()).GetBSTR(), Bstr(functionCall).GetBSTR());
            if (FAILED(hr))
                LogFrameFailure(u"SignalPrint", u"OnPrint failed!", hr);
        }
    } catch (...) {
        LogCaught();
    }
}

bool CDTMBaseImpl::SignalAuditTrailTransaction(bool start)
{
    try {
        const CComPtr<IDtmAuditTrailEvents> auditTrail = GetDtmAuditTrailEvents();
        // False stands for a frame without audit trail as well as for one that refused. Only the
        // latter leaves a log line, so missing support is not treated as a fault.
        if (!auditTrail)
            return false;
        VARIANT_BOOL agreed = VARIANT_FALSE;
        const HRESULT hr = start ? auditTrail->OnStartTransaction(Bstr(GetSystemTag()).GetBSTR(), &agreed)
                                 : auditTrail->OnEndTransaction(Bstr(GetSystemTag()).GetBSTR(), &agreed);
        if (SUCCEEDED(hr) && agreed == VARIANT_TRUE)
            return true;
        LogFrameFailure(u"SignalAuditTrailTransaction",
                        start ? u"OnStartTransaction failed!" : u"OnEndTransaction failed!", hr);
    } catch (...) {
        LogCaught();
    }
    return false;
}

void CDTMBaseImpl::SignalAuditTrailEvent(const std::u16string& eventDocument)
{
    try {
        // Checked before sending, so a document for which Validate throws never reaches the frame
        // and is only logged.
        CXMLLoader::Instance().Validate(u"CDTMBaseImpl::SignalAuditTrailEvent", eventDocument, true);
        if (const CComPtr<IDtmAuditTrailEvents> auditTrail = GetDtmAuditTrailEvents())
            auditTrail->OnAuditTrailEvent(Bstr(GetSystemTag()).GetBSTR(), Bstr(eventDocument).GetBSTR());
    } catch (...) {
        LogCaught();
    }
}

void CDTMBaseImpl::NotifyExplorerView(int which, const std::u16string& first, const std::u16string& second)
{
    try {
        const CComPtr<IExplorerViewEvents> explorerView = QueryContainer<IExplorerViewEvents>();
        if (!explorerView)
            return;
        // 1 and 4 have their own methods; any other number, not just 3, ends in
        // ExplorerViewNotify3.
        if (which == 1)
            explorerView->ExplorerViewNotify1(Bstr(first).GetBSTR(), Bstr(second).GetBSTR());
        else if (which == 4)
            explorerView->ExplorerViewNotify4(Bstr(first).GetBSTR(), Bstr(second).GetBSTR());
        else
            explorerView->ExplorerViewNotify3(Bstr(first).GetBSTR(), Bstr(second).GetBSTR());
        // The DTM's own explorer control is told after the frame and receives only the second
        // text. It is not reached when the container lacks IExplorerViewEvents.
        m_uiManager.NotifyControl(std::u16string(kExplorerViewProgId), CUIManager::ExplorerViewEvent, second);
    } catch (...) {
        LogCaught();
    }
}

void CDTMBaseImpl::NotifyExplorerView1(const std::u16string& first, const std::u16string& second)
{
    NotifyExplorerView(1, first, second);
}

void CDTMBaseImpl::NotifyExplorerView4(const std::u16string& first, const std::u16string& second)
{
    NotifyExplorerView(4, first, second);
}

void CDTMBaseImpl::NotifyExplorerView3(const std::u16string& first, const std::u16string& second)
{
    NotifyExplorerView(3, first, second);
}

// ---------------------------------------------------------------------------------------------
// The function manager's view of the device callback

bool CDTMBaseImpl::FunctionCallback::Callback_ExecuteFunction(std::int32_t functionId, const std::u16string& invokeId,
                                                              std::u16string& resultText, bool& handled)
{
    // The owner's callback is looked up at each call, so this object can be handed to the function
    // manager once and still follow the current callback. With none set, handled is false and
    // resultText stays untouched.
    if (m_owner.m_callback == nullptr) {
        handled = false;
        return false;
    }
    return m_owner.m_callback->Callback_ExecuteFunction(functionId, invokeId, resultText, handled);
}

void CDTMBaseImpl::FunctionCallback::Callback_ProcessFunctionsDocument(plat::xml::IXMLDOMDocumentPtr document,
                                                                       OperationPhase phase)
{
    // Without a callback the functions document simply stays as it was built. The smart pointer is
    // moved, which spares a reference count; the document itself is shared, not copied.
    if (m_owner.m_callback != nullptr)
        m_owner.m_callback->Callback_ProcessFunctionsDocument(std::move(document), phase);
}
