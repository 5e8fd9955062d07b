// The job bases on their own, with an environment that keeps the queued results for the test to
// deliver: everything here runs on the test's thread.
#include <gtest/gtest.h>
#include "Communication/CConnectionList.h"
#include "Communication/SchemaVersion.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"
#include "objbase.h"
#include "scopedcoinit.h"
#include "tests/jobhandler/JobHandlerDoubles.h"

namespace {

using testsupport::Caught;

using namespace jobtests;

// Takes the place of the job handler for a single job: Execute puts its answer here through
// EnqueueResult, and nothing goes out until the test calls DeliverAll. That gap lets a test close
// the connection, or look at the queue, between the work and the delivery.
class ResultKeeper : public IJobEnvironment {
public:
    ~ResultKeeper() override { Drop(); }
    IConnectionList* GetConnections() override { return &connections; }
    IDTMStatus* GetDTMStatus() override { return nullptr; }
    // The queue holds its own reference, because a test may let go of the job first: in
    // `Made<ScriptedDisconnect>(...)->Execute()` the temporary pointer is gone at the end of the
    // statement, and DeliverAll still needs the job.
    void EnqueueResult(CCommonJobBase* job) override
    {
        job->AddRef();
        queued.push_back(job);
    }
    std::u16string GetTag() override { return kTag; }
    void CloseConnection(const std::u16string&) override {}

    // Delivers in the order of queueing, on the calling thread, and then gives the references back
    // through Drop. The loop walks the vector itself, so a delivery must not enqueue another job.
    void DeliverAll()
    {
        for (CCommonJobBase* job : queued)
            job->DeliverResult();
        Drop();
    }
    // Gives the references back without delivering, so the requester never hears of these answers.
    // Clearing the vector makes a second call harmless, which matters because TearDown, DeliverAll
    // and the destructor all end up here.
    void Drop()
    {
        for (CCommonJobBase* job : queued)
            job->Release();
        queued.clear();
    }

    CConnectionList connections;
    std::vector<CCommonJobBase*> queued;
};

// Gives each test a fresh environment, script and requester, and checks after it that neither
// references nor interface table entries are left. The order of the members matters: they are
// built from top to bottom and destroyed from bottom to top.
class JobBasesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Queued jobs have to go before the counting below, or whatever they still hold would be
        // reported as left over.
        environment.Drop();
        connections.clear();
        // The 1 is the reference the requester starts with; any other number means that an AddRef
        // and a Release did not pair up.
        EXPECT_EQ(requester.Count(), 1) << "references of the requester left over";
        EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), registrations) << "table entries left over";
    }

    // A connection in the list, made as a successful connect makes it; answers its id.
    std::u16string Open(Requester& peer)
    {
        // The answer is dropped, not delivered, so `answers` stays empty for the test, while the
        // script does list "ok#open" as its first work. The caller has to get the connection out
        // of the list again, by RemoveConnection or by a delivered disconnect: the list itself is
        // destroyed only after TearDown has counted.
        CountedPtr<ScriptedConnect> job(new ScriptedConnect(&environment, script));
        job->InitializeBase(u"ok#open", &peer);
        job->Execute();
        const std::u16string id = job->GetConnection()->GetId();
        environment.Drop();
        return id;
    }
    // Creates a job that needs an open connection. InitializeBase throws for a bad invoke id or
    // reference, so tests of a refusal wrap the whole call, and the ones that close the connection
    // must make their jobs beforehand.
    template <class Job>
    CountedPtr<Job> Made(const std::u16string& invokeId, const std::u16string& reference)
    {
        CountedPtr<Job> job(new Job(&environment, script));
        job->InitializeBase(invokeId, reference);
        return job;
    }

    // First member, so that COM is initialised before anything else here is built and is given up
    // only after everything else is destroyed.
    plat::ScopedCoInit apartment{COINIT_APARTMENTTHREADED};
    // Taken before the requester and the environment exist; TearDown compares with this number and
    // not with zero, so entries made outside the fixture do not matter.
    const std::size_t registrations = plat::GlobalInterfaceTableRegistrations();
    testsupport::RecordingLogger logger;
    AnswerLog answers;
    Requester requester{answers};
    DeviceScript script;
    // Declared after the requester and the script, so it is destroyed before them and its last
    // Drop still finds both alive.
    ResultKeeper environment;
    std::vector<std::u16string> connections;
};

