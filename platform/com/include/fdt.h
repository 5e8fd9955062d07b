// The FDT interfaces of the DTM and of the frame application (dual interfaces: their own methods
// follow the four of IDispatch, in the order the type library gives them). The channel-side ones
// are in fdtchannel.h.
//
// Where the type library's IID is not known to us, the interface carries one we fixed ourselves in
// the same 036D14xx-387B-11D4-86E1-00E0987270B9 family; those are the 036D14C0..C6 block below,
// kept apart from every number the FDT family uses elsewhere in the system.
#pragma once
#include "fdtchannel.h"

struct IChannelCollection; // channelcollection.h
struct IFdtContainer;

// ---- Implemented by the DTM ----

struct IDtm : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D14C0-387B-11D4-86E1-00E0987270B9"); // our own
    // Slot order follows the numbering of the DTM's call conditions (Environment 3 ... GetFunctions 14).
    virtual HRESULT Environment(BSTR systemTag, IFdtContainer* container, VARIANT_BOOL* result) = 0;
    virtual HRESULT InitNew(BSTR deviceType, VARIANT_BOOL* result) = 0;
    virtual HRESULT Config(BSTR userInformation, VARIANT_BOOL* result) = 0;
    virtual HRESULT SetCommunication(IFdtCommunication* communication, VARIANT_BOOL* result) = 0;
    virtual HRESULT ReleaseCommunication(VARIANT_BOOL* result) = 0;
    virtual HRESULT PrepareToDelete(VARIANT_BOOL* result) = 0;
    virtual HRESULT PrepareToRelease(VARIANT_BOOL* result) = 0;
    virtual HRESULT SetLanguage(LONG languageId, VARIANT_BOOL* result) = 0;
    virtual HRESULT InvokeFunctionRequest(BSTR invokeId, BSTR functionCall, VARIANT_BOOL* result) = 0;
    virtual HRESULT PrepareToReleaseCommunication(VARIANT_BOOL* result) = 0;
    virtual HRESULT PrivateDialogEnabled(VARIANT_BOOL enabled, VARIANT_BOOL* result) = 0;
    virtual HRESULT GetFunctions(BSTR operationPhase, BSTR* result) = 0;

protected:
    ~IDtm() = default;
};
using IDtmPtr = _com_ptr_t<IDtm>;

// The environment call of an FDT 1.2.1 frame, which also tells the frame's FDT version.
struct IDtm2 : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D14C1-387B-11D4-86E1-00E0987270B9"); // our own
    virtual HRESULT Environment2(BSTR systemTag, IFdtContainer* container, BSTR frameInformation,
                                 VARIANT_BOOL* result) = 0;
    virtual HRESULT SetSystemGuiLabel(BSTR label, VARIANT_BOOL* result) = 0;

protected:
    ~IDtm2() = default;
};
using IDtm2Ptr = _com_ptr_t<IDtm2>;

struct IDtmInformation : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D14C2-387B-11D4-86E1-00E0987270B9"); // our own
    // informationPath: which information is wanted ("FDT" for the whole document).
    virtual HRESULT GetInformation(BSTR informationPath, BSTR* result) = 0;

protected:
    ~IDtmInformation() = default;
};
using IDtmInformationPtr = _com_ptr_t<IDtmInformation>;

struct IDtmInformation2 : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D14C3-387B-11D4-86E1-00E0987270B9"); // our own
    virtual HRESULT GetDeviceIdentificationInformation(BSTR deviceType, BSTR protocolId, BSTR* result) = 0;

protected:
    ~IDtmInformation2() = default;
};
using IDtmInformation2Ptr = _com_ptr_t<IDtmInformation2>;

struct IDtmParameter : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D147D-387B-11D4-86E1-00E0987270B9");
    virtual HRESULT GetParameters(BSTR parameterPath, BSTR* result) = 0;
    virtual HRESULT SetParameters(BSTR parameterPath, BSTR xmlDocument, VARIANT_BOOL* result) = 0;

protected:
    ~IDtmParameter() = default;
};
using IDtmParameterPtr = _com_ptr_t<IDtmParameter>;

struct IDtmChannel : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D14C4-387B-11D4-86E1-00E0987270B9"); // our own
    // The DTM's channel collection (a new reference), or null.
    virtual HRESULT GetChannels(IChannelCollection** channels) = 0;

