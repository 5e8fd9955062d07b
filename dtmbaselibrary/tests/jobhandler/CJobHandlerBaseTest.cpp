// The job handler with its real threads, a scripted device part and recording device DTMs.
#include <gtest/gtest.h>
#include <map>
#include <set>
#include "Communication/CConnection.h"
#include "Communication/IConnectionList.h"
#include "objbase.h"
#include "scopedcoinit.h"
#include "tests/jobhandler/JobHandlerDoubles.h"

namespace {

using namespace jobtests;

// Gives each test a handler with scripted device work, a shared answer log and a recording logger.
// The queues are not started here: a test calls StartQueues itself, so it can also look at the
// time before. The helpers return the immediate answer of a request, while the later response
// arrives in the answer log.
class JobHandlerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // TearDown uses the handler without a check, so a test that destroys it must put a new one
        // in its place. It has to be gone before the counts are read, because its connections hold
        // references to the requester and table entries.
        handler->Clear();
        handler.reset();
        EXPECT_EQ(requester.Count(), 1) << "references of the requester left over";
        EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), registrations) << "table entries left over";
    }

    VARIANT_BOOL Connect(const std::string& invokeId, Requester* peer = nullptr)
    {
        _bstr_t id(U(invokeId)), protocol(u"{036D1498-387B-11D4-86E1-00E0987270B9}"), document(u"<connect/>");
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a handler that leaves the
        // answer unwritten fails the comparisons in the tests.
        VARIANT_BOOL answer = 7;
        EXPECT_EQ(handler->ConnectRequest(peer != nullptr ? peer : &requester, id.GetBSTR(), protocol.GetBSTR(),
                                          document.GetBSTR(), &answer, 0),
                  S_OK);
        return answer;
    }
    // Connects and waits for the answer; the communication reference of the new connection.
    std::u16string Open(const std::string& name, Requester* peer = nullptr)
    {
        const std::string invokeId = "ok#" + name;
        EXPECT_EQ(Connect(invokeId, peer), VARIANT_TRUE);
        EXPECT_TRUE(answers.WaitFor(invokeId));
        const std::string response = answers.For(invokeId).at(0).response;
        // Takes the text between the first and the last single quote, so the connect response may
        // quote only one value. From r='abc' it cuts abc; with two quoted values everything
        // between them would be taken along.
        const std::size_t begin = response.find('\'') + 1;
        return U(response.substr(begin, response.rfind('\'') - begin));
    }
    using TextRequest = HRESULT (CJobHandlerBase::*)(BSTR, BSTR, VARIANT_BOOL*, LONG);
    VARIANT_BOOL Request(TextRequest request, const std::string& invokeId, const std::u16string& text)
    {
        _bstr_t id(U(invokeId)), document(text);
        VARIANT_BOOL answer = 7;
        // unique_ptr has no ->* operator, so the handler is dereferenced before the member pointer
        // is applied.
        EXPECT_EQ(((*handler).*request)(id.GetBSTR(), document.GetBSTR(), &answer, 3), S_OK);
        return answer;
    }
    VARIANT_BOOL Transact(const std::string& invokeId, const std::u16string& reference)
    {
        return Request(&CJobHandlerBase::TransactionRequest, invokeId, reference);
    }
    VARIANT_BOOL Disconnect(const std::string& invokeId, const std::u16string& reference)
    {
        return Request(&CJobHandlerBase::DisconnectRequest, invokeId, reference);
    }
    VARIANT_BOOL Scan(const std::string& invokeId, const std::u16string& request)
    {
        // ScanRequest is overloaded; the cast picks the form that takes a request document, not
        // the one with only an invoke id.
        return Request(static_cast<TextRequest>(&CJobHandlerBase::ScanRequest), invokeId, request);
    }
    VARIANT_BOOL Cancel(const std::string& invokeId)
    {
        _bstr_t id(U(invokeId));
        VARIANT_BOOL answer = 7;
        EXPECT_EQ(handler->CancelAction(id.GetBSTR(), &answer, 0), S_OK);
        return answer;
    }
    void Abort(const std::u16string& document)
    {
        _bstr_t text(document);
        EXPECT_EQ(handler->AbortRequest(text.GetBSTR(), 0), S_OK);
    }
    std::size_t LinesAt(int level)
    {
        std::size_t count = 0;
        // The comparison counts as 0 or 1, so the sum is the number of lines with exactly this
        // level.
        for (const auto& line : logger.Lines())
            count += line.level == level;
        return count;
    }

    // Declared first and therefore destroyed last: COM stays initialized on the test thread until
    // the members below are gone.
    plat::ScopedCoInit apartment{COINIT_APARTMENTTHREADED};
    // Taken before the handler exists. The tests compare with this start value rather than with
    // zero, so entries made elsewhere in the process do not disturb them.
    const std::size_t registrations = plat::GlobalInterfaceTableRegistrations();
    testsupport::RecordingLogger logger;
    TaggedStatus status;
    AnswerLog answers;
    ScanFrame frame{answers};
    DeviceScript script;
    Requester requester{answers};
    // Declared last so that it is destroyed first, while the status, frame and requester it works
    // with still exist.
    std::unique_ptr<ScriptedHandler> handler = std::make_unique<ScriptedHandler>(&status, &frame, script);
};

