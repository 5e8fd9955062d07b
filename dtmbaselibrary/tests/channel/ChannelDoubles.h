// What surrounds a channel in its tests: an owner whose state is decided by the real state
// machine's tables, with a data set of its own (a persistence manager on doubles), the frame's
// topology with child DTMs, and a job handler that records what reaches it.
#pragma once
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "Communication/CChannel.h"
#include "Communication/CChannelCallbackBase.h"
#include "Communication/IChannelOwner.h"
#include "Communication/IJobHandlerBase.h"
#include "DTMCore/CDTMProxy.h"
#include "DTMCore/CDTMStateMachine.h"
#include "DTMCore/CDtmDeviceList.h"
#include "DTMCore/CInternalPersistenceAdapter.h"
#include "DTMCore/CPersistenceManager.h"
#include "Documents/CDeviceType.h"
#include "tests/connections/ConnectionDoubles.h"
#include "tests/linkeddtms/FrameDoubles.h"
#include "tests/persistence/PersistenceDoubles.h"
#include "tests/support/StatusDouble.h"
#include "tests/support/TestSupport.h"
#include "scopedcoinit.h"

namespace channeltests {

using testsupport::N;
using testsupport::U;

inline const std::u16string kOwnerTag = u"Master-1";
inline const std::u16string kIOLink = u"2C4CD8B8-D509-4ECB-94A7-019F12569C8B";

// The DTM's status with the real condition table: a refused call throws 525 as the DTM's does.
class StateStatus : public testsupport::StatusDouble {
public:
    explicit StateStatus(DTMState state) { MoveTo(state); }
    void MoveTo(DTMState state) { m_machine.SetState(state, true, u""); }
    DTMState GetState() override { return m_machine.GetState(); }
    // Never answers false: the condition is either allowed in the current state or ends in an
    // exception, so a caller cannot overlook a refusal by ignoring the return value. The text of
    // the exception is the condition's name followed by [State:...] with the state's name, both
    // taken from the state machine.
    bool VerifyCondition(StateCondition condition) override
    {
        if (m_machine.IsConditionAllowed(condition))
            return true;
        throw CBaseException(u"StateStatus::VerifyCondition", 525,
                             CDTMStateMachine::GetConditionName(condition) + u" [State:" +
                                 CDTMStateMachine::GetStateName(GetState()) + u"]");
    }
    std::u16string GetTag() override { return kOwnerTag; }
    std::u16string GetSystemTag() override { return systemTag; }

    std::u16string systemTag = u"Master";

private:
    CDTMStateMachine m_machine;
};

// The topology's container services with the frame's data-set lock of the persistence doubles.
class Topology : public testsupport::ContainerServicesDouble {
public:
    // Both lock calls go to the one dataSet double, which a test can therefore inspect to see what
    // was done with the frame's lock.
    bool LockDataSet() override { return dataSet.LockDataSet(); }
    bool UnlockDataSet() override { return dataSet.UnlockDataSet(); }
    persistencetests::ContainerDouble dataSet;
};

// The owner a channel talks to. Its members are tied together by address: the persistence manager
// is given the status, notification, topology, callback and adapter. It is declared after them, so
// it is built after these five and destroyed before them; keep that order when adding members.
class OwnerDouble : public IChannelOwner {
public:
    explicit OwnerDouble(DTMState state = DTMState_Online) : status(state)
    {
        // The adapter gets its status and device type before the persistence manager receives it,
        // so the manager is not handed an adapter that is still to be set up.
        adapter.Initialize(&status, &deviceType);
        persistence.SetInterfaces(&status, &notification, &topology, &callback, &adapter);
        // A clean data set gives its lock back at once.
        persistence.ClearDirty();
    }

    IDTMStatus& GetChannelOwnerStatus() override { return status; }
    IContainerServices& GetChannelOwnerContainerServices() override { return topology; }
    CPersistenceManager& GetPersistenceManager() override { return persistence; }
    // Publishes nothing and takes no lock. It counts the call and notes whether the data set was
    // locked at that moment, which lets a test check that the channel locks before it publishes.
    // The flag holds the latest call only, so it means nothing while publications is 0.
    void LockPublishUnlockSequence() override
    {
        ++publications;
        lockedWhilePublishing = persistence.HasLock();
    }
    void SignalError(std::u16string message) override { errors.push_back(N(message)); }

