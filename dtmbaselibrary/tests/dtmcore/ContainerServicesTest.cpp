// The container services against a scripted frame: the answers the operations make of the frame's
// results, the out-Boolean presets, the FDT 1.2.1 gate, the log lines and the child operations'
// errors.
#include "tests/dtmcore/DTMCoreFixture.h"

namespace dtmcoretest {
namespace {

// Starts every test from an FDT 1.2 frame in the state Configured, where the topology calls are
// allowed. Tests of the 1.2.1 gate change version and state themselves.
class ContainerServices : public DTMCoreTest {
protected:
    void SetUp() override
    {
        DTMCoreTest::SetUp();
        Bind(0);
        MoveTo(DTMState_Configured);
        // Binding and moving already call the frame. Clearing here lets the tests demand an empty
        // list of calls.
        frame->ClearCalls();
    }
    // Lines of level 1 and 2 written since the test began.
    std::vector<testsupport::LogLine> Complaints()
    {
        std::vector<testsupport::LogLine> found;
        for (const testsupport::LogLine& line : logger.Lines())
            if (line.level <= 2) found.push_back(line);
        return found;
    }
    void AddChannel(const std::u16string& path)
    {
        CComObject<testsupport::ChannelDouble>* channel = testsupport::MakeComObject<testsupport::ChannelDouble>();
        channel->path = path;
        // This reference ends with the function, and from then on the collection's own reference
        // keeps the channel alive.
        const IFdtChannelPtr held(static_cast<IFdtChannel*>(channel));
        dtm->AddChannel(u"ch", held);
    }
};

// The scripted answer pairs a result code with an optional out-value. Leaving the value out means
// that the frame does not write it, so the operation's own preset decides.
struct AnswerCase {
    const char* name;
    const char* method;
    FrameAnswer answer;
    std::function<bool(CDTMBaseImpl&)> operation;
    bool expected;
    std::string line;    // the message of the operation's own line, empty for none
    int level;
    std::string details;
};

// The operations do not judge the frame's out-value alike, so every rule has its own row. A failed
// result code wins over an out-value of true in each of the rows that pair the two.
TEST_F(ContainerServices, BooleanOperationsJudgeTheFrameAnswer)
{
    const auto open = [](CDTMBaseImpl& d) { return d.OpenActiveXRequest(u"<call/>"); };
    const auto close = [](CDTMBaseImpl& d) { return d.CloseActiveXRequest(u"inv-1", true); };
    const auto lock = [](CDTMBaseImpl& d) { return d.LockDataSet(); };
    const auto unlock = [](CDTMBaseImpl& d) { return d.UnlockDataSet(); };
    const auto release = [](CDTMBaseImpl& d) { return d.ReleaseDTMForSystemTag(u"child"); };
    // An untouched out-value lets open succeed but makes release fail, so their presets are
    // opposite. Close accepts only VARIANT_TRUE, which is -1: a frame answering 1 is refused and
    // logged with the result code 0. The lock and unlock lines carry the system tag when they
    // succeed and no details when they fail.
    const AnswerCase cases[] = {
        {"open, out untouched", "OpenActiveXControlRequest", {S_OK, std::nullopt}, open, true, "", 0, ""},
        {"open refused", "OpenActiveXControlRequest", {S_OK, VARIANT_FALSE}, open, false, "", 0, ""},
        {"open fails", "OpenActiveXControlRequest", {E_FAIL, VARIANT_TRUE}, open, false, "", 0, ""},
        {"close without window", "CloseActiveXControlRequest", {S_OK, VARIANT_TRUE}, close, true, "", 0, ""},
        {"close answers 1", "CloseActiveXControlRequest", {S_OK, VARIANT_BOOL(1)}, close, false,
         "IFdtActiveX::CloseActiveXControlRequest failed!", 2, "0"},
        {"close fails", "CloseActiveXControlRequest", {E_FAIL, VARIANT_TRUE}, close, false,
         "IFdtActiveX::CloseActiveXControlRequest failed!", 2, "-2147467259"},
        {"lock", "LockDataSet", {S_OK, VARIANT_TRUE}, lock, true, "DataSet was successfully locked", 5, "sys/7"},
        {"lock refused", "LockDataSet", {S_OK, VARIANT_FALSE}, lock, false, "Cannot lock DTM dataset", 2, ""},
        {"unlock", "UnlockDataSet", {S_OK, VARIANT_TRUE}, unlock, true, "DataSet was successfully unlocked", 5, "sys/7"},
        {"unlock fails", "UnlockDataSet", {E_FAIL, VARIANT_TRUE}, unlock, false, "UnlockDataSet failed!", 2, ""},
        {"release, out untouched", "ReleaseDtmForSystemTag", {S_OK, std::nullopt}, release, false,
         "ReleaseDTMForSystemTag failed!", 2, ""},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        frame->ClearCalls();
        frame->Script(c.method, c.answer);
        // The position is taken for each case, so the same message from an earlier row is not
        // counted again.
        const std::size_t first = logger.Lines().size();
        EXPECT_EQ(c.operation(*dtm), c.expected);
        EXPECT_EQ(frame->CallsOf(c.method).size(), 1u);
        std::vector<testsupport::LogLine> own;
        const auto lines = logger.Lines();
        for (std::size_t i = first; i < lines.size(); ++i)
            if (lines[i].message == c.line) own.push_back(lines[i]);
        // A row without a message checks only the answer and the frame call, not the log.
        if (c.line.empty()) continue;
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0].level, c.level);
        EXPECT_EQ(own[0].details, c.details);
        EXPECT_EQ(own[0].loggerName, "DTM-7");
    }
}