// ---- transaction and disconnect ----------------------------------------------------------------

TEST_F(JobBasesTest, RequestsNamingNoOpenConnectionOrMissingTextsAreRefusedAtCreation)
{
    const std::u16string id = Open(requester);
    std::u16string upper = id;
    for (char16_t& c : upper)
        c = static_cast<char16_t>(std::toupper(c));
    struct Case {
        std::u16string invokeId, reference;
        WORD code; // 0: accepted
        int transactionLine, disconnectLine;
    };
    // Either text missing gives 551, a reference that is not in the list gives 546. The last two
    // numbers are the positions expected in the exception's location for a transaction and for a
    // disconnect, so moving code in those two sources means adapting them here.
    const std::vector<Case> cases = {
        {u"", id, 551, 29, 31}, {u"ok#1", u"", 551, 29, 31}, {u"ok#1", u"not-open", 546, 38, 40},
        {u"ok#1", upper, 0, 0, 0}, // the list compares ids ignoring case
    };
    for (const Case& c : cases) {
        // Takes the creation as a function so that the throw happens inside Caught. For the second
        // row and a transaction, the location must read "CJobTransactionBase::InitializeBase
        // (JobTransactionBase:29)".
        const auto check = [&](const std::function<void()>& make, const char* method, const char* source, int line) {
            if (c.code == 0) {
                EXPECT_NO_THROW(make());
                return;
            }
            const CBaseException e = Caught(make);
            EXPECT_EQ(e.GetErrorCode(), c.code) << method;
            EXPECT_EQ(N(e.GetLocation()), std::string(method) + " (" + source + ":" + std::to_string(line) + ")");
        };
        check([&] { Made<ScriptedTransaction>(c.invokeId, c.reference); }, "CJobTransactionBase::InitializeBase",
              "JobTransactionBase", c.transactionLine);
        check([&] { Made<ScriptedDisconnect>(c.invokeId, c.reference); }, "CJobDisconnectBase::InitializeBase",
              "JobDisconnectBase", c.disconnectLine);
    }
    // RemoveConnection hands the list's reference to the caller, so the Release belongs to it;
    // without it the connection would stay alive after the test.
    environment.connections.RemoveConnection(id)->Release();
}

// The match is stricter than the lookup at creation: the upper-case id finds the connection when a
// job is made, but does not match a job that was made with the id as issued. An empty reference
// matches every transaction and disconnect.
TEST_F(JobBasesTest, QueuedJobsMatchAClosedConnectionByTheirExactReferenceOrAnEmptyOne)
{
    const std::u16string id = Open(requester);
    std::u16string upper = id;
    // The row expecting false for this spelling makes sense only because the id contains
    // lower-case letters; otherwise it would equal the row expecting true.
    for (char16_t& c : upper)
        c = static_cast<char16_t>(std::toupper(c));
    CountedPtr<ScriptedTransaction> transaction = Made<ScriptedTransaction>(u"ok#t", id);
    CountedPtr<ScriptedDisconnect> disconnect = Made<ScriptedDisconnect>(u"ok#d", id);
    CountedPtr<ScriptedConnect> connect(new ScriptedConnect(&environment, script));
    CountedPtr<ScriptedScan> scan(new ScriptedScan(&environment, nullptr, script));
    const std::vector<std::pair<std::u16string, bool>> references = {
        {u"", true}, {id, true}, {upper, false}, {u"other", false}};
    for (const auto& [reference, expected] : references) {
        for (IJob* job : std::initializer_list<IJob*>{transaction.Get(), disconnect.Get()}) {
            // Starts with the wrong answer, so a job that leaves the parameter untouched fails the
            // check.
            bool matches = !expected;
            job->MatchesConnection(reference, matches);
            EXPECT_EQ(matches, expected) << N(reference);
        }
        for (IJob* job : std::initializer_list<IJob*>{connect.Get(), scan.Get()}) {
            // Here the parameter starts as false, so a connect or scan may either write false or
            // leave it alone; only setting it to true is a failure.
            bool matches = false;
            job->MatchesConnection(reference, matches);
            EXPECT_FALSE(matches) << "connects and scans never belong to a connection";
        }
    }
    environment.connections.RemoveConnection(id)->Release();
}

