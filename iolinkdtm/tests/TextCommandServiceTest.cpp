// The user interface's text commands: the matching order, every reply form, the lazy opens and the
// one-off opens, served through the driver against the simulated master.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include "RecordingHostLoop.h"
#include "ScratchDirectory.h"
#include "DriverTestSupport.h"
#include "IOLink/CTextCommandService.h"
#include "IOLink/ITextCommandHost.h"
#include "TextCommandFileName.h"
#include "oleauto.h"
#include "tests/support/RecordingLogger.h"
#include "wholefile.h"

using namespace drivertest;

namespace {

using Driver = CSimpleIOLinkDriver;

class Host : public ITextCommandHost {
public:
    std::u16string GetMasterIdentifier() override { return master; }
    int GetLanguageId() override { return language; }
    std::u16string GetBuildDate() override { return u"2021-12-15"; }
    void UpdateValidationFromChild() override { ++validations; }
    int GetOpenUserInterfaceCount() override { return openControls; }
    bool TakeClosingUserInterfaceControl() override
    {
        if (closingControls == 0) return false;
        --closingControls;
        return true;
    }

    std::u16string master;
    int language = 1031;
    std::atomic<int> validations{0};
    int openControls = 1;
    int closingControls = 0;
};

class TextCommands : public DriverTest {
protected:
    // The reply as UTF-8; nothing for an empty reply.
    std::optional<std::string> Ask(std::u16string_view request)
    {
        VARIANT reply;
        VariantInit(&reply);
        service_->Serve(std::u16string(request), reply);
        std::optional<std::string> text;
        if (reply.vt == VT_BSTR) text = plat::Utf16ToUtf8(std::u16string(reply.bstrVal, SysStringLen(reply.bstrVal)));
        else EXPECT_EQ(reply.vt, VT_EMPTY);
        VariantClear(&reply);
        return text;
    }
    std::string AskText(std::u16string_view request) { return Ask(request).value_or("<empty>"); }
    std::u16string U(const std::string& text) { return plat::Utf8ToUtf16(text); }
    // The master closed, but known to the driver as the one to open.
    void KnowMaster() { driver_.SetDeviceName(Com()); }
    // Lets clock time pass until the requests on threads of their own have ended; slowly enough
    // for a master that answers to be in time on a busy machine.
    // A log's start into `csv`, waited for by a frame that serves its window meanwhile, or on its
    // own thread.
    std::optional<std::string> StartLog(const std::string& csv, bool window)
    {
        const std::u16string request = U("IOL::StartLogging cycle=100 filename=" + csv);
        if (!window) return Ask(request);
        testsupport::RecordingHostLoop loop;
        loop.maxRealMs = 1;
        loop.onServe = [&] { clock->Advance(5); };
        const testsupport::ScopedHostLoop installed(loop);
        return Ask(request);
    }

    void AwaitRequests()
    {
        ASSERT_TRUE(tessivotest::Eventually([&] {
            clock->Advance(5);
            return CTextCommandService::RunningPolls() == 0;
        }, 60000)) << "the requests never ended";
    }

    // The clock going on by `stepMs` every real millisecond for as long as it lives: time for
    // requests on threads of their own while the test asks on.
    class RunningClock {
    public:
        RunningClock(plat::ManualClock& clock, std::uint64_t stepMs)
            : m_time([this, &clock, stepMs] {
                  while (m_running) {
                      clock.Advance(stepMs);
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  }
              })
        {
        }
        ~RunningClock()
        {
            m_running = false;
            m_time.join();
        }
        RunningClock(const RunningClock&) = delete;
        RunningClock& operator=(const RunningClock&) = delete;

    private:
        std::atomic<bool> m_running{true};
        std::thread m_time;
    };

    // A master that hands out `size` bytes of content in chunks of 16, each kChunkPauseMs of the
    // clock after the one before, known to the driver as the one to open; the content.
    static constexpr std::uint32_t kChunkPauseMs = 100;
    simmaster::Bytes StartSlowContentMaster(std::size_t size)
    {
        simmaster::Options options;
        options.dsContent.resize(size);
        for (std::size_t i = 0; i < size; ++i) options.dsContent[i] = static_cast<std::uint8_t>(i * 13 + 5);
        options.dsMaxChunk = 16;
        options.dsChunkPauseMs = kChunkPauseMs;
        const simmaster::Bytes content = options.dsContent;
        StartMaster(options);
        host_.master = Com();
        KnowMaster();
        return content;
    }

    Host host_;
    std::shared_ptr<CTextCommandService> service_ = CTextCommandService::Create(host_, sharedDriver_, this);
};

struct Case {
    const char16_t* request;
    std::optional<std::string> reply;
};

// Without a master to open: the replies that need none, the service's own refusals and the
// driver's "no master" answers; nothing reaches the master.
TEST_F(TextCommands, AnswersWithoutAMasterInTheMatchingOrder)
{
    host_.master = u"COM7";
    const std::string longList = [] {
        std::string list;
        for (int i = 0; i < 256; ++i) list += " 01";
        return list;
    }();
    const std::u16string longWrite = u"IOL::Write Index=24 SubIndex=0 Data=" + plat::AnsiToUtf16(longList);
    const std::u16string longImage = u"IOL::TransferImage Data=" + plat::AnsiToUtf16(longList.substr(0, 33 * 3));
    const Case cases[] = {
        {u"USBDevice", "COM7"},
        {u"Language", "1031"},
        {u"ConnectionState", "OFFLINE,FALSE"},
        {u"USBProductName", "Quarnel Master 2.0"},
        {u"USBArticleNumber", "QM-20"},
        {u"USBRevision", std::nullopt}, // the stored master cannot be opened
        {u"DTMVersion", "2.01.0020"},
        {u"DTMDate", "2021-12-15"},
        {u"IOL::Connect", "FALSE"},     // never opens the master
        {u"IOL::Disconnect", "TRUE"},
        {u"IOL::SetMode Mode=1 Cycle=40Port=0 Preop=1", "ERROR:-5"},
        {u"IOL::ChangeCycle Cycle=40", "OK:0"},
        {u"IOL::ReadOutputImage", "ERROR:0"},
        {u"IOL::Read Index=16 SubIndex=0", "OK:0 "},
        {u"IOL::ReadInputs", "OK:0 "},  // any text with "IOL::Read" is an ISDU read
        {u"IOL::Write Index=24 SubIndex=0 Data=41", "ERROR:-5"}, // nothing was written
        {u"IOL::WriteOutputs Data=01", "ERROR:-5"},
        {u"IOL::TransferImage Data=", "ERROR:-5"},
        {u"IOL::TransferSIO Data=1", "ERROR:-5"},
        {u"IOL::GetMode", "ERROR:-5"},
        {u"IOL::GetPortMode Port=1", "ERROR:-5"},
        {u"IOL::GetEvent", "ERROR:-5"},
        {u"IOL::DsConfigure config=1", "OK:"},
        {u"IOL::DsCommand command=2", "ERROR:-5"}, // nothing was sent
        {u"IOL::DsLoad", "ERROR:-10"},
        {u"IOL::DsStore", "ERROR:-10"},
        {u"IOL::DsLoad filename=IOL::Read.ds", "OK:0 "}, // a name inside a value counts
        {u"GetProduct", ""},
        {u"IOL::StartLogging cycle=0 filename=x.csv", "ERROR:-10"},
        {u"IOL::StartLogging cycle=100", "ERROR:-10"},
        {u"IOL::StopLogging", "ERROR:-7"}, // works on the open connection only
        {u"IOL::RunningLog", "OK:0"},
        {u"IOL::RunningLog now", "Error:Unknown Service"},
        // Exact items take no arguments or blanks, and case counts.
        {u"IOL::GetEvent ", "Error:Unknown Service"},
        {u"IOL::GetMode ", "Error:Unknown Service"},
        {u"IOL::GetMode Port=1", "Error:Unknown Service"},
        {u"IOL::Connect now", "Error:Unknown Service"},
        {u"usbdevice", "Error:Unknown Service"},
        {u"", "Error:Unknown Service"},
        {u"IOL::read Index=1", "Error:Unknown Service"},
        // Byte lists longer than the command carries are refused unsent.
        {longWrite.c_str(), "ERROR:-4"},
        {longImage.c_str(), "ERROR:-4"},
        {u"IOL::TransferSIO Data=1 2", "ERROR:-4"},
    };
    for (const Case& c : cases) EXPECT_EQ(Ask(c.request), c.reply) << plat::Utf16ToUtf8(c.request);
    EXPECT_EQ(driver_.cycle.load(), 40);
    EXPECT_EQ(sim().RequestCount(), 0u);
    EXPECT_EQ(driver_.open.load(), 0);
}

TEST_F(TextCommands, LogsTheRequestsMarkedLoggedWithTheirReply)
{
    testsupport::RecordingLogger log;
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, " Hnd:0x%" PRIXPTR " Item:", reinterpret_cast<std::uintptr_t>(this));
    Ask(u"Language");
    Ask(u"DTMVersion");
    Ask(u"IOL::ChangeCycle Cycle=5");
    Ask(u"nothing known");
    std::vector<std::string> lines;
    for (const auto& l : log.Lines()) {
        EXPECT_EQ(l.level, 5);
        EXPECT_NE(l.className.find("CDTMCoreImpl::Callback_GetItem"), std::string::npos);
        lines.push_back(l.message);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(prefix) + "IOL::ChangeCycle Cycle=5 Value:OK:0",
                                               std::string(prefix) + "nothing known Value:Error:Unknown Service"}));
}

