// The frame notifications: each one a no-op without a container, each frame failure logged with
// the slot's message, the DTM's tag and the HRESULT as a signed number; the roads of the scan
// response, the data-set bookkeeping of a finished transfer and the explorer-view notes.
#include "tests/dtmcore/DTMCoreFixture.h"
#include "tests/uimanager/UIManagerDoubles.h"

namespace dtmcoretest {
namespace {

constexpr char16_t kTopologyScan[] = u"<TopologyScan xmlns='x-schema:DTMTopologyScanSchema.xml'/>";

// One row of the table that both table-driven tests run through. The operation must be spelled
// exactly like the CDTMBaseImpl method, because it is compared with the class name in the log
// line.
struct NotificationCase {
    const char* operation;
    std::function<void(CDTMBaseImpl&)> call;
    // The name under which the frame double records the call. It carries the interface name where
    // two interfaces share a method, as with OnScanResponse of IDtmEvents and IScanResultSink.
    const char* frameMethod;
    const char* failure; // null: the frame's answer is not looked at
};

// The table is built once, on first use. The EXPECT_FALSE inside two of the calls has to hold in
// both tests that use the table: without a container, and with a frame that answers every call
// with an error.
const std::vector<NotificationCase>& AllNotifications()
{
    static const std::vector<NotificationCase> cases = {
        {"SignalParameterChanged", [](CDTMBaseImpl& d) { d.SignalParameterChanged(); }, "OnParameterChanged",
         "OnParameterChanged failed!"},
        {"SignalSaveRequest", [](CDTMBaseImpl& d) { EXPECT_FALSE(d.SignalSaveRequest()); }, "SaveRequest",
         "SaveRequest failed!"},
        {"SignalFunctionChanged", [](CDTMBaseImpl& d) { d.SignalFunctionChanged(); }, "OnFunctionChanged",
         "OnFunctionChanged failed!"},
        {"SignalFunctionFinished", [](CDTMBaseImpl& d) { d.SignalFunctionFinished(u"inv", true); },
         "OnInvokedFunctionFinished", "OnInvokedFunctionFinished failed!"},
        {"SingalApplicationClosed", [](CDTMBaseImpl& d) { d.SingalApplicationClosed(u"inv"); }, "OnApplicationClosed",
         "OnApplicationClosed failed!"},
        {"SignalPreparedToRelease", [](CDTMBaseImpl& d) { d.SignalPreparedToRelease(); }, "OnPreparedToRelease",
         "OnPreparedToRelease failed!"},
        {"SignalScanResponse", [](CDTMBaseImpl& d) { d.SignalScanResponse(u"inv", kTopologyScan); },
         "IDtmEvents::OnScanResponse", "OnScanResponse failed!"},
        {"SignalError", [](CDTMBaseImpl& d) { d.SignalError(u"message"); }, "OnErrorMessage", "OnErrorMessage failed!"},
        {"SignalOnlineStateChanged", [](CDTMBaseImpl& d) { d.SignalOnlineStateChanged(true); }, "OnOnlineStateChanged",
         "OnOnlineStateChanged failed!"},
        {"SignalPreparedToReleaseCommunication", [](CDTMBaseImpl& d) { d.SignalPreparedToReleaseCommunication(); },
         "OnPreparedToReleaseCommunication", "OnPreparedToReleaseCommunication failed!"},
        {"SignalProgress", [](CDTMBaseImpl& d) { d.SignalProgress(u"title", 50, true); }, "OnProgress",
         "OnProgress failed!"},
        {"SignalUploadFinished", [](CDTMBaseImpl& d) { d.SignalUploadFinished(u"id", false); }, "OnUploadFinished",
         "OnUploadFinished failed!"},
        {"SignalDownloadFinished", [](CDTMBaseImpl& d) { d.SignalDownloadFinished(u"id", false); },
         "OnDownloadFinished", "OnDownloadFinished failed!"},
        {"SignalPrint", [](CDTMBaseImpl& d) { d.SignalPrint(4, false); }, "OnPrint", "OnPrint failed!"},
        {"SignalAuditTrailTransaction", [](CDTMBaseImpl& d) { EXPECT_FALSE(d.SignalAuditTrailTransaction(true)); },
         "OnStartTransaction", "OnStartTransaction failed!"},
        {"SignalAuditTrailEvent", [](CDTMBaseImpl& d) { d.SignalAuditTrailEvent(u"<AuditTrail/>"); },
         "OnAuditTrailEvent", nullptr},
        {"NotifyExplorerView1", [](CDTMBaseImpl& d) { d.NotifyExplorerView1(u"a", u"b"); }, "ExplorerViewNotify1",
         nullptr},
        {"NotifyExplorerView4", [](CDTMBaseImpl& d) { d.NotifyExplorerView4(u"a", u"b"); }, "ExplorerViewNotify4",
         nullptr},
        {"NotifyExplorerView3", [](CDTMBaseImpl& d) { d.NotifyExplorerView3(u"a", u"b"); }, "ExplorerViewNotify3",
         nullptr},
    };
    return cases;
}

using FrameNotifications = DTMCoreTest;

TEST_F(FrameNotifications, WithoutAContainerNothingIsCalledOrLogged)
{
    // Guards the table itself: a row added or dropped has to be matched here, so a notification
    // cannot fall out of both tests unnoticed.
    ASSERT_EQ(AllNotifications().size(), 19u);
    for (const NotificationCase& c : AllNotifications()) {
        SCOPED_TRACE(c.operation);
        c.call(*dtm);
    }
    EXPECT_TRUE(frame->Calls().empty());
    // The audit document is still validated; without schemas the loader only warns.
    for (const testsupport::LogLine& line : logger.Lines()) {
        // rfind from position 0 matches only at the start of the text. Apart from that warning, a
        // line with level 1 or 2 fails the test; less severe lines with higher numbers are
        // allowed.
        if (line.message.rfind("XML validation not possible", 0) != 0) {
            EXPECT_GT(line.level, 2) << line.message;
        }
    }
}

TEST_F(FrameNotifications, EachFailureIsLoggedWithTheSlotMessageAndTheSignedResult)
{
    Bind(0);
    // Calls recorded up to here would disturb the counts below. The calls are not cleared between
    // rows, so the expected count of one also relies on each frame method appearing in a single
    // row.
    frame->ClearCalls();
    frame->FailAll(E_FAIL);
    for (const NotificationCase& c : AllNotifications()) {
        SCOPED_TRACE(c.operation);
        // The log grows through the whole loop. Remembering its length here lets the row look only
        // at the lines its own call added.
        const std::size_t first = logger.Lines().size();
        c.call(*dtm);
        EXPECT_EQ(frame->CallsOf(c.frameMethod).size(), 1u);
        std::vector<testsupport::LogLine> failures;
        const auto lines = logger.Lines();
        for (std::size_t i = first; i < lines.size(); ++i)
            if (lines[i].level == 1) failures.push_back(lines[i]);
        // For these rows the frame still fails with E_FAIL, yet the call must have reached it and
        // no line of level 1 may appear.
        if (c.failure == nullptr) {
            EXPECT_TRUE(failures.empty());
            continue;
        }
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].message, c.failure);
        // E_FAIL is 0x80004005, or 2147500037 unsigned; less 4294967296 that gives -2147467259 as
        // a signed 32-bit number.
        EXPECT_EQ(failures[0].details, "-2147467259");
        EXPECT_EQ(failures[0].loggerName, "DTM-7");
        // Only the start of the class name is compared, as more text follows the bracket. The " ("
        // ends the method name, so SignalPreparedToRelease cannot pass for
        // SignalPreparedToReleaseCommunication.
        EXPECT_EQ(failures[0].className.rfind(std::string("CDTMBaseImpl::") + c.operation + " (", 0), 0u)
            << failures[0].className;
    }
}

