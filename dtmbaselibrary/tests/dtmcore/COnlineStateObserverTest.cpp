// The online-state observer wired to the real state machine: what an FDT 1.2 and an FDT 1.2.1
// frame see of each transition, the state notes for the controls, and the reason documents.
#include "DTMCore/COnlineStateObserver.h"
#include "Xml/CXMLLoader.h"
#include "tests/dtmcore/DTMCoreFixture.h"

namespace dtmcoretest {
namespace {

// Adds a watcher for the state notes to the common fixture, so a test can compare what the frame
// hears with what the controls hear for the same change.
class OnlineStateObserver : public DTMCoreTest {
protected:
    void SetUp() override
    {
        DTMCoreTest::SetUp();
        // The watcher is built on the object itself, so it can only be made after the base class
        // has set that up, and it has to go first in TearDown.
        watcher = std::make_unique<NoteWatcher>(*dtm);
    }
    void TearDown() override
    {
        watcher.reset();
        DTMCoreTest::TearDown();
    }
    // The change from `from` to `to` as the frame and the controls see it.
    std::vector<std::string> Transition(DTMState from, DTMState to, const std::u16string& reason = u"")
    {
        // Moving into the starting state may itself reach the frame, so the calls are cleared
        // before the change under test. Only the second SetState runs inside NotesOf, which keeps
        // the notes apart in the same way.
        dtm->SetState(from, true, u"");
        frame->ClearCalls();
        return watcher->NotesOf([&] { dtm->SetState(to, true, reason); });
    }
    static std::string Attribute(const std::string& document, const std::u16string& xpath)
    {
        const plat::xml::IXMLDOMDocumentPtr loaded = CXMLLoader::Instance().LoadFromString(U(document), false);
        const plat::xml::IXMLDOMNodePtr node = loaded->selectSingleNode(xpath);
        return node ? N(node->nodeValue().value_or(u"")) : "<none>";
    }

    std::unique_ptr<NoteWatcher> watcher;
};

// One row serves both frame versions. The null pointers are tested before any comparison, so a row
// can expect a call from one version and silence from the other.
struct TransitionCase {
    DTMState from;
    DTMState to;
    const char* online;   // FDT 1.2: the flag sent, null for no call
    const char* previous; // FDT 1.2.1: the document's states, null for no call
    const char* current;
    const char* note;
};

// FDT 1.2 hears "-1" on reaching Online from GoingOnline and "0" on reaching CommunicationSet from
// Online or GoingOffline. An abandoned attempt such as GoingOffline back to Online sends nothing,
// as the frame's picture has not changed. FDT 1.2.1 gets a document for the first seven rows. The
// last three do not touch the online states and stay silent for both, yet every row has a note.
const TransitionCase kTransitions[] = {
    {DTMState_CommunicationSet, DTMState_GoingOnline, nullptr, "communicationSet", "goingOnline", "GoingOnline"},
    {DTMState_GoingOnline, DTMState_Online, "-1", "goingOnline", "online", "Online"},
    {DTMState_GoingOnline, DTMState_CommunicationSet, nullptr, "goingOnline", "communicationSet", "CommunicationSet"},
    {DTMState_Online, DTMState_GoingOffline, nullptr, "online", "goingOffline", "GoingOffline"},
    {DTMState_GoingOffline, DTMState_CommunicationSet, "0", "goingOffline", "communicationSet", "CommunicationSet"},
    {DTMState_Online, DTMState_CommunicationSet, "0", "online", "communicationSet", "CommunicationSet"},
    {DTMState_GoingOffline, DTMState_Online, nullptr, "goingOffline", "online", "Online"},
    {DTMState_Configured, DTMState_CommunicationSet, nullptr, nullptr, nullptr, "CommunicationSet"},
    {DTMState_CommunicationSet, DTMState_Configured, nullptr, nullptr, nullptr, "Configured"},
    {DTMState_Running, DTMState_Configured, nullptr, nullptr, nullptr, "Configured"},
};

TEST_F(OnlineStateObserver, FdtOneTwoFramesHearOnlyOfGoingOnlineAndOffline)
{
    Bind(0);
    for (const TransitionCase& c : kTransitions) {
        SCOPED_TRACE(N(CDTMStateMachine::GetStateName(c.from) + u" -> " + CDTMStateMachine::GetStateName(c.to)));
        const std::vector<std::string> notes = Transition(c.from, c.to);
        // Compares the whole list, so a second note for the same change would fail as well as a
        // missing one.
        EXPECT_EQ(notes, std::vector<std::string>{std::string("<DTMInfo state='") + c.note + "' />"});
        const std::vector<FrameCall> calls = frame->Calls();
        if (c.online == nullptr) {
            // Expects no call of any kind, so a document sent to an FDT 1.2 frame would also be
            // caught here.
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].method, "OnOnlineStateChanged");
        EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"sys/7", c.online}));
    }
}