TEST_F(TextCommands, IsduReadsAndWritesReachTheDevice)
{
    OpenAndConnect();
    sim().SetParameter(0x40, 0, {1, 2, 3});
    sim().SetParameter(0x41, 0, {});
    sim().SetParameter(0x42, 0, {255});
    sim().SetParameterError(0x43, 0, 0x80, 0x11);
    const Case cases[] = {
        {u"IOL::Read Index=64 SubIndex=0", "OK:3 1 2 3 "},
        {u"IOL::Read Index=65 SubIndex=0", "OK:0 "},
        {u"IOL::Read Index=66 SubIndex=0", "OK:1 255 "},
        {u"IOL::Read Index=67 SubIndex=0", "ERROR:32785"},
        // index 0: the direct page, byte 1 the cycle the master runs (the device's minimum, 10)
        {u"IOL::ReadInputs", "OK:16 0 10 10 1 17 194 129 5 58 1 2 3 0 0 0 0 "},
        {u"IOL::Write Index=24 SubIndex=0 Data=41 42", "OK:"},
    };
    for (const Case& c : cases) EXPECT_EQ(Ask(c.request), c.reply) << plat::Utf16ToUtf8(c.request);
    EXPECT_EQ(sim().GetParameter(0x18, 0), (Bytes{0x41, 0x42}));
}

// A write or a data-storage command that never left for a device is answered an error, never
// "OK:": the user would take it for done. A data-storage setting is kept for the next connect, so
// its "OK:" holds whatever happened.
TEST_F(TextCommands, AWriteOrCommandThatWasNeverSentIsAnsweredAnError)
{
    enum class Why { NoMaster, NoDevice, DroppedMeanwhile };
    const struct {
        const char* name;
        Why why;
    } cases[] = {
        {"the master cannot be opened", Why::NoMaster},
        {"no device communicates", Why::NoDevice},
        {"the job thread dropped the connection while the request waited", Why::DroppedMeanwhile},
    };
    const struct {
        std::u16string request;
        std::uint8_t frame; // the master's command that would have carried it
        std::string reply;
    } requests[] = {
        {u"IOL::Write Index=24 SubIndex=0 Data=41 42", simmaster::cmd::kIsduWrite, "ERROR:-5"},
        {u"IOL::DsCommand command=1", simmaster::cmd::kDsCommand, "ERROR:-5"},
        {u"IOL::DsConfigure config=128", simmaster::cmd::kDsCommand, "OK:"},
    };
    for (const auto& c : cases) {
        for (const auto& r : requests) {
            SCOPED_TRACE(std::string(c.name) + ": " + plat::Utf16ToUtf8(r.request));
            StartMaster({});
            std::optional<std::string> reply;
            switch (c.why) {
            case Why::NoMaster:
                KnowMaster();
                sim().Unplug();
                reply = Ask(r.request);
                break;
            case Why::NoDevice:
                OpenAndConnect();
                sim().SetDevicePresent(false);
                ASSERT_EQ(Ask(u"ConnectionState"), "ONLINE-,TRUE");
                reply = Ask(r.request);
                break;
            case Why::DroppedMeanwhile: {
                OpenAndConnect();
                std::future<std::optional<std::string>> pending;
                DropTheConnectionWhileAnotherRequestWaits(
                    kDevice, [&] { pending = std::async(std::launch::async, [&] { return Ask(r.request); }); });
                reply = pending.get();
                break;
            }
            }
            EXPECT_EQ(reply, r.reply);
            EXPECT_EQ(Count(r.frame), 0u);
            driver_.Close();
            driver_.clientConnected[kDevice] = 0;
            driver_.clientConnected[kUi] = 0;
        }
    }
}

TEST_F(TextCommands, ProcessDataAndSioChannels)
{
    OpenAndConnect();
    sim().SetInputs({0x01, 0x2C, 0x00});
    const std::regex inputsOnly("OK:3 1 44 0 ,[0-9]+");
    EXPECT_TRUE(std::regex_match(AskText(u"IOL::TransferImage Data="), inputsOnly));
    EXPECT_TRUE(std::regex_match(AskText(u"IOL::TransferImage Data=12 34"), inputsOnly));
    EXPECT_EQ(sim().Outputs(0), (Bytes{0x12, 0x34}));
    // The device takes two output bytes (process data out 0x81 of its page).
    EXPECT_EQ(Ask(u"IOL::ReadOutputImage"), "OK:2 18 52 ");

    EXPECT_EQ(Ask(u"IOL::SetMode Mode=3 Cycle=0Port=0 Preop=0"), "OK:0");
    EXPECT_EQ(Ask(u"IOL::SetMode Mode=3 Cycle=0Port=1 Preop=0"), "OK:0");
    sim().SetSioInput(0, 1);
    sim().SetSioInput(1, 0);
    EXPECT_EQ(Ask(u"IOL::TransferSIO Data=3"), "OK:1 ");
    // Without data both outputs go out off.
    sim().ClearRequests();
    EXPECT_EQ(Ask(u"IOL::TransferSIO"), "OK:1 ");
    ASSERT_EQ(Frames(simmaster::cmd::kTransferProcessData, 255).size(), 1u);
    EXPECT_EQ(Frames(simmaster::cmd::kTransferProcessData, 255)[0].payload, (Bytes{1, 0, 1, 0}));
    // Each channel's mode reads back from its own port: the record's port mode follows the page.
    EXPECT_EQ(Ask(u"IOL::SetMode Mode=4 Cycle=0Port=1 Preop=0"), "OK:0");
    const auto portMode = [this](const char16_t* request) {
        std::smatch m;
        const std::string reply = AskText(request);
        return std::regex_match(reply, m, std::regex("OK:[0-9 ]+,([0-9]+),[0-9]+,[0-9]+")) ? m[1].str() : reply;
    };
    EXPECT_EQ(portMode(u"IOL::GetPortMode Port=1"), "4");
    EXPECT_EQ(portMode(u"IOL::GetPortMode Port=0"), "3");
    EXPECT_EQ(portMode(u"IOL::GetMode"), "3");
    EXPECT_EQ(Ask(u"IOL::SetMode Mode=2"), "ERROR:-11");
}

TEST_F(TextCommands, ConnectionStateOpensTheMasterAndFollowsThePort)
{
    KnowMaster();
    EXPECT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE"); // the user interface accepts preoperate
    EXPECT_EQ(host_.validations.load(), 1);
    EXPECT_EQ(driver_.clientConnected[kUi].load(), 1);
    driver_.clientConnected[kDevice] = 1;
    EXPECT_EQ(Ask(u"ConnectionState"), "ONLINE#,TRUE");
    EXPECT_EQ(host_.validations.load(), 1); // open already: no second connect
    ASSERT_TRUE(sim().SetPortState(PortState::Fault));
    EXPECT_EQ(Ask(u"ConnectionState"), "ONLINE\u00A7,TRUE");
    ASSERT_TRUE(sim().SetPortState(PortState::Operate));
    EXPECT_EQ(Ask(u"ConnectionState"), "ONLINE+,TRUE");
    driver_.clientConnected[kDevice] = 0;
    EXPECT_EQ(Ask(u"IOL::SetMode Mode=3 Cycle=0Port=0 Preop=0"), "OK:0");
    EXPECT_EQ(Ask(u"ConnectionState"), "SIO,FALSE");
    EXPECT_EQ(Ask(u"IOL::SetMode Mode=0"), "OK:0");
    EXPECT_EQ(Ask(u"ConnectionState"), "RESET,FALSE");
    driver_.portConfigured = 0;
    EXPECT_EQ(Ask(u"ConnectionState"), "OFFLINE,FALSE");
}