// Sends one request of each kind and compares thread ids: the script notes the thread each job ran
// on, the answer log the thread each answer came from.
TEST_F(JobHandlerTest, EachRequestRunsOnTheJobThreadAndIsAnsweredOnTheResultThread)
{
    handler->StartQueues();
    const std::u16string reference = Open("c");
    EXPECT_EQ(Transact("ok#t", reference), VARIANT_TRUE);
    EXPECT_EQ(Scan("ok#s1", u""), VARIANT_TRUE);
    EXPECT_EQ(Disconnect("ok#d", reference), VARIANT_TRUE);
    // Answered after the disconnect has been delivered completely.
    _bstr_t subTopology(u"ok#s2");
    VARIANT_BOOL answer = 7;
    EXPECT_EQ(handler->ScanRequest(subTopology.GetBSTR(), &answer, 0), S_OK);
    EXPECT_EQ(answer, VARIANT_TRUE);
    // Waiting for the last request is enough. One job thread and one result thread work in order,
    // so the four answers before it have arrived too.
    ASSERT_TRUE(answers.WaitFor("ok#s2"));

    const std::map<std::string, std::string> expected = {
        {"ok#c", "connect"}, {"ok#t", "transaction"}, {"ok#s1", "scan"}, {"ok#s2", "scan"}, {"ok#d", "disconnect"}};
    const auto all = answers.All();
    ASSERT_EQ(all.size(), expected.size());
    const std::vector<DWORD> ran = script.Threads();
    // The set folds equal thread ids together; a size of one means all jobs shared a thread.
    const std::set<DWORD> jobThreads(ran.begin(), ran.end());
    ASSERT_EQ(jobThreads.size(), 1u) << "one job thread runs every job";
    for (const Answer& a : all) {
        EXPECT_EQ(a.kind, expected.at(a.invokeId)) << a.invokeId;
        EXPECT_EQ(a.thread, all[0].thread) << "one result thread delivers every answer";
        // The result thread must be neither the test's own thread nor the job thread.
        EXPECT_NE(a.thread, ::GetCurrentThreadId());
        EXPECT_NE(a.thread, *jobThreads.begin());
    }
    EXPECT_EQ(answers.For("ok#t")[0].response, "<response invokeId='ok#t' on='" + N(reference) + "'/>");
    EXPECT_EQ(answers.For("ok#s1")[0].response, "<TopologyScan found='ok#s1'/>");
    EXPECT_EQ(handler->GetConnections()->GetCount(), 0u);
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), registrations) << "the disconnect dropped the connection";
    EXPECT_TRUE(logger.Lines().empty());
}