// VARIANT_TRUE is -1, with all bits set. An answer of 1 is therefore nonzero but not VARIANT_TRUE,
// and must count as a refusal; a plain test for nonzero would break the third case.
TEST_F(FrameNotifications, SaveRequestCountsOnlyAnExactTrue)
{
    Bind(0);
    const struct {
        VARIANT_BOOL answer;
        bool accepted;
    } cases[] = {{VARIANT_TRUE, true}, {VARIANT_FALSE, false}, {VARIANT_BOOL(1), false}};
    for (const auto& c : cases) {
        frame->Script("SaveRequest", {S_OK, c.answer});
        EXPECT_EQ(dtm->SignalSaveRequest(), c.accepted);
    }
    const auto refused = LinesWith("SaveRequest was not accepted!");
    // The two refusals are those for VARIANT_FALSE and for 1. Both calls returned S_OK, so the
    // line has its own message and empty details instead of an HRESULT.
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].level, 1);
    EXPECT_EQ(refused[0].details, "");
    EXPECT_EQ(frame->CallsOf("SaveRequest").front().arguments, std::vector<std::string>{"sys/7"});
}

TEST_F(FrameNotifications, FinishedUploadBringsTheDataSetUpToDateWithoutTheEventInterface)
{
    Bind(0);
    // Without IDtmEvents the frame cannot be told about the upload, so what changes below is the
    // DTM's own bookkeeping and does not depend on the notification being delivered.
    frame->Withdraw(IDtmEvents::iid);
    // The flag is set first so that its clearing by the successful upload can be seen.
    dtm->SetIsModifiedInDevice(true);
    dtm->SignalUploadFinished(u"id", true);
    EXPECT_FALSE(dtm->IsModifiedInDevice());
    EXPECT_EQ(dtm->GetDataSetState(), DataSetState_AllDataLoaded);
    // Updating the data set also publishes it. This test takes no lock, so exactly one such
    // message is expected, and the state changes all the same.
    EXPECT_EQ(LinesWith("Publish was called without having a lock!").size(), 1u);
    EXPECT_TRUE(frame->CallsOf("OnUploadFinished").empty());
}