TEST_F(ContainerServices, MissingFrameInterfacesGiveTheFailureAnswers)
{
    frame->Withdraw(IFdtActiveX::iid);
    frame->Withdraw(IFdtDialog::iid);
    frame->Withdraw(IFdtTopology::iid);
    // Filled beforehand to show that a failing GetLinkedDTMs leaves the caller's list as it was
    // and does not empty it.
    std::vector<std::u16string> tags{u"kept"};

    EXPECT_FALSE(dtm->OpenActiveXRequest(u"<call/>"));
    EXPECT_FALSE(dtm->CloseActiveXRequest(u"inv", false));
    EXPECT_FALSE(dtm->GetDTMForSystemTag(u"child"));
    EXPECT_EQ(dtm->UserDialog(u"<dialog/>"), u"");
    dtm->GetLinkedDTMs(u"sys/7", u"sel", tags);
    EXPECT_EQ(tags, std::vector<std::u16string>{u"kept"});
    try {
        // Unlike GetLinkedDTMs, which returns quietly, this call raises an error whose text is the
        // name of the missing interface.
        dtm->GetChildren(u"ch", tags);
        ADD_FAILURE() << "no error";
    } catch (const CBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 540);
        EXPECT_EQ(e.GetText(), u"IFdtTopology");
    }
    std::vector<std::string> messages;
    for (const testsupport::LogLine& line : Complaints()) messages.push_back(line.message);
    // UserDialog's line comes first, so the open, close and child requests made before it gave
    // their failure answers without a line of level 1 or 2.
    EXPECT_EQ(messages, (std::vector<std::string>{"UserDialog failed!",
                                                  "Container application does not suppoert IFdtTopology"}));
    EXPECT_TRUE(frame->Calls().empty());
}

TEST_F(ContainerServices, WithoutAContainerNothingReachesTheFrame)
{
    // With no container at all there is no interface to query. The operations must still answer
    // false or null and not raise an error.
    dtm->SetContainer(nullptr);
    EXPECT_FALSE(dtm->LockDataSet());
    EXPECT_FALSE(dtm->OpenActiveXRequest(u"<call/>"));
    EXPECT_FALSE(dtm->GetDTMForSystemTag(u"child"));
    EXPECT_FALSE(dtm->IsProtocolRequired(u"child", u"x"));
    EXPECT_TRUE(frame->Calls().empty());
}

TEST_F(ContainerServices, FdtOneTwoOneFrameRefusesTopologyCallsInRunning)
{
    dtm->SetFdtVersion(1);
    dtm->SetState(DTMState_Running, true, u"");
    // The channel exists so that GetChildren cannot fail on an unknown name with 582. The expected
    // 525 then comes from the state alone.
    AddChannel(u"path/ch");
    const std::size_t complaints = Complaints().size();
    std::vector<std::u16string> tags;

    EXPECT_FALSE(dtm->GetDTMForSystemTag(u"child"));
    // The refused child request is silent, while the refused release is logged. Callers see the
    // refusal of the first only in the null pointer.
    EXPECT_EQ(Complaints().size(), complaints);
    EXPECT_FALSE(dtm->ReleaseDTMForSystemTag(u"child"));
    dtm->GetLinkedDTMs(u"sys/7", u"sel", tags);
    EXPECT_TRUE(tags.empty());
    try {
        dtm->GetChildren(u"ch", tags);
        ADD_FAILURE() << "no error";
    } catch (const CBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 525);
    }
    const auto lines = Complaints();
    // Two new lines for four refused calls. The one after the release line is of level 1.
    ASSERT_EQ(lines.size(), complaints + 2);
    EXPECT_EQ(lines[complaints].message, "ReleaseDTMForSystemTag failed!");
    EXPECT_EQ(lines[complaints + 1].level, 1);
    EXPECT_TRUE(frame->Calls().empty());
    // The data-set lock and the controls are allowed in Running.
    EXPECT_TRUE(dtm->LockDataSet());
    EXPECT_TRUE(dtm->OpenActiveXRequest(u"<call/>"));
    // The system tag is put in front of the caller's document by the service and is not passed by
    // the caller.
    EXPECT_EQ(frame->CallsOf("OpenActiveXControlRequest").front().arguments,
              (std::vector<std::string>{"sys/7", "<call/>"}));
}