// The connection dropped (a read left unanswered) while the master kept the device running. A
// master that tells a new connection its port's state by itself gets no configuration again: the
// reopen still holds the port, and the state shows the device, not a port the DTM never set up.
TEST_F(TextCommands, AReopenThatTheMasterToldThePortStateShowsTheDevice)
{
    simmaster::Options options;
    options.reportStateAfterIdentificationMs = 150;
    StartMaster(options);
    KnowMaster();
    ASSERT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE");
    FailNext(simmaster::cmd::kIsduRead);
    EXPECT_NE(Ask(u"IOL::Read Index=16 SubIndex=0").value_or("").rfind("OK:", 0), 0u);
    ASSERT_EQ(driver_.open.load(), 0) << "the connection was not dropped";
    LetTheOwedReplyLapse();
    sim().ClearRequests();
    std::string state;
    bool shown = false;
    {
        const RunningClock time(*clock, 10);
        shown = tessivotest::Eventually([&] {
            state = AskText(u"ConnectionState");
            return state == "ONLINE+,FALSE" || state == "ONLINE#,FALSE";
        }, 20000);
    }
    EXPECT_TRUE(shown) << state;
    EXPECT_EQ(driver_.open.load(), 1);
    EXPECT_TRUE(ConfiguredModes().empty()) << "the running port was configured again";
}

TEST_F(TextCommands, ConnectAndDisconnectTheUserInterface)
{
    testsupport::RecordingLogger log;
    EXPECT_EQ(Ask(u"IOL::Connect"), "FALSE");
    Open();
    EXPECT_EQ(Ask(u"IOL::Connect"), "TRUE");
    EXPECT_EQ(host_.validations.load(), 1);
    EXPECT_EQ(driver_.clientConnected[kUi].load(), 1);
    EXPECT_EQ(Ask(u"IOL::Disconnect"), "TRUE");
    EXPECT_EQ(driver_.clientConnected[kUi].load(), 0);
    std::vector<std::string> notes;
    for (const auto& l : log.Lines())
        if (l.className.find("Callback_GetItem") != std::string::npos && l.message.find(" Item:") == std::string::npos)
            notes.push_back(l.message);
    EXPECT_EQ(notes, (std::vector<std::string>{"Verbindung nicht aufgebaut", "Connect erfolgreich"}));
}

// Several controls of the user interface share the driver's client 1. A closing control
// unregisters and then says goodbye: that leaves the port to the controls still open, and only the
// last one's switches it off (with no device DTM connected), as the driver's disconnect of its
// last client does. The fallback for a wrong device is a disconnect of a control that stays: it
// takes the port down, however many controls are open.
TEST_F(TextCommands, OnlyTheLastClosingControlsGoodbyeButEveryFallbackLetsGoOfThePort)
{
    struct DisconnectCase {
        const char* what;
        int openControls; // registered when the disconnect comes
        bool closing;     // the disconnect is the goodbye of a control that has just unregistered
        bool reachesDriver;
    };
    const DisconnectCase cases[] = {
        {"one control, closing", 0, true, true},
        {"two controls, one closing", 1, true, false},
        {"one control, fallback", 1, false, true},
        {"two controls, fallback", 2, false, true},
    };
    Open();
    for (const DisconnectCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Ask(u"IOL::Connect"), "TRUE");
        ASSERT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE");
        sim().ClearRequests();
        host_.openControls = c.openControls;
        host_.closingControls = c.closing ? 1 : 0;
        EXPECT_EQ(Ask(u"IOL::Disconnect"), "TRUE");
        EXPECT_EQ(host_.closingControls, 0) << "the goodbye is taken";
        AwaitRequests();
        EXPECT_EQ(driver_.clientConnected[kUi].load(), c.reachesDriver ? 0 : 1);
        if (c.reachesDriver) {
            const auto commands = Frames(simmaster::cmd::kSetCommand, 0);
            ASSERT_EQ(commands.size(), 1u) << "the device is told to leave IO-Link";
            EXPECT_EQ(commands[0].payload.at(1), simmaster::portcmd::kDeactivate);
            EXPECT_EQ(ConfiguredModes(), (std::vector<int>{0})) << "the port is switched off";
        } else {
            EXPECT_EQ(Count(simmaster::cmd::kSetPortConfig), 0u) << "the port was switched off";
            EXPECT_EQ(Count(simmaster::cmd::kSetCommand), 0u);
            EXPECT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE");
        }
    }
}

// Ends a call that may wait for the master on the layer's clock: time goes on until it has
// returned. Answers whether it had returned before time went on.
template <class T>
bool ReturnedWhileTimeStood(std::future<T>& call, plat::ManualClock& clock)
{
    const bool returned = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    while (call.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock.Advance(100);
    return returned;
}

// The last control's goodbye, and a master chosen while a poll waits, never wait for the master on
// the caller's thread: the clock stands still, so a call that waited could never return. The
// goodbye still reaches the master once it answers, and the choice is the driver's from the next
// request on.
TEST_F(TextCommands, AGoodbyeAndAChoiceOfMasterLeaveTheWaitForTheMasterToAThreadOfTheirOwn)
{
    struct Step {
        const char* what;
        bool pollUnderWay; // a poll waits for the master when the call comes
        bool choice;       // the call chooses another master; else it is the last control's goodbye
    };
    const Step steps[] = {
        {"goodbye", false, false},
        {"goodbye while a poll waits", true, false},
        {"choice while a poll waits", true, true},
    };
    host_.master = Com();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (driver_.open.load()) driver_.Close();
        KnowMaster();
        ASSERT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE");
        ASSERT_TRUE(tessivotest::Eventually([] { return CTextCommandService::RunningPolls() == 0; }));
        host_.openControls = 0;
        host_.closingControls = 1;
        sim().ClearRequests();
        if (step.pollUnderWay) {
            // The master answers the poll once the clock has passed its delay.
            simmaster::Fault late;
            late.kind = simmaster::FaultKind::LateReply;
            late.count = 1;
            late.delayMs = CTextCommandService::kPatienceMs;
            sim().InjectFault(late);
            std::future<std::string> state = std::async(std::launch::async, [this] { return AskText(u"ConnectionState"); });
            ASSERT_TRUE(tessivotest::Eventually([&] { return sim().RequestCount() > 0; })) << "the poll never went out";
            // In small steps, far from the late reply: the caller's wait may begin only after the
            // request went out.
            while (state.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) clock->Advance(10);
            ASSERT_EQ(state.get(), "ONLINE-,FALSE");
        } else {
            // A master that never answers what it takes in meanwhile.
            sim().Pause();
        }
        std::future<void> call = std::async(std::launch::async, [&] {
            if (step.choice) {
                service_->ChooseMaster(u"COM99");
            } else {
                EXPECT_EQ(Ask(u"IOL::Disconnect"), "TRUE");
            }
        });
        const bool returned = ReturnedWhileTimeStood(call, *clock);
        EXPECT_TRUE(returned) << "the call waited for the master";
        if (returned) EXPECT_EQ(Ask(u"ConnectionState"), "ONLINE-,FALSE") << "the device is being reached";
        sim().Resume();
        AwaitRequests();
        // The replies the paused master never gave are still owed on its line until their time has passed.
        LetTheOwedReplyLapse();
        if (step.choice) {
            AskText(u"ConnectionState");
            EXPECT_EQ(driver_.GetDeviceName(), u"COM99") << "the choice never reached the driver";
            driver_.Close();
        } else {
            EXPECT_EQ(driver_.clientConnected[kUi].load(), 0);
            const auto commands = Frames(simmaster::cmd::kSetCommand, 0);
            EXPECT_EQ(commands.size(), 1u) << "the device is told to leave IO-Link";
            if (!commands.empty()) EXPECT_EQ(commands[0].payload.at(1), simmaster::portcmd::kDeactivate);
            EXPECT_EQ(ConfiguredModes(), (std::vector<int>{0})) << "the port is switched off";
        }
    }
}

