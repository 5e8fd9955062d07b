// The IO-Link jobs on the real job handler against the simulated master: a device DTM's connect,
// its transactions of every kind, the event subscription, the disconnect and the frame's scan,
// each from the channel's request to the answer the requester gets.
#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>
#include "DriverTestSupport.h"
#include "IOLink/CCommJobHandler.h"
#include "IOLink/CIOLinkXMLBuilder.h"
#include "IOLink/ICommJobOwner.h"
#include "scopedcoinit.h"
#include "tests/jobhandler/JobHandlerDoubles.h"

using namespace drivertest;

namespace {

using jobtests::AnswerLog;
using jobtests::Requester;
using testsupport::N;
using testsupport::U;

// Drives a real CCommJobHandler and driver against a simulated IO-Link master. A test queues a
// request under an invoke id, a job carries it out on another thread, and the answer arrives in
// answers_, where AnswerOf waits for it. Connect comes first in most flows, because its answer
// holds the communication reference that later requests must name. StateStatus, Frame and Owner
// stand in for the DTM's surroundings and record what the jobs do to them; they are used from
// several threads, so their records are atomic or kept under a mutex. The event tests also move a
// test clock forward by hand.
const std::string kTag = "IO-Link Master";

// Records the state changes in order. The state is atomic so that GetState needs no lock, while
// SetState checks, records and changes it under one lock, which keeps the list and the state in
// step.
class StateStatus : public testsupport::StatusDouble {
public:
    std::u16string GetTag() override { return U(kTag); }
    DTMState GetState() override { return state.load(); }
    void SetState(DTMState next, bool, const std::u16string&) override
    {
        std::lock_guard lock(mutex);
        // As the state machine does: a state is never set again while it is current.
        if (next == state.load()) throw CBaseException(u"StateStatus::SetState", 518, u"refused");
        transitions.push_back(next);
        state = next;
    }
    // Answers a copy, so that a test can compare it while a job may still add to the list.
    std::vector<DTMState> Transitions()
    {
        std::lock_guard lock(mutex);
        return transitions;
    }

    // The first connect starts from here and the last disconnect must lead back to it.
    std::atomic<DTMState> state{DTMState_CommunicationSet};
    std::mutex mutex;
    std::vector<DTMState> transitions;
};

struct Progress {
    std::string title;
    int percent;
    bool show;
};

class Frame : public jobtests::ScanFrame {
public:
    using ScanFrame::ScanFrame;
    void SignalProgress(const std::u16string& title, std::int32_t percent, bool show) override
    {
        std::lock_guard lock(mutex);
        progress.push_back({N(title), percent, show});
    }
    std::mutex mutex;
    std::vector<Progress> progress;
};

// Keeps a reference to the frame, which must therefore outlive it; the fixture declares frame_
// before owner_.
class Owner : public ICommJobOwner {
public:
    explicit Owner(IDTMNotification& frame) : frame(frame) {}
    void UpdateValidationFromChild() override { ++validations; }
    IDTMNotification* GetNotification() override { return &frame; }

    IDTMNotification& frame;
    std::atomic<int> validations{0};
};

// The value of the first attribute of that name in a document.
std::optional<std::string> Attr(const std::string& document, const std::string& name)
{
    // Takes either kind of quote and leaves entities as they are. A missing attribute gives
    // nullopt and byteArray='' gives an empty string, a difference the cases rely on. The word
    // boundary also matches after a colon, so a name without its prefix finds a prefixed attribute
    // too.
    std::smatch m;
    if (!std::regex_search(document, m, std::regex("\\b" + name + "=[\"']([^\"']*)[\"']"))) return std::nullopt;
    return m[1].str();
}

std::string Request(const std::string& elements)
{
    return "<?xml version='1.0'?><FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' "
           "xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>" +
           elements + "</FDT>";
}

class CommJobs : public DriverTest {
protected:
    // A BSTR that lives as long as the test.
    BSTR B(const std::string& text) { return texts_.emplace_back(U(text).c_str()).GetBSTR(); }