TEST_F(JobHandlerTest, RefusedRequestsAreAnsweredFalseAtOnceAndNeverLater)
{
    handler->StartQueues();
    const std::u16string reference = Open("c");
    struct Case {
        std::string name;
        std::function<VARIANT_BOOL()> request;
        std::string logged; // message of the one level-1 line, or empty
    };
    // The lambdas only run inside the loop below, after the log lines have been counted, so each
    // case is measured by itself.
    const std::vector<Case> cases = {
        {"unknown reference", [&] { return Transact("ok#1", u"not-open"); }, "Invalid communication reference"},
        {"empty invoke id", [&] { return Transact("", reference); }, "Invalid function argument"},
        {"disconnect unknown", [&] { return Disconnect("ok#2", u"not-open"); }, "Invalid communication reference"},
        {"bad scan request", [&] { return Scan("ok#3", u"<FDT"); }, "Invalid XML format"},
        {"no callback",
         [&] {
             _bstr_t id(u"ok#4");
             VARIANT_BOOL answer = 7;
             EXPECT_EQ(handler->ConnectRequest(nullptr, id.GetBSTR(), nullptr, nullptr, &answer, 0), S_OK);
             return answer;
         },
         ""},
        {"no scan running", [&] { return Cancel("ok#5"); }, ""},
    };
    for (const Case& c : cases) {
        const std::size_t before = LinesAt(1);
        EXPECT_EQ(c.request(), VARIANT_FALSE) << c.name;
        // Exactly one new error line where a message is expected, and none otherwise: a missing
        // callback and a cancel without a running scan are refused silently.
        EXPECT_EQ(LinesAt(1), before + (c.logged.empty() ? 0 : 1)) << c.name;
        if (!c.logged.empty()) {
            EXPECT_EQ(logger.Lines().back().message, c.logged);
            EXPECT_EQ(logger.Lines().back().loggerName, N(kTag));
        }
    }
    using Sequence = HRESULT (CJobHandlerBase::*)(BSTR, VARIANT_BOOL*, LONG);
    // The three sequence calls succeed as COM calls but answer VARIANT_FALSE, so a caller must
    // look at the answer and not only at the HRESULT.
    for (Sequence sequence :
         {&CJobHandlerBase::_SequenceBegin, &CJobHandlerBase::_SequenceEnd, &CJobHandlerBase::_SequenceStart}) {
        _bstr_t text(u"<sequence/>");
        VARIANT_BOOL answer = 7;
        EXPECT_EQ(((*handler).*sequence)(text.GetBSTR(), &answer, 0), S_OK);
        EXPECT_EQ(answer, VARIANT_FALSE);
    }
    _bstr_t id(u"ok#6");
    // Without a place for the answer there is no way to refuse politely, so here the HRESULT
    // itself carries the error. The answer pointer is checked even when other arguments are null
    // as well.
    EXPECT_EQ(handler->ConnectRequest(&requester, id.GetBSTR(), nullptr, nullptr, nullptr, 0), E_POINTER);
    EXPECT_EQ(handler->TransactionRequest(id.GetBSTR(), nullptr, nullptr, 0), E_POINTER);
    EXPECT_EQ(handler->DisconnectRequest(id.GetBSTR(), nullptr, nullptr, 0), E_POINTER);
    EXPECT_EQ(handler->ScanRequest(id.GetBSTR(), nullptr, 0), E_POINTER);
    EXPECT_EQ(handler->ScanRequest(id.GetBSTR(), nullptr, nullptr, 0), E_POINTER);
    EXPECT_EQ(handler->CancelAction(id.GetBSTR(), nullptr, 0), E_POINTER);

    // A request behind the refused ones is answered, and nothing else is.
    EXPECT_EQ(Transact("ok#last", reference), VARIANT_TRUE);
    ASSERT_TRUE(answers.WaitFor("ok#last"));
    // Two answers, the connect and the last transaction. A refused request that had slipped into
    // the queue would have been handled ahead of the last one and would show here.
    EXPECT_EQ(answers.All().size(), 2u);
    EXPECT_EQ(script.Ran(), (std::vector<std::string>{"ok#c", "ok#last"}));
}

// A job the queue refuses would never answer: the request says so instead of promising a response.
TEST_F(JobHandlerTest, RequestsBeforeTheQueuesStartOrAfterTheyWereClearedAreRefused)
{
    // Round 0 meets queues that never started, round 1 queues that were cleared. Each round also
    // starts them again, which shows that a cleared handler can be reused.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Connect("ok#c"), VARIANT_FALSE);
        EXPECT_EQ(Scan("ok#s", u""), VARIANT_FALSE);
        // The refused connect and the refused scan log one level-2 line each: 2 after round 0 and
        // 4 in round 1. The refused transaction at the end of a round adds none at this level.
        EXPECT_EQ(LinesAt(2), 2u * (round + 1));
        EXPECT_EQ(logger.Lines().back().message, "The job queue does not accept jobs: request refused");
        EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), registrations) << "the refused connect's connection";
        handler->StartQueues();
        const std::u16string reference = Open(std::to_string(round));
        handler->Clear();
        EXPECT_EQ(Transact("ok#t", reference), VARIANT_FALSE) << "the connection went with the clear";
    }
    EXPECT_TRUE(script.Ran() == (std::vector<std::string>{"ok#0", "ok#1"}));
    // One stop for each Clear in the loop; the Clear in TearDown comes after this check.
    EXPECT_EQ(handler->stops, 2);
}