struct ScanCase {
    const char* name;
    std::u16string response;
    bool sink;
    // 0 stands for FDT 1.2 and 1 for FDT 1.2.1, as the case names show. It decides what becomes of
    // a response that is not XML when there is no sink.
    int fdtVersion;
    const char* method; // null: nothing is sent
    // True when the frame must get a substitute topology scan document in place of the response
    // text.
    bool emptyDocument;
};

// A topology scan goes to IDtmEvents even if the frame has a sink, while another document goes to
// the sink. Text that is not XML, with no sink, is replaced by an empty topology scan under
// version 0 and dropped under version 1.
TEST_F(FrameNotifications, ScanResponsesTakeOneOfThreeRoads)
{
    Bind(0);
    const ScanCase cases[] = {
        {"topology scan despite a sink", kTopologyScan, true, 0, "IDtmEvents::OnScanResponse", false},
        {"other document to the sink", u"<Other/>", true, 1, "IScanResultSink::OnScanResponse", false},
        {"not XML, FDT 1.2, no sink", u"not xml", false, 0, "IDtmEvents::OnScanResponse", true},
        {"not XML, FDT 1.2.1, no sink", u"not xml", false, 1, nullptr, false},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own frame, so the recorded calls start from nothing and a withdrawn
        // sink does not carry over to the next row.
        FrameDouble* own = testsupport::MakeComObject<FrameDoubleBase>();
        // This reference keeps the frame alive for the whole row, since the raw pointer is still
        // used to read the calls after the DTM has been given it.
        const IFdtContainerPtr held(static_cast<IFdtContainer*>(own));
        if (!c.sink) own->Withdraw(IScanResultSink::iid);
        dtm->SetContainer(own);
        dtm->SetFdtVersion(c.fdtVersion);
        const std::size_t lines = logger.Lines().size();
        dtm->SignalScanResponse(u"inv-3", c.response);
        const std::vector<FrameCall> calls = own->Calls();
        std::vector<FrameCall> sent;
        // Attaching the frame may record other calls, so only scan responses are kept. The
        // substring matches both interfaces, so a response sent down two roads would show up as
        // two entries.
        for (const FrameCall& call : calls)
            if (call.method.find("OnScanResponse") != std::string::npos) sent.push_back(call);
        if (c.method == nullptr) {
            EXPECT_TRUE(sent.empty());
            // Dropping the response is an accepted outcome, so it must leave no line of level 1 or
            // 2.
            for (std::size_t i = lines; i < logger.Lines().size(); ++i) EXPECT_GT(logger.Lines()[i].level, 2);
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, c.method);
        EXPECT_EQ(sent[0].arguments[0], "inv-3");
        if (c.emptyDocument) {
            // The recorded argument is converted back to UTF-16 before counting, so 204 is the
            // length in UTF-16 units. Any change to the substitute document's text that alters its
            // length has to be followed here.
            EXPECT_EQ(U(sent[0].arguments[1]).size(), 204u);
            EXPECT_NE(sent[0].arguments[1].find("<TopologyScan xmlns='x-schema:DTMTopologyScanSchema.xml'"),
                      std::string::npos);
        } else {
            EXPECT_EQ(U(sent[0].arguments[1]), c.response);
        }
    }
    // The frame of the last row is detached, so the DTM does not go into the fixture's cleanup
    // with a frame made in this test.
    dtm->SetContainer(nullptr);
}