    // The driver is opened before the queues start, so that no job can run on a driver that is not
    // ready.
    void SetUp() override
    {
        DriverTest::SetUp();
        Open();
        handler_.StartQueues();
    }
    // The order matters: the event thread makes jobs for the handler, so it stops first; then the
    // handler is cleared, while the driver its jobs use still exists; the base takes down the
    // rest.
    void TearDown() override
    {
        driver_.StopEventThread();
        handler_.Clear();
        DriverTest::TearDown();
    }

    // The answer the requester got for this invoke id (the last one).
    std::string AnswerOf(const std::string& invokeId)
    {
        // An answer that never comes fails the test here but lets it go on with an empty string.
        // Since an id that has an answer already could satisfy the wait at once, a request needs
        // an invoke id of its own.
        EXPECT_TRUE(answers_.WaitFor(invokeId)) << invokeId;
        const auto found = answers_.For(invokeId);
        return found.empty() ? std::string() : found.back().response;
    }
    // A connect; answers the new connection's reference (empty when it failed).
    std::string Connect(const std::string& invokeId)
    {
        VARIANT_BOOL queued = VARIANT_FALSE;
        EXPECT_EQ(handler_.ConnectRequest(&requester_, B(invokeId), B("IOLink"), B(Request("<ConnectRequest/>")), &queued, 0),
                  S_OK);
        EXPECT_EQ(queued, VARIANT_TRUE);
        // A failed connect is answered too, but without a ConnectResponse, so the caller gets an
        // empty reference and can still read the answer by its id.
        const std::string response = AnswerOf(invokeId);
        return response.find("ConnectResponse") != std::string::npos ? Attr(response, "communicationReference").value_or("")
                                                                       : std::string();
    }
    // Queues a transaction; false when the handler refused it.
    bool Send(const std::string& invokeId, const std::string& request)
    {
        // A refusal shows in this flag and not in the result, which is S_OK either way.
        VARIANT_BOOL queued = VARIANT_FALSE;
        EXPECT_EQ(handler_.TransactionRequest(B(invokeId), B(request), &queued, 0),
                  S_OK);
        return queued == VARIANT_TRUE;
    }
    std::string Transact(const std::string& invokeId, const std::string& request)
    {
        // A refused request gets no answer, so waiting for one would only run into the timeout.
        // The marker holds no attributes and fails whatever check follows.
        if (!Send(invokeId, request)) return "<refused>";
        return AnswerOf(invokeId);
    }
    std::string Disconnect(const std::string& invokeId, const std::string& reference)
    {
        // Unlike Send, this takes a refusal as a failure of the test.
        VARIANT_BOOL queued = VARIANT_FALSE;
        const std::string request = Request("<DisconnectRequest communicationReference='" + reference + "'/>");
        EXPECT_EQ(handler_.DisconnectRequest(B(invokeId), B(request), &queued, 0),
                  S_OK);
        EXPECT_EQ(queued, VARIANT_TRUE);
        return AnswerOf(invokeId);
    }
    // Element and attribute differ in the case of one letter, and both are required. The tag must
    // be the one StateStatus gives, which shows that it reached the answer.
    static void ExpectCommunicationError(const std::string& response, const std::string& error)
    {
        EXPECT_NE(response.find("CommunicationError"), std::string::npos) << response;
        EXPECT_EQ(Attr(response, "communicationError"), error) << response;
        EXPECT_EQ(Attr(response, "tag"), kTag) << response;
    }

