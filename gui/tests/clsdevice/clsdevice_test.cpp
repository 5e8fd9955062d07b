/*
 * Drives a ClsDevice, owned by a ClsGUI, against a scripted DTM and checks both the returned
 * values and the exact request texts sent. A test first scripts replies, then sets the sensor
 * state, then asks the device, since the state decides whether a question reaches the DTM at all.
 * Replies given with Answer stand until replaced, while those given with Queue are used up one by
 * one ahead of them. ClsDeviceEvents adds a helper that queues event replies and one that collects
 * the log lines. The request list of the scripted DTM is what proves that a value was cached,
 * refused or read again.
 */
#include <gtest/gtest.h>
#include <array>
#include <functional>
#include <string>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "ClsGUI/ClsGUI.h"
#include "RuntimeErrors/RuntimeErrors.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/FakeDtm.h"
#include "uierror.h"
#include "wtext.h"

namespace {

using orvandi::ByteList;
using orvandi::ClsDevice;
using orvandi::ClsGUI;
using orvandi::testing::ScriptedDtm;
using plat::ui::UiError;
using Values = std::vector<std::int32_t>;
using Requests = std::vector<std::u16string>;
namespace RuntimeErrors = orvandi::RuntimeErrors;

using orvandi::testing::ErrorOf;

// Widens byte by byte, which is right for ASCII only; a UTF-8 sequence would become several wrong
// characters.
std::u16string Text(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The reply to "IOL::GetMode" for a direct parameter page, port mode, rate code and status.
std::u16string ModeReply(const std::array<int, 16>& page, int rate = 2)
{
    // A blank follows each page byte, the last one too, so the kPage reply reads "OK:0 73 10 27
    // ... 0 ,1,2,129": page, port mode, rate code and status, parted by commas.
    std::string text = "OK:";
    for (const int b : page) text += std::to_string(b) + " ";
    return Text(text + ",1," + std::to_string(rate) + ",129");
}

// Cycle 0x49, minimum cycle 0x0A, M-sequence 0x1B, revision 1.1, inputs 9 bytes, outputs 12 bits,
// vendor 0x012C, device 0x123456.
constexpr std::array<int, 16> kPage{0, 0x49, 0x0A, 0x1B, 0x11, 0x88, 0x0C, 0x01, 0x2C, 0x12, 0x34, 0x56, 0, 0, 0, 0};

// Members are built in declaration order: device is a reference into the object gui owns, so gui
// has to stand before it. The tests also change gui directly where the device works through its
// binding object.
class ClsDeviceTest : public ::testing::Test {
protected:
    // Assigning myDTM directly passes by ClsGUI::SetDtm, which would ask the DTM for its date and
    // version. The request list therefore starts empty, and tests can compare it as a whole.
    ClsDeviceTest()
    {
        gui->myDTM = dtm.Dtm();
        device.SetDtm(dtm.Comm());
    }
    // Scripts the mode record before the state changes, so the record is in place whenever the
    // device first asks. A second call replaces the page, but a device that still holds a record
    // keeps it until a state without a device drops it.
    void Online(std::array<int, 16> page = kPage)
    {
        dtm->Answer(u"IOL::GetMode", ModeReply(page));
        device.SetSensorState(orvandi::FOUND);
    }
    // Counts exact matches of the whole request text, parameters included, so a request with
    // another index or subindex is not counted.
    std::size_t Count(std::u16string_view request) const
    {
        return static_cast<std::size_t>(std::count(dtm.Requests().begin(), dtm.Requests().end(), request));
    }

    ScriptedDtm dtm;
    std::shared_ptr<ClsGUI> gui = ClsGUI::Create();
    ClsDevice& device = *gui->m_Device;
};

// Follows one record from its first reading through every getter, then through the state changes
// that keep or drop it. The request counter tells a cached answer from a new reading, even where
// the value is the same.
TEST_F(ClsDeviceTest, IdentificationFromTheModeRecordIsReadOncePerState)
{
    Online();
    std::int16_t length = -1;
    EXPECT_EQ(device.ActualCycleTime(false), 0x49);
    // 0x0A has its two top bits clear, which selects steps of 0.1 ms: 10 * 0.1 = 1.0.
    EXPECT_DOUBLE_EQ(device.MinCycleTime(), 1.0);
    EXPECT_EQ(device.MSeqCapabilities(), u"0x1B");
    EXPECT_EQ(device.Revision(), u"1.1");
    // The result tells the unit: true for bytes, false for bits. 0x88 has bit 7 set and 8 in its
    // low bits, which stands for 8 + 1 = 9 bytes.
    EXPECT_TRUE(device.InLength(length));
    EXPECT_EQ(length, 9);
    EXPECT_EQ(device.ByteInputLength(), 9);
    // 0x0C has bit 7 clear, so the length is 12 bits, and the byte length rounds 12 bits up to 2
    // bytes.
    EXPECT_FALSE(device.OutLength(length));
    EXPECT_EQ(length, 12);
    EXPECT_EQ(device.ByteOutputLength(), 2);
    // Bit 6 of the input length byte tells SIO support. It is clear in 0x88 and set in the 0x40
    // used further down.
    EXPECT_FALSE(device.SIOSupport());
    EXPECT_EQ(device.VendorID(true), u"0x012C");
    EXPECT_EQ(device.VendorID(false), u"300");
    EXPECT_EQ(device.DeviceID(true), u"0x123456");
    EXPECT_EQ(device.DeviceID(false), u"1193046");
    EXPECT_EQ(device.CurrentBaudrate(), u"230400");
    EXPECT_EQ(Count(u"IOL::GetMode"), 1u);

    // Asked to, or after a state without a device, it reads again; WRONG and PREOP keep it.
    device.ActualCycleTime(true);
    EXPECT_EQ(Count(u"IOL::GetMode"), 2u);
    device.SetSensorState(orvandi::WRONG);
    device.SetSensorState(orvandi::PREOP);
    // The new page is already scripted here, yet the revision stays 1.1 because the old record is
    // still held. It shows only after LOST and FOUND: 0x10 gives 1.0, 0x40 gives no inputs but SIO
    // support, and 0x82 gives 2 + 1 = 3 output bytes. Rate code 7 has no text.
    dtm->Answer(u"IOL::GetMode", ModeReply({0, 0, 0, 0, 0x10, 0x40, 0x82, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 7));
    EXPECT_EQ(device.Revision(), u"1.1");
    device.SetSensorState(orvandi::LOST);
    device.SetSensorState(orvandi::FOUND);
    EXPECT_EQ(device.Revision(), u"1.0");
    EXPECT_TRUE(device.SIOSupport());
    EXPECT_EQ(device.ByteInputLength(), 0);
    EXPECT_EQ(device.ByteOutputLength(), 3);
    EXPECT_EQ(device.CurrentBaudrate(), u"");
    EXPECT_EQ(Count(u"IOL::GetMode"), 3u);
}

// In these three states no request goes out, not even when ActualCycleTime is asked to read again.
// SIO differs from the other two in one point: its input counts as a length of 1 with the result
// true.
TEST_F(ClsDeviceTest, WithoutAValidRecordTheDefaultsShow)
{
    // The start value -1 is no possible length, so the first comparison shows that InLength writes
    // its argument even when it returns false.
    std::int16_t length = -1;
    for (const orvandi::eState state : {orvandi::OFFLINE, orvandi::SIO, orvandi::RESETTED}) {
        device.SetSensorState(state);
        const bool sio = state == orvandi::SIO;
        EXPECT_EQ(device.ActualCycleTime(true), 0);
        EXPECT_EQ(device.MinCycleTime(), 0.0);
        EXPECT_EQ(device.MSeqCapabilities(), u"0");
        EXPECT_EQ(device.Revision(), u"");
        EXPECT_EQ(device.InLength(length), sio);
        EXPECT_EQ(length, sio ? 1 : 0);
        EXPECT_EQ(device.ByteInputLength(), sio ? 1 : 0);
        EXPECT_FALSE(device.OutLength(length));
        EXPECT_EQ(length, 0);
        EXPECT_FALSE(device.SIOSupport());
        EXPECT_EQ(device.VendorID(true), u"");
        EXPECT_EQ(device.DeviceID(false), u"");
        EXPECT_EQ(device.CurrentBaudrate(), u"");
    }
    EXPECT_TRUE(dtm.Requests().empty());

    // A failed reading is tried again on the next question.
    dtm->Queue(u"IOL::GetMode", u"ERROR:-5");
    dtm->Answer(u"IOL::GetMode", ModeReply(kPage));
    device.SetSensorState(orvandi::FOUND);
    EXPECT_EQ(device.Revision(), u"");
    EXPECT_EQ(device.Revision(), u"1.1");
}

// Compares the trace text in full, line breaks included, so a changed word or order in InLength or
// CheckInfo shows here. The state appears as its number: 3 for FOUND, 4 for SIO.
TEST_F(ClsDeviceTest, TheTraceFollowsTheInputLength)
{
    Online();
    device.Traceon();
    std::int16_t length = 0;
    device.InLength(length);
    // Passing true also ends the trace, which is why the InLength call after it leaves nothing to
    // read.
    EXPECT_EQ(device.ReadTrace(true), u"\r\nInLength: Begin\r\nCheckInfo: Sensorstate=3\r\n"
                                      u"\r\nInLength: CheckInfo returns true, data=0x88 0x0C"
                                      u"\r\nInLength: End, Return Length=9 value=True");
    device.InLength(length);
    EXPECT_EQ(device.ReadTrace(false), u"");

    device.Traceon();
    device.SetSensorState(orvandi::SIO);
    device.InLength(length);
    EXPECT_EQ(device.ReadTrace(false), u"\r\nInLength: Begin\r\nCheckInfo: Sensorstate=4\r\nInLength: SIO State"
                                       u"\r\nInLength: End, Return Length=1 value=True");
    device.SetSensorState(orvandi::OFFLINE);
    device.InLength(length);
    // Traceoff leaves no text behind, so what InLength traced just before cannot be read any more.
    device.Traceoff();
    EXPECT_EQ(device.ReadTrace(false), u"");
}

// All three kinds of outcome are remembered: a text, an error and an empty reply. Two rounds of
// three questions therefore cost three requests, one per index.
TEST_F(ClsDeviceTest, NamesAreReadOncePerStateAndAFailureIsNotRepeated)
{
    // A read reply holds the byte count and then the bytes in decimal. 65 66 10 67 68 is "AB", a
    // line feed and "CD"; the control character is shown as a dot, giving "AB.CD".
    dtm->Answer(u"IOL::Read Index=16 SubIndex=0", u"OK:5 65 66 10 67 68 ");
    dtm->Answer(u"IOL::Read Index=18 SubIndex=0", u"ERROR:32785");
    dtm->Answer(u"IOL::Read Index=20 SubIndex=0", u"OK:0 ");
    // Without a device the name is empty and nothing is sent. This empty result is not remembered,
    // or PREOP below would not lead to a reading.
    EXPECT_EQ(device.VendorName(), u"");
    EXPECT_TRUE(dtm.Requests().empty());

    device.SetSensorState(orvandi::PREOP);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(device.VendorName(), u"AB.CD");
        EXPECT_EQ(device.DeviceName(), u"not supported");
        EXPECT_EQ(device.FunctionName(), u"");
    }
    EXPECT_EQ(dtm.Requests().size(), 3u);

    // OFFLINE drops the remembered names, so after FOUND index 16 is read a second time.
    device.SetSensorState(orvandi::OFFLINE);
    EXPECT_EQ(device.VendorName(), u"");
    device.SetSensorState(orvandi::FOUND);
    EXPECT_EQ(device.VendorName(), u"AB.CD");
    EXPECT_EQ(Count(u"IOL::Read Index=16 SubIndex=0"), 2u);

    // A device that was never given a DTM answers with an empty name even in a state that allows
    // reading.
    ClsDevice alone;
    alone.SetSensorState(orvandi::FOUND);
    EXPECT_EQ(alone.VendorName(), u"");
}

// Unlike the names, the product ID is not remembered: three questions take three queued replies.
// The error 32785 is 0x8011, which appears in the text together with its meaning, where DeviceName
// shows "not supported" for the same number.
TEST_F(ClsDeviceTest, ProductIdShowsAFailedReadWithItsErrorText)
{
    EXPECT_EQ(device.ProductID(), u"");
    Online();
    dtm->Queue(u"IOL::Read Index=19 SubIndex=0", u"ERROR:32785");
    dtm->Queue(u"IOL::Read Index=19 SubIndex=0", u"OK:3 81 38 38 ");
    dtm->Queue(u"IOL::Read Index=19 SubIndex=0", u"OK:0 ");
    EXPECT_EQ(device.ProductID(), u"0x8011: Application Index not available");
    EXPECT_EQ(device.ProductID(), u"Q&&");
    EXPECT_EQ(device.ProductID(), u"");
}

// The DTM would answer these requests, so -1 together with an empty request list shows that the
// state alone stopped them. WRONG is allowed because a device is present there, even if not the
// expected one.
TEST_F(ClsDeviceTest, ParametersNeedADeviceAndADtm)
{
    dtm->Answer(u"IOL::Read Index=100 SubIndex=2", u"OK:1 7 ");
    dtm->Answer(u"IOL::Write Index=100 SubIndex=2 Data=07", u"ERROR:32816");
    // A value that differs from the scripted reply makes visible that a refused read leaves the
    // caller's data untouched.
    ByteList data = Values{1};
    for (const orvandi::eState state : {orvandi::OFFLINE, orvandi::LOST, orvandi::SIO, orvandi::RESETTED}) {
        device.SetSensorState(state);
        EXPECT_EQ(device.ReadParameter(100, 2, data), -1);
        EXPECT_EQ(device.WriteParameter(100, 2, Values{7}), -1);
    }
    EXPECT_EQ(data, ByteList(Values{1}));
    EXPECT_TRUE(dtm.Requests().empty());

    device.SetSensorState(orvandi::WRONG);
    EXPECT_EQ(device.ReadParameter(100, 2, data), 0);
    EXPECT_EQ(data, ByteList(Values{7}));
    // An error number of the device comes back as it is, positive, while -1 is the device model's
    // own answer when it cannot ask.
    EXPECT_EQ(device.WriteParameter(100, 2, Values{7}), 32816);
    device.SetDtm(nullptr);
    EXPECT_EQ(device.ReadParameter(100, 2, data), -1);
}

// Follows outputs to the DTM and inputs back through the public image members. The page gives
// 0x81, 1 + 1 = 2 input bytes, and 0x82, 2 + 1 = 3 output bytes.
TEST_F(ClsDeviceTest, ProcessData)
{
    Online({0, 0, 0, 0, 0x11, 0x81, 0x82, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    device.SetOutputs(std::vector<BYTE>{1, 2, 3, 4});
    // An image holds at most 32 bytes, so the last eight of these 40 values are dropped.
    std::vector<std::int32_t> many(40, 9);
    device.SetOutputs(many);
    EXPECT_EQ(device.ProcessOutputs->size(), 32u);
    device.SetOutputs(Values{1, 2, 3});

    // The request carries three bytes, as many as the output length of the page. In the reply, 2
    // is the count, 12 and 34 are the inputs, and the number after the comma becomes ActualStatus.
    dtm->Answer(u"IOL::TransferImage Data=01 02 03", u"OK:2 12 34 ,137");
    EXPECT_EQ(device.ExchangeProcessImage(), 0);
    EXPECT_EQ(device.ProcessInputs, ByteList(Values{12, 34}));
    EXPECT_EQ(device.ActualStatus, 137);
    // Reading alone sends an empty data list. A count of 0 leaves ProcessInputs without a value,
    // which is not the same as a list of zeros.
    dtm->Answer(u"IOL::TransferImage Data=", u"OK:0 ,9");
    EXPECT_EQ(device.ReadProcessImage(), 0);
    EXPECT_EQ(device.ProcessInputs, std::nullopt);
    dtm->Answer(u"IOL::ReadOutputImage", u"OK:3 5 6 7 ");
    EXPECT_EQ(device.ReadProcessOutputs(), 0);
    EXPECT_EQ(device.ProcessOutputs, ByteList(Values{5, 6, 7}));
    // New outputs go only where the image has room.
    device.SetOutputs(Values{8, 8, 8, 8});
    EXPECT_EQ(device.ProcessOutputs, ByteList(Values{8, 8, 8}));

    // SIO keeps the inputs; a state without a device zeroes them.
    device.ProcessInputs = Values{3, 4};
    device.SetSensorState(orvandi::SIO);
    EXPECT_EQ(device.ProcessInputs, ByteList(Values{3, 4}));
    device.SetSensorState(orvandi::OFFLINE);
    EXPECT_EQ(device.ProcessInputs, ByteList(Values{0, 0}));
    // Zeroing works on the bytes that are there; an absent image stays absent and is not created
    // by the state change.
    device.ProcessInputs.reset();
    device.SetSensorState(orvandi::LOST);
    EXPECT_EQ(device.ProcessInputs, std::nullopt);

    device.ProcessSIOOut = 3;
    dtm->Answer(u"IOL::TransferSIO Data=3", u"OK:1 ");
    EXPECT_EQ(device.ExchangeProcessImageSIO(), 0);
    EXPECT_EQ(device.ProcessSIOIn, 1);
}

// Each case runs one call in one state and expects exactly one command. SetFallback is the call
// whose command depends on the state: mode 5 with a device in FOUND or PREOP, mode 3 in SIO and a
// disconnect in WRONG.
TEST_F(ClsDeviceTest, ModesAndTheTargetCycleTime)
{
    const struct {
        std::function<std::int32_t(ClsDevice&)> call;
        orvandi::eState state;
        std::u16string command;
    } cases[] = {
        {[](ClsDevice& d) { return d.SetModeIOLink(40, true); }, orvandi::OFFLINE,
         u"IOL::SetMode Mode=1 Cycle=40Port=0 Preop=1"},
        {[](ClsDevice& d) { return d.SetOperate(); }, orvandi::PREOP, u"IOL::SetMode Mode=8 Cycle=0Port=0 Preop=0"},
        {[](ClsDevice& d) { return d.SetOutputsValid(true); }, orvandi::FOUND, u"IOL::SetMode Mode=6 Cycle=0Port=0 Preop=0"},
        {[](ClsDevice& d) { return d.SetOutputsValid(false); }, orvandi::FOUND, u"IOL::SetMode Mode=7 Cycle=0Port=0 Preop=0"},
        {[](ClsDevice& d) { return d.SetFallback(); }, orvandi::FOUND, u"IOL::SetMode Mode=5 Cycle=0Port=0 Preop=0"},
        {[](ClsDevice& d) { return d.SetFallback(); }, orvandi::PREOP, u"IOL::SetMode Mode=5 Cycle=0Port=0 Preop=0"},
        {[](ClsDevice& d) { return d.SetFallback(); }, orvandi::SIO, u"IOL::SetMode Mode=3 Cycle=0Port=0 Preop=0"},
        {[](ClsDevice& d) { return d.SetFallback(); }, orvandi::WRONG, u"IOL::Disconnect"},
    };
    for (const auto& c : cases) {
        // A new scripted DTM per case keeps the request list to the one command under test.
        ScriptedDtm other;
        other->Answer(c.command, u"ERROR:-11");
        device.SetDtm(other.Comm());
        // Written directly instead of through SetSensorState, so the case sets the state without
        // the other effects of a state change.
        device.SensorState = c.state;
        // The scripted -11 comes back from every mode command, while the disconnect in WRONG
        // returns 0 whatever the DTM replied.
        EXPECT_EQ(c.call(device), c.command == u"IOL::Disconnect" ? 0 : -11) << plat::Utf16ToUtf8(c.command);
        EXPECT_EQ(other.Requests(), Requests{c.command});
    }

    device.SetDtm(dtm.Comm());
    // Cycle times from 32 ms up are coded as 128 plus steps of 1.6 ms above 32. (100 - 32) / 1.6 =
    // 42.5, cut to 42, gives 170. That code stands for 99.2 ms, but the getter returns the 100.0
    // that was set.
    dtm->Answer(u"IOL::ChangeCycle Cycle=170", u"OK:0");
    device.TargetCycleTimer(100.0);
    EXPECT_EQ(device.TargetCycleTimer(), 100.0);
    EXPECT_EQ(dtm.Requests(), Requests{u"IOL::ChangeCycle Cycle=170"});
    device.SetDtm(nullptr);
    // Mode commands without a DTM raise an error, unlike ReadParameter and WriteParameter, which
    // return -1.
    EXPECT_EQ(ErrorOf([&] { device.SetOperate(); }), RuntimeErrors::kObjectNotSet);
}

// Covers the two ports, 0 and 1. Mode and circuit are stored per port and turned into a command
// together, so the order of the setters decides which commands go out.
TEST_F(ClsDeviceTest, SioChannels)
{
    const orvandi::TSIOConfig initial = device.SIOState(1);
    EXPECT_EQ((std::array{initial.Mode, initial.Circuit, initial.value}), (std::array<std::int16_t, 3>{2, 0, 0}));
    // SetSIO stores the value for its own port without a request; port 0 keeps 0.
    device.SetSIO(1, 1);
    EXPECT_EQ(device.GetSIO(1), 1);
    EXPECT_EQ(device.GetSIO(0), 0);
    EXPECT_TRUE(dtm.Requests().empty());

    dtm->defaultReply = u"OK:0";
    gui->ConnectNextTime = true;
    device.SetCircuitSIO(0, 1); // still off: switches the channel off again
    // Sending the mode command also cancels a connect that was still owed.
    EXPECT_FALSE(gui->ConnectNextTime);
    device.SetModeSIO(0, 1);
    device.SetModeSIO(0, 0);
    device.SetCircuitSIO(1, 2);
    device.SetModeSIO(1, 1);
    device.SetCircuitSIO(1, 7); // no such circuit: nothing sent
    device.SetModeSIO(1, 9);    // no such mode: nothing sent
    // Seven calls give five commands. An output on circuit 1 is sent as Cycle=128 and on circuit 2
    // as Cycle=64; the mode 0 commands come from the circuit setters while their channel is off.
    EXPECT_EQ(dtm.Requests(), (Requests{u"IOL::SetMode Mode=0 Cycle=0Port=0 Preop=0",
                                        u"IOL::SetMode Mode=4 Cycle=128Port=0 Preop=0",
                                        u"IOL::SetMode Mode=3 Cycle=0Port=0 Preop=0",
                                        u"IOL::SetMode Mode=0 Cycle=0Port=1 Preop=0",
                                        u"IOL::SetMode Mode=4 Cycle=64Port=1 Preop=0"}));
    // Unknown numbers are stored even though nothing is sent for them.
    EXPECT_EQ(device.SIOState(1).Mode, 9);
    EXPECT_EQ(device.SIOState(1).Circuit, 7);

    for (const std::int16_t port : {-1, 2}) {
        EXPECT_EQ(ErrorOf([&] { device.SIOState(port); }), RuntimeErrors::kSubscriptOutOfRange);
        EXPECT_EQ(ErrorOf([&] { device.SetSIO(port, 1); }), RuntimeErrors::kSubscriptOutOfRange);
        EXPECT_EQ(ErrorOf([&] { device.SetModeSIO(port, 0); }), RuntimeErrors::kSubscriptOutOfRange);
    }
}

// Blanks separate the parts of a request, so blanks inside a file name are sent as '#'. An "OK:"
// without a number gives 0, and a number after it is returned, here 48 for a requested cycle of
// 50.
TEST_F(ClsDeviceTest, DataStorageAndLoggingCommands)
{
    dtm->defaultReply = u"OK:";
    dtm->Answer(u"IOL::DsConfigure config=3", u"ERROR:-5");
    dtm->Answer(u"IOL::StartLogging cycle=50 filename=/tmp/My#Logs/p.csv", u"OK:48");
    dtm->Answer(u"IOL::DsLoad filename=/home/a#b/c#d.ds", u"ERROR:-10");
    EXPECT_EQ(device.DSStore(u"C:\\My Data\\x.ds"), 0);
    EXPECT_EQ(device.DSLoad(u"/home/a b/c d.ds"), -10) << "the DTM's refusal reaches the page";
    EXPECT_EQ(device.DSConfigure(3), -5);
    EXPECT_EQ(device.StartDataLogging(u"/tmp/My Logs/p.csv", 50), 48);
    EXPECT_EQ(device.StopDataLogging(), 0);
    EXPECT_EQ(dtm.Requests(), (Requests{u"IOL::DsStore filename=C:\\My#Data\\x.ds",
                                        u"IOL::DsLoad filename=/home/a#b/c#d.ds", u"IOL::DsConfigure config=3",
                                        u"IOL::StartLogging cycle=50 filename=/tmp/My#Logs/p.csv",
                                        u"IOL::StopLogging"}));

    device.SetDtm(nullptr);
    // Without a DTM the two configuration commands return -1, but DSStore raises the error, so
    // callers have to be ready for both.
    EXPECT_EQ(device.DSConfigure(1), -1);
    EXPECT_EQ(device.DSCommand(1), -1);
    EXPECT_EQ(ErrorOf([&] { device.DSStore(u"x"); }), RuntimeErrors::kObjectNotSet);
}

// Event tests need one queued reply per event, since a standing answer would deliver the same
// event on every call to UpdateEvents.
class ClsDeviceEvents : public ClsDeviceTest {
protected:
    void Event(std::int32_t code, std::int32_t local = 0)
    {
        // The fields are number, code, instance, mode, type, process data valid and locally
        // generated. The number 77 differs from what the list assigns, which makes a number taken
        // over from the DTM show at once.
        dtm->Queue(u"IOL::GetEvent", Text("OK:77," + std::to_string(code) + ",4,192,48,1," + std::to_string(local)));
    }
    std::vector<std::u16string> Logged() const
    {
        // Other items may be written to the DTM as well, so the log lines are picked by name and
        // keep the order of writing.
        std::vector<std::u16string> lines;
        for (const auto& [name, value] : dtm->items)
            if (name == u"LOGGER") lines.push_back(value);
        return lines;
    }
};

// An empty queue and an error both give false and store nothing. A stored event gets the number 1
// although the reply says 77.
TEST_F(ClsDeviceEvents, AnEventIsStoredWithTheListsOwnNumber)
{
    dtm->Answer(u"IOL::GetEvent", u"EMPTY:");
    EXPECT_FALSE(device.UpdateEvents());
    dtm->Queue(u"IOL::GetEvent", u"ERROR:-7");
    EXPECT_FALSE(device.UpdateEvents());

    Event(0x1800);
    EXPECT_TRUE(device.UpdateEvents());
    EXPECT_EQ(device.EventCount, 1);
    const auto event = device.GetEvent(1);
    EXPECT_EQ((Values{event->nr, event->EventCode, event->Instance, event->Mode, event->Typ, event->PDValid,
                      event->LocalGenerated}),
              (Values{1, 0x1800, 4, 192, 48, 1, 0}));
    // The count in the log line is the one before storing, hence 0 for the first event; 6144 is
    // 0x1800.
    EXPECT_EQ(Logged(), std::vector<std::u16string>{u" Event empfange nr=1  cnt=0  EvntCode=6144"});

    // Cleared, the list starts over in the same objects.
    device.ClearEvents();
    EXPECT_EQ(device.EventCount, 0);
    Event(27);
    EXPECT_TRUE(device.UpdateEvents());
    EXPECT_EQ(device.GetEvent(1), event);
    EXPECT_EQ(event->nr, 1);
    EXPECT_EQ(event->EventCode, 27);
}

// The list has 100 places. The first hundred events carry numbers 1 to 100 and codes 1000 to 1099;
// one more moves all of them down a place, so place 1 holds number 2 and place 100 holds number
// 101.
TEST_F(ClsDeviceEvents, AFullListLosesItsOldestEvent)
{
    for (int i = 0; i < 100; ++i) Event(1000 + i);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(device.UpdateEvents());
    EXPECT_EQ(device.EventCount, 100);
    Event(5000);
    EXPECT_TRUE(device.UpdateEvents());
    EXPECT_EQ(device.EventCount, 100);
    EXPECT_EQ(device.GetEvent(1)->nr, 2);
    EXPECT_EQ(device.GetEvent(1)->EventCode, 1001);
    EXPECT_EQ(device.GetEvent(99)->EventCode, 1099);
    EXPECT_EQ(device.GetEvent(100)->nr, 101);
    EXPECT_EQ(device.GetEvent(100)->EventCode, 5000);
    // The oldest event is removed before the new one is logged, so the count reads 99, not 100,
    // while the number runs on.
    EXPECT_EQ(Logged().back(), u" Event empfange nr=101  cnt=99  EvntCode=5000");
}

// Event 36 is dropped only if it is locally generated and the revision is not known to be 1.1. A
// dropped event makes UpdateEvents return false, as if none had come.
TEST_F(ClsDeviceEvents, TheMastersPreoperateEventCountsOnlyForRevision11Devices)
{
    // Revision from the mode record.
    Online({0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Event(36, 1);
    EXPECT_FALSE(device.UpdateEvents());
    Event(36, 0); // from the device itself: always stored
    EXPECT_TRUE(device.UpdateEvents());
    // OFFLINE is needed between the two pages, because FOUND alone would keep the record with
    // revision 1.0. The stored events survive the change: the count goes on to 2.
    device.SetSensorState(orvandi::OFFLINE);
    Online(kPage);
    Event(36, 1);
    EXPECT_TRUE(device.UpdateEvents());
    EXPECT_EQ(device.EventCount, 2);

    // Without a record the revision byte is read by ISDU, at most ten times while no data come.
    device.SetSensorState(orvandi::OFFLINE);
    dtm->Answer(u"ConnectionState", u"OFFLINE,FALSE");
    // Subindex 5 of index 0 is the fifth page byte, the revision. A count of 0 means no data yet,
    // so the reading is repeated, with the connection state asked each time, until the tenth try.
    dtm->Answer(u"IOL::Read Index=0 SubIndex=5", u"OK:0 ");
    Event(36, 1);
    EXPECT_FALSE(device.UpdateEvents());
    EXPECT_EQ(Count(u"IOL::Read Index=0 SubIndex=5"), 10u);
    EXPECT_EQ(Count(u"ConnectionState"), 10u);

    dtm->Queue(u"IOL::Read Index=0 SubIndex=5", u"OK:0 ");
    // The second reply brings 17, which is 0x11 and so revision 1.1. The retries end there, and 10
    // + 2 = 12 readings are counted.
    dtm->Queue(u"IOL::Read Index=0 SubIndex=5", u"OK:1 17 ");
    Event(36, 1);
    EXPECT_TRUE(device.UpdateEvents());
    EXPECT_EQ(Count(u"IOL::Read Index=0 SubIndex=5"), 12u);

    // An error is final, unlike an empty reply: one more reading makes 13, and the event is
    // dropped.
    dtm->Queue(u"IOL::Read Index=0 SubIndex=5", u"ERROR:-7");
    Event(36, 1);
    EXPECT_FALSE(device.UpdateEvents());
    EXPECT_EQ(Count(u"IOL::Read Index=0 SubIndex=5"), 13u);
    EXPECT_EQ(device.EventCount, 3);
}

// Follows codes that change m_DSLoaded, the log text or both. The labels are set with English text
// only, which is what a ClsGUI shows while no language has been set.
TEST_F(ClsDeviceEvents, DataStorageEventsWriteTheLog)
{
    gui->SetUILabel(u"DS_NOCHANGE", u"", u"no change");
    gui->SetUILabel(u"DS_DOWNLOAD", u"", u"download");
    gui->SetUILabel(u"DS_SIZEFAULT", u"", u"size fault");
    Event(40);
    device.UpdateEvents();
    EXPECT_TRUE(device.m_DSLoaded);
    EXPECT_TRUE(device.bDSLogChanged);
    // The flag is raised by the device and lowered by whoever has shown the log. Lowering it here
    // makes visible that code 50 does not raise it again.
    device.bDSLogChanged = false;
    Event(50); // the event list names 50 "download"; the log does not
    device.UpdateEvents();
    EXPECT_FALSE(device.bDSLogChanged);
    Event(42);
    device.UpdateEvents();
    EXPECT_FALSE(device.m_DSLoaded);
    // Code 52 writes the download text. Code 47 has no label among the three set above and appears
    // as "Unknown"; neither code sets m_DSLoaded again.
    Event(52);
    Event(47);
    device.UpdateEvents();
    device.UpdateEvents();
    EXPECT_FALSE(device.m_DSLoaded);
    EXPECT_EQ(device.DataStorageLog, u"\r\nno change\r\nsize fault\r\ndownload\r\nUnknown");

    // FOUND keeps the content mark and OFFLINE clears it, whatever events came before.
    device.m_DSLoaded = true;
    device.DSState(orvandi::FOUND);
    EXPECT_TRUE(device.m_DSLoaded);
    device.DSState(orvandi::OFFLINE);
    EXPECT_FALSE(device.m_DSLoaded);
}

// Places run from 1 to 100. Asking for one that was never filled gives an event of zeros, and
// asking again gives the same object, so changes to it last.
TEST_F(ClsDeviceEvents, SlotsAndEvents)
{
    for (const std::int16_t index : {0, 101, -1})
        EXPECT_EQ(ErrorOf([&] { device.GetEvent(index); }), RuntimeErrors::kSubscriptOutOfRange);
    const auto fresh = device.GetEvent(5);
    EXPECT_EQ((Values{fresh->nr, fresh->EventCode, fresh->Instance, fresh->Mode, fresh->Typ, fresh->PDValid,
                      fresh->LocalGenerated}),
              Values(7, 0));
    EXPECT_EQ(device.GetEvent(5), fresh);

    orvandi::ClsEvent source;
    source.nr = 3;
    source.EventCode = 0x8CA1;
    source.Instance = 4;
    source.Mode = 192;
    source.Typ = 48;
    source.PDValid = 1;
    source.LocalGenerated = 1;
    // Copy leaves this member behind, so the target keeps its empty variant while the numbers are
    // taken over.
    source.EventData = _variant_t(LONG{5});
    fresh->Copy(source);
    EXPECT_EQ(fresh->EventCode, 0x8CA1);
    EXPECT_EQ(fresh->EventData.vt, VT_EMPTY);
    // The sum is 252: type 48, mode 192, instance 4, and 8 for a locally generated event. Without
    // that mark it is 244.
    EXPECT_EQ(fresh->InstTypMode(), 48 + 192 + 4 + 8);
    fresh->LocalGenerated = 0;
    EXPECT_EQ(fresh->InstTypMode(), 244);
}

// The device may outlive its ClsGUI, for a page can hold it by a shared pointer. It has its own
// DTM pointer and an event is waiting, so the error comes from the released binding object.
TEST(ClsDeviceLifetime, TheModelDoesNotKeepItsBindingObjectAlive)
{
    ScriptedDtm dtm;
    auto gui = ClsGUI::Create();
    const std::shared_ptr<ClsDevice> device = gui->m_Device;
    device->SetDtm(dtm.Comm());
    gui.reset();
    dtm->Queue(u"IOL::GetEvent", u"OK:1,27,0,192,48,0,1");
    EXPECT_EQ(ErrorOf([&] { device->UpdateEvents(); }), RuntimeErrors::kObjectNotSet);
}

} // namespace