// The DTM's release closes the master after the request under way, serving the frame's window
// meanwhile (the clock goes on only as the window is served): a master that answers has its port
// switched off at once; one that keeps the last control's goodbye is waited for kGoodbyeMs, no
// longer, and then everything that waits for it is ended unsent, far from the master library's
// bound. Either way the master is closed and no request of the service is left.
TEST_F(TextCommands, AReleaseClosesTheMasterWithinItsBoundWhateverTheMasterDoes)
{
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "the master keeps the goodbye" : "the master answers");
        host_.master = Com();
        if (driver_.open.load()) driver_.Close();
        KnowMaster();
        ASSERT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE");
        ASSERT_TRUE(tessivotest::Eventually([] { return CTextCommandService::RunningPolls() == 0; }));
        sim().ClearRequests();
        if (silent) {
            sim().Pause();
            host_.openControls = 0;
            host_.closingControls = 1;
            EXPECT_EQ(Ask(u"IOL::Disconnect"), "TRUE");
            ASSERT_TRUE(tessivotest::Eventually([&] { return CTextCommandService::RunningPolls() > 0; }));
        }
        testsupport::RecordingHostLoop window;
        window.maxRealMs = 1;
        window.onServe = [&] { clock->Advance(10); };
        const std::uint64_t start = clock->NowMs();
        {
            const testsupport::ScopedHostLoop installed(window);
            service_->CloseDriver();
        }
        const std::uint64_t took = clock->NowMs() - start;
        if (silent) {
            EXPECT_GE(took, CTextCommandService::kGoodbyeMs) << "the master was not given its time";
            EXPECT_LT(took, CTextCommandService::kGoodbyeMs + 500);
        } else {
            EXPECT_LT(took, CTextCommandService::kGoodbyeMs) << "an answering master was waited out";
            EXPECT_EQ(ConfiguredModes(), (std::vector<int>{0})) << "the port was not switched off";
        }
        // With the clock standing: nothing waits for the master any more.
        EXPECT_TRUE(tessivotest::Eventually([] { return CTextCommandService::RunningPolls() == 0; }))
            << "a request still waits for the master";
        EXPECT_EQ(driver_.open.load(), 0);
        sim().Resume();
        LetTheOwedReplyLapse();
        host_.openControls = 1;
    }
}

// A closing control's end of its process-data log never waits for the master on the caller's
// thread: the clock stands still, so a call that waited could never return. The answer says whether
// the log is stopped now; the stop is made on a thread of its own, after a poll under way, or,
// while the master does not answer, before the next request that reaches it. Either way no log
// runs once the master answers again.
TEST_F(TextCommands, AClosingControlsLogIsStoppedWithoutTheCallerWaitingForTheMaster)
{
    enum class Master { Answering, PollUnderWay, NotAnswering };
    const struct {
        const char* what;
        Master master;
        std::string reply;
    } steps[] = {
        {"the master answers", Master::Answering, "OK:"},
        {"a poll waits for the master", Master::PollUnderWay, "ERROR:-6"},
        {"the master does not answer", Master::NotAnswering, "ERROR:-6"},
    };
    const testsupport::ScratchDirectory scratch("textcmd-close-");
    const std::string csv = (scratch.Path() / "pd.csv").string();
    host_.master = Com();
    KnowMaster();
    ASSERT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE");
    sim().ClearRequests();
    EXPECT_EQ(Ask(u"IOL::CloseLogging"), "OK:") << "no log runs";
    EXPECT_EQ(sim().RequestCount(), 0u);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        AwaitRequests();
        {
            const RunningClock time(*clock, 10);
            ASSERT_TRUE(tessivotest::Eventually([&] {
                const std::string state = AskText(u"ConnectionState");
                return state == "ONLINE+,FALSE" || state == "ONLINE#,FALSE";
            }, 60000));
        }
        AwaitRequests();
        ASSERT_EQ(Ask(U("IOL::StartLogging cycle=100 filename=" + csv)), "OK:100");
        ASSERT_TRUE(sim().Logging());
        if (step.master == Master::PollUnderWay) {
            simmaster::Fault late;
            late.kind = simmaster::FaultKind::LateReply;
            late.count = 1;
            late.delayMs = CTextCommandService::kPatienceMs;
            sim().InjectFault(late);
        } else if (step.master == Master::NotAnswering) {
            sim().Pause();
        }
        if (step.master != Master::Answering) {
            sim().ClearRequests();
            std::future<std::string> state = std::async(std::launch::async, [this] { return AskText(u"ConnectionState"); });
            ASSERT_TRUE(tessivotest::Eventually([&] { return sim().RequestCount() > 0; })) << "the poll never went out";
            while (state.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) clock->Advance(10);
            ASSERT_EQ(state.get(), "ONLINE-,FALSE");
            // Waited for the whole patience: the master is said not to answer.
            if (step.master == Master::NotAnswering) {
                clock->Advance(CTextCommandService::kPatienceMs);
                ASSERT_EQ(Ask(u"ConnectionState"), "SILENT,FALSE");
            }
        }
        std::future<std::string> call = std::async(std::launch::async, [this] { return AskText(u"IOL::CloseLogging"); });
        const bool returned = ReturnedWhileTimeStood(call, *clock);
        EXPECT_TRUE(returned) << "the call waited for the master";
        EXPECT_EQ(call.get(), step.reply);
        if (step.master == Master::NotAnswering) {
            EXPECT_TRUE(sim().Logging()) << "the stop reached a master said not to answer";
            sim().Resume();
            const RunningClock time(*clock, 20);
            // The next request that reaches the master stops the log first, unless the connection
            // that held it ended meanwhile.
            EXPECT_TRUE(tessivotest::Eventually([&] {
                return AskText(u"IOL::Read Index=16 SubIndex=0").starts_with("OK:");
            }, 60000));
        }
        AwaitRequests();
        LetTheOwedReplyLapse();
        EXPECT_EQ(Ask(u"IOL::RunningLog"), "OK:0");
        EXPECT_TRUE(tessivotest::Eventually([&] { return !sim().Logging(); })) << "the closed control's log runs on";
    }
}

TEST_F(TextCommands, GetModeOpensTheMasterAndEventsComeOneByOne)
{
    KnowMaster();
    driver_.portConfigured = 0;
    // Page byte 1: the cycle the master runs, the device's minimum (10).
    const std::regex mode("OK:0 10 10 1 17 194 129 5 58 1 2 3 0 0 0 0 ,1,2,[0-9]+");
    EXPECT_TRUE(std::regex_match(AskText(u"IOL::GetMode"), mode)) << AskText(u"IOL::GetMode");
    EXPECT_EQ(driver_.portConfigured.load(), 1);
    EXPECT_EQ(host_.validations.load(), 1);

    while (Ask(u"IOL::GetEvent") != "EMPTY:") {} // the start-up's own events
    sim().SendEvent(ComingEvent(0x1801));
    std::string reply;
    ASSERT_TRUE(tessivotest::Eventually([&] { return (reply = AskText(u"IOL::GetEvent")) != "EMPTY:"; }));
    EXPECT_TRUE(std::regex_match(reply, std::regex("OK:[0-9]+,6145,4,192,48,0,0"))) << reply;
    EXPECT_EQ(Ask(u"IOL::GetEvent"), "EMPTY:");
}