// How a failed device work is answered, for every kind of exception it may throw.
TEST_F(JobBasesTest, AFailedWorkIsAnsweredWithACommunicationErrorDocument)
{
    const std::u16string id = Open(requester);
    struct Case {
        std::function<void()> thrower;
        std::string message, details; // of the log line; empty message: no line
    };
    // Only the first row carries a document of its own, which goes out as it is and leaves no log
    // line. The other four are turned into a generated document and logged once, with a message
    // that depends on the type thrown: the text itself for a _bstr_t, a fixed sentence for the
    // rest.
    const std::vector<Case> cases = {
        {[] { throw CBaseException(u"Device::Work", ErrorCode::FdtCommunicationError, kDeviceDocument); }, "", ""},
        {[] { throw std::runtime_error("device gone"); }, "Caught standard C++ exception", "device gone"},
        {[] { throw _bstr_t(u"plain text"); }, "plain text", ""},
        {[] { throw _com_error(E_ACCESSDENIED); }, "Caught COM wrapper exception", "Report:"},
        {[] { throw 42; }, "Unknown error", ""},
    };
    // Throws from the place where a device part does its work, so it is the base's Execute that
    // has to catch. The script cannot serve here, as it throws only two of the five types.
    struct Thrower : CJobTransactionBase {
        Thrower(IJobEnvironment* e, std::function<void()> t) : CJobTransactionBase(e), thrower(std::move(t)) {}
        void DoExecute(IConnection*) override { thrower(); }
        std::function<void()> thrower;
    };
    for (const Case& c : cases) {
        // The logger collects over all rows, so each row is judged by what it adds to this count.
        const std::size_t linesBefore = logger.Lines().size();
        CountedPtr<Thrower> job(new Thrower(&environment, c.thrower));
        job->InitializeBase(u"inv", id);
        job->Execute();
        // Exactly one, because the delivery at the end of each pass empties the queue again.
        ASSERT_EQ(environment.queued.size(), 1u) << c.message;
        const auto lines = logger.Lines();
        if (c.message.empty()) {
            EXPECT_EQ(job->GetResponse(), kDeviceDocument) << "the device's own document, unchanged";
            EXPECT_EQ(lines.size(), linesBefore);
        } else {
            ASSERT_EQ(lines.size(), linesBefore + 1);
            const testsupport::LogLine& line = lines.back();
            EXPECT_EQ(line.level, 1);
            EXPECT_EQ(line.loggerName, N(kTag));
            // `rfind(text, 0) == 0` asks whether the string begins with the text; whatever follows
            // the position is left open.
            EXPECT_EQ(line.className.rfind("CJobTransactionBase::Execute (JobTransactionBase:70)", 0), 0u)
                << line.className;
            EXPECT_EQ(line.message, c.message);
            // Also a comparison of the beginning only: "Report:" stands for a longer text, and the
            // empty details of two rows accept anything.
            EXPECT_EQ(line.details.rfind(c.details, 0), 0u) << line.details;
            const auto document = CXMLLoader::Instance().LoadFromString(job->GetResponse(), false);
            EXPECT_EQ(N(document->documentElement()->namespaceURI()), "x-schema:DTMCommunicationErrorSchema");
            EXPECT_EQ(N(CXMLUtilities::GetNodeValue(document, u"//@communicationError", true)), "unknownError");
            EXPECT_EQ(N(CXMLUtilities::GetNodeValue(document, u"//@tag", true)), N(kTag));
        }
        environment.DeliverAll();
    }
    // All rows share the invoke id "inv", so the five rows must add up to five answers, one for
    // each failure.
    EXPECT_EQ(answers.Count("inv"), cases.size());
    environment.connections.RemoveConnection(id)->Release();
}

// A work that answered and failed afterwards must not answer twice: the second answer would also
// race with the delivery of the first.
TEST_F(JobBasesTest, AWorkThatAnswersAtMostOnceIsAnsweredAtMostOnce)
{
    const std::u16string id = Open(requester);
    // "late" queues its answer and then throws, "silent" returns without queueing anything. In
    // both cases Execute ends normally and DeliverAll sends just what was queued: one answer and
    // none.
    for (const char16_t* invokeId : {u"late#t", u"silent#t"}) {
        CountedPtr<ScriptedTransaction> job = Made<ScriptedTransaction>(invokeId, id);
        job->Execute();
        environment.DeliverAll();
    }
    EXPECT_EQ(answers.Count("late#t"), 1u);
    EXPECT_EQ(answers.Count("silent#t"), 0u) << "no answer is no answer, not an error";
    // The single line comes from "late": its exception is still logged although it can no longer
    // become an answer. Ending silently is not logged.
    ASSERT_EQ(logger.Lines().size(), 1u);
    EXPECT_EQ(logger.Lines()[0].details, "after the answer");
    environment.connections.RemoveConnection(id)->Release();
}