    StateStatus status;
    Topology topology;
    persistencetests::NotificationDouble notification;
    persistencetests::CallbackDouble callback;
    CDeviceType deviceType;
    CInternalPersistenceAdapter adapter;
    CPersistenceManager persistence;
    int publications = 0;
    bool lockedWhilePublishing = false;
    std::vector<std::string> errors;
};

// Records each request as "<operation>(<arguments>|<channel number>)" and answers as told.
class RecordingHandler : public IJobHandlerBase {
public:
    void OnConnectionClosed(bool) override { calls.push_back("OnConnectionClosed"); }
    // The callback is logged only as present or absent, because a pointer value would differ
    // between runs. No reference to it is taken.
    HRESULT ConnectRequest(IFdtCommunicationEvents* callback, BSTR invokeId, BSTR protocolId, BSTR document,
                           VARIANT_BOOL* answer, LONG channel) override
    {
        return Record("Connect", {callback != nullptr ? "callback" : "none", T(invokeId), T(protocolId), T(document)},
                      answer, channel);
    }
    HRESULT DisconnectRequest(BSTR invokeId, BSTR document, VARIANT_BOOL* answer, LONG channel) override
    {
        return Record("Disconnect", {T(invokeId), T(document)}, answer, channel);
    }
    HRESULT TransactionRequest(BSTR invokeId, BSTR document, VARIANT_BOOL* answer, LONG channel) override
    {
        return Record("Transaction", {T(invokeId), T(document)}, answer, channel);
    }
    // The two ScanRequest overloads are logged under different names, so a test can see which one
    // the channel chose; this one has no request document.
    HRESULT ScanRequest(BSTR invokeId, VARIANT_BOOL* answer, LONG channel) override
    {
        return Record("SubTopologyScan", {T(invokeId)}, answer, channel);
    }
    HRESULT ScanRequest(BSTR invokeId, BSTR request, VARIANT_BOOL* answer, LONG channel) override
    {
        return Record("ChannelScan", {T(invokeId), T(request)}, answer, channel);
    }
    HRESULT CancelAction(BSTR invokeId, VARIANT_BOOL* answer, LONG channel) override
    {
        return Record("Cancel", {T(invokeId)}, answer, channel);
    }
    // An abort has no answer to fill in; the null pointer makes Record leave that step out.
    HRESULT AbortRequest(BSTR document, LONG channel) override { return Record("Abort", {T(document)}, nullptr, channel); }
    HRESULT _SequenceBegin(BSTR text, VARIANT_BOOL* answer, LONG channel) override
    {
        return Record("SequenceBegin", {T(text)}, answer, channel);
    }
    HRESULT _SequenceEnd(BSTR text, VARIANT_BOOL* answer, LONG channel) override
    {
        return Record("SequenceEnd", {T(text)}, answer, channel);
    }
    HRESULT _SequenceStart(BSTR text, VARIANT_BOOL* answer, LONG channel) override
    {
        return Record("SequenceStart", {T(text)}, answer, channel);
    }

    std::vector<std::string> calls;
    VARIANT_BOOL answer = VARIANT_TRUE;
    HRESULT result = E_FAIL; // the channel answers S_OK whatever the handler returns

private:
    // Copies the text, so the caller keeps ownership of its BSTR and the temporary frees only its
    // own copy.
    static std::string T(BSTR text) { return N(_bstr_t(text, true).str()); }
    HRESULT Record(const char* operation, const std::vector<std::string>& arguments, VARIANT_BOOL* out, LONG channel)
    {
        // Each argument is followed by a comma, the last one too. Cancel with the id 7 on channel
        // 2 gives Cancel(7,|2), and expected strings in tests have to include that comma.
        std::string call = std::string(operation) + "(";
        for (const std::string& argument : arguments)
            call += argument + ",";
        calls.push_back(call + "|" + std::to_string(channel) + ")");
        if (out != nullptr)
            *out = answer;
        return result;
    }
};

// The device-specific DTM's customisation, scripted per test.
class ScriptedCallback : public CChannelCallbackBase {
public:
    std::u16string Callback_GetChannelParameters(const std::u16string& channelId, const std::u16string& protocolId) override
    {
        calls.push_back("Get(" + N(channelId) + "," + N(protocolId) + ")");
        return parameters;
    }
    bool Callback_SetChannelParameters(const std::u16string& channelId, const std::u16string& protocolId,
                                       const std::u16string&) override
    {
        calls.push_back("Set(" + N(channelId) + "," + N(protocolId) + ")");
        return acceptParameters;
    }
    void Callback_OnChildChanged(const std::u16string& channelId, CDTMProxy& child, bool added) override
    {
        calls.push_back(std::string(added ? "Added(" : "Removed(") + N(channelId) + "," + N(child.GetSystemTag()) + ")");
    }
    // Logged as MayAdd or MayRemove, in contrast to Added and Removed from
    // Callback_OnChildChanged, so the order of question and notification can be read from calls.
    bool Callback_ValidateChild(const std::u16string& channelId, CDTMProxy& child, bool adding) override
    {
        calls.push_back(std::string(adding ? "MayAdd(" : "MayRemove(") + N(channelId) + "," + N(child.GetSystemTag()) +
                        ")");
        return acceptChild;
    }
    void Callback_SetChildrenAddresses(const std::u16string& channelId, CDtmDeviceList& children) override
    {
        calls.push_back("Addresses(" + N(channelId) + ")");
        // Calling an empty std::function throws, so the check lets a test that sets no assign
        // leave the children as they are.
        if (assign)
            assign(children);
    }

