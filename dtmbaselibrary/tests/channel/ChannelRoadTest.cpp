// The main road end to end: a device DTM's requests enter the channel of a DTM whose
// implementation object decides the state, pass the job handler's job thread and come back on its
// result thread.
#include <gtest/gtest.h>
#include "tests/channel/ChannelDoubles.h"
#include "tests/dtmcore/DTMCoreFixture.h"
#include "tests/jobhandler/JobHandlerDoubles.h"

namespace {

using namespace dtmcoretest;

// The DTM class's part as the channel's owner, over the implementation object.
class ImplementationOwner : public IChannelOwner {
public:
    explicit ImplementationOwner(CDTMBaseImpl& dtm) : m_dtm(dtm) {}
    IDTMStatus& GetChannelOwnerStatus() override { return m_dtm; }
    IContainerServices& GetChannelOwnerContainerServices() override { return m_dtm; }
    CPersistenceManager& GetPersistenceManager() override { return m_dtm.GetPersistenceManager(); }
    void LockPublishUnlockSequence() override {}
    void SignalError(std::u16string message) override { m_dtm.SignalError(std::move(message)); }

private:
    CDTMBaseImpl& m_dtm;
};

class ChannelRoadTest : public DTMCoreTest {};

TEST_F(ChannelRoadTest, ATransactionInOnlineIsAnsweredOnTheResultThread)
{
    Bind();
    ImplementationOwner owner(*dtm);
    jobtests::AnswerLog answers;
    jobtests::DeviceScript script;
    jobtests::Requester device(answers);
    {
        // The implementation object fills both interface parameters. The handler and the channel
        // live in this inner scope so that they are gone before the requester's references are
        // counted at the end; the channel, declared later, goes first.
        jobtests::ScriptedHandler handler(dtm.get(), dtm.get(), script);
        CChannelCallbackBase defaults;
        channeltests::ChannelRef channel(CChannel::FlagFullChannel, &owner, &handler, &defaults);
        channel.Identify();
        handler.StartQueues();

        _bstr_t connectId(u"ok#connect"), protocol(channeltests::kIOLink), connect(u"<connect/>");
        VARIANT_BOOL accepted = VARIANT_FALSE;
        MoveTo(DTMState_Configured);
        // A refusal by state is not a failed call: the method still answers S_OK and only the flag
        // says no.
        EXPECT_EQ(channel->ConnectRequest(&device, connectId.GetBSTR(), protocol.GetBSTR(), connect.GetBSTR(), &accepted),
                  S_OK);
        EXPECT_EQ(accepted, VARIANT_FALSE) << "no connect in Configured";
        ASSERT_EQ(LinesWith("Operation rejected by the state machine").size(), 1u);
        // rfind with position 0 tests for a prefix, here that the refusal was logged by the real
        // implementation object.
        EXPECT_EQ(LinesWith("Operation rejected by the state machine")[0].className.rfind("CDTMBaseImpl", 0), 0u);

        // The same connect is repeated with the same arguments, so the state alone accounts for
        // the different answer.
        dtm->SetState(DTMState_CommunicationSet, false, u"");
        ASSERT_EQ(channel->ConnectRequest(&device, connectId.GetBSTR(), protocol.GetBSTR(), connect.GetBSTR(), &accepted),
                  S_OK);
        ASSERT_EQ(accepted, VARIANT_TRUE);
        ASSERT_TRUE(answers.WaitFor("ok#connect"));
        const std::string connected = answers.For("ok#connect")[0].response;
        // Cuts out the text between the first and the last quote, which is right for a response
        // with a single quoted value. For a='xyz' begin is 3, the last quote is at 6 and the
        // length 3 gives xyz.
        const std::size_t begin = connected.find('\'') + 1;
        _bstr_t reference(U(connected.substr(begin, connected.rfind('\'') - begin)));

        dtm->SetState(DTMState_Online, true, u"");
        _bstr_t invokeId(u"ok#read-1");
        EXPECT_EQ(channel->TransactionRequest(invokeId.GetBSTR(), reference.GetBSTR(), &accepted), S_OK);
        EXPECT_EQ(accepted, VARIANT_TRUE);
        ASSERT_TRUE(answers.WaitFor("ok#read-1"));
        const jobtests::Answer answer = answers.For("ok#read-1").at(0);
        EXPECT_EQ(answer.kind, "transaction");
        EXPECT_EQ(answer.response, "<response invokeId='ok#read-1' on='" + N(reference.str()) + "'/>");
        // Three comparisons place the answer: not the caller's thread, not the thread the script
        // ran on, but the one that answered the connect.
        EXPECT_NE(answer.thread, ::GetCurrentThreadId());
        EXPECT_NE(answer.thread, script.Threads().at(0)) << "answered on the result thread, not the job thread";
        EXPECT_EQ(answer.thread, answers.For("ok#connect")[0].thread);
        handler.Clear();
    }
    // Back to the requester's own reference: channel, handler and connection have kept none.
    EXPECT_EQ(device.Count(), 1);
}

} // namespace