TEST_F(JobHandlerTest, ClearLetsConnectsAndScansFinishAndDropsQueuedTransactionsAndDisconnects)
{
    handler->StartQueues();
    const std::u16string reference = Open("c");
    // The gate job occupies the single job thread. Only after it has reported in are the others
    // added, so they are certain to be waiting when Clear begins.
    ASSERT_EQ(Transact("gate#running", reference), VARIANT_TRUE);
    ASSERT_EQ(::WaitForSingleObject(script.gateReached.GetHandle(), 20000), WAIT_OBJECT_0);
    ASSERT_EQ(Transact("ok#t", reference), VARIANT_TRUE);
    ASSERT_EQ(Connect("ok#c2"), VARIANT_TRUE);
    ASSERT_EQ(Disconnect("ok#d", reference), VARIANT_TRUE);
    ASSERT_EQ(Scan("ok#s", u""), VARIANT_TRUE);
    // Opens the gate only at the removal that names no single connection. Opened earlier, the job
    // thread could start on the waiting transaction before it was taken out; never opened, Clear
    // would wait for the blocked job.
    handler->afterJobRemoval = [&](const std::u16string& removed) {
        if (removed.empty())
            script.gate.Set();
    };

    handler->Clear();

    // Counted without waiting: Clear may return only when the remaining connects and scans have
    // run and their answers are delivered.
    EXPECT_EQ(answers.Count("ok#c2"), 1u);
    EXPECT_EQ(answers.Count("ok#s"), 1u);
    EXPECT_EQ(answers.Count("ok#t"), 0u);
    EXPECT_EQ(answers.Count("ok#d"), 0u);
    EXPECT_LE(answers.Count("gate#running"), 1u) << "its result may be dropped with its connection";
    // The dropped transaction and disconnect must not even reach the device part, not merely stay
    // unanswered.
    EXPECT_EQ(script.Ran(), (std::vector<std::string>{"ok#c", "gate#running", "ok#c2", "ok#s"}));
    EXPECT_EQ(handler->GetConnections()->GetCount(), 0u);
    EXPECT_EQ(handler->connectionsRemoved, 1) << "told once that the connections are gone";
    EXPECT_EQ(handler->stops, 1);
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), registrations);
    // Clearing drops the connections without sending the requesters an abort.
    const auto all = answers.All();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const Answer& a) { return a.kind == "abort"; }));
}