TEST_F(JobBasesTest, AConnectionClosedBeforeTheWorkOrBeforeTheDeliveryMeansNoAnswer)
{
    const std::u16string id = Open(requester);
    // All three jobs are made while the connection is open, as InitializeBase would refuse them
    // with 546 afterwards. They differ in how far they get before the closing: this one has not
    // started, the other two have their answers waiting in the queue.
    CountedPtr<ScriptedTransaction> beforeWork = Made<ScriptedTransaction>(u"ok#before-work", id);
    CountedPtr<ScriptedTransaction> beforeDelivery = Made<ScriptedTransaction>(u"ok#before-delivery", id);
    CountedPtr<ScriptedDisconnect> disconnect = Made<ScriptedDisconnect>(u"ok#disconnect", id);
    beforeDelivery->Execute();
    disconnect->Execute();
    ASSERT_EQ(environment.queued.size(), 2u);

    // From here on the reference names nothing. Execute has to look the connection up again before
    // the work, and DeliverResult before the answer.
    environment.connections.RemoveConnection(id)->Release();
    beforeWork->Execute();
    environment.DeliverAll();
    EXPECT_TRUE(answers.All().empty());
    // "ok#before-work" is missing from the list: its work was skipped altogether, not merely its
    // answer. The other two had run before the closing.
    EXPECT_EQ(script.Ran(), (std::vector<std::string>{"ok#open", "ok#before-delivery", "ok#disconnect"}));
}

TEST_F(JobBasesTest, ADisconnectClosesItsConnectionOnlyWhenItSucceeded)
{
    const std::u16string id = Open(requester);
    // The failure is answered like that of a transaction, with a generated document saying
    // "unknownError", but its delivery must not close anything.
    Made<ScriptedDisconnect>(u"throw#d1", id)->Execute();
    environment.DeliverAll();
    ASSERT_EQ(answers.Count("throw#d1"), 1u);
    EXPECT_NE(answers.For("throw#d1")[0].response.find("unknownError"), std::string::npos);
    EXPECT_TRUE(environment.connections.Contains(id)) << "a failed disconnect leaves the connection usable";

    Made<ScriptedDisconnect>(u"ok#d2", id)->Execute();
    // Execute only queues the answer; it is the delivery that takes the connection out of the
    // list. A request made between the two still finds it.
    ASSERT_TRUE(environment.connections.Contains(id)) << "requests are served until the answer is delivered";
    environment.DeliverAll();
    ASSERT_EQ(answers.Count("ok#d2"), 1u);
    EXPECT_EQ(answers.For("ok#d2")[0].kind, "disconnect");
    EXPECT_EQ(answers.For("ok#d2")[0].response, "<disconnected/>");
    EXPECT_FALSE(environment.connections.Contains(id));
    // Once the connection is gone, the same id is refused at creation just like one that was never
    // opened.
    EXPECT_EQ(Caught([&] { Made<ScriptedTransaction>(u"ok#t", id); }).GetErrorCode(), 546);
}

// ---- connect -------------------------------------------------------------------------------------

TEST(SchemaVersion, ComparesFieldByFieldFromMajorToBuild)
{
    struct Case {
        std::int32_t a[4], b[4];
        int sign;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0},  {{1, 2, 1, 0}, {0, 0, 0, 0}, 1}, {{0, 0, 0, 1}, {0, 0, 0, 0}, 1},
        {{-1, 9, 9, 9}, {0, 0, 0, 0}, -1}, {{1, 2, 0, 9}, {1, 2, 1, 0}, -1},
        {{INT32_MIN, 0, 0, 0}, {INT32_MAX, 0, 0, 0}, -1}, // no overflow of the difference
    };
    for (const Case& c : cases) {
        SchemaVersion a, b;
        a.Set(c.a[0], c.a[1], c.a[2], c.a[3]);
        b.Set(c.b[0], c.b[1], c.b[2], c.b[3]);
        const std::int64_t result = a.Compare(b);
        // Reduces the result to -1, 0 or 1, since these rows fix only the sign; the size is
        // checked at the end.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
        EXPECT_EQ(a.Compare(c.b[0], c.b[1], c.b[2], c.b[3]), result);
    }
    SchemaVersion v;
    v.Set(3, 5, 7, 9);
    // The result is the difference of the deciding field: here the minors, 5 - 4 = 1, and below
    // the builds, 9 - 12 = -3.
    EXPECT_EQ(v.Compare(3, 4, 0, 0), 1);
    EXPECT_EQ(v.Compare(3, 5, 7, 12), -3);
}