    // Before the handler, so that it outlives the queues: a job may log after it has answered,
    // on its own thread, until TearDown stops the queues.
    testsupport::RecordingLogger log_;
    // The requests come on the frame's thread, an apartment of its own.
    plat::ScopedCoInit apartment_{COINIT_APARTMENTTHREADED};
    // A deque does not move its elements when it grows at the end, so the strings handed out
    // earlier stay where they are.
    std::deque<_bstr_t> texts_;
    // Declared before the requester and the frame, which both hold on to it.
    AnswerLog answers_;
    Requester requester_{answers_};
    Frame frame_{answers_};
    StateStatus status_;
    Owner owner_{frame_};
    // Declared last, so it is destroyed first, while the status, the owner and the requester it
    // works with still exist.
    CCommJobHandler handler_{&status_, owner_, driver_};
};

TEST_F(CommJobs, AConnectBringsThePortUpAndTakesTheDtmOnline)
{
    const std::string reference = Connect("c1");
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(owner_.validations.load(), 1);
    EXPECT_EQ(driver_.clientConnected[kDevice].load(), 1);
    // GoingOnline must come before Online, and nothing else between them.
    EXPECT_EQ(status_.Transitions(), (std::vector<DTMState>{DTMState_GoingOnline, DTMState_Online}));
    EXPECT_EQ(driver_.connectionState.load(), CSimpleIOLinkDriver::kStateOperate);
    // A second connection finds the DTM online already.
    ASSERT_FALSE(Connect("c2").empty());
    // Still the two changes of the first connect.
    EXPECT_EQ(status_.Transitions().size(), 2u);

    // A request that is no XML is refused when it is made.
    VARIANT_BOOL queued = VARIANT_TRUE;
    // The flag starts as true here, so the handler itself has to clear it.
    EXPECT_EQ(handler_.ConnectRequest(&requester_, B("c3"), B("IOLink"), B("<FDT"), &queued, 0),
              S_OK);
    EXPECT_EQ(queued, VARIANT_FALSE);
}

TEST_F(CommJobs, AConnectWithoutADeviceIsAnsweredNoConnection)
{
    sim().SetDevicePresent(false);
    Connect("c1");
    // Connect has waited for this answer already; it is read again from the log for its error.
    ExpectCommunicationError(AnswerOf("c1"), "noConnection");
    EXPECT_EQ(driver_.clientConnected[kDevice].load(), 0);
    // The device is looked for before the DTM goes online: not even GoingOnline may appear.
    EXPECT_TRUE(status_.Transitions().empty());
}

TEST_F(CommJobs, IsduRequestsAreAnsweredWithTheDevicesCodesAndData)
{
    // The requests name the indexes in decimal: 0x40 is 64, 0x41 is 65, 0x43 is 67 and 0x18 is 24.
    // The device's error 0x80, 0x11 must come back as 128 and 17.
    const std::string ref = Connect("c");
    sim().SetParameter(0x40, 0, {1, 2, 0xAB});
    sim().SetParameter(0x41, 0, {});
    sim().SetParameterError(0x43, 0, 0x80, 0x11);
    // A case with a communicationError is checked for that alone. Otherwise an unset byteArray
    // means the attribute is not looked at, while an empty one means it must be there and hold
    // nothing. An error from the device is an ordinary response with its codes, whereas a request
    // the job cannot carry out is a communication error. "write too much" carries 512 digits, that
    // is 256 bytes.
    struct Case {
        const char* invokeId;
        std::string request;
        std::optional<std::string> errorCode, additionalCode, byteArray, communicationError;
    } cases[] = {
        {"read", "<ReadRequest communicationReference='" + ref + "' index='64' subIndex='0'/>", "0", "0", "0102AB", {}},
        {"read nothing", "<ReadRequest communicationReference='" + ref + "' index='65' subIndex='0'/>", "0", "0", "", {}},
        {"read error", "<ReadRequest communicationReference='" + ref + "' index='67' subIndex='0'/>", "128", "17", "", {}},
        {"write", "<WriteRequest communicationReference='" + ref + "' index='24' subIndex='0' byteArray='4142'/>", "0",
         "0", {}, {}},
        {"write nothing", "<WriteRequest communicationReference='" + ref + "' index='24' subIndex='0' byteArray=''/>",
         {}, {}, {}, "unknownError"},
        {"write too much",
         "<WriteRequest communicationReference='" + ref + "' index='24' subIndex='0' byteArray='" +
             std::string(2 * 256, 'A') + "'/>",
         {}, {}, {}, "unknownError"},
        {"unknown kind", "<EchoRequest communicationReference='" + ref + "'/>", {}, {}, {}, "unknownError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.invokeId);
        const std::string response = Transact(c.invokeId, Request(c.request));
        if (c.communicationError) {
            ExpectCommunicationError(response, *c.communicationError);
            // Such an answer has none of the attributes compared below.
            continue;
        }
        EXPECT_EQ(Attr(response, "communicationReference"), ref) << response;
        EXPECT_EQ(Attr(response, "errorCode"), c.errorCode);
        EXPECT_EQ(Attr(response, "additionalCode"), c.additionalCode);
        if (c.byteArray) {
            EXPECT_EQ(Attr(response, "byteArray"), c.byteArray);
        }
    }
    // The digits '4142' arrived as the two bytes 41 and 42, and neither the empty write nor the
    // one too long replaced them.
    EXPECT_EQ(sim().GetParameter(0x18, 0), (Bytes{0x41, 0x42}));
    // Only the one good write reached the device.
    EXPECT_EQ(Count(simmaster::cmd::kIsduWrite), 1u);

    // An odd byte array fails in its decoding; the job base answers.
    const std::string odd = Transact(
        "odd", Request("<WriteRequest communicationReference='" + ref + "' index='24' subIndex='0' byteArray='414'/>"));
    // Three digits make no whole bytes. The request is still accepted, since its data is decoded
    // by the job and not when it is queued.
    ExpectCommunicationError(odd, "unknownError");
    EXPECT_NE(odd.find("x-schema:DTMCommunicationErrorSchema"), std::string::npos);

    // A reference that names no open connection is refused when the request is made.
    EXPECT_FALSE(Send("gone", Request("<ReadRequest communicationReference='nobody' index='1' subIndex='0'/>")));
    // So are requests that lack what their kind needs, or carry a flag that is none.
    EXPECT_FALSE(Send("no index", Request("<ReadRequest communicationReference='" + ref + "' subIndex='0'/>")));
    EXPECT_FALSE(Send("bad flag", Request("<WriteOutputProcessDataRequest communicationReference='" + ref +
                                          "' byteArray='01' pdValid='maybe'/>")));
}

TEST_F(CommJobs, AReadWhileNoDeviceCommunicatesIsAnsweredUnknownError)
{
    const std::string ref = Connect("c");
    // The device leaves after the connect, so the reference is still good and the request is
    // queued; the failure comes from the job. A connect in the same situation answers noConnection
    // instead.
    sim().SetDevicePresent(false);
    ExpectCommunicationError(Transact("read", Request("<ReadRequest communicationReference='" + ref +
                                                      "' index='64' subIndex='0'/>")),
                             "unknownError");
}

TEST_F(CommJobs, ProcessDataInAndOut)
{
    const std::string ref = Connect("c");
    sim().SetInputs({0x01, 0x2C, 0x00});
    std::string in;
    // The master reports the inputs valid once the device has delivered them.
    ASSERT_TRUE(tessivotest::Eventually([&] {
        in = Transact("in" + std::to_string(answers_.All().size()),
                      Request("<ReadProcessDataRequest communicationReference='" + ref + "' direction='input'/>"));
        return Attr(in, "pdValid") == "1";
    }));
    EXPECT_EQ(Attr(in, "byteArray"), "012C00");
    EXPECT_EQ(Attr(in, "direction"), "input");

    const std::string out = Transact("out", Request("<WriteOutputProcessDataRequest communicationReference='" + ref +
                                                    "' byteArray='1234' pdValid='false'/>"));
    EXPECT_EQ(Attr(out, "errorCode"), "0");
    // The data reaches the device even though it was marked invalid; the flag travels separately,
    // as a port command.
    EXPECT_EQ(sim().Outputs(0), (Bytes{0x12, 0x34}));
    const auto commands = sim().PortCommands(0);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), 7); // outputs marked invalid before they were written