TEST_F(FrameNotifications, AuditTrailNeedsExactAgreementAndAValidDocument)
{
    Bind(0);
    frame->Script("OnStartTransaction", {S_OK, VARIANT_FALSE});
    EXPECT_FALSE(dtm->SignalAuditTrailTransaction(true));
    const auto refused = LinesWith("OnStartTransaction failed!");
    ASSERT_EQ(refused.size(), 1u);
    // The call itself succeeded, so the details show S_OK as 0 although the message speaks of a
    // failure. The refusal lies in the VARIANT_FALSE answer alone.
    EXPECT_EQ(refused[0].details, "0");
    frame->Script("OnEndTransaction", {S_OK, VARIANT_TRUE});
    // The argument picks the frame method: true asks OnStartTransaction, false asks
    // OnEndTransaction.
    EXPECT_TRUE(dtm->SignalAuditTrailTransaction(false));

    const std::size_t before = logger.Lines().size();
    // The tag is never closed, so the document is rejected before the frame is called, and the
    // rejection leaves exactly one line of level 1.
    dtm->SignalAuditTrailEvent(u"<broken");
    EXPECT_TRUE(frame->CallsOf("OnAuditTrailEvent").empty());
    const auto lines = logger.Lines();
    std::size_t errors = 0;
    for (std::size_t i = before; i < lines.size(); ++i) errors += lines[i].level == 1 ? 1 : 0;
    EXPECT_EQ(errors, 1u);
}

TEST_F(FrameNotifications, PrintOfAFunctionThatIsNotPrintableIsLoggedAndNotSent)
{
    Bind(0);
    // With true as the second argument, function 4 is held back. The same function with false goes
    // out, and the document sent with it carries notSupported.
    dtm->SignalPrint(4, true);
    EXPECT_TRUE(frame->CallsOf("OnPrint").empty());
    dtm->SignalPrint(4, false);
    const auto printed = frame->CallsOf("OnPrint");
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_NE(printed[0].arguments[1].find("notSupported"), std::string::npos);
}

TEST_F(FrameNotifications, ExplorerViewReachesTheControlOnlyWhenTheFrameOffersIt)
{
    uimtest::Journal journal;
    uimtest::ControlRef control(journal, "explorer");
    dtm->GetUIManager().RegisterActiveXControl(u"LorvaneUI.ExplorerView", u"ev", control.Unknown());
    Bind(0);
    frame->Withdraw(IExplorerViewEvents::iid);
    // The frame lacks IExplorerViewEvents here, so the text "lost" must not reach the control
    // although the control is already registered.
    dtm->NotifyExplorerView1(u"first", u"lost");
    FrameDouble* offering = testsupport::MakeComObject<FrameDoubleBase>();
    const IFdtContainerPtr held(static_cast<IFdtContainer*>(offering));
    dtm->SetContainer(offering);
    dtm->NotifyExplorerView4(u"first", u"second");
    // Delivery to the control is waited for. Once "second" has arrived, a single entry in the
    // journal also proves that "lost" was not delivered ahead of it.
    ASSERT_TRUE(journal.WaitFor("explorer", "second"));
    const auto deliveries = journal.All();
    ASSERT_EQ(deliveries.size(), 1u);
    // The event id is not the number in the method's name: NotifyExplorerView4 arrives as event 3.
    EXPECT_EQ(deliveries[0].eventId, 3);
    EXPECT_EQ(offering->CallsOf("ExplorerViewNotify4").front().arguments,
              (std::vector<std::string>{"first", "second"}));
    // The DTM belongs to the fixture and outlives this body, while the control and its journal are
    // locals. The control must be unregistered before they go.
    dtm->GetUIManager().UnregisterActiveX(u"ev");
    dtm->SetContainer(nullptr);
}

TEST_F(FrameNotifications, AnExceptionIsLoggedByTheLadderWithoutAMethodName)
{
    Bind(0);
    // A withdrawn interface is treated as absent, but a query failing with E_UNEXPECTED comes out
    // as a COM exception.
    frame->FailQueries(E_UNEXPECTED);
    dtm->SignalError(u"message");
    // Queries work again from here on, so that the fixture's cleanup does not meet the scripted
    // failure.
    frame->FailQueries(S_OK);
    const auto lines = LinesWith("COM exception");
    ASSERT_EQ(lines.size(), 1u);
    // The method name would stand before the bracket; starting with " (" means it is empty.
    EXPECT_EQ(lines[0].className.rfind(" (", 0), 0u) << lines[0].className;
    EXPECT_EQ(lines[0].loggerName, "DTM-7");
}

} // namespace
} // namespace dtmcoretest