protected:
    ~IDtmChannel() = default;
};
using IDtmChannelPtr = _com_ptr_t<IDtmChannel>;

struct IDtmActiveXInformation : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D14C5-387B-11D4-86E1-00E0987270B9"); // our own
    // The class id (36 characters, no braces) and the ProgID of the control of a function.
    virtual HRESULT GetActiveXGuid(BSTR functionCall, BSTR* result) = 0;
    virtual HRESULT GetActiveXProgId(BSTR functionCall, BSTR* result) = 0;

protected:
    ~IDtmActiveXInformation() = default;
};
using IDtmActiveXInformationPtr = _com_ptr_t<IDtmActiveXInformation>;

struct IDtmDocumentation : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D14C6-387B-11D4-86E1-00E0987270B9"); // our own
    virtual HRESULT GetDocumentation(BSTR functionCall, BSTR* result) = 0;

protected:
    ~IDtmDocumentation() = default;
};
using IDtmDocumentationPtr = _com_ptr_t<IDtmDocumentation>;

// How the frame tells the DTM what happened around it.
struct IFdtEvents : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D1478-387B-11D4-86E1-00E0987270B9");
    virtual HRESULT OnChildParameterChanged(BSTR childSystemTag) = 0;
    virtual HRESULT OnParameterChanged(BSTR systemTag, BSTR parameterInformation) = 0;
    virtual HRESULT OnLockDataSet(BSTR systemTag, BSTR lockInformation) = 0;
    virtual HRESULT OnUnlockDataSet(BSTR systemTag, BSTR lockInformation, VARIANT_BOOL* result) = 0;

protected:
    ~IFdtEvents() = default;
};
using IFdtEventsPtr = _com_ptr_t<IFdtEvents>;

// ---- Implemented by the frame application ----

struct IFdtContainer : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D1487-387B-11D4-86E1-00E0987270B9");
    virtual HRESULT SaveRequest(BSTR systemTag, VARIANT_BOOL* result) = 0;
    virtual HRESULT LockDataSet(BSTR systemTag, VARIANT_BOOL* result) = 0;
    virtual HRESULT UnlockDataSet(BSTR systemTag, VARIANT_BOOL* result) = 0;
    // The frame's directory of FDT schema files; the fourth of the container's own methods.
    virtual HRESULT GetXMLSchemaPath(BSTR* path) = 0;

protected:
    ~IFdtContainer() = default;
};
using IFdtContainerPtr = _com_ptr_t<IFdtContainer>;

struct IFdtTopology : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D147A-387B-11D4-86E1-00E0987270B9");
    // Never called by the system; it holds the first slot so that the others keep theirs.
    virtual HRESULT GetParentNodes(BSTR systemTag, BSTR* result) = 0;
    // path: the parent's channel path, or a selection.
    virtual HRESULT GetChildren(BSTR systemTag, BSTR path, BSTR* result) = 0;
    virtual HRESULT CreateChild(BSTR childDescription, BSTR path, BSTR* result) = 0;
    virtual HRESULT DeleteChild(BSTR childSystemTag, BSTR path, VARIANT_BOOL* result) = 0;
    // The DTM object of a system tag, as a counted reference like every interface handed out:
    // the caller gives the DTM back with ReleaseDtmForSystemTag and then releases the reference.
    virtual HRESULT GetDtmForSystemTag(BSTR systemTag, IUnknown** dtm) = 0;
    // Never called by the system; they keep the slots between the two DTM calls.
    virtual HRESULT GetDtmInfoList(BSTR* result) = 0;
    virtual HRESULT MoveChild(BSTR childSystemTag, BSTR path, VARIANT_BOOL* result) = 0;
    virtual HRESULT ReleaseDtmForSystemTag(BSTR systemTag, VARIANT_BOOL* result) = 0;

protected:
    ~IFdtTopology() = default;
};
using IFdtTopologyPtr = _com_ptr_t<IFdtTopology>;