    const std::string image = Transact(
        "image", Request("<ReadProcessDataRequest communicationReference='" + ref + "' direction='output'/>"));
    EXPECT_EQ(Attr(image, "direction"), "output");
    // The output image answers the bytes last written, and its own pdValid is 1 although the write
    // said false.
    EXPECT_EQ(Attr(image, "pdValid"), "1");
    EXPECT_EQ(Attr(image, "byteArray"), "1234");

    // 66 digits are 33 bytes, one more than the 32 bytes IO-Link allows for process data. The flag
    // is not the reason, as '1' is accepted just like 'false' above.
    ExpectCommunicationError(Transact("too long", Request("<WriteOutputProcessDataRequest communicationReference='" +
                                                          ref + "' byteArray='" + std::string(2 * 33, '1') +
                                                          "' pdValid='1'/>")),
                             "unknownError");
}

TEST_F(CommJobs, TheSubscriptionIsArmedByTheFirstAppearedEventsRequest)
{
    const std::string ref = Connect("c");
    EventRecord drained{};
    int status = 0;
    // GetEvent answers 0 as long as it has an event. Both clients' queues are emptied, so that
    // events left from the connect cannot be taken for the ones sent below.
    for (int client : {kDevice, kUi})
        while (driver_.GetEvent(client, drained, status) == 0) {}
    const auto request = [&](const char* element) {
        return Request(std::string("<") + element + " communicationReference='" + ref + "'/>");
    };

    EXPECT_NE(Transact("s1", request("SubscribeRequest")).find("SubscribeResponse"), std::string::npos);
    EXPECT_TRUE(driver_.IsEventThreadRunning());
    // One subscription at a time: the second is queued but answered with an error, and the first
    // stays in force.
    ExpectCommunicationError(Transact("s2", request("SubscribeRequest")), "unknownError");

    // Codes appear in decimal in the answers: 0x1801 is 6145 and 0x1802 is 6146.
    sim().SendEvent(ComingEvent(0x1801));
    // Not armed yet: however long the thread runs, nothing is sent.
    for (int i = 0; i < 8; ++i) clock->Advance(250);
    // The one answer is the SubscribeResponse itself.
    EXPECT_EQ(answers_.Count("s1"), 1u);

    // The answer holds the active event; the queued copy is discarded.
    // (The user interface's read takes the event from the master into both queues.)
    EventRecord seen{};
    // Waiting here makes sure the event has come from the master before the appeared events are
    // asked for; otherwise the answer might be made too early to hold it.
    ASSERT_TRUE(tessivotest::Eventually([&] { return driver_.GetEvent(kUi, seen, status) == 0 && seen.code == 0x1801; }));
    const std::string appeared = Transact("a1", request("AppearedEventsRequest"));
    EXPECT_NE(appeared.find("AppearedEventsResponse"), std::string::npos) << appeared;
    EXPECT_EQ(Attr(appeared, "eventErrorCode"), "6145");
    // This request, not the Subscribe, is what arms the sending.
    EXPECT_TRUE(driver_.subscribed.load());

    // Armed: a new event reaches the subscriber under the Subscribe request's invoke id, once.
    sim().SendEvent(ComingEvent(0x1802));
    ASSERT_TRUE(tessivotest::Eventually([&] {
        // The clock moves with each try, because the event thread goes by this clock and would not
        // get on otherwise.
        clock->Advance(100);
        return answers_.Count("s1") == 2;
    }));
    const std::string pushed = answers_.For("s1").back().response;
    EXPECT_EQ(Attr(pushed, "eventErrorCode"), "6146");
    // The earlier event was delivered with the answer to a1; had its queued copy stayed, it would
    // be sent a second time here.
    EXPECT_EQ(pushed.find("6145"), std::string::npos);
    for (int i = 0; i < 8; ++i) clock->Advance(250);
    // More time brings no repetition: still the SubscribeResponse and the one pushed event.
    EXPECT_EQ(answers_.Count("s1"), 2u);

    EXPECT_NE(Transact("u1", request("UnsubscribeRequest")).find("UnsubscribeResponse"), std::string::npos);
    EXPECT_FALSE(driver_.IsEventThreadRunning());
}

