/*
 * Checks IOLinkComm, a set of free functions that put requests to the DTM as text and read its
 * text replies back into numbers, byte lists and records. The reply tests script an answer, call a
 * function and compare result, out-values and requests; ErrorOf turns a raised error into its
 * number, 0 for none. An OK reply delivers data, an ERROR reply comes back as the result, and a
 * reply that does not convert raises and leaves the out-values alone. Event texts also need a
 * ClsGUI, which is set for the whole module.
 */
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "ClsGUI/ClsGUI.h"
#include "IOLinkComm/IOLinkComm.h"
#include "RuntimeErrors/RuntimeErrors.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/FakeDtm.h"
#include "uierror.h"
#include "wtext.h"

namespace {

namespace IOLinkComm = orvandi::IOLinkComm;
using orvandi::ByteList;
using orvandi::ModeRecord;
using orvandi::TEventReply;
using orvandi::testing::ScriptedDtm;
using plat::ui::UiError;

using Values = std::vector<std::int32_t>;

using orvandi::testing::ErrorOf;

// Pins the exact text of each request. Index, mode and cycle go out in decimal, data bytes in
// hexadecimal with at least two digits: 10 becomes 0A, and 300 becomes 12C without being cut to a
// byte.
TEST(IOLinkCommCommands, EachProcedureSendsItsCommandText)
{
    const ByteList outputs = Values{10, 255, 1};
    const struct {
        std::function<void(IPrivateActiveXCommunication*)> call;
        std::u16string command;
    } cases[] = {
        {[](auto* d) { IOLinkComm::Disconnect(d); }, u"IOL::Disconnect"},
        {[](auto* d) { ByteList x; IOLinkComm::ReadIsdu(d, 16, 0, x); }, u"IOL::Read Index=16 SubIndex=0"},
        {[](auto* d) { ByteList x; IOLinkComm::ReadIsdu(d, -1, 255, x); }, u"IOL::Read Index=-1 SubIndex=255"},
        {[](auto* d) { IOLinkComm::WriteIsdu(d, 2, 0, Values{1, 171}); }, u"IOL::Write Index=2 SubIndex=0 Data=01 AB"},
        {[](auto* d) { IOLinkComm::WriteIsdu(d, 2, 1, Values{300, 0}); }, u"IOL::Write Index=2 SubIndex=1 Data=12C 00"},
        // No data: the text is trimmed, nothing follows "Data=".
        {[](auto* d) { IOLinkComm::WriteIsdu(d, 3, 0, std::nullopt); }, u"IOL::Write Index=3 SubIndex=0 Data="},
        {[](auto* d) { ModeRecord r{}; IOLinkComm::GetMode(d, r); }, u"IOL::GetMode"},
        {[](auto* d) { ModeRecord r{}; IOLinkComm::GetMode(d, r, 1); }, u"IOL::GetPortMode Port=1"},
        {[&](auto* d) { ByteList i; std::int16_t s = 0; IOLinkComm::TransferImage(d, outputs, i, s, 2); },
         u"IOL::TransferImage Data=0A FF"},
        {[&](auto* d) { ByteList i; std::int16_t s = 0; IOLinkComm::TransferImage(d, outputs, i, s, 0); },
         u"IOL::TransferImage Data="},
        {[](auto* d) { std::int16_t r = 0; IOLinkComm::TransferSIO(d, 3, r); }, u"IOL::TransferSIO Data=3"},
        {[](auto* d) { ByteList o; IOLinkComm::ReadOutputImage(d, o); }, u"IOL::ReadOutputImage"},
        {[](auto* d) { TEventReply e; IOLinkComm::GetEvent(d, e); }, u"IOL::GetEvent"},
        {[](auto* d) { IOLinkComm::DsConfigure(d, 3); }, u"IOL::DsConfigure config=3"},
        {[](auto* d) { IOLinkComm::DsCommand(d, 1); }, u"IOL::DsCommand command=1"},
        {[](auto* d) { IOLinkComm::DsStore(d, u"C:\\My#Data\\x.ds"); }, u"IOL::DsStore filename=C:\\My#Data\\x.ds"},
        {[](auto* d) { IOLinkComm::DsLoad(d, u"/tmp/a.ds"); }, u"IOL::DsLoad filename=/tmp/a.ds"},
        // No blank before "Port=": the DTM reads its arguments by key.
        {[](auto* d) { IOLinkComm::SetMode(d, 1, 40, true, 0); }, u"IOL::SetMode Mode=1 Cycle=40Port=0 Preop=1"},
        {[](auto* d) { IOLinkComm::SetMode(d, 4, 128, false, 1); }, u"IOL::SetMode Mode=4 Cycle=128Port=1 Preop=0"},
        {[](auto* d) { IOLinkComm::ChangeCycle(d, 170); }, u"IOL::ChangeCycle Cycle=170"},
        {[](auto* d) { IOLinkComm::StartLogging(d, u"a#b.csv", 100); }, u"IOL::StartLogging cycle=100 filename=a#b.csv"},
        {[](auto* d) { IOLinkComm::StopLogging(d); }, u"IOL::StopLogging"},
    };
    for (const auto& c : cases) {
        ScriptedDtm dtm;
        // Only the text matters here; not every procedure can read this reply.
        dtm->Answer(c.command, u"OK:0 ,0");
        // The error number is ignored on purpose: GetMode, for one, needs more numbers than this
        // reply holds and raises, but its request has been sent by then.
        ErrorOf([&] { c.call(dtm.Comm()); });
        EXPECT_EQ(dtm.Requests(), std::vector<std::u16string>{c.command});
    }
}

// What follows the first six characters, the length of ERROR:, is read as a number, with blanks
// around it allowed. Replies that are neither OK nor ERROR go the same way: EMPTY: and TRUE leave
// nothing to read and raise a type mismatch. 99999999999 is a number but exceeds 2147483647, so it
// raises an overflow.
TEST(IOLinkCommReplies, FailuresAnswerTheNumberBehindTheReplysSixthCharacter)
{
    const struct {
        std::u16string reply;
        std::int32_t result;
        std::int32_t error;
    } cases[] = {
        {u"OK:", 0, 0},
        {u"ERROR:-5", -5, 0},
        {u"ERROR:32785", 32785, 0},
        {u"ERROR: 7 ", 7, 0},
        {u"Error:Unknown Service", 0, UiError::kTypeMismatch},
        {u"", 0, UiError::kTypeMismatch},
        {u"EMPTY:", 0, UiError::kTypeMismatch},
        {u"TRUE", 0, UiError::kTypeMismatch},
        {u"ERROR:99999999999", 0, UiError::kOverflow},
    };
    for (const auto& c : cases) {
        ScriptedDtm dtm;
        dtm->Answer(u"IOL::DsCommand command=2", c.reply);
        std::int32_t result = 0;
        EXPECT_EQ(ErrorOf([&] { result = IOLinkComm::DsCommand(dtm.Comm(), 2); }), c.error) << plat::Utf16ToUtf8(c.reply);
        EXPECT_EQ(result, c.result) << plat::Utf16ToUtf8(c.reply);
    }
}

// The reply is a count followed by that many numbers, so OK:2 10 20 gives 10 and 20. A count of 0
// and an ERROR reply both leave the list without a value, which differs from an empty list. The
// numbers are not limited to a byte, as the row with 300 shows.
TEST(IOLinkCommReplies, ReadIsduReadsTheCountedBytes)
{
    const struct {
        std::u16string reply;
        std::int32_t result;
        ByteList data;
        std::int32_t error;
    } cases[] = {
        {u"OK:0 ", 0, std::nullopt, 0},
        {u"OK:2 10 20 ", 0, Values{10, 20}, 0},
        {u"OK:1 300", 0, Values{300}, 0},
        {u"ERROR:32785", 32785, std::nullopt, 0},
        // Out-values keep what they held when the reply does not convert.
        {u"OK:3 1 2 ", 0, Values{7}, UiError::kTypeMismatch},
        {u"OK:2000000000 1 ", 0, Values{7}, UiError::kTypeMismatch},
        {u"OK:x", 0, Values{7}, UiError::kTypeMismatch},
        {u"Error:Unknown Service", 0, Values{7}, UiError::kTypeMismatch},
    };
    for (const auto& c : cases) {
        ScriptedDtm dtm;
        dtm->Answer(u"IOL::Read Index=16 SubIndex=0", c.reply);
        // Rows with an error expect this 7 back. In OK:3 1 2 the third number is missing, and the
        // 1 and 2 that did convert must not reach the caller either.
        ByteList data = Values{7};
        std::int32_t result = -99;
        EXPECT_EQ(ErrorOf([&] { result = IOLinkComm::ReadIsdu(dtm.Comm(), 16, 0, data); }), c.error);
        if (c.error == 0) {
            EXPECT_EQ(result, c.result) << plat::Utf16ToUtf8(c.reply);
        }
        EXPECT_EQ(data, c.data) << plat::Utf16ToUtf8(c.reply);
    }
}

// The reply's order is not the record's. Sixteen numbers come first, then three behind commas; the
// record begins with the last of those, 129, goes on with 1 and 2, and then takes the sixteen.
TEST(IOLinkCommReplies, GetModeFillsTheRecordInItsOrder)
{
    ScriptedDtm dtm;
    dtm->Queue(u"IOL::GetMode", u"OK:0 40 20 1 17 136 130 1 44 0 0 7 0 1 0 0 ,1,2,129");
    ModeRecord record{};
    ASSERT_EQ(IOLinkComm::GetMode(dtm.Comm(), record), 0);
    const ModeRecord expected{129, 1, 2, 0, 40, 20, 1, 17, 136, 130, 1, 44, 0, 0, 7, 0, 1, 0, 0};
    EXPECT_EQ(record, expected);

    // A failure, a number beyond a byte and a short payload leave the record as it was.
    dtm->Queue(u"IOL::GetMode", u"ERROR:-5");
    EXPECT_EQ(IOLinkComm::GetMode(dtm.Comm(), record), -5);
    dtm->Queue(u"IOL::GetMode", u"OK:0 40 20 1 17 136 130 1 44 0 0 7 0 1 0 0 ,1,2,256");
    EXPECT_EQ(ErrorOf([&] { IOLinkComm::GetMode(dtm.Comm(), record); }), UiError::kOverflow);
    dtm->Queue(u"IOL::GetMode", u"OK:1 2 3 ,1,2,3");
    EXPECT_EQ(ErrorOf([&] { IOLinkComm::GetMode(dtm.Comm(), record); }), UiError::kTypeMismatch);
    EXPECT_EQ(record, expected);
}

TEST(IOLinkCommReplies, ProcessImagesAndSioBits)
{
    ScriptedDtm dtm;
    const ByteList outputs = Values{1, 2};
    ByteList inputs = Values{9};
    std::int16_t status = 5;

    // Count, bytes, comma, status: two inputs, 12 and 34, then 137. One of the two outputs is
    // sent, because the length is 1.
    dtm->Queue(u"IOL::TransferImage Data=01", u"OK:2 12 34 ,137");
    EXPECT_EQ(IOLinkComm::TransferImage(dtm.Comm(), outputs, inputs, status, 1), 0);
    EXPECT_EQ(inputs, ByteList(Values{12, 34}));
    EXPECT_EQ(status, 137);
    dtm->Queue(u"IOL::TransferImage Data=", u"OK:0 ,9");
    EXPECT_EQ(IOLinkComm::TransferImage(dtm.Comm(), outputs, inputs, status, 0), 0);
    EXPECT_EQ(inputs, std::nullopt);
    EXPECT_EQ(status, 9);
    inputs = Values{3};
    // A negative length sends the same empty Data= as 0. Unlike ReadIsdu, a refused transfer
    // leaves the list as it was.
    dtm->Queue(u"IOL::TransferImage Data=", u"ERROR:-7");
    EXPECT_EQ(IOLinkComm::TransferImage(dtm.Comm(), outputs, inputs, status, -1), -7);
    EXPECT_EQ(inputs, ByteList(Values{3}));
    EXPECT_EQ(status, 9);
    // Asking for more outputs than are held sends nothing.
    const auto sent = dtm.Requests().size();
    EXPECT_EQ(ErrorOf([&] { IOLinkComm::TransferImage(dtm.Comm(), outputs, inputs, status, 3); }),
              orvandi::RuntimeErrors::kSubscriptOutOfRange);
    EXPECT_EQ(dtm.Requests().size(), sent);

    ByteList image = Values{4, 4};
    dtm->Queue(u"IOL::ReadOutputImage", u"OK:2 0 255 ");
    EXPECT_EQ(IOLinkComm::ReadOutputImage(dtm.Comm(), image), 0);
    EXPECT_EQ(image, ByteList(Values{0, 255}));
    // Neither a count of 0 nor an ERROR with the number 0 brings an image. Both calls answer 0 and
    // the old image stays, whereas TransferImage clears its inputs on a count of 0.
    dtm->Queue(u"IOL::ReadOutputImage", u"OK:0 ");
    dtm->Queue(u"IOL::ReadOutputImage", u"ERROR:0");
    EXPECT_EQ(IOLinkComm::ReadOutputImage(dtm.Comm(), image), 0);
    EXPECT_EQ(IOLinkComm::ReadOutputImage(dtm.Comm(), image), 0);
    EXPECT_EQ(image, ByteList(Values{0, 255}));

    std::int16_t bits = 0;
    dtm->Queue(u"IOL::TransferSIO Data=1", u"OK:2 ");
    EXPECT_EQ(IOLinkComm::TransferSIO(dtm.Comm(), 1, bits), 0);
    EXPECT_EQ(bits, 2);
    // 40000 is above 32767, the largest signed 16-bit value, so it raises instead of turning
    // negative.
    dtm->Queue(u"IOL::TransferSIO Data=1", u"OK:40000 ");
    EXPECT_EQ(ErrorOf([&] { IOLinkComm::TransferSIO(dtm.Comm(), 1, bits); }), UiError::kOverflow);
    EXPECT_EQ(bits, 2);
}

// An empty queue is no failure: the result is 0, just as for an event, and nr tells the two apart
// with -1. A caller has to look at nr after a result of 0.
TEST(IOLinkCommReplies, GetEventTellsAnEmptyQueueFromAnEvent)
{
    ScriptedDtm dtm;
    TEventReply event;
    dtm->Queue(u"IOL::GetEvent", u"OK:5,36,0,192,48,1,1");
    ASSERT_EQ(IOLinkComm::GetEvent(dtm.Comm(), event), 0);
    EXPECT_EQ((Values{event.nr, event.code, event.instance, event.mode, event.type, event.pdValid, event.local}),
              (Values{5, 36, 0, 192, 48, 1, 1}));

    dtm->Queue(u"IOL::GetEvent", u"EMPTY:");
    EXPECT_EQ(IOLinkComm::GetEvent(dtm.Comm(), event), 0);
    EXPECT_EQ(event.nr, -1);
    // EMPTY changes nr but not the code, so the old event's 36 is still there and must not be
    // taken for a new one.
    EXPECT_EQ(event.code, 36);

    dtm->Queue(u"IOL::GetEvent", u"ERROR:-7");
    EXPECT_EQ(IOLinkComm::GetEvent(dtm.Comm(), event), -7);
    dtm->Queue(u"IOL::GetEvent", u"OK:6,36,0");
    EXPECT_EQ(ErrorOf([&] { IOLinkComm::GetEvent(dtm.Comm(), event); }), UiError::kTypeMismatch);
    EXPECT_EQ(event.nr, -1);
}

// The sign of the result carries the meaning: positive is an interval, negative a refusal. A
// refusal that arrives as -10 is passed on, while 5 is turned into -5 so that it cannot pass for
// an interval of 5.
TEST(IOLinkCommReplies, StartLoggingNeverTakesARefusalForAnInterval)
{
    const struct {
        std::u16string reply;
        std::int32_t result;
    } cases[] = {
        {u"OK:100", 100},
        {u"OK:250 ", 250},
        {u"ERROR:-10", -10},
        {u"ERROR:-12", -12},
        // The master's refusal comes as a positive status.
        {u"ERROR:5", -5},
    };
    for (const auto& c : cases) {
        ScriptedDtm dtm;
        dtm->Answer(u"IOL::StartLogging cycle=100 filename=x.csv", c.reply);
        EXPECT_EQ(IOLinkComm::StartLogging(dtm.Comm(), u"x.csv", 100), c.result) << plat::Utf16ToUtf8(c.reply);
    }
    ScriptedDtm dtm;
    dtm->Answer(u"IOL::StopLogging", u"ERROR:-6");
    EXPECT_EQ(IOLinkComm::StopLogging(dtm.Comm()), -6) << "a stop not carried out reaches the page";
}

// A log the master started at an interval that cannot be told is stopped again before the error
// reaches the caller, who takes it for a start that failed.
TEST(IOLinkCommReplies, ALogStartedAtAnIntervalThatCannotBeToldIsStoppedAgain)
{
    // 4294967291 does not fit a signed 32-bit number; cut down to one it would read as -5 and look
    // like a refusal. The x is no number at all.
    for (const std::u16string reply : {u"OK:4294967291", u"OK:x"}) {
        ScriptedDtm dtm;
        dtm->Answer(u"IOL::StartLogging cycle=100 filename=x.csv", reply);
        dtm->Answer(u"IOL::StopLogging", u"OK:");
        EXPECT_NE(ErrorOf([&] { IOLinkComm::StartLogging(dtm.Comm(), u"x.csv", 100); }), 0) << plat::Utf16ToUtf8(reply);
        EXPECT_EQ(dtm.Requests(), (std::vector<std::u16string>{u"IOL::StartLogging cycle=100 filename=x.csv",
                                                               u"IOL::StopLogging"}));
    }
}

// Connect first asks for the stored master, and an empty answer ends it with false. Otherwise the
// reply to IOL::Connect decides: true counts in either letter case, and an empty reply counts as
// false.
TEST(IOLinkCommConnect, ConnectsOnlyWithAStoredMaster)
{
    {
        ScriptedDtm dtm;
        dtm->Answer(u"USBDevice", u"");
        EXPECT_FALSE(IOLinkComm::Connect(dtm.Comm()));
        EXPECT_EQ(dtm.Requests(), std::vector<std::u16string>{u"USBDevice"});
    }
    for (const auto& [reply, connected] : {std::pair{u"true", true}, {u"TRUE", true}, {u"FALSE", false}, {u"", false}}) {
        ScriptedDtm dtm;
        dtm->Answer(u"USBDevice", u"USB2012345COM3");
        dtm->Answer(u"IOL::Connect", std::u16string(reply));
        EXPECT_EQ(IOLinkComm::Connect(dtm.Comm()), connected);
        EXPECT_EQ(dtm.Requests(), (std::vector<std::u16string>{u"USBDevice", u"IOL::Connect"}));
    }
}

TEST(IOLinkCommTransport, FailedCallsAndMissingObjectsRaiseBeforeAnythingIsRead)
{
    ScriptedDtm dtm;
    const HRESULT failure = MakeHr(0x80040000u + 549);
    dtm->Fail(u"IOL::Read Index=1 SubIndex=0", failure, u"Caught COM wrapper exception");
    ByteList data = Values{1};
    // Caught by hand because ErrorOf gives back the number alone, and the description has to come
    // through as well.
    try {
        IOLinkComm::ReadIsdu(dtm.Comm(), 1, 0, data);
        ADD_FAILURE() << "no error raised";
    } catch (const UiError& e) {
        EXPECT_EQ(e.Number(), failure);
        EXPECT_EQ(e.Description(), u"Caught COM wrapper exception");
    }
    EXPECT_EQ(data, ByteList(Values{1}));

    EXPECT_EQ(ErrorOf([] { IOLinkComm::Disconnect(nullptr); }), orvandi::RuntimeErrors::kObjectNotSet);
    EXPECT_EQ(ErrorOf([] { IOLinkComm::SendItem(nullptr, u"LOGGER", u"x"); }), orvandi::RuntimeErrors::kObjectNotSet);

    // An empty reply VARIANT reads as the empty text.
    dtm->Answer(u"USBRevision", std::nullopt);
    EXPECT_EQ(IOLinkComm::SendRequest(dtm.Comm(), u"USBRevision"), u"");
    dtm->setItemResult = E_FAIL;
    EXPECT_EQ(ErrorOf([&] { IOLinkComm::SendItem(dtm.Comm(), u"LOGGER", u"x"); }), E_FAIL);
}

// The first argument picks the kind of text. Kind 2 names a value or falls back to its digits,
// kind 3 joins a word for the value with one for extra, kinds 4 and 5 give the plain decimal
// number, and 0 and 7 give an empty text.
TEST(IOLinkCommTexts, FixedTexts)
{
    const struct {
        std::int32_t kind;
        // For kind 6 this is an error code: 32785 is 0x8011 and gets an Application text, 0x8099
        // gives unknown, and 0x9000 and -5 give the same word with a colon before it.
        std::int32_t value;
        std::int32_t extra;
        std::u16string text;
    } cases[] = {
        {2, 0, 0, u"UNKNOWN"},
        {2, 1, 0, u"PHL"},
        {2, 2, 0, u"DL"},
        {2, 3, 0, u"AL"},
        {2, 4, 0, u"APPL"},
        {2, 7, 0, u"7"},
        {3, 192, 32, u"WARN-COMING"},
        {3, 64, 48, u"ERR-SINGLE"},
        {3, 128, 16, u"MSG-GOING"},
        {3, 0, 5, u"5"},
        {4, -12, 0, u"-12"},
        {5, 300, 0, u"300"},
        {6, 32785, 0, u"Application Index not available"},
        {6, 0x8000, 0, u"Application No details"},
        {6, 0x8082, 0, u"Application Application not ready"},
        {6, 0x8F23, 0, u"Application Access denied"},
        {6, 0x8099, 0, u"unknown"},
        {6, 0x5200, 0, u"Device buffer too small for complete PDU"},
        {6, 0x5600, 0, u"checksum error in SPDU or sequence error"},
        {6, 0x5700, 0, u"Unknown service primitive or wrong response"},
        {6, 0x5800, 0, u"Unknown service primitive"},
        {6, 0x1000, 0, u"Negative service response initiated by a communication error"},
        {6, 0x9000, 0, u":unknown"},
        {6, -5, 0, u":unknown"},
        {0, 1, 0, u""},
        {7, 1, 0, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IOLinkComm::GetText(c.kind, c.value, c.extra), c.text) << c.kind << " " << c.value;
}

// A code with a label of its own shows that text. 0x1A05 has none and takes the text of EVNT_1800
// with the code added in brackets, and 0x5111 fits no label and is written as its hexadecimal
// number.
TEST(IOLinkCommTexts, EventTextsComeFromTheBindingObjectsTranslations)
{
    // The binding object is module state shared by all calls, so one left over from elsewhere is
    // taken away before the raise is checked.
    IOLinkComm::SetGui(nullptr);
    EXPECT_EQ(ErrorOf([] { IOLinkComm::GetText(1, 36); }), orvandi::RuntimeErrors::kObjectNotSet);

    auto gui = orvandi::ClsGUI::Create();
    IOLinkComm::SetGui(gui);
    // Each text is its own key in angle brackets, so a result shows which key was looked up. 5110
    // has a label for V11 alone and 6320 for V10 alone, which makes the chosen revision visible.
    for (const char16_t* key : {u"S_PREOPERATE", u"S_DEVICELOST_COMING", u"S_DEVICELOST_GOING", u"DS_DOWNLOAD",
                                u"EVNT_1800", u"EVNT_8CA0", u"EVNT_8D00", u"EVNT_FF00", u"EVNT_FF10", u"EVNT_4000",
                                u"EVNT_5110_V11", u"EVNT_6320_V10"})
        gui->SetUILabel(key, u"", std::u16string(u"<") + key + u">");

    // The revision of the device decides between the two texts of a standard event code.
    ScriptedDtm dtm;
    // The fifth number is the revision: 17 is 0x11, and the 16 used further down is 0x10.
    dtm->Answer(u"IOL::GetMode", u"OK:0 0 0 0 17 0 0 0 0 0 0 0 0 0 0 0 ,1,2,129");
    gui->m_Device->SetDtm(dtm.Comm());
    gui->m_Device->SetSensorState(orvandi::FOUND);

    const struct {
        std::int32_t code;
        std::int32_t extra;
        std::u16string text;
    } cases[] = {
        {36, 0, u"<S_PREOPERATE>"},
        {16, 0, u"<S_DEVICELOST_COMING>"},
        {16, 1, u"<S_DEVICELOST_GOING>"},
        {50, 0, u"<DS_DOWNLOAD>"},
        {52, 0, u"<DS_DOWNLOAD>"},
        {2, 0, u"Unknown"},
        {0x1A05, 0, u"<EVNT_1800> (0x1A05)"},
        {0x8CA1, 0, u"<EVNT_8CA0> (0x8CA1)"},
        {0x8DFF, 0, u"<EVNT_8D00> (0x8DFF)"},
        {0xFF10, 0, u"<EVNT_FF10>"},
        {0xFF11, 0, u"<EVNT_FF00> (0xFF11)"},
        {0x5110, 0, u"<EVNT_5110_V11>"},
        {0x4000, 0, u"<EVNT_4000>"},
        {0x6320, 0, u"0x6320"},
        {0x5111, 0, u"0x5111"},
    };
    for (const auto& c : cases) EXPECT_EQ(IOLinkComm::GetText(1, c.code, c.extra), c.text) << std::hex << c.code;

    // A revision 1.0 device takes the other text.
    gui->m_Device->SetSensorState(orvandi::OFFLINE);
    dtm->Answer(u"IOL::GetMode", u"OK:0 0 0 0 16 0 0 0 0 0 0 0 0 0 0 0 ,1,2,129");
    // Going to OFFLINE and back to FOUND makes this a fresh find, so the changed mode reply
    // counts.
    gui->m_Device->SetSensorState(orvandi::FOUND);
    EXPECT_EQ(IOLinkComm::GetText(1, 0x6320), u"<EVNT_6320_V10>");
    EXPECT_EQ(IOLinkComm::GetText(1, 0x5110), u"0x5110");

    // The module does not keep the binding object alive.
    std::weak_ptr<orvandi::ClsGUI> watch = gui;
    // The test holds the last strong reference, so letting go of it must destroy the object.
    // Whoever calls SetGui has to keep the ClsGUI alive for as long as event texts are wanted;
    // afterwards GetText raises as it did before one was set.
    gui.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(ErrorOf([] { IOLinkComm::GetText(1, 36); }), orvandi::RuntimeErrors::kObjectNotSet);
}

} // namespace