TEST_F(ContainerServices, SystemTagDTMsAreCountedOnSuccessOnly)
{
    CComObject<testsupport::ChildDtmDouble>* child = testsupport::MakeComObject<testsupport::ChildDtmDouble>();
    frame->childDtm = static_cast<IDtmParameter*>(child);
    const LONG start = CDTMBaseImpl::GetOutstandingSystemTagDTMs();
    {
        // The block ends this reference before the references are counted below.
        const CComPtr<IUnknown> obtained = dtm->GetDTMForSystemTag(u"child");
        EXPECT_EQ(static_cast<IUnknown*>(obtained), static_cast<IUnknown*>(static_cast<IDtmParameter*>(child)));
        EXPECT_EQ(CDTMBaseImpl::GetOutstandingSystemTagDTMs(), start + 1);
        // A refused release keeps the child outstanding. The count goes from start to start + 1,
        // stays there, and returns to start only with the accepted release.
        frame->Script("ReleaseDtmForSystemTag", {S_OK, VARIANT_FALSE});
        EXPECT_FALSE(dtm->ReleaseDTMForSystemTag(u"child"));
        EXPECT_EQ(CDTMBaseImpl::GetOutstandingSystemTagDTMs(), start + 1);
        frame->Script("ReleaseDtmForSystemTag", {S_OK, VARIANT_TRUE});
        EXPECT_TRUE(dtm->ReleaseDTMForSystemTag(u"child"));
        EXPECT_EQ(CDTMBaseImpl::GetOutstandingSystemTagDTMs(), start);
    }
    frame->Script("GetDtmForSystemTag", {E_FAIL});
    EXPECT_FALSE(dtm->GetDTMForSystemTag(u"unknown"));
    EXPECT_EQ(LinesWith("SystemTag not found!").size(), 1u);
    EXPECT_EQ(CDTMBaseImpl::GetOutstandingSystemTagDTMs(), start);
    // The one reference left is the frame double's own, so neither the successful nor the failed
    // request kept one.
    EXPECT_EQ(testsupport::References(static_cast<IDtmParameter*>(child)), 1u);
    frame->childDtm.Release();
}

TEST_F(ContainerServices, ProtocolRequirementIsReadFromTheChildWhichIsAlwaysGivenBack)
{
    CComObject<testsupport::ChildDtmDouble>* child = testsupport::MakeComObject<testsupport::ChildDtmDouble>();
    child->parameters =
        u"<FDT xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:DtmDeviceType>"
        u"<fdt:BusCategory busCategory='036D1498-387B-11D4-86E1-00E0987270B9'/></fdt:DtmDeviceType></FDT>";
    frame->childDtm = static_cast<IDtmParameter*>(child);
    const struct {
        const char* category;
        bool required;
    } cases[] = {{"036d1498-387b-11d4-86e1-00e0987270b9", true}, {"036D1498-387B-11D4-86E1-00E0987270B", false}};
    // The child's category is written in capitals, so the first row shows that case does not
    // matter. The second lacks the last digit and must not match, so the whole text is compared
    // and not just its beginning.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        frame->ClearCalls();
        EXPECT_EQ(dtm->IsProtocolRequired(u"child", U(c.category)), c.required);
        // Checked for both answers, so the child goes back to the frame whether or not the
        // protocol is required.
        EXPECT_EQ(frame->CallsOf("ReleaseDtmForSystemTag").size(), 1u);
        EXPECT_EQ(testsupport::References(static_cast<IDtmParameter*>(child)), 1u);
    }
    EXPECT_EQ(child->paths.front(), u"FDT");
    EXPECT_EQ(LinesWith("Required protocols of the child DTM").size(), 2u);

    // A child without parameters is given back as well.
    child->hasParameters = false;
    frame->ClearCalls();
    EXPECT_FALSE(dtm->IsProtocolRequired(u"child", u"x"));
    EXPECT_EQ(frame->CallsOf("ReleaseDtmForSystemTag").size(), 1u);
    EXPECT_EQ(CDTMBaseImpl::GetOutstandingSystemTagDTMs(), 0);
    frame->childDtm.Release();
}