TEST_F(JobHandlerTest, AbortDropsTheConnectionAndItsQueuedWorkWithoutAnsweringIt)
{
    handler->StartQueues();
    const std::u16string aborted = Open("a");
    const std::u16string kept = Open("b");
    // Work on the kept connection blocks the job thread, so jobs of both connections pile up
    // behind it in mixed order.
    ASSERT_EQ(Transact("gate#b1", kept), VARIANT_TRUE);
    ASSERT_EQ(::WaitForSingleObject(script.gateReached.GetHandle(), 20000), WAIT_OBJECT_0);
    ASSERT_EQ(Transact("ok#a1", aborted), VARIANT_TRUE);
    ASSERT_EQ(Disconnect("ok#a2", aborted), VARIANT_TRUE);
    ASSERT_EQ(Transact("ok#b2", kept), VARIANT_TRUE);

    // Communication references are compared without regard to case: the document names the
    // connection in capitals and must still find it.
    std::u16string spelledOtherwise = aborted;
    for (char16_t& c : spelledOtherwise)
        c = static_cast<char16_t>(std::toupper(c));
    // The attribute carries a namespace prefix and sits below the root; the plain form on the root
    // itself is used further down.
    Abort(u"<FDT xmlns:fftypes='x-schema:FDTTypes.xml'><Abort fftypes:communicationReference='" + spelledOtherwise +
          u"'/></FDT>");
    // Checked while the gate is still closed, so the abort takes effect without waiting for the
    // job that is running.
    EXPECT_EQ(handler->connectionsRemoved, 1);
    EXPECT_FALSE(handler->GetConnections()->Contains(aborted));
    script.gate.Set();
    ASSERT_TRUE(answers.WaitFor("ok#b2"));
    // Both dropped jobs stood ahead of ok#b2 in the queue. Once that one is answered they can no
    // longer follow, so a count of zero is final.
    EXPECT_EQ(answers.Count("ok#a1") + answers.Count("ok#a2"), 0u);
    EXPECT_EQ(script.Ran(), (std::vector<std::string>{"ok#a", "ok#b", "gate#b1", "ok#b2"}));

    // Documents that name nothing open change nothing; one that is no XML is logged.
    const std::size_t errorsBefore = LinesAt(1);
    // No reference at all, an unknown one, and one that has already been aborted: a repeated abort
    // is harmless and not logged.
    for (const std::u16string& document : std::vector<std::u16string>{u"<FDT/>", u"<FDT communicationReference='not-open'/>", u"<FDT communicationReference='" + aborted + u"'/>"})
        Abort(document);
    EXPECT_EQ(LinesAt(1), errorsBefore);
    Abort(u"<FDT");
    EXPECT_EQ(LinesAt(1), errorsBefore + 1);
    EXPECT_EQ(logger.Lines().back().message, "Invalid XML format");
    EXPECT_EQ(handler->connectionsRemoved, 1);
    EXPECT_EQ(Transact("ok#b3", kept), VARIANT_TRUE) << "the queues run again";
    ASSERT_TRUE(answers.WaitFor("ok#b3"));
    const auto all = answers.All();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const Answer& a) { return a.kind == "abort"; }));
}

TEST_F(JobHandlerTest, CancelActionAbortsTheRunningScanWithExactlyItsInvokeId)
{
    handler->StartQueues();
    ASSERT_EQ(Scan("gate#S1", u""), VARIANT_TRUE);
    ASSERT_EQ(::WaitForSingleObject(script.gateReached.GetHandle(), 20000), WAIT_OBJECT_0);
    // Invoke ids are compared with regard to case, unlike communication references: gate#s1 does
    // not match the running gate#S1.
    EXPECT_EQ(Cancel("gate#s1"), VARIANT_FALSE);
    EXPECT_EQ(Cancel("other"), VARIANT_FALSE);
    EXPECT_EQ(Cancel("gate#S1"), VARIANT_TRUE);
    // The cancelled scan is released only now, so it was certainly still running when it was
    // cancelled.
    script.gate.Set();
    ASSERT_EQ(Scan("ok#S2", u""), VARIANT_TRUE);
    ASSERT_TRUE(answers.WaitFor("ok#S2"));
    // The second scan ran behind the cancelled one, so by now an answer to the first would have
    // been recorded.
    EXPECT_EQ(answers.Count("gate#S1"), 0u);
    EXPECT_EQ(Cancel("gate#S1"), VARIANT_FALSE) << "it no longer runs";
    EXPECT_TRUE(frame.Errors().empty());
}

TEST_F(JobHandlerTest, CloseConnectionAndConnectionClosedTellTheRequesters)
{
    handler->StartQueues();
    const std::u16string first = Open("a");
    const std::u16string second = Open("b");
    handler->CloseConnection(first);
    EXPECT_EQ(handler->connectionsRemoved, 1);
    EXPECT_FALSE(handler->GetConnections()->Contains(first));
    // The second connection is still open here and goes without notice. That is why only the first
    // and the third appear among the aborts below, although the list ends up empty.
    handler->OnConnectionClosed(false);
    EXPECT_EQ(handler->connectionsRemoved, 1) << "without the abort flag nobody is told";
    const std::u16string third = Open("c");
    requester.abortResult = E_FAIL; // logged, then ignored
    handler->OnConnectionClosed(true);
    EXPECT_EQ(handler->connectionsRemoved, 2);
    EXPECT_EQ(handler->GetConnections()->GetCount(), 0u);
    std::vector<std::string> aborts;
    for (const Answer& a : answers.All())
        if (a.kind == "abort") {
            aborts.push_back(a.invokeId);
            // Aborts do not pass through the result queue, so they are already in the log when the
            // call returns and need no waiting.
            EXPECT_EQ(a.thread, ::GetCurrentThreadId()) << "sent on the caller's thread";
        }
    EXPECT_EQ(aborts, (std::vector<std::string>{N(first), N(third)}));
    EXPECT_EQ(logger.Lines().back().message, "Caught COM wrapper exception");
    // rfind with position 0 tests for a prefix, so the source line number that follows in the log
    // entry does not matter.
    EXPECT_EQ(logger.Lines().back().className.rfind("CJobHandlerBase::SendOnAbort (JobHandlerBase:", 0), 0u);
    (void)second;
}