TEST_F(CommJobs, TheLastDisconnectTakesTheDtmBackToCommunicationSet)
{
    const std::string first = Connect("c1");
    const std::string second = Connect("c2");
    // The subscription belongs to the connection that is closed first, while the second stays
    // open.
    EXPECT_NE(Transact("s", Request("<SubscribeRequest communicationReference='" + first + "'/>")).find("Subscribe"),
              std::string::npos);

    const std::string one = Disconnect("d1", first);
    EXPECT_EQ(Attr(one, "communicationReference"), first);
    EXPECT_EQ(Attr(one, "errorCode"), "0");
    EXPECT_FALSE(driver_.IsEventThreadRunning()); // any disconnect stops the events
    // The second connection is still there, so the DTM must not leave Online yet.
    EXPECT_EQ(status_.state.load(), DTMState_Online);

    Disconnect("d2", second);
    EXPECT_EQ(status_.state.load(), DTMState_CommunicationSet);
    // The way back has its intermediate state too, in the same order as the way up.
    EXPECT_EQ(status_.Transitions(), (std::vector<DTMState>{DTMState_GoingOnline, DTMState_Online,
                                                           DTMState_GoingOffline, DTMState_CommunicationSet}));
    EXPECT_EQ(driver_.clientConnected[kDevice].load(), 0);
}