TEST_F(ContainerServices, LinkedDTMsAreAppendedInDocumentOrder)
{
    frame->Script("GetChildren", {S_OK, std::nullopt,
                                  u"<DtmSystemTags><DtmSystemTag systemTag='a'/><DtmSystemTag systemTag='b'/>"
                                  u"</DtmSystemTags>"});
    std::vector<std::u16string> tags{u"first"};
    dtm->GetLinkedDTMs(u"parent", u"sel", tags);
    // The entry that was there before stays in front, so a caller who wants only the new tags has
    // to pass an empty list.
    EXPECT_EQ(tags, (std::vector<std::u16string>{u"first", u"a", u"b"}));
    EXPECT_EQ(frame->CallsOf("GetChildren").front().arguments, (std::vector<std::string>{"parent", "sel"}));

    frame->Script("GetChildren", {E_FAIL});
    dtm->GetLinkedDTMs(u"parent", u"sel", tags);
    const auto lines = LinesWith("IFdtContainer::GetChildNodes failed!");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].details, "-2147467259");
    // After the failure the three entries from the first call are still there, and nothing was
    // added or removed.
    EXPECT_EQ(tags.size(), 3u);
}

TEST_F(ContainerServices, UserDialogHandsBackTheFrameText)
{
    frame->Script("UserDialog", {S_OK, std::nullopt, u"<answer/>"});
    EXPECT_EQ(dtm->UserDialog(u"<dialog/>"), u"<answer/>");
    frame->Script("UserDialog", {E_FAIL});
    // A failed dialog gives an empty text and not the answer of the call before. Callers cannot
    // tell it from a frame that answers with an empty text, except by the log line.
    EXPECT_EQ(dtm->UserDialog(u"<dialog/>"), u"");
    EXPECT_EQ(LinesWith("UserDialog failed!").size(), 1u);
}

struct ChildCase {
    const char* name;
    const char* method;
    FrameAnswer answer;
    std::function<void(CDTMBaseImpl&)> operation;
    std::string error; // empty: succeeds
};

// These operations report failure by an exception, and its text names the frame method and the
// result code. The channel is looked up first, and its path goes to the frame.
TEST_F(ContainerServices, ChildOperationsUseTheChannelPathAndRaise583)
{
    AddChannel(u"path/ch");
    std::vector<std::u16string> tags;
    const auto children = [&](CDTMBaseImpl& d) { d.GetChildren(u"ch", tags); };
    const auto remove = [](CDTMBaseImpl& d) { d.DeleteChild(u"ch", u"child"); };
    // The comparison runs only when CreateChild returns. In the row with the empty answer it
    // raises its error first.
    const auto create = [](CDTMBaseImpl& d) { EXPECT_EQ(d.CreateChild(u"ch", u"<desc/>"), u"child/9"); };
    // Delete takes any nonzero out-value as success, so 1 passes here although closing a control
    // refuses it. Create treats an empty tag as failure even with S_OK, hence the error text with
    // hr=0.
    const ChildCase cases[] = {
        {"children", "GetChildren",
         {S_OK, std::nullopt, u"<T><DtmSystemTag systemTag='c1'/><DtmSystemTag systemTag='c2'/></T>"}, children, ""},
        {"children fail", "GetChildren", {E_FAIL}, children, "IFdtTopology::GetChildren hr=-2147467259"},
        {"delete, any nonzero", "DeleteChild", {S_OK, VARIANT_BOOL(1)}, remove, ""},
        {"delete refused", "DeleteChild", {S_OK, VARIANT_FALSE}, remove, "IFdtTopology::DeleteChild hr=0"},
        {"create", "CreateChild", {S_OK, std::nullopt, u"child/9"}, create, ""},
        {"create empty", "CreateChild", {S_OK, std::nullopt, u""}, create, "IFdtTopology::CreateChild hr=0"},
    };
    for (const ChildCase& c : cases) {
        SCOPED_TRACE(c.name);
        frame->Script(c.method, c.answer);
        frame->ClearCalls();
        try {
            c.operation(*dtm);
            // Reached only without an exception, so a row that expects an error fails here.
            EXPECT_TRUE(c.error.empty());
        } catch (const CBaseException& e) {
            EXPECT_EQ(e.GetErrorCode(), 583);
            EXPECT_EQ(N(e.GetText()), c.error);
        }
        ASSERT_EQ(frame->CallsOf(c.method).size(), 1u);
        // The last argument is the channel's path and not the name "ch" that the caller passed.
        EXPECT_EQ(frame->CallsOf(c.method).front().arguments.back(), "path/ch");
    }
    // The failing second row used the same list, so these two entries also show that it neither
    // emptied the list nor added to it.
    EXPECT_EQ(tags, (std::vector<std::u16string>{u"c1", u"c2"}));
    try {
        dtm->DeleteChild(u"no such channel", u"child");
        ADD_FAILURE() << "no error";
    } catch (const CBaseException& e) {
        // An unknown channel keeps the lookup's own code and is not turned into 583.
        EXPECT_EQ(e.GetErrorCode(), 582);
    }
}

} // namespace
} // namespace dtmcoretest