TEST_F(JobHandlerTest, AJobThatThrowsIsLoggedAndTheNextOneRuns)
{
    // A job that throws something other than a COM error. It belongs to no connection, so it
    // leaves the match flag as it finds it.
    struct Failing : CCommonJobBase {
        using CCommonJobBase::CCommonJobBase;
        void Execute() override { throw std::runtime_error("broken job"); }
        void DeliverResult() override {}
        void MatchesConnection(const std::u16string&, bool&) override {}
    };
    handler->StartQueues();
    CountedPtr<Failing> job(new Failing(handler.get()));
    EXPECT_TRUE(handler->EnqueueJob(job.Get()));
    // The test gives up its reference at once; from here the queue alone has to keep the job
    // alive.
    job.Reset();
    // This connect runs on the same job thread behind the failing job. Its answer shows that the
    // thread survived the exception and that the log line is already written.
    const std::u16string reference = Open("after");
    EXPECT_EQ(LinesAt(1), 1u);
    EXPECT_EQ(logger.Lines()[0].details, "broken job");
}

// A handler destroyed while its threads run (the frame skipped the release of communication)
// stops them first, and its open connections go with it.
TEST_F(JobHandlerTest, DestroyingARunningHandlerStopsItsThreadsAndDropsItsConnections)
{
    handler->StartQueues();
    Open("c");
    ASSERT_EQ(Scan("ok#s", u""), VARIANT_TRUE);
    // Destroyed without a Clear before it. The scan that was accepted still has to be answered
    // before the destructor returns.
    handler.reset();
    EXPECT_EQ(answers.Count("ok#s"), 1u);
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), registrations);
    // TearDown calls Clear on the handler and needs one to be there.
    handler = std::make_unique<ScriptedHandler>(&status, &frame, script);
}

// The result queue has stopped, so the job that should drop the aborted connection is refused;
// the connection must go all the same.
TEST_F(JobHandlerTest, AConnectionAbortedWhileTheResultQueueIsStoppedIsStillDropped)
{
    // StartQueues is not called in this test, so the connection is put into the list by hand
    // instead of through a connect request.
    auto* connection = new CConnection();
    // This reference goes over to the connection, which gives it back when it is dropped; the
    // count of 1 at the end depends on that.
    requester.AddRef();
    connection->Initialize(&requester);
    handler->GetConnections()->AddConnection(connection);
    const std::u16string id = connection->GetId();
    // The list holds its own reference by now, so the one from new can go. The id was copied
    // before, since the connection may only be used through the list from here on.
    connection->Release();
    ASSERT_EQ(plat::GlobalInterfaceTableRegistrations(), registrations + 1);
    Abort(u"<FDT communicationReference='" + id + u"'/>");
    EXPECT_EQ(handler->GetConnections()->GetCount(), 0u);
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), registrations);
    EXPECT_EQ(requester.Count(), 1);
}