TEST_F(CommJobs, AConnectionTheFrameTakesAwayLeavesTheDtmCommunicationSet)
{
    const std::string reference = Connect("c1");
    ASSERT_EQ(status_.state.load(), DTMState_Online);
    EXPECT_EQ(handler_.AbortRequest(B(Request("<Abort communicationReference='" + reference + "'/>")), 0),
              S_OK);
    // Checked without waiting: the state must have changed by the time AbortRequest returns.
    EXPECT_EQ(status_.state.load(), DTMState_CommunicationSet);

    // A connection that leaves after the DTM went back already changes nothing.
    const std::string second = Connect("c2");
    // Set directly and not through SetState, so that the list of changes does not grow.
    // StateStatus would now throw if the abort set CommunicationSet once more.
    status_.state = DTMState_CommunicationSet;
    const auto before = status_.Transitions();
    // Lines before this count belong to the connects and the first abort; the loop looks at what
    // the second abort logs, where no line of level 1 may appear.
    const std::size_t logged = log_.Lines().size();
    handler_.AbortRequest(B(Request("<Abort communicationReference='" + second + "'/>")), 0);
    EXPECT_EQ(status_.Transitions(), before);
    const std::vector<testsupport::LogLine> lines = log_.Lines();
    for (std::size_t i = logged; i < lines.size(); ++i) EXPECT_NE(lines[i].level, 1) << lines[i].message;
}

