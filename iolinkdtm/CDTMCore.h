// The COM class of the IO-Link communication DTM, the one class that the module serves. Each
// interface method hands its arguments unchanged to the DTM engine's entry of the same name, which
// logs, checks the state machine, calls the device callbacks of the embedded CDTMCoreImpl and
// turns failures into the method's answer.
#pragma once
#include <string>
#include "CDTMCoreImpl.h"
#include "IDTMCore.h"
#include "atlcom.h"
#include "fdt.h"
#include "objidl.h"
#include "privateinterfaces.h"

// Taken from the engine class, so the id used to create the object and the one answered by
// Callback_GetClassID cannot drift apart.
inline constexpr CLSID CLSID_DTMCore = CDTMCoreImpl::kClassId;

// Joins the COM plumbing with the engine. Inheriting an interface is not enough to offer it: the
// ComMap below lists what a client can ask for, so a new base also needs an entry there. Several
// bases derive from IDispatch, and a request for plain IDispatch is answered through IDTMCore, so
// late-bound callers reach the methods of that interface.
class CDTMCore : public CComObjectRootEx<CComMultiThreadModel>,
                 public CComCoClass<CDTMCore, &CLSID_DTMCore>,
                 public ISupportErrorInfo,
                 public IPersistStreamInit,
                 public IDispatchImpl<IDTMCore>,
                 public IDispatchImpl<IDtm>,
                 public IDispatchImpl<IDtm2>,
                 public IDispatchImpl<IDtmInformation>,
                 public IDispatchImpl<IDtmInformation2>,
                 public IDispatchImpl<IDtmParameter>,
                 public IDispatchImpl<IDtmActiveXInformation>,
                 public IDispatchImpl<IDtmChannel>,
                 public IDispatchImpl<IFdtEvents>,
                 public IDispatchImpl<IPrivateActiveXRegistration>,
                 public IDispatchImpl<ILinkedDTMList>,
                 public IDispatchImpl<IPrivateActiveXCommunication> {
public:
    // The class is apartment-threaded; the count is atomic all the same, because worker threads
    // of the engine may hold and drop references to the object without marshalling.
    using ComMap = plat::ComMap<plat::ComEntry<IDTMCore>, plat::ComEntry<ISupportErrorInfo>,
                                plat::ComEntryAs<IDispatch, IDTMCore>, plat::ComEntry<IDtm>, plat::ComEntry<IDtm2>,
                                plat::ComEntry<IDtmInformation>, plat::ComEntry<IDtmInformation2>,
                                plat::ComEntry<IDtmParameter>, plat::ComEntry<IDtmActiveXInformation>,
                                plat::ComEntry<IDtmChannel>, plat::ComEntry<IFdtEvents>,
                                plat::ComEntry<IPersistStreamInit>, plat::ComEntry<ILinkedDTMList>,
                                plat::ComEntry<IPrivateActiveXCommunication>,
                                plat::ComEntry<IPrivateActiveXRegistration>>;

    // The DTM finds its translation file and schema directory in this directory.
    explicit CDTMCore(std::string moduleDirectory = ModuleDirectory());
    // Defined in the source file, where the engine member is destroyed with the object.
    ~CDTMCore();

    // The directory of the module this class was linked into, ending with "/".
    static std::string ModuleDirectory();

    // Second step of the construction, separate because it can fail with an HRESULT and because it
    // queries the object for its own interface. The object is not ready for calls until this has
    // returned S_OK.
    HRESULT FinalConstruct();
    // Only writes a log line; the engine's destructor does the real work.
    void FinalRelease();

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
    virtual HRESULT GetDocumentation(BSTR functionCall, BSTR* result);

    // Gives direct access to the embedded object. The reference is valid only as long as this COM
    // object lives, and it adds no COM reference.
    CDTMCoreImpl& GetImpl() { return impl; }

    // IPersistStreamInit
    HRESULT GetClassID(CLSID* classId) override;
    HRESULT IsDirty() override;
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
    // Shares its name with the IDtm method below; a call without arguments is the persistence one.
    HRESULT InitNew() override;

    // IDtm
    HRESULT Environment(BSTR systemTag, IFdtContainer* container, VARIANT_BOOL* result) override;
    HRESULT InitNew(BSTR deviceType, VARIANT_BOOL* result) override;
    HRESULT Config(BSTR userInformation, VARIANT_BOOL* result) override;
    // Opens the master on the way, so a false result can mean that no master was found or that
    // another program holds it. The user gets the reason as an error message from the engine.
    HRESULT SetCommunication(IFdtCommunication* communication, VARIANT_BOOL* result) override;
    HRESULT PrepareToRelease(VARIANT_BOOL* result) override;
    // The driver is closed in this step and not in ReleaseCommunication, whose callback only
    // agrees. A frame that leaves this call out leaves the master open.
    HRESULT PrepareToReleaseCommunication(VARIANT_BOOL* result) override;
    HRESULT ReleaseCommunication(VARIANT_BOOL* result) override;
    HRESULT PrepareToDelete(VARIANT_BOOL* result) override;
    // A refused language gives S_OK with a false result, so the result has to be read. After a
    // refusal the language in use before stays in force.
    HRESULT SetLanguage(LONG languageId, VARIANT_BOOL* result) override;
    HRESULT GetFunctions(BSTR operationPhase, BSTR* result) override;
    HRESULT InvokeFunctionRequest(BSTR invokeId, BSTR functionCall, VARIANT_BOOL* result) override;
    HRESULT PrivateDialogEnabled(VARIANT_BOOL enabled, VARIANT_BOOL* result) override;

    // IDtm2
    HRESULT Environment2(BSTR systemTag, IFdtContainer* container, BSTR frameInformation,
                         VARIANT_BOOL* result) override;
    HRESULT SetSystemGuiLabel(BSTR label, VARIANT_BOOL* result) override;

    // IDtmInformation, IDtmInformation2
    HRESULT GetInformation(BSTR informationPath, BSTR* result) override;
    // Unlike GetInformation, this one passes both of its arguments on to the engine.
    HRESULT GetDeviceIdentificationInformation(BSTR deviceType, BSTR protocolId, BSTR* result) override;

    // IDtmParameter
    HRESULT GetParameters(BSTR parameterPath, BSTR* result) override;
    // The tag of the DTM changes through this kind of document, while a document with exported
    // variables is refused with an error message.
    HRESULT SetParameters(BSTR parameterPath, BSTR xmlDocument, VARIANT_BOOL* result) override;

    // IDtmActiveXInformation
    HRESULT GetActiveXGuid(BSTR functionCall, BSTR* result) override;
    HRESULT GetActiveXProgId(BSTR functionCall, BSTR* result) override;

    // IDtmChannel
    HRESULT GetChannels(IChannelCollection** channels) override;

    // IFdtEvents
    HRESULT OnChildParameterChanged(BSTR childSystemTag) override;
    HRESULT OnParameterChanged(BSTR systemTag, BSTR parameterInformation) override;
    HRESULT OnLockDataSet(BSTR systemTag, BSTR lockInformation) override;
    HRESULT OnUnlockDataSet(BSTR systemTag, BSTR lockInformation, VARIANT_BOOL* result) override;

    // IPrivateActiveXRegistration
    HRESULT RegisterActiveXControl(BSTR progId, BSTR invokeId, IUnknown* control, VARIANT_BOOL lock,
                                   VARIANT_BOOL* done) override;
    // Counted for the user interface control: the engine side uses the number of unregistrations
    // to notice a control that is closing.
    HRESULT UnregisterActiveXControl(BSTR invokeId, VARIANT_BOOL unlock, VARIANT_BOOL* done) override;

    // ILinkedDTMList
    HRESULT Refresh(BSTR query, BSTR protocolId) override;
    HRESULT Clear() override;
    HRESULT GetTag(LONG index, BSTR* tag) override;
    HRESULT GetName(LONG index, BSTR* name) override;
    HRESULT GetBusInformation(LONG index, BSTR* busInformation) override;
    HRESULT SetBusInformation(LONG index, BSTR busInformation) override;
    HRESULT GetCount(LONG* count) override;

    // IPrivateActiveXCommunication
    HRESULT RegisterActiveX(BSTR progId, BSTR invokeId) override;
    HRESULT UnregisterActiveX(BSTR invokeId) override;
    HRESULT CloseRequest(BSTR invokeId) override;
    // Served from the DTM's own texts in the language that SetLanguage left in force.
    HRESULT GetLanguageText(BSTR key, BSTR* text) override;
    HRESULT LockDataSet(VARIANT_BOOL* locked) override;
    HRESULT UnlockDataSet(VARIANT_BOOL* unlocked) override;
    HRESULT GetVersionInfo(BSTR* versionInfo) override;
    HRESULT GetDTMInfo(BSTR* dtmInfo) override;
    // The item name is handed to the text command service, which fills the reply.
    HRESULT GetItem(BSTR item, VARIANT* reply) override;
    // Three names have an effect: USBDevice stores and selects the master, LOGGER writes a log
    // line, and ERRORMESSAGE also shows the text in the frame. Other names are accepted without
    // effect.
    HRESULT SetItem(BSTR item, VARIANT value, VARIANT_BOOL* accepted) override;

private:
    // Held by value, so it lives exactly as long as the COM object and needs no reference count of
    // its own.
    CDTMCoreImpl impl;
};