    std::u16string parameters;
    bool acceptParameters = true;
    bool acceptChild = true;
    std::function<void(CDtmDeviceList&)> assign;
    std::vector<std::string> calls;
};

// A channel made as the DTM makes its channels: created through the framework, configured
// through its own interface. Holds one reference.
class ChannelRef {
public:
    // Owner, handler and callback are passed as plain pointers, so a test declares them before the
    // ChannelRef and they outlive it.
    ChannelRef(LONG flags, IChannelOwner* owner, IJobHandlerBase* handler, CChannelCallbackBase* callback,
               LONG channelNumber = 0)
    {
        CComObject<CChannel>* object = nullptr;
        EXPECT_EQ(CComObject<CChannel>::CreateInstance(&object), S_OK);
        // CreateInstance leaves the new object with a reference count of zero. This QueryInterface
        // takes the one reference that keeps it alive, so it has to come before Init or other use.
        EXPECT_EQ(object->QueryInterface(IChannelConfiguration::iid, reinterpret_cast<void**>(&m_configuration)), S_OK);
        object->Init(flags, owner, handler, callback, channelNumber);
        // Borrowed pointer without a reference of its own, valid as long as m_configuration is
        // held.
        m_channel = object;
    }
    ~ChannelRef() { m_configuration->Release(); }
    // A copy would release the same single reference a second time.
    ChannelRef(const ChannelRef&) = delete;
    ChannelRef& operator=(const ChannelRef&) = delete;

    CChannel* operator->() const { return m_channel; }
    CChannel& operator*() const { return *m_channel; }
    IChannelConfiguration* Configuration() const { return m_configuration; }
    // Configured as the IO-Link DTM configures its channel.
    void Identify(const std::u16string& id = u"Channel_Id_IOLink", bool withProtocol = true)
    {
        _bstr_t channelId(id), protocol(kIOLink), name(u"IOLink");
        EXPECT_EQ(m_configuration->SetChannelId(channelId.GetBSTR()), S_OK);
        if (withProtocol) {
            EXPECT_EQ(m_configuration->AddSupportedProtocol(protocol.GetBSTR(), name.GetBSTR()), S_OK);
        }
    }

private:
    CChannel* m_channel = nullptr;
    IChannelConfiguration* m_configuration = nullptr;
};

// The surroundings of a channel on a test thread that is the DTM's apartment, the owner in
// Configured.
class ChannelFixture : public ::testing::Test {
protected:
    // The level-1 lines, and the others of the level, without the loader's note that it has no
    // schemas to validate with.
    std::vector<testsupport::LogLine> Lines(int level = 1)
    {
        std::vector<testsupport::LogLine> found;
        // A line counts only on an exact level match; asking for 1 does not bring in other levels.
        // The lines are copied, so later logging does not change the result.
        for (const auto& line : logger.Lines())
            if (line.level == level && line.message.find("Schema cache is not available") == std::string::npos)
                found.push_back(line);
        return found;
    }

    // Declared first, so COM is initialised before the other members are built and left only after
    // they are destroyed. A ChannelRef local to a test body is gone before any of them.
    plat::ScopedCoInit apartment{COINIT_APARTMENTTHREADED};
    testsupport::RecordingLogger logger;
    OwnerDouble owner{DTMState_Configured};
    RecordingHandler handler;
    ScriptedCallback callback;
};

} // namespace channeltests