TEST_F(TextCommands, DataStorageAndLoggingWorkOnTheOpenMaster)
{
    const testsupport::ScratchDirectory scratch("textcmd-");
    const auto dir = scratch.Path();
    const std::string content = (dir / "device content.ds").string();
    std::string sent = content;
    std::replace(sent.begin(), sent.end(), ' ', '#'); // blanks travel as "#"
    sim().SetDsContent({1, 2, 3, 4, 5}); // a device's identity without parameters
    EXPECT_EQ(Ask(U("IOL::DsStore filename=" + sent)), "ERROR:-7"); // no master open: not opened for it
    OpenAndConnect();
    testsupport::RecordingLogger log;
    EXPECT_EQ(Ask(U("IOL::DsStore filename=" + sent)), "OK:");
    EXPECT_EQ(std::filesystem::file_size(content), 5u);
    sim().SetDsContent({});
    EXPECT_EQ(Ask(U("IOL::DsLoad filename=" + sent)), "OK:");
    EXPECT_EQ(sim().DsContent(), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(Ask(u"IOL::DsConfigure config=26"), "OK:");
    EXPECT_EQ(Ask(u"IOL::DsCommand command=2"), "OK:");
    EXPECT_EQ(Ask(u"IOL::DsCommand command=5"), "ERROR:1"); // the master's status
    bool configureNoted = false, commandNoted = false;
    for (const auto& l : log.Lines()) {
        configureNoted = configureNoted || l.message == "DSConfigure: 1a Result: 0";
        commandNoted = commandNoted || l.message == "DSCommand: 5 Result: 1";
    }
    EXPECT_TRUE(configureNoted);
    EXPECT_TRUE(commandNoted);

    const std::string csv = (dir / "pd.csv").string();
    EXPECT_EQ(Ask(U("IOL::StartLogging cycle=100 filename=" + csv)), "OK:100");
    EXPECT_EQ(Ask(u"IOL::RunningLog"), "OK:1");
    EXPECT_EQ(Ask(u"IOL::StopLogging"), "OK:");
    EXPECT_EQ(Ask(u"IOL::RunningLog"), "OK:0");
}

// Each name reaches its own file, on every command that names one, whatever it holds; a file
// beside it whose name differs only where "#" once turned into a blank keeps what it held.
TEST_F(TextCommands, EveryFileNameReachesItsOwnFile)
{
    const testsupport::ScratchDirectory scratch("textcmd-names-");
    // Names of exactly 255 bytes, the longest a folder takes.
    const auto longest = [](std::string stem, std::string_view suffix) {
        stem.resize(255 - suffix.size(), 'x');
        return stem + std::string(suffix);
    };
    const struct {
        const char* label;
        std::string stem; // the suffix follows it
        std::string other; // a file the old reading took instead, or empty
    } cases[] = {
        {"blank", "Sensor 2", ""},
        {"hash", "Sensor#2", "Sensor 2"},
        {"both", "Line# 1 #", "Line  1  "},
        {"escape", "a#<3A>b", "a <3A>b"},
        {"nonLatin", "\xD0\xB6\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB", ""},
        {"long", "", ""},
    };
    OpenAndConnect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto path = [&](std::string_view suffix) {
            return scratch.Path() / (c.stem.empty() ? longest("Line# 1 \xD0\xB6 ", suffix) : c.stem + std::string(suffix));
        };
        const auto request = [&](std::u16string command, std::string_view suffix) {
            return command + textcommand::EncodeFileName(U(path(suffix).string()));
        };
        const auto decoy = [&](std::string_view suffix) {
            const auto other = scratch.Path() / (c.other + std::string(suffix));
            if (!c.other.empty()) std::ofstream(other, std::ios::binary) << "the other file";
            return other;
        };
        const auto untouched = [&](const std::filesystem::path& other) {
            if (c.other.empty()) return;
            std::ifstream in(other, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the other file") << other;
        };

        const auto content = decoy(".ds");
        sim().SetDsContent({1, 2, 3, 4, 5});
        EXPECT_EQ(AskText(request(u"IOL::DsStore filename=", ".ds")), "OK:");
        EXPECT_EQ(std::filesystem::file_size(path(".ds")), 5u);
        sim().SetDsContent({});
        EXPECT_EQ(AskText(request(u"IOL::DsLoad filename=", ".ds")), "OK:");
        EXPECT_EQ(sim().DsContent(), (Bytes{1, 2, 3, 4, 5}));
        untouched(content);

        const auto log = decoy(".csv");
        EXPECT_EQ(AskText(request(u"IOL::StartLogging cycle=100 filename=", ".csv")), "OK:100");
        EXPECT_EQ(Ask(u"IOL::StopLogging"), "OK:");
        EXPECT_TRUE(std::filesystem::is_regular_file(path(".csv")));
        untouched(log);
    }
}

TEST_F(TextCommands, OneOffOpensLeaveTheDriversMasterAsItWas)
{
    host_.master = Com();
    KnowMaster();
    const std::string product = ("USB200201" + sim().ComName()).substr(0, 15);
    EXPECT_EQ(Ask(u"USBRevision"), "2.1.0/1.0.3");
    EXPECT_EQ(Ask(u"GetProduct"), product);
    EXPECT_EQ(driver_.open.load(), 0);
    EXPECT_EQ(driver_.GetDeviceName(), Com());

    // A stored master that is gone: nothing, and the driver still knows its own.
    host_.master = u"COM999";
    EXPECT_EQ(Ask(u"USBRevision"), std::nullopt);
    EXPECT_EQ(Ask(u"GetProduct"), "");
    EXPECT_EQ(driver_.GetDeviceName(), Com());
    // So the next request opens the driver's master again.
    EXPECT_EQ(Ask(u"IOL::Read Index=16 SubIndex=0").value_or("").rfind("OK:", 0), 0u);
    EXPECT_EQ(driver_.open.load(), 1);

    // With the master open, its name is answered without opening anything.
    sim().ClearRequests();
    EXPECT_EQ(Ask(u"GetProduct"), product);
    EXPECT_EQ(sim().RequestCount(), 0u);
}

TEST_F(TextCommands, ComPortsListsTheMastersOfTheLineOnly)
{
    testsupport::RecordingLogger log;
    simmaster::Options other = simmaster::UnsupportedProductOptions();
    other.sysfsRoot = bench_->sys.Root();
    other.portMapDir = bench_->sys.PortMap();
    simmaster::SimMaster unsupported(other);
    const std::string com = sim().ComName();
    EXPECT_EQ(Ask(u"GetComPorts"), "1;USB200201" + com + ";USB IO-Link Master (" + com + ")");
    int found = 0, values = 0;
    for (const auto& l : log.Lines()) {
        EXPECT_NE(l.className.find("CDTMCoreImpl::Callback_SetItem"), std::string::npos);
        found += l.message.ends_with(" Item: ger\u00E4t gefunden");
        values += l.message.find(" ItemValue=;USB200201") != std::string::npos;
    }
    EXPECT_EQ(found, 2);
    EXPECT_EQ(values, 1);

    unsupported.Stop();
    sim().Stop();
    EXPECT_EQ(Ask(u"GetComPorts"), "0");
}

TEST_F(TextCommands, AMasterUnpluggedDuringUseIsOpenedAgainWhenBack)
{
    OpenAndConnect();
    sim().SetParameter(0x40, 0, {7});
    EXPECT_EQ(Ask(u"IOL::Read Index=64 SubIndex=0"), "OK:1 7 ");
    const std::string com = sim().ComName();
    sim().Unplug();
    const std::string failed = AskText(u"IOL::Read Index=64 SubIndex=0");
    EXPECT_EQ(failed.rfind("ERROR:-", 0), 0u) << failed;
    EXPECT_EQ(driver_.open.load(), 0);

    simmaster::Options back;
    back.comName = com;
    StartMaster(back);
    sim().SetParameter(0x40, 0, {8});
    std::string reply;
    ASSERT_TRUE(tessivotest::Eventually([&] {
        clock->Advance(10);
        return (reply = AskText(u"IOL::Read Index=64 SubIndex=0")) == "OK:1 8 ";
    })) << reply;
    EXPECT_EQ(driver_.open.load(), 1);
}

// A master that stops answering (a hung adapter: its port stays, nothing comes back). The frame's
// thread waits for a polled request a moment only; until that request ends (the device being
// reached, then, past the patience, the master not answering), and then while the master is
// marked silent, every request is answered at once without reaching the master. A probe apart from the requests finds the master once it answers again.
TEST_F(TextCommands, AMasterThatStopsAnsweringIsAnsweredForAtOnceAndProbedApart)
{
    host_.master = Com();
    KnowMaster();
    ASSERT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE");
    const std::string product = AskText(u"GetProduct");
    const std::string revision = AskText(u"USBRevision");
    ASSERT_FALSE(product.empty());
    ASSERT_NE(revision, "<empty>");
    const std::optional<simmaster::Bytes> tag = sim().GetParameter(24, 0);

    sim().Pause();
    sim().ClearRequests();
    // The clock stands still: the poll's answer waits for the patience to pass, and no longer.
    std::future<std::string> state = std::async(std::launch::async, [this] { return AskText(u"ConnectionState"); });
    ASSERT_TRUE(tessivotest::Eventually([&] { return sim().RequestCount() > 0; })) << "the poll never went out";
    EXPECT_EQ(state.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // In small steps until the poll is answered: the caller's wait may begin only after the
    // request went out, and the clock run meanwhile counts for the request under way.
    std::uint64_t advanced = 0;
    while (advanced < CTextCommandService::kPatienceMs &&
           state.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        clock->Advance(10);
        advanced += 10;
    }
    ASSERT_LT(advanced, CTextCommandService::kPatienceMs) << "the poll was not answered within the patience";
    // Being waited for: the device is being reached, and the pages keep their work waiting.
    EXPECT_EQ(state.get(), "ONLINE-,FALSE");
    // Waited for the whole patience: the master does not answer.
    clock->Advance(CTextCommandService::kPatienceMs - advanced);
    const std::size_t sent = sim().RequestCount();
    const Case whileUnanswered[] = {
        {u"ConnectionState", "SILENT,FALSE"},
        {u"IOL::Write Index=24 SubIndex=0 Data=41", "ERROR:-6"},
        {u"IOL::Read Index=16 SubIndex=0", "ERROR:-6"},
        {u"IOL::GetMode", "ERROR:-6"},
        {u"IOL::DsCommand command=1", "ERROR:-6"},
        {u"IOL::Connect", "FALSE"},
        {u"GetProduct", product},
        {u"USBRevision", revision},
        {u"USBDevice", plat::Utf16ToUtf8(Com())},
    };
    for (const Case& c : whileUnanswered) EXPECT_EQ(Ask(c.request), c.reply) << plat::Utf16ToUtf8(c.request);
    EXPECT_EQ(sim().RequestCount(), sent) << "a request reached the master";

    // The library's bound passes: that request costs only itself, and a later request opens the
    // master again, a poll or not, off the frame's thread. Left unanswered too, that open marks
    // the master silent. The pages poll on, as time goes by.
    {
        std::optional<RunningClock> time(std::in_place, *clock, 20);
        const bool marked = tessivotest::Eventually([&] {
            EXPECT_EQ(Ask(u"IOL::GetEvent"), "ERROR:-6");
            // The reopen being waited for, or past the patience.
            const std::string state = AskText(u"ConnectionState");
            EXPECT_TRUE(state == "SILENT,FALSE" || state == "ONLINE-,FALSE") << state;
            return driver_.MasterIsSilent();
        }, 60000);
        time.reset();
        ASSERT_TRUE(marked) << "never marked silent";
    }
    for (const Case& c : whileUnanswered) EXPECT_EQ(Ask(c.request), c.reply) << plat::Utf16ToUtf8(c.request);
    EXPECT_EQ(sim().GetParameter(24, 0), tag) << "a write reached the device";

    // The master answers again: the probe finds it, and the next requests reach it.
    sim().Resume();
    ASSERT_TRUE(tessivotest::Eventually([&] {
        clock->Advance(100);
        return !driver_.MasterIsSilent();
    }, 60000)) << "the probe never found the master answering";
    EXPECT_GE(driver_.Silence().ProbeCount(), 1);
    // The replies the master never gave are still owed on its line until their time has passed.
    LetTheOwedReplyLapse();
    // The reopen and the port's bring-up take their time: the state says the device is being
    // reached until they are done.
    {
        std::optional<RunningClock> time(std::in_place, *clock, 10);
        std::string back;
        const bool up = tessivotest::Eventually([&] {
            back = AskText(u"ConnectionState");
            return back == "ONLINE+,FALSE" || back == "ONLINE#,FALSE";
        }, 60000);
        time.reset();
        ASSERT_TRUE(up) << back;
    }
    EXPECT_EQ(Ask(u"IOL::Write Index=24 SubIndex=0 Data=41"), "OK:");
    EXPECT_EQ(sim().GetParameter(24, 0), std::optional<simmaster::Bytes>(simmaster::Bytes{0x41}));
}

// The owner of a silent master's mark goes (the DTM is released) while its probe waits for the
// master to answer an open: it does not wait for the probe, which ends by itself once the master
// library's bound has passed.
TEST_F(TextCommands, AnOwnerThatGoesNeverWaitsForItsProbe)
{
    sim().Pause();
    sim().ClearRequests();
    const int before = CSilentMaster::RunningProbes();
    auto silence = std::make_unique<CSilentMaster>();
    silence->SetMasterInUse(Com());
    silence->NoteOpen(Com(), true);
    ASSERT_TRUE(silence->InUseIsSilent());
    ASSERT_TRUE(tessivotest::Eventually([&] {
        clock->Advance(50);
        return sim().RequestCount() > 0;
    })) << "the probe never opened the master";
    // The clock stands still, so the probe's open cannot end meanwhile.
    std::future<void> gone = std::async(std::launch::async, [&] { silence.reset(); });
    EXPECT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the owner waited for its probe";
    ASSERT_TRUE(tessivotest::Eventually([&] {
        clock->Advance(100);
        return CSilentMaster::RunningProbes() == before;
    }, 60000)) << "the probe never ended";
    gone.get();
}

// The owner closes the driver and lets go of the service (the DTM is released) while a poll waits
// for a master that does not answer: neither waits for the poll, which keeps the service and the
// driver until it ends (the close ends what waits for a master that left the poll unanswered past
// its wait) and the master it worked on is closed.
TEST_F(TextCommands, AnOwnerThatGoesNeverWaitsForAPoll)
{
    host_.master = Com();
    KnowMaster();
    ASSERT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE");
    // The thread of that answered poll leaves right after its answer.
    ASSERT_TRUE(tessivotest::Eventually([] { return CTextCommandService::RunningPolls() == 0; }));
    sim().Pause();
    sim().ClearRequests();
    std::future<std::string> state = std::async(std::launch::async, [this] { return AskText(u"ConnectionState"); });
    ASSERT_TRUE(tessivotest::Eventually([&] { return sim().RequestCount() > 0; })) << "the poll never went out";
    // In small steps, far from the library's bound: the caller's wait may begin only after the
    // request went out.
    while (state.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) clock->Advance(10);
    EXPECT_EQ(state.get(), "ONLINE-,FALSE");
    ASSERT_EQ(CTextCommandService::RunningPolls(), 1);
    const int validations = host_.validations.load();

    // The clock stands still, so the poll cannot end meanwhile.
    std::future<void> gone = std::async(std::launch::async, [&] {
        service_->CloseDriver();
        service_.reset();
    });
    EXPECT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the owner waited for the poll";
    ASSERT_TRUE(tessivotest::Eventually([&] {
        clock->Advance(100);
        return CTextCommandService::RunningPolls() == 0;
    }, 60000)) << "the poll never ended";
    gone.get();
    EXPECT_EQ(host_.validations.load(), validations) << "the poll asked an owner that had gone";
    EXPECT_EQ(driver_.open.load(), 0);
}

// The work a person asks for and waits on - a log's start and stop, a write, a mode - is waited
// for like a poll: once the patience has passed without the master's answer, the frame's thread is
// answered that it was not carried out and the state says the master does not answer, while the
// request goes on on its own thread up to the library's bound. A master that answers after that
// finds nothing the page did not ask for: a log it starts then is stopped again, and the file the
// person chose stays as it was, byte for byte, since the page said it did not start. A content's
// load and store, which take their time on a master that answers, are waited for to their end:
// the master's late answer is theirs, and only the library's bound ends them on a silent master.
TEST_F(TextCommands, WorkAPersonWaitsOnIsSaidNotAnsweredOnceThePatienceHasPassed)
{
    const testsupport::ScratchDirectory scratch("textcmd-work-");
    const std::string csv = (scratch.Path() / "pd.csv").string();
    const std::string content = (scratch.Path() / "content.ds").string();
    const std::string earlier = (scratch.Path() / "earlier.ds").string();
    struct Work {
        const char* what;
        std::string request;
        std::string before; // asked first, of the answering master
        bool toItsEnd;      // waited for to its end
    };
    const Work works[] = {
        {"a log's start", "IOL::StartLogging cycle=100 filename=" + csv, "", false},
        {"a content's load", "IOL::DsLoad filename=" + earlier, "IOL::DsStore filename=" + earlier, true},
        {"a content's store", "IOL::DsStore filename=" + content, "", true},
        {"a write", "IOL::Write Index=24 SubIndex=0 Data=41", "", false},
        {"a mode", "IOL::SetMode Mode=1 Cycle=0Port=0 Preop=1", "", false},
        // Last: a silent master keeps the log it never heard the stop of.
        {"a log's stop", "IOL::StopLogging", "IOL::StartLogging cycle=100 filename=" + csv, false},
    };
    constexpr std::uint64_t kLateMs = 5000; // past the patience, within the library's bound
    const simmaster::Bytes stored{1, 2, 3, 4, 5};
    sim().SetDsContent(stored);
    const std::string personsFile = "the person's own lines\r\n1;2;3\r\n";
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // What the folder holds besides the files the cases name: nothing of a log left behind.
    const auto strays = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.Path()))
            if (entry.path().string() != csv && entry.path().string() != content && entry.path().string() != earlier)
                found.push_back(entry.path().filename().string());
        return found;
    };
    host_.master = Com();
    KnowMaster();
    for (const bool silent : {false, true}) {
        for (const Work& w : works) {
            SCOPED_TRACE(std::string(w.what) + (silent ? ", the master silent" : ", the master late"));
            {
                const RunningClock time(*clock, 10);
                ASSERT_TRUE(tessivotest::Eventually([&] {
                    const std::string state = AskText(u"ConnectionState");
                    return state == "ONLINE+,FALSE" || state == "ONLINE#,FALSE";
                }, 60000)) << "the master never answered again";
            }
            AwaitRequests();
            if (!w.before.empty()) ASSERT_TRUE(AskText(U(w.before)).starts_with("OK:")) << w.before;
            const bool logStart = w.request.starts_with("IOL::StartLogging");
            if (logStart) {
                std::ofstream(csv, std::ios::binary | std::ios::trunc) << personsFile;
                ASSERT_EQ(read(csv), personsFile);
            }
            if (silent) {
                sim().Pause();
            } else {
                simmaster::Fault late;
                late.kind = simmaster::FaultKind::LateReply;
                late.count = 1;
                late.delayMs = kLateMs;
                sim().InjectFault(late);
            }
            const std::size_t sent = sim().RequestCount();
            // The frame's thread serves its window while it waits; time passes only meanwhile, as
            // far as past the library's bound, where a wait to the work's end would end.
            testsupport::RecordingHostLoop window;
            window.maxRealMs = 1;
            const std::uint64_t start = clock->NowMs();
            window.onServe = [&] {
                if (w.toItsEnd || clock->NowMs() < start + 2 * kLateMs + 2000) clock->Advance(20);
            };
            std::optional<std::string> answer;
            {
                const testsupport::ScopedHostLoop installed(window);
                answer = Ask(U(w.request));
            }
            const std::uint64_t waited = clock->NowMs() - start;
            EXPECT_EQ(window.begun.load(), 1);
            if (w.toItsEnd) {
                // The master's answer, late or none within the library's bound, is the work's.
                EXPECT_EQ(answer, silent ? "ERROR:-6" : "OK:") << "the page was not told how the work ended";
                EXPECT_GE(waited, kLateMs) << "the page stopped waiting before the work ended";
                EXPECT_TRUE(tessivotest::Eventually([] { return CTextCommandService::RunningPolls() == 0; }))
                    << "the work's thread did not end with it";
                if (silent) {
                    const RunningClock time(*clock, 10);
                    EXPECT_EQ(Ask(u"ConnectionState"), "SILENT,FALSE") << "the master is not said to stop answering";
                }
                if (silent) sim().Resume();
                LetTheOwedReplyLapse();
                const std::string file = w.request.starts_with("IOL::DsStore") ? content : earlier;
                const std::string saved = read(file);
                EXPECT_EQ(simmaster::Bytes(saved.begin(), saved.end()), stored) << file;
                continue;
            }
            EXPECT_EQ(answer, "ERROR:-6") << "the page was not told that the work was not carried out";
            EXPECT_GE(waited, CTextCommandService::kPatienceMs);
            EXPECT_LT(waited, kLateMs) << "the page waited past the patience";
            EXPECT_EQ(CTextCommandService::RunningPolls(), 1) << "the work does not go on on its own thread";
            EXPECT_EQ(Ask(u"ConnectionState"), "SILENT,FALSE") << "the master is not said to stop answering";
            EXPECT_EQ(Ask(u"IOL::Read Index=16 SubIndex=0"), "ERROR:-6");
            EXPECT_EQ(sim().RequestCount(), sent + 1) << "a request reached the master meanwhile";
            // The library's bound passes, or the master answers late.
            ASSERT_TRUE(tessivotest::Eventually([&] {
                clock->Advance(50);
                return CTextCommandService::RunningPolls() == 0;
            }, 60000)) << "the work never ended";
            if (silent) sim().Resume();
            LetTheOwedReplyLapse();
            if (logStart) {
                EXPECT_EQ(read(csv), personsFile) << "the file of a log the page was told did not start was replaced";
                EXPECT_EQ(strays(), std::vector<std::string>{}) << "a log's file was left beside the person's";
            }
            // A silent master never took the stop of the log it runs (the master library's
            // matter); every other log is stopped.
            if (silent && w.request == "IOL::StopLogging") continue;
            EXPECT_EQ(Ask(u"IOL::RunningLog"), "OK:0") << "a log runs that the page was told did not start";
            EXPECT_TRUE(tessivotest::Eventually([&] { return !sim().Logging(); })) << "the master logs";
        }
    }
}