TEST_F(JobBasesTest, AConnectAnswersInTheFormTheRequesterOffersAndTheVersionAllows)
{
    struct Case {
        bool extension;
        std::u16string invokeId;
        HRESULT extensionQuery;
        std::string kind;
    };
    // "connect2" needs both a version set by the job and a requester that hands out the extension.
    // Each of the other rows lacks one of these and must fall back to "connect".
    const std::vector<Case> cases = {
        {false, u"v121#a", S_OK, "connect"},
        {true, u"ok#b", S_OK, "connect"}, // no version set
        {true, u"v121#c", S_OK, "connect2"},
        {true, u"v121#d", E_FAIL, "connect"}, // a failing query is logged; the FDT 1.2 form is used
    };
    for (const Case& c : cases) {
        // A requester of its own for each row, as the fixture's one has no extension; its count is
        // therefore checked at the end of the loop and not in TearDown.
        Requester peer(answers, c.extension);
        peer.extensionQueryResult = c.extensionQuery;
        const std::size_t linesBefore = logger.Lines().size();
        {
            // The inner block releases the job before the peer's references are counted below.
            CountedPtr<ScriptedConnect> job(new ScriptedConnect(&environment, script));
            job->InitializeBase(c.invokeId, &peer);
            job->Execute();
            environment.DeliverAll();
        }
        const auto got = answers.For(N(c.invokeId));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, c.kind);
        if (c.kind == "connect2") {
            const auto version = CXMLLoader::Instance().LoadFromString(U(got[0].version), false);
            EXPECT_EQ(N(version->documentElement()->namespaceURI()), "x-schema:FDTConnectResponseSchema.xml");
            // Joins the four attributes with a dot after each, so version 1, 2, 1, 0 gives
            // "1.2.1.0." and a missing or swapped field shows at once.
            std::string numbers;
            for (const char16_t* name : {u"major", u"minor", u"release", u"build"})
                numbers += N(CXMLUtilities::GetAttributeValue(version, u"//ParentVersion/dtmInfo:FDTVersion", name,
                                                              true)) + ".";
            EXPECT_EQ(numbers, "1.2.1.0.");
        }
        bool failedQueryLogged = false;
        // Looks only at lines added by this row. In the row without the extension nothing may be
        // found: a plain E_NOINTERFACE is no failure worth logging, an E_FAIL is.
        for (std::size_t i = linesBefore; i < logger.Lines().size(); ++i)
            failedQueryLogged |= logger.Lines()[i].className == " (JobConnectBase:158)";
        EXPECT_EQ(failedQueryLogged, c.extensionQuery != S_OK);
        // Every connect succeeded: its connection is open until the test closes it.
        std::vector<std::u16string> ids;
        // The ids are collected first and removed afterwards, so the list is not changed while it
        // is being walked.
        environment.connections.GetIds(ids);
        for (const auto& id : ids)
            environment.connections.RemoveConnection(id)->Release();
        EXPECT_EQ(peer.Count(), 1);
    }
}