// Over every road above: each request the handler accepted is answered exactly once (or, when its
// connection was aborted or cleared while it waited, not at all), a refused one never, and
// nothing of the requesters is left behind.
TEST_F(JobHandlerTest, EveryAcceptedRequestIsAnsweredAtMostOnceAndEveryRefusedOneNever)
{
    // The second requester receives connect answers of the other kind, connect2. It lives only in
    // this test, so every connection that refers to it must be gone before the test ends.
    Requester modern(answers, true);
    std::map<std::string, bool> mustAnswer; // accepted requests: true when an answer is owed
    std::set<std::string> refused;
    // Sorts each request by its immediate answer. The owed flag counts only for accepted requests;
    // a refused one lands in the other set whatever was passed.
    const auto note = [&](const std::string& invokeId, VARIANT_BOOL accepted, bool owed) {
        if (accepted == VARIANT_TRUE)
            mustAnswer[invokeId] = owed;
        else
            refused.insert(invokeId);
    };
    note("ok#early", Connect("ok#early"), false);
    handler->StartQueues();
    const std::u16string a = Open("a");
    const std::u16string b = Open("b", &modern);
    mustAnswer["ok#a"] = mustAnswer["ok#b"] = true;
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        // The action before the # tells the script how the job behaves. With i % 4, round 5 sends
        // 563#ta5, 563#tb5 and 563#s5, so each behaviour meets both connections and the scan five
        // times.
        const char* actions[] = {"ok", "563", "throw", "late"};
        const std::string action = actions[i % 4];
        note(action + "#ta" + n, Transact(action + "#ta" + n, a), true);
        note(action + "#tb" + n, Transact(action + "#tb" + n, b), true);
        note(action + "#s" + n, Scan(action + "#s" + n, i % 2 ? u"" : u"<FDT scanMode='allAddresses'/>"), true);
        note("ok#bad" + n, Transact("ok#bad" + n, u"not-open"), false);
    }
    note("v121#c", Connect("v121#c", &modern), true);
    note("throw#c", Connect("throw#c"), true);
    note("ok#db", Disconnect("ok#db", b), true);
    ASSERT_TRUE(answers.WaitFor("ok#db"));
    // Everything owed so far must have arrived before the gate closes; otherwise the later Clear
    // could drop it and blur the count.
    for (const auto& [invokeId, owed] : mustAnswer)
        if (owed) {
            ASSERT_TRUE(answers.WaitFor(invokeId)) << invokeId;
        }

    // Work that waits while its connection is aborted or cleared.
    const std::u16string c = Open("late-c");
    ASSERT_EQ(Transact("gate#hold", a), VARIANT_TRUE);
    ASSERT_EQ(::WaitForSingleObject(script.gateReached.GetHandle(), 20000), WAIT_OBJECT_0);
    // Not owed: the result of the running job may be dropped when Clear removes its connection.
    mustAnswer["gate#hold"] = false;
    note("ok#queued-a", Transact("ok#queued-a", a), false);
    note("ok#queued-c", Transact("ok#queued-c", c), false);
    // Connects and scans are owed an answer even across Clear, unlike the transactions queued
    // beside them.
    note("ok#late-connect", Connect("ok#late-connect"), true);
    note("ok#late-scan", Scan("ok#late-scan", u""), true);
    Abort(u"<FDT communicationReference='" + c + u"'/>");
    handler->afterJobRemoval = [&](const std::u16string& removed) {
        if (removed.empty())
            script.gate.Set();
    };
    handler->Clear();
    note("ok#after", Connect("ok#after"), false);
    note("ok#after-scan", Scan("ok#after-scan", u""), false);

    std::map<std::string, std::size_t> counts;
    // Operator[] starts a missing id at zero, so an unanswered request is later read as 0 and
    // fails the check where an answer is owed.
    for (const Answer& answer : answers.All())
        ++counts[answer.invokeId];
    for (const auto& [invokeId, owed] : mustAnswer) {
        if (owed) {
            EXPECT_EQ(counts[invokeId], 1u) << invokeId;
        } else {
            EXPECT_LE(counts[invokeId], 1u) << invokeId;
        }
    }
    for (const std::string& invokeId : refused)
        EXPECT_EQ(counts[invokeId], 0u) << invokeId;
    // One connect before the start, 20 transactions with an unknown reference and two requests
    // after Clear: 1 + 20 + 2 = 23.
    EXPECT_EQ(refused.size(), 23u);
    EXPECT_EQ(answers.For("v121#c").at(0).kind, "connect2");
    // The handler goes first so that nothing it holds can still count as a reference to the local
    // requester.
    handler.reset();
    EXPECT_EQ(modern.Count(), 1);
    handler = std::make_unique<ScriptedHandler>(&status, &frame, script);
}

} // namespace