// A master that hands out its content in many short chunks, slowly, answers all the while: the
// page's save waits far past the patience for the whole of it, the content is saved, and the page
// is told that it was, with the master still said to answer.
TEST_F(TextCommands, AContentHandedOutSlowlyInShortChunksIsSavedAndAnsweredSaved)
{
    const testsupport::ScratchDirectory scratch("textcmd-slowds-");
    const std::string file = (scratch.Path() / "content.ds").string();
    const simmaster::Bytes content = StartSlowContentMaster(4096); // 26 s of the clock for all of it
    ASSERT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE");
    testsupport::RecordingHostLoop window;
    window.maxRealMs = 1;
    window.onServe = [&] { clock->Advance(20); };
    const std::uint64_t start = clock->NowMs();
    std::optional<std::string> answer;
    {
        const testsupport::ScopedHostLoop installed(window);
        answer = Ask(U("IOL::DsStore filename=" + file));
    }
    EXPECT_EQ(answer, "OK:");
    EXPECT_GT(clock->NowMs() - start, 5 * CTextCommandService::kPatienceMs) << "the content came at once";
    std::ifstream in(file, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(simmaster::Bytes(saved.begin(), saved.end()), content);
    AwaitRequests();
    EXPECT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE") << "the master is said not to answer";
}

// A content's transfer is waited for to its end, and judged meanwhile by what the master sends:
// once it has sent nothing for the patience, the page waiting for it is shown at once (and the
// DTM's state says) that the master does not answer; chunks that come again show it answering, and
// a master that answers slowly is never said silent. The clock moves only while the simulated
// master keeps up with it.
struct SilentTransfer {
    const char* name;
    // Chunks the master hands out before it hangs; -1: never, 0: from the request on.
    int chunksBeforeSilence;
    bool answersAgain;
    const char* answer;
};

class TransferSilence : public TextCommands, public ::testing::WithParamInterface<SilentTransfer> {};

TEST_P(TransferSilence, ThePageIsShownWhetherTheMasterStillSends)
{
    const SilentTransfer& c = GetParam();
    const testsupport::ScratchDirectory scratch("textcmd-dssilence-");
    const std::string file = (scratch.Path() / "content.ds").string();
    const simmaster::Bytes content = StartSlowContentMaster(1024); // 6.4 s of the clock for all of it
    ASSERT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE");
    constexpr std::uint64_t kChunkFrame = 5 + 3 + 16; // header, chunk header, data
    constexpr std::uint64_t kHeldMs = CTextCommandService::kPatienceMs + 1500;
    struct Shown {
        std::uint64_t atMs;
        bool silent;
        std::string state;
    };
    std::vector<Shown> shown;
    std::uint64_t silentFrom = 0;
    std::uint64_t answersFrom = 0;
    if (c.chunksBeforeSilence == 0) sim().Hang();
    const std::uint64_t linedBefore = sim().BytesOnLine();
    testsupport::RecordingHostLoop window;
    window.maxRealMs = 1;
    window.onServe = [&] {
        const std::uint64_t now = clock->NowMs();
        if (c.chunksBeforeSilence > 0 && silentFrom == 0 &&
            sim().BytesOnLine() - linedBefore >= static_cast<std::uint64_t>(c.chunksBeforeSilence) * kChunkFrame) {
            sim().Hang();
            silentFrom = now;
        }
        if (c.answersAgain && silentFrom != 0 && answersFrom == 0 && now >= silentFrom + kHeldMs) {
            sim().Resume();
            answersFrom = now;
        }
        // While the master answers, the clock waits for its chunks to be sent and read.
        const bool hung = silentFrom != 0 && answersFrom == 0;
        if (!sim().OutputBehind() && (hung || driver_.HeardAgoMs().value_or(0) < 1000)) clock->Advance(20);
    };
    const std::uint64_t start = clock->NowMs();
    if (c.chunksBeforeSilence == 0) silentFrom = start;
    std::optional<std::string> answer;
    {
        const testsupport::ScopedHostLoop installed(window);
        // The page's status: shown as the DTM states it then.
        const plat::WaitedDeviceScope page([&](bool silent) {
            shown.push_back({clock->NowMs(), silent, AskText(u"ConnectionState")});
        });
        answer = Ask(U("IOL::DsStore filename=" + file));
    }
    sim().Resume();
    EXPECT_EQ(answer, c.answer);
    if (c.chunksBeforeSilence < 0) {
        EXPECT_TRUE(shown.empty()) << "a master that answers slowly was shown silent after "
                                   << shown.front().atMs - start << " ms";
    } else {
        ASSERT_FALSE(shown.empty()) << "the silence was never shown";
        EXPECT_TRUE(shown.front().silent);
        // The last chunk came at most one pace before the hang.
        EXPECT_GE(shown.front().atMs + kChunkPauseMs + 20, silentFrom + CTextCommandService::kPatienceMs);
        EXPECT_LE(shown.front().atMs, silentFrom + CTextCommandService::kPatienceMs + 1000);
        EXPECT_EQ(shown.front().state, "SILENT,FALSE");
        if (c.answersAgain) {
            ASSERT_EQ(shown.size(), 2u) << "the master's chunks coming again were not shown";
            EXPECT_FALSE(shown[1].silent);
            EXPECT_GE(shown[1].atMs, answersFrom);
            EXPECT_LE(shown[1].atMs, answersFrom + 1000);
            EXPECT_FALSE(shown[1].state.starts_with("SILENT")) << shown[1].state;
        } else {
            // The transfer's failure says the master did not answer: nothing is shown as answering.
            EXPECT_EQ(shown.size(), 1u);
        }
    }
    AwaitRequests();
    if (std::string(c.answer) == "OK:") {
        std::ifstream in(file, std::ios::binary);
        const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(simmaster::Bytes(saved.begin(), saved.end()), content);
        EXPECT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Content, TransferSilence,
    ::testing::Values(SilentTransfer{"SilentFromTheStart", 0, false, "ERROR:-6"},
                      SilentTransfer{"SilentAfterSomeChunksAndBack", 10, true, "OK:"},
                      SilentTransfer{"SlowButAnswering", -1, false, "OK:"}),
    [](const ::testing::TestParamInfo<SilentTransfer>& info) { return std::string(info.param.name); });

// A log the master starts takes the place of the file the person chose, with that file's mode,
// whether the page waits for it serving its window or on its own thread, and leaves nothing beside
// it.
TEST_F(TextCommands, ALogTheMasterStartedTakesThePlaceOfThePersonsFile)
{
    const testsupport::ScratchDirectory scratch("textcmd-logplace-");
    const std::string csv = (scratch.Path() / "pd.csv").string();
    host_.master = Com();
    KnowMaster();
    ASSERT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE");
    for (const bool window : {true, false}) {
        SCOPED_TRACE(window ? "with a window" : "without a window");
        std::ofstream(csv, std::ios::binary | std::ios::trunc) << "the person's own lines\r\n";
        ASSERT_EQ(::chmod(csv.c_str(), 0640), 0);
        const std::optional<std::string> answer = StartLog(csv, window);
        ASSERT_TRUE(answer && answer->starts_with("OK:")) << answer.value_or("<empty>");
        EXPECT_TRUE(tessivotest::Eventually([&] { return sim().Logging(); })) << "the master does not log";
        std::ifstream in(csv, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("the person's own lines"), std::string::npos) << "the log is not at the chosen name";
        EXPECT_FALSE(text.empty()) << "the log's header is not at the chosen name";
        struct stat st {};
        ASSERT_EQ(::stat(csv.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.Path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"pd.csv"});
        AwaitRequests();
        EXPECT_NE(Ask(u"IOL::RunningLog"), "OK:0") << "no log runs";
        EXPECT_EQ(Ask(u"IOL::StopLogging"), "OK:");
    }
}

// Where the folder refuses the log the person's file's place (a rename the file system refuses,
// after the master library put the log at the name it was given), the page is told that the log
// did not start: the log is stopped, its file removed, and the person's file stays byte for byte.
TEST_F(TextCommands, ALogThatCannotTakeThePersonsPlaceIsStoppedAndTheFileKept)
{
    const testsupport::ScratchDirectory scratch("textcmd-logrefused-");
    const std::string csv = (scratch.Path() / "pd.csv").string();
    const std::string personsFile = "the person's own lines\r\n1;2;3\r\n";
    const auto read = [&] {
        std::ifstream in(csv, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    host_.master = Com();
    KnowMaster();
    ASSERT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE");
    for (const bool window : {true, false}) {
        SCOPED_TRACE(window ? "with a window" : "without a window");
        std::ofstream(csv, std::ios::binary | std::ios::trunc) << personsFile;
        // The master library's put in place, at the name the log was started under, comes first;
        // the one that follows is the log's into the person's place.
        std::atomic<int> replaces{0};
        std::optional<std::string> answer;
        {
            const plat::ScopedSaveFault refused([&replaces](plat::SaveStep step, std::size_t) {
                return step == plat::SaveStep::Replace && ++replaces == 2 ? EXDEV : 0;
            });
            answer = StartLog(csv, window);
            AwaitRequests();
        }
        EXPECT_EQ(replaces.load(), 2) << "the log did not take the person's place through the platform's save";
        EXPECT_EQ(answer, "ERROR:-10");
        EXPECT_EQ(read(), personsFile) << "the person's file changed";
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.Path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"pd.csv"}) << "the log's file was left beside the person's";
        EXPECT_EQ(Ask(u"IOL::RunningLog"), "OK:0") << "a log runs that the page was told did not start";
        EXPECT_TRUE(tessivotest::Eventually([&] { return !sim().Logging(); })) << "the master logs";
    }
}

// The frame's thread has a window to serve (the test's thread stands for it): a request the master
// answers late, a poll within the patience or work of any length, is answered as the master
// answers it, by a thread of its own, while the window is served. The clock moves only as far as
// the late reply needs, so no bound of the library or of the patience passes meanwhile.
TEST_F(TextCommands, WithAWindowToServeALateAnswerIsWaitedForWhileTheWindowIsServed)
{
    host_.master = Com();
    KnowMaster();
    ASSERT_EQ(Ask(u"ConnectionState"), "ONLINE#,FALSE");
    constexpr std::uint64_t kLateMs = 1500;
    const Case cases[] = {
        {u"ConnectionState", "ONLINE#,FALSE"},
        {u"IOL::Write Index=24 SubIndex=0 Data=41", "OK:"},
        {u"IOL::Read Index=24 SubIndex=0", "OK:1 65 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.request));
        simmaster::Fault late;
        late.kind = simmaster::FaultKind::LateReply;
        late.count = 1;
        late.delayMs = kLateMs;
        sim().InjectFault(late);
        testsupport::RecordingHostLoop window;
        window.maxRealMs = 1;
        const std::uint64_t start = clock->NowMs();
        // While the window is served time goes on, from when the master has the request up to
        // past its late reply.
        const std::size_t before = sim().RequestCount();
        std::optional<std::uint64_t> seenAt;
        window.onServe = [&] {
            if (!seenAt && sim().RequestCount() > before) seenAt = clock->NowMs();
            if (seenAt && clock->NowMs() < *seenAt + kLateMs + 100) clock->Advance(20);
        };
        const testsupport::ScopedHostLoop installed(window);
        // Until then, once the request has started, the plain part of the wait passes, in steps
        // far smaller than what is left of the patience. (A caller that never serves the window
        // gets the clock going on after a while, to end.)
        std::thread time([&] {
            ASSERT_TRUE(tessivotest::Eventually([] { return CTextCommandService::RunningPolls() > 0; }, 20000));
            const bool served = tessivotest::Eventually([&] {
                if (window.begun.load() > 0) return true;
                clock->Advance(4);
                return false;
            }, 20000);
            while (!served && window.ended.load() == 0 && clock->NowMs() < start + 20000) {
                clock->Advance(10);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        EXPECT_EQ(Ask(c.request), c.reply);
        time.join();
        EXPECT_EQ(window.begun.load(), 1) << "the window was not served while the master took its time";
        EXPECT_EQ(window.ended.load(), 1);
    }
    EXPECT_EQ(sim().GetParameter(24, 0), simmaster::Bytes{0x41});
}

} // namespace
