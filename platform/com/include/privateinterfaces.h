// The satellite type library's private interfaces between a DTM and its own user-interface
// controls (dual interfaces), next to the channel collection and channel configuration.
#pragma once
#include "channelcollection.h"

// A control's way into the DTM that created it. Failures answer 0x80040000 plus the DTM's error
// code, with the thread's error information set.
struct IPrivateActiveXCommunication : IDispatch {
    static constexpr IID iid = plat::MakeGuid("6563A3BC-9DCE-4D6C-8435-B9C4932192A7");
    virtual HRESULT RegisterActiveX(BSTR progId, BSTR invokeId) = 0;
    virtual HRESULT UnregisterActiveX(BSTR invokeId) = 0;
    virtual HRESULT CloseRequest(BSTR invokeId) = 0;
    virtual HRESULT GetLanguageText(BSTR key, BSTR* text) = 0;
    virtual HRESULT LockDataSet(VARIANT_BOOL* locked) = 0;
    virtual HRESULT UnlockDataSet(VARIANT_BOOL* unlocked) = 0;
    virtual HRESULT GetVersionInfo(BSTR* versionInfo) = 0;
    virtual HRESULT GetDTMInfo(BSTR* dtmInfo) = 0;
    virtual HRESULT GetItem(BSTR item, VARIANT* reply) = 0;
    virtual HRESULT SetItem(BSTR item, VARIANT value, VARIANT_BOOL* accepted) = 0;

protected:
    ~IPrivateActiveXCommunication() = default;
};
using IPrivateActiveXCommunicationPtr = _com_ptr_t<IPrivateActiveXCommunication>;

// A control registers itself with its own interface, optionally taking (or giving back) a data-set
// lock in the same call. Only VARIANT_TRUE counts as yes for the flags.
struct IPrivateActiveXRegistration : IDispatch {
    static constexpr IID iid = plat::MakeGuid("EB452898-962E-4299-BFC4-98F4C258DF3D");
    virtual HRESULT RegisterActiveXControl(BSTR progId, BSTR invokeId, IUnknown* control, VARIANT_BOOL lock,
                                           VARIANT_BOOL* done) = 0;
    virtual HRESULT UnregisterActiveXControl(BSTR invokeId, VARIANT_BOOL unlock, VARIANT_BOOL* done) = 0;

protected:
    ~IPrivateActiveXRegistration() = default;
};
using IPrivateActiveXRegistrationPtr = _com_ptr_t<IPrivateActiveXRegistration>;

// The device DTMs below the DTM's channel, addressed by a 0-based index.
struct ILinkedDTMList : IDispatch {
    static constexpr IID iid = plat::MakeGuid("626791C6-449D-4482-9F54-57A4778FEE40");
    virtual HRESULT Refresh(BSTR query, BSTR protocolId) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT GetTag(LONG index, BSTR* tag) = 0;
    virtual HRESULT GetName(LONG index, BSTR* name) = 0;
    virtual HRESULT GetBusInformation(LONG index, BSTR* busInformation) = 0;
    virtual HRESULT SetBusInformation(LONG index, BSTR busInformation) = 0;
    virtual HRESULT GetCount(LONG* count) = 0;

protected:
    ~ILinkedDTMList() = default;
};
using ILinkedDTMListPtr = _com_ptr_t<ILinkedDTMList>;

// Offered by controls that want the DTM's status notes (a DTMInfo element as text in a VT_BSTR).
struct IUserControlNotification : IDispatch {
    static constexpr IID iid = plat::MakeGuid("B8464836-297A-4AD8-9862-E5A5B78FBB18");
    virtual HRESULT OnNotify(LONG eventId, VARIANT note) = 0;

protected:
    ~IUserControlNotification() = default;
};
using IUserControlNotificationPtr = _com_ptr_t<IUserControlNotification>;