TEST_F(JobBasesTest, AFailedConnectAnswersThroughThePassedCallbackAndOpensNothing)
{
    for (const char16_t* invokeId : {u"563#a", u"throw#b"}) {
        std::u16string id;
        {
            CountedPtr<ScriptedConnect> job(new ScriptedConnect(&environment, script));
            job->InitializeBase(invokeId, &requester);
            // The connection has its id before Execute has run. It is kept outside the block to
            // show, after the job is gone, that a failed connect never entered the list under it.
            id = job->GetConnection()->GetId();
            job->Execute();
            environment.DeliverAll();
        }
        EXPECT_EQ(environment.connections.GetCount(), 0u);
        EXPECT_EQ(Caught([&] { Made<ScriptedTransaction>(u"ok#t", id); }).GetErrorCode(), 546);
    }
    ASSERT_EQ(answers.Count("563#a"), 1u);
    // As with transactions, a 563 passes the device's own document on, while a plain exception is
    // answered with the generated one.
    EXPECT_EQ(U(answers.For("563#a")[0].response), kDeviceDocument);
    ASSERT_EQ(answers.Count("throw#b"), 1u);
    EXPECT_NE(answers.For("throw#b")[0].response.find("unknownError"), std::string::npos);

    // An empty invoke id and a null callback are both refused with 551. The same job takes all
    // three calls, so a refused InitializeBase must leave nothing behind that TearDown would
    // count.
    CountedPtr<ScriptedConnect> job(new ScriptedConnect(&environment, script));
    EXPECT_EQ(Caught([&] { job->InitializeBase(u"", &requester); }).GetErrorCode(), 551);
    EXPECT_EQ(Caught([&] { job->InitializeBase(u"ok#c", nullptr); }).GetErrorCode(), 551);
    EXPECT_EQ(N(Caught([&] { job->InitializeBase(u"ok#c", nullptr); }).GetLocation()),
              "CJobConnectBase::InitializeBase (JobConnectBase:35)");
}

// ---- scan ----------------------------------------------------------------------------------------

TEST_F(JobBasesTest, TheScanRequestGivesModeRangesAndBusCategory)
{
    // The element is left open on purpose: each row appends its scanMode and closes it.
    const std::u16string head = u"<FDT xmlns:fdt='x-schema:FDTDataTypesSchema.xml' fdt:busCategory='{B4}'";
    struct Case {
        std::u16string request;
        std::int32_t mode;
        std::string ranges, busCategory;
    };
    // Mode 0 stands for an empty request and for a value that is not recognised, and the spelling
    // is compared exactly: "AllAddresses" gives 0. Address ranges win over the attribute: the last
    // row says allAddresses and still gives 3.
    const std::vector<Case> cases = {
        {u"", 0, "", ""},
        {head + u" scanMode='allAddresses'/>", 1, "", "{B4}"},
        {head + u" scanMode='openGUI'/>", 2, "", "{B4}"},
        {head + u" scanMode='AllAddresses'/>", 0, "", "{B4}"},
        {u"<FDT scanMode='allAddresses'><BusAddressRange busAddressBegin='1' busAddressEnd='4'/>"
         u"<BusAddressRange busAddressBegin='9'/></FDT>",
         3, "1-4,9-,", ""},
    };
    for (const Case& c : cases) {
        CountedPtr<ScriptedScan> job(new ScriptedScan(&environment, nullptr, script));
        job->InitializeBase(u"ok#s", c.request, true);
        EXPECT_EQ(job->GetScanMode(), c.mode) << N(c.request);
        // Writes each range as begin, dash, end, comma. The second range has no end address, which
        // must come out as an empty text and not as an error: "1-4,9-,".
        std::string ranges;
        for (const auto& range : job->GetAddressRanges())
            ranges += N(range->GetBegin()) + "-" + N(range->GetEnd()) + ",";
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_EQ(N(job->GetBusCategory()), c.busCategory);
    }
    CountedPtr<ScriptedScan> job(new ScriptedScan(&environment, nullptr, script));
    // An empty request is fine, an empty invoke id is not: 551. A request that is no well-formed
    // XML gives 526.
    EXPECT_EQ(Caught([&] { job->InitializeBase(u"", u"", true); }).GetErrorCode(), 551);
    EXPECT_EQ(Caught([&] { job->InitializeBase(u"ok#s", u"<FDT", true); }).GetErrorCode(), 526);
}