TEST_F(CommJobs, TheScanReportsTheDeviceOnThePort)
{
    // 75 characters: 60 times x, five that XML escapes, and 10 times y. Cut to 64, the text keeps
    // the x's and the first four of the special ones.
    const std::string longText = std::string(60, 'x') + "<&>'\"" + std::string(10, 'y');
    sim().SetParameter(0x16, 0, Bytes(longText.begin(), longText.end()));
    // Leaves the scan's own requests in the list examined below.
    sim().ClearRequests();
    VARIANT_BOOL queued = VARIANT_FALSE;
    ASSERT_EQ(handler_.ScanRequest(B("scan1"), &queued, 0), S_OK);
    ASSERT_EQ(queued, VARIANT_TRUE);
    const std::string document = AnswerOf("scan1");
    // The texts are read product id first, then hardware and firmware revision.
    std::vector<int> textsRead;
    for (const simmaster::Frame& frame : sim().Requests())
        if (frame.command == simmaster::cmd::kIsduRead && frame.payload.size() >= 2 && frame.payload[0] != 0)
            textsRead.push_back(frame.payload[0] | frame.payload[1] << 8);
    EXPECT_EQ(textsRead, (std::vector<int>{0x13, 0x16, 0x17}));
    const std::vector<testsupport::LogLine> lines = log_.Lines();
    const auto begin = std::find_if(lines.begin(), lines.end(),
                                    [](const testsupport::LogLine& line) { return line.message == "Begin of Scan"; });
    // Ends the test if the line is missing, since the iterator is dereferenced next.
    ASSERT_NE(begin, lines.end());
    EXPECT_EQ(begin->level, 5);
    EXPECT_EQ(begin->details, "");
    const auto found = std::find_if(
        lines.begin(), lines.end(), [](const testsupport::LogLine& line) { return line.message == "device has been found"; });
    ASSERT_NE(found, lines.end());
    EXPECT_EQ(found->level, 5);
    EXPECT_EQ(found->details, "");
    // The numbers are written in decimal: 17 is 0x11, 1338 is 0x053A and 66051 is 0x010203.
    EXPECT_EQ(Attr(document, "iolinkident:iolinkRevision"), "17");
    EXPECT_EQ(Attr(document, "fdt:manufacturerId"), "1338");
    EXPECT_EQ(Attr(document, "fdt:deviceTypeId"), "66051");
    EXPECT_EQ(Attr(document, "iolinkident:functionId"), "0");
    EXPECT_EQ(Attr(document, "iolinkident:firmwareRevision"), "1.2");
    EXPECT_EQ(Attr(document, "iolinkident:productId"), "SD100");
    // The device's text, cut to 64 characters and escaped.
    EXPECT_NE(document.find("hardwareRevision='" + std::string(60, 'x') + "&lt;&amp;&gt;&apos;'"), std::string::npos)
        << document;
    // The port was down before the scan and is down again.
    EXPECT_EQ(driver_.clientConnected[kDevice].load(), 0);
    // The list is read in place, so the lock is held for the checks. Both reports must be in by
    // the time the answer has arrived, and the second one takes the display away again.
    std::lock_guard lock(frame_.mutex);
    ASSERT_EQ(frame_.progress.size(), 2u);
    EXPECT_EQ(frame_.progress[0].title, "Scanning ...");
    EXPECT_EQ(frame_.progress[0].percent, 50);
    EXPECT_TRUE(frame_.progress[0].show);
    EXPECT_EQ(frame_.progress[1].title, "Scan finished");
    EXPECT_EQ(frame_.progress[1].percent, 100);
    EXPECT_FALSE(frame_.progress[1].show);
}

TEST_F(CommJobs, AScanWithoutADeviceAnswersTheEmptyDocumentAndKeepsAConnectedPortUp)
{
    const std::string reference = Connect("c1");
    VARIANT_BOOL queued = VARIANT_FALSE;
    ASSERT_EQ(handler_.ScanRequest(B("scan1"), &queued, 0), S_OK);
    AnswerOf("scan1");
    // The scan uses the port the connection has brought up and must not take it down, unlike a
    // scan that had to bring the port up itself.
    EXPECT_EQ(driver_.clientConnected[kDevice].load(), 1);

    sim().SetDevicePresent(false);
    ASSERT_EQ(handler_.ScanRequest(B("scan2"), &queued, 0), S_OK);
    // Finding no device is a result and not an error: the requester gets the document the builder
    // makes for an empty scan, where a connect would get noConnection.
    EXPECT_EQ(U(AnswerOf("scan2")), CIOLinkXMLBuilder().BuildEmptyScanIdentification());
}