TEST_F(OnlineStateObserver, FdtOneTwoOneFramesGetATransitionDocument)
{
    Bind(1);
    for (const TransitionCase& c : kTransitions) {
        SCOPED_TRACE(N(CDTMStateMachine::GetStateName(c.from) + u" -> " + CDTMStateMachine::GetStateName(c.to)));
        // The notes are dropped because they do not depend on the version and the FDT 1.2 test has
        // already compared them.
        Transition(c.from, c.to);
        const std::vector<FrameCall> calls = frame->Calls();
        if (c.previous == nullptr) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].method, "OnStateTransition");
        EXPECT_EQ(calls[0].arguments[0], "sys/7");
        EXPECT_EQ(Attribute(calls[0].arguments[1], u"//PreviousState/@fdt:dtmStateMachine"), c.previous);
        EXPECT_EQ(Attribute(calls[0].arguments[1], u"//CurrentState/@fdt:dtmStateMachine"), c.current);
        // No reason was passed, so the document must not carry an error element.
        EXPECT_EQ(calls[0].arguments[1].find("CommunicationError"), std::string::npos);
    }
}

TEST_F(OnlineStateObserver, ACommunicationErrorReasonTravelsInTheDocumentAndAbortsTheNote)
{
    Bind(1);
    const std::u16string reason =
        u"<FDT xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:CommunicationError communicationError='noConnection'/>"
        u"</FDT>";
    // Without a reason this same change gives the note CommunicationSet. The error element turns
    // it into Aborted, while the document's current state stays communicationSet.
    EXPECT_EQ(Transition(DTMState_GoingOnline, DTMState_CommunicationSet, reason),
              std::vector<std::string>{"<DTMInfo state='Aborted' />"});
    const std::vector<FrameCall> calls = frame->CallsOf("OnStateTransition");
    ASSERT_EQ(calls.size(), 1u);
    const plat::xml::IXMLDOMDocumentPtr document =
        CXMLLoader::Instance().LoadFromString(U(calls[0].arguments[1]), false);
    EXPECT_TRUE(document->selectSingleNode(u"//DtmStateTransition/fdt:CommunicationError"));
    EXPECT_EQ(Attribute(calls[0].arguments[1], u"//CurrentState/@fdt:dtmStateMachine"), "communicationSet");
}

TEST_F(OnlineStateObserver, AReasonThatIsNoXmlIsLoggedAndLeftOut)
{
    Bind(1);
    // Reaches Online before the log position is taken, so that anything logged on the way is not
    // counted. Transition then sets the same state again.
    dtm->SetState(DTMState_Online, true, u"");
    const std::size_t before = logger.Lines().size();
    Transition(DTMState_Online, DTMState_CommunicationSet, u"<broken");
    const std::vector<FrameCall> calls = frame->CallsOf("OnStateTransition");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments[1].find("CommunicationError"), std::string::npos);
    std::size_t errors = 0;
    const auto lines = logger.Lines();
    // Exactly one level 1 line is expected for the unreadable reason. The transition itself is
    // still sent, only without the reason.
    for (std::size_t i = before; i < lines.size(); ++i) errors += lines[i].level == 1 ? 1 : 0;
    EXPECT_EQ(errors, 1u);
}

TEST_F(OnlineStateObserver, AFrameWithoutTheEventInterfaceIsLoggedAsFailed)
{
    const struct {
        int version;
        REFIID missing;
        DTMState from;
        DTMState to;
        const char* origin;
    } cases[] = {
        {0, IDtmEvents::iid, DTMState_GoingOnline, DTMState_Online, "COnlineStateObserver::UseIDtmEvents ("},
        {1, IDtmEvents2::iid, DTMState_CommunicationSet, DTMState_GoingOnline, "COnlineStateObserver::UseIDtmEvents2 ("},
    };
    for (const auto& c : cases) {
        // Each case has a frame of its own, because Bind would connect the fixture's frame. The
        // tag, container and version are therefore set by hand.
        FrameDouble* own = testsupport::MakeComObject<FrameDoubleBase>();
        const IFdtContainerPtr held(static_cast<IFdtContainer*>(own));
        // Withdrawn before the container is set, so the object never gets to see the interface.
        own->Withdraw(c.missing);
        dtm->SetSystemTag(u"sys/7");
        dtm->SetContainer(own);
        dtm->SetFdtVersion(c.version);
        // Entering the starting state from wherever the last case ended can fail and log in the
        // same way. Doing it before the count is taken leaves exactly one new line for the change
        // under test.
        dtm->SetState(c.from, true, u"");
        const std::size_t before = LinesWith("Failed!").size();
        Transition(c.from, c.to);
        const auto failed = LinesWith("Failed!");
        ASSERT_EQ(failed.size(), before + 1);
        // This is E_FAIL (0x80004005) as a signed decimal number.
        EXPECT_EQ(failed.back().details, "-2147467259");
        EXPECT_EQ(failed.back().loggerName, "DTM-7");
        EXPECT_EQ(failed.back().className.rfind(c.origin, 0), 0u) << failed.back().className;
        EXPECT_TRUE(own->Calls().empty() || own->CallsOf("OnStateTransition").empty());
    }
    // Lets go of the last local frame, so the fixture's TearDown does not meet it.
    dtm->SetContainer(nullptr);
}

TEST_F(OnlineStateObserver, TerminateWithdrawsTheTriggers)
{
    Bind(0);
    MoveTo(DTMState_GoingOnline);
    dtm->GetUIManager().PrepareToRelease();
    watcher.reset();
    dtm->Terminate();
    frame->ClearCalls();
    // The same change sends "-1" while the observer is active, so silence here means that
    // Terminate removed its triggers. The calls were cleared just before, so those made by
    // Terminate itself do not count.
    dtm->SetState(DTMState_Online, false, u"");
    EXPECT_TRUE(frame->Calls().empty());
    dtm.reset();
}

} // namespace
} // namespace dtmcoretest