TEST_F(JobBasesTest, AFailedScanShowsTheFrameAnErrorAndAnswersAnEmptyTopology)
{
    ScanFrame frame(answers);
    struct Case {
        std::u16string invokeId, request;
        std::string response;
    };
    // A scan does not pass on the document of a 563, unlike the other jobs: the response is an
    // empty text here, and a TopologyScan without content in the row with the empty request.
    const std::vector<Case> cases = {
        {u"throw#fdt12", u"",
         "<?xml version='1.0' ?><TopologyScan xmlns='x-schema:DTMTopologyScanSchema.xml'/>"},
        {u"563#fdt121", u"<FDT scanMode='allAddresses'/>", ""},
    };
    for (const Case& c : cases) {
        CountedPtr<ScriptedScan> job(new ScriptedScan(&environment, &frame, script));
        job->InitializeBase(c.invokeId, c.request, true);
        job->Execute();
        environment.DeliverAll();
        ASSERT_EQ(answers.Count(N(c.invokeId)), 1u);
        EXPECT_EQ(answers.For(N(c.invokeId))[0].response, c.response);
    }
    EXPECT_EQ(frame.Errors(), (std::vector<std::string>(2, "Channel scan operation failed")));
    std::vector<testsupport::LogLine> lines;
    // Keeps the lines of level 1 only, so that lines of other levels do not disturb the count.
    for (const auto& line : logger.Lines())
        if (line.level == 1)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << "the failure itself is not logged, only the scan's";
    EXPECT_EQ(lines[0].loggerName, "");
    EXPECT_EQ(lines[0].className, "CJobScanBase::Execute (JobScanBase:83)");
    EXPECT_EQ(lines[0].message, "Channel scan operation failed");

    // Without the DTM's notifications the scan cannot answer anybody: 528, and no crash.
    CountedPtr<ScriptedScan> orphan(new ScriptedScan(&environment, nullptr, script));
    orphan->InitializeBase(u"ok#orphan", u"", true);
    orphan->Execute();
    environment.DeliverAll();
    EXPECT_EQ(answers.Count("ok#orphan"), 0u);
    // The two are the failed scans from the loop above.
    EXPECT_EQ(script.Ran().size(), 2u) << "the device's scan does not run";
}

// The registration of the running scan never outlives its Execute: a cancel that came later
// would otherwise reach a job that is gone.
TEST_F(JobBasesTest, OnlyTheRunningScanCanBeCancelledAndItsAnswerIsDropped)
{
    ScanFrame frame(answers);
    // Cancels itself from inside its own work, the one moment at which Execute has it registered;
    // that way no second thread is needed.
    struct CancellingScan : CJobScanBase {
        CancellingScan(IJobEnvironment* e, IDTMNotification* n) : CJobScanBase(e, n) {}
        void DoExecute() override
        {
            EXPECT_FALSE(CancelRunningScan(u"OK#s")) << "the invoke id is compared exactly";
            EXPECT_TRUE(CancelRunningScan(GetInvokeId()));
            if (GetInvokeId() == u"throw#s")
                throw std::runtime_error("failed after the cancel");
            if (GetInvokeId() == u"ok#s")
                SetResult(u"<TopologyScan/>");
        }
    };
    // Three ways to go on after the cancel: set a result, throw, or just return. None of them may
    // queue an answer or show an error to the frame.
    for (const char16_t* invokeId : {u"ok#s", u"throw#s", u"silent#s"}) {
        CountedPtr<CancellingScan> job(new CancellingScan(&environment, &frame));
        job->InitializeBase(invokeId, u"", true);
        job->Execute();
        EXPECT_TRUE(job->IsAborted());
        EXPECT_TRUE(environment.queued.empty());
        EXPECT_FALSE(CJobScanBase::CancelRunningScan(invokeId)) << "no scan runs any more";
    }
    EXPECT_TRUE(answers.All().empty());
    EXPECT_TRUE(frame.Errors().empty());
    EXPECT_FALSE(CJobScanBase::CancelRunningScan(u"ok#s"));

    CountedPtr<ScriptedScan> notCancelable(new ScriptedScan(&environment, &frame, script));
    // The last argument says whether the scan may be cancelled. It is registered by hand here
    // since Execute is not called, and the cancel must come back with false and leave it
    // unaborted.
    notCancelable->InitializeBase(u"ok#n", u"", false);
    CJobScanBase::RegisterRunningScan(notCancelable.Get());
    EXPECT_FALSE(CJobScanBase::CancelRunningScan(u"ok#n"));
    CJobScanBase::UnregisterRunningScan(nullptr);
    EXPECT_FALSE(notCancelable->IsAborted());
    // The registration belongs to the class, not to this test, so it has to be taken back before
    // the job is released.
    CJobScanBase::UnregisterRunningScan(notCancelable.Get());
}

} // namespace