TEST_F(CommJobs, AWriteWhoseConnectionAnotherThreadDropsBeforeItIsSentIsNotReportedDone)
{
    const std::string ref = Connect("c");
    const std::string write =
        Request("<WriteRequest communicationReference='" + ref + "' index='24' subIndex='0' byteArray='4142'/>");
    sim().ClearRequests();
    // The user interface's thread holds the driver for a read of its own while the write job
    // comes to it; the read finds the master gone and drops the connection.
    DropTheConnectionWhileAnotherRequestWaits(kUi, [&] { ASSERT_TRUE(Send("w", write)); });
    ExpectCommunicationError(AnswerOf("w"), "unknownError");
}

TEST_F(CommJobs, ASubscriptionWhoseConnectionTheFrameTookAwayEndsQuietly)
{
    const std::string ref = Connect("c");
    Transact("s1", Request("<SubscribeRequest communicationReference='" + ref + "'/>"));
    Transact("a1", Request("<AppearedEventsRequest communicationReference='" + ref + "'/>"));
    // Makes sure the subscription is armed; otherwise the wait for it to disarm would be over at
    // once and prove nothing.
    ASSERT_TRUE(driver_.subscribed.load());
    handler_.AbortRequest(B(Request("<Abort communicationReference='" + ref + "'/>")), 0);
    // The next event job cannot be made for a closed connection: the subscription disarms.
    ASSERT_TRUE(tessivotest::Eventually([&] {
        clock->Advance(100);
        return !driver_.subscribed.load();
    }));
    // The subscriber keeps its SubscribeResponse and gets no error on top of it when the
    // subscription ends.
    EXPECT_EQ(answers_.Count("s1"), 1u);
}

TEST_F(CommJobs, EveryRequestIsAnsweredOnceWhileTheMasterIsGoneAndTheNextOpensItAgain)
{
    const std::string ref = Connect("c");
    sim().SetParameter(0x40, 0, {7});
    const std::string read = Request("<ReadRequest communicationReference='" + ref + "' index='64' subIndex='0'/>");
    EXPECT_EQ(Attr(Transact("before", read), "byteArray"), "07");
    // Kept before the master goes, because the new one must come up under the same name for the
    // driver to find it.
    const std::string com = sim().ComName();
    sim().Unplug();
    ExpectCommunicationError(Transact("gone", read), "unknownError");
    // The failed read also closes the driver, so the write that follows starts without an open
    // master.
    EXPECT_EQ(driver_.open.load(), 0);
    // A write while the master cannot be opened reaches no device: no success either.
    const std::string write =
        Request("<WriteRequest communicationReference='" + ref + "' index='24' subIndex='0' byteArray='4142'/>");
    ExpectCommunicationError(Transact("write gone", write), "unknownError");

    simmaster::Options back;
    back.comName = com;
    StartMaster(back);
    // A value other than the 7 from before, so that the answer must come from the new master.
    sim().SetParameter(0x40, 0, {8});
    std::string answer;
    ASSERT_TRUE(tessivotest::Eventually([&] {
        clock->Advance(10);
        // The read still carries the reference from before the loss: the requester does not have
        // to connect again. Tries that fail on the way are answered too, each under its own id.
        answer = Transact("again" + std::to_string(answers_.All().size()), read);
        return Attr(answer, "byteArray") == "08";
    })) << answer;
    EXPECT_EQ(driver_.open.load(), 1);
    // Counted after the master is back, so that a late second answer to one of the earlier
    // requests would show.
    for (const char* id : {"before", "gone", "write gone"}) EXPECT_EQ(answers_.Count(id), 1u) << id;
}

} // namespace