struct IFdtActiveX : IDispatch {
    static constexpr IID iid = plat::MakeGuid("5959F485-2C51-4A55-80A7-DD3C45D8BAF2");
    virtual HRESULT OpenActiveXControlRequest(BSTR systemTag, BSTR functionCall, VARIANT_BOOL* result) = 0;
    virtual HRESULT CloseActiveXControlRequest(BSTR invokeId, VARIANT_BOOL* result) = 0;

protected:
    ~IFdtActiveX() = default;
};
using IFdtActiveXPtr = _com_ptr_t<IFdtActiveX>;

struct IFdtDialog : IDispatch {
    static constexpr IID iid = plat::MakeGuid("15C19931-6161-11D4-A0A9-005004011A04");
    virtual HRESULT UserDialog(BSTR systemTag, BSTR dialogDocument, BSTR* result) = 0;

protected:
    ~IFdtDialog() = default;
};
using IFdtDialogPtr = _com_ptr_t<IFdtDialog>;

struct IDtmEvents : IDispatch {
    static constexpr IID iid = plat::MakeGuid("F15BA42E-BBF1-42ED-8009-7F664A002CFB");
    virtual HRESULT OnParameterChanged(BSTR systemTag, BSTR parameterInformation) = 0;
    virtual HRESULT OnErrorMessage(BSTR systemTag, BSTR message) = 0;
    virtual HRESULT OnProgress(BSTR systemTag, BSTR title, LONG percent, VARIANT_BOOL show) = 0;
    virtual HRESULT OnUploadFinished(BSTR identifier, VARIANT_BOOL success) = 0;
    virtual HRESULT OnDownloadFinished(BSTR identifier, VARIANT_BOOL success) = 0;
    virtual HRESULT OnApplicationClosed(BSTR invokeId) = 0;
    virtual HRESULT OnFunctionChanged(BSTR systemTag) = 0;
    virtual HRESULT OnPrint(BSTR systemTag, BSTR functionCall) = 0;
    virtual HRESULT OnOnlineStateChanged(BSTR systemTag, VARIANT_BOOL online) = 0;
    virtual HRESULT OnPreparedToRelease(BSTR systemTag) = 0;
    virtual HRESULT OnPreparedToReleaseCommunication(BSTR systemTag) = 0;
    virtual HRESULT OnInvokedFunctionFinished(BSTR invokeId, VARIANT_BOOL success) = 0;
    virtual HRESULT OnScanResponse(BSTR invokeId, BSTR response) = 0;
    // Never sent by the system; last, so that the events it sends keep their slots.
    virtual HRESULT OnChannelFunctionChanged(BSTR systemTag, BSTR channelPath) = 0;
    virtual HRESULT OnNavigation(BSTR systemTag, BSTR navigation) = 0;

protected:
    ~IDtmEvents() = default;
};
using IDtmEventsPtr = _com_ptr_t<IDtmEvents>;

struct IDtmEvents2 : IDispatch {
    static constexpr IID iid = plat::MakeGuid("494FFD2B-6E58-4E42-80DB-85EBDF6E2CF5");
    // A change of the DTM's state, described by a state-transition document.
    virtual HRESULT OnStateTransition(BSTR systemTag, BSTR transitionDocument) = 0;

protected:
    ~IDtmEvents2() = default;
};
using IDtmEvents2Ptr = _com_ptr_t<IDtmEvents2>;

struct IDtmAuditTrailEvents : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D1479-387B-11D4-86E1-00E0987270B9");
    virtual HRESULT OnStartTransaction(BSTR systemTag, VARIANT_BOOL* result) = 0;
    virtual HRESULT OnAuditTrailEvent(BSTR systemTag, BSTR eventDocument) = 0;
    virtual HRESULT OnEndTransaction(BSTR systemTag, VARIANT_BOOL* result) = 0;

protected:
    ~IDtmAuditTrailEvents() = default;
};
using IDtmAuditTrailEventsPtr = _com_ptr_t<IDtmAuditTrailEvents>;

// ---- Implemented by a DTM's user-interface control ----

struct IDtmActiveXControl : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D1486-387B-11D4-86E1-00E0987270B9");
    virtual HRESULT Init(BSTR invokeId, BSTR functionCall, IDtm* dtm, VARIANT_BOOL* result) = 0;
    virtual HRESULT PrepareToRelease(VARIANT_BOOL* result) = 0;

protected:
    ~IDtmActiveXControl() = default;
};
using IDtmActiveXControlPtr = _com_ptr_t<IDtmActiveXControl>;
