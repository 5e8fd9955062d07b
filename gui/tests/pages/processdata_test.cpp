#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "UCProcessData/UCProcessData.h"
#include "tests/support/PageFixture.h"
#include "tests/support/ScratchLibrary.h"
#include "tessivo_logfile.h"
#include "wtext.h"

namespace {

using orvandi::UCProcessData;
using orvandi::testing::PageFixture;

class ProcessData : public PageFixture {
protected:
    // A log file of this test's own folder: the page asks before it replaces a file that holds
    // something, so no test may name a file that another program could have written.
    std::u16string In(std::u16string_view name) const { return logs + u"/" + std::u16string(name); }
    testsupport::ScratchDirectory scratch{"orvandi-pd-"};
    const std::u16string logs = orvandi::testing::Text(scratch.Path().string());
    ProcessData()
    {
        for (const auto* data : {u"", u"00 00", u"05 05", u"01 02", u"03 04", u"07 08"})
            b.dtm->Answer(std::u16string(u"IOL::TransferImage Data=") + data, u"OK:2 18 52 ,8");
        b.dtm->Answer(u"IOL::ReadOutputImage", u"OK:2 0 0 ");
        b.gui->m_Device->SetSensorState(orvandi::FOUND);
        b.gui->SetUILabel(u"PROCESSEnterValidInterval", u"Intervall?", u"Interval?");
        b.gui->SetUILabel(u"PROCESSEnterValidFile", u"Datei?", u"File?");
        b.gui->SetUILabel(u"PROCESSIntervalRounded", u"Gerundet", u"Rounded");
        page->SetVisible(true);
        page->ChangeTimer.Connect([this](bool run) { timer.push_back(run); });
        page->RefreshContents(b.gui);
        page->Enable(2, true, true, true);
        page->ActualizeProcessData(nullptr);
        ClearRequests();
        timer.clear();
    }
    // The outputs the next one-time update sends.
    std::u16string SentOutputs()
    {
        ClearRequests();
        page->OneTimeUpdate = true;
        page->ActualizeProcessData(nullptr);
        return b.dtm.Requests().empty() ? u"" : b.dtm.Requests().front();
    }
    // The texts of a stop not carried out, and a log into pd.csv at 10 ms that the DTM starts.
    void ReadyToLogAndToSayAStopNotMade()
    {
        b.gui->SetUILabel(u"PROCESSLogNotStopped", u"Nicht beendet:", u"The log was not stopped:");
        b.gui->SetUILabel(u"PAGECallFailed", u"Der DTM meldet einen Fehler:", u"The DTM reports an error:");
        b.gui->SetUILabel(u"ERRORCode", u"Fehlercode", u"Error code");
        page->TBLogFile.SetText(In(u"pd.csv"));
        b.dtm->Answer(u"IOL::StartLogging cycle=10 filename=" + In(u"pd.csv"), u"OK:10");
    }
    std::vector<std::u16string> Messages() const
    {
        std::vector<std::u16string> texts;
        for (const auto& box : boxes->Requests()) texts.push_back(box.text);
        return texts;
    }

    plat::ui::UserControlPtr<UCProcessData> page = plat::ui::CreateUserControl<UCProcessData>();
    std::vector<bool> timer;
};

TEST_F(ProcessData, WriteTakesExactlyTheOutputLengthInTheShownFormat)
{
    struct Case {
        int format;
        std::u16string text;
        std::u16string sent;  // "" when the text is refused
    };
    const Case cases[] = {
        {1, u"0x5 0X05", u"IOL::TransferImage Data=05 05"}, {1, u"5 5", u""},
        {1, u" 0x01 0x02", u""},                          {1, u"0x01", u""},
        {1, u"0x01 0x02 0x03", u""},                      {1, u"", u""},
        {0, u"258", u"IOL::TransferImage Data=01 02"},    {0, u"65536", u""},
        {2, u"00000011 00000100", u"IOL::TransferImage Data=03 04"},
        {2, u"0011 00000100", u""},
    };
    for (const Case& c : cases) {
        b.gui->m_Device->SetOutputs(std::vector<BYTE>{0, 0});
        page->OptionAnzeige(c.format).SetValue(true);
        page->TextOutputs.SetText(c.text);
        page->OneTimeUpdate = false;
        timer.clear();
        page->BTWrite.ClickByUser();
        EXPECT_EQ(timer, std::vector<bool>{true});
        EXPECT_EQ(page->OneTimeUpdate, !c.sent.empty()) << plat::Utf16ToUtf8(c.text);
        EXPECT_EQ(SentOutputs(), c.sent.empty() ? u"IOL::TransferImage Data=00 00" : c.sent)
            << plat::Utf16ToUtf8(c.text);
    }
    // Enter in the field writes as the button does.
    page->OptionAnzeige(1).SetValue(true);
    page->TextOutputs.SetText(u"");
    page->TextOutputs.TypeByUser(u"0x07 0x08\r");
    EXPECT_EQ(SentOutputs(), u"IOL::TransferImage Data=07 08");
}

TEST_F(ProcessData, UpdatesReadOrExchangeAndFormatChangeRewritesOutputs)
{
    EXPECT_EQ(page->TextInputs.Text(), u"0x12 0x34");
    EXPECT_EQ(page->CheckValidIn.Value(), plat::ui::vbChecked);
    page->ActualizeProcessData(nullptr);
    EXPECT_EQ(b.dtm.Requests(), (std::vector<std::u16string>{u"IOL::TransferImage Data=", u"IOL::ReadOutputImage"}));

    // The read button sends the outputs once, also with auto update off.
    page->CheckAutoUpdate.SetValue(plat::ui::vbUnchecked);
    EXPECT_FALSE(page->AutoUpdate);
    page->Enable(2, false, true, true);
    page->ActualizeProcessData(nullptr);
    ASSERT_TRUE(page->BTRead.ClickByUser());
    ClearRequests();
    page->ActualizeProcessData(nullptr);
    EXPECT_EQ(b.dtm.Requests(), (std::vector<std::u16string>{u"IOL::TransferImage Data=00 00"}));

    // A failing read keeps the inputs and the valid mark.
    b.dtm->Answer(u"IOL::TransferImage Data=", u"ERROR:-5");
    ClearRequests();
    page->ActualizeProcessData(nullptr);
    EXPECT_EQ(page->TextInputs.Text(), u"0x12 0x34");

    // A two-octet image shows in decimal as one number; typing is discarded by the format change.
    page->TextOutputs.SetText(u"typed");
    page->OptionAnzeige(0).ClickByUser();
    EXPECT_TRUE(page->OneTimeUpdate);
    ClearRequests();
    page->ActualizeProcessData(nullptr);
    EXPECT_EQ(page->TextOutputs.Text(), u"0");
    EXPECT_EQ(page->TextInputs.Text(), u"4660");
    EXPECT_EQ(b.dtm.Requests(), (std::vector<std::u16string>{u"IOL::TransferImage Data=00 00"}));

    b.gui->m_Device->SetSensorState(orvandi::PREOP);
    page->OneTimeUpdate = true;
    ClearRequests();
    EXPECT_EQ(page->ActualizeProcessData(nullptr), 0);
    EXPECT_TRUE(b.dtm.Requests().empty());
    EXPECT_FALSE(page->OneTimeUpdate);
}

TEST_F(ProcessData, EnableFollowsValueAndFlags)
{
    page->Enable(1, false, true, true);
    EXPECT_FALSE(page->TextOutputs.Enabled());
    EXPECT_FALSE(page->CheckValid.Enabled());
    EXPECT_FALSE(page->BTWrite.Enabled());
    EXPECT_TRUE(page->BTRead.Enabled());
    EXPECT_EQ(page->TBInterval.Text(), u"10");
    EXPECT_FALSE(page->CheckValidIn.Enabled());
    page->Enable(2, true, false, true);
    EXPECT_FALSE(page->BTWrite.Enabled());
    EXPECT_FALSE(page->BTRead.Enabled());
    page->Enable(0, true, true, true);
    EXPECT_EQ(page->TBInterval.Text(), u"");
    EXPECT_EQ(page->TextInputs.Text(), u"");
    EXPECT_FALSE(page->CheckAutoUpdate.Enabled());
}

TEST_F(ProcessData, RefusedValidFlagUnchecksAndSendsTheReset)
{
    b.dtm->Answer(u"IOL::SetMode Mode=6 Cycle=0Port=0 Preop=0", u"ERROR:-3");
    page->CheckValid.ClickByUser();
    EXPECT_EQ(page->CheckValid.Value(), plat::ui::vbUnchecked);
    EXPECT_EQ(b.dtm.Requests(), (std::vector<std::u16string>{u"IOL::SetMode Mode=6 Cycle=0Port=0 Preop=0",
                                                             u"IOL::SetMode Mode=7 Cycle=0Port=0 Preop=0"}));
    EXPECT_EQ(timer, (std::vector<bool>{false, false, true, true}));
}

// A change of the valid mark that the master did not take - an error answer, or a call that fails
// on its way - is said in the page's language, and the box shows what the master was last told:
// a refused mark goes off (declaring the outputs invalid, as the box then says), a refused reset
// gets its tick back without another request.
TEST_F(ProcessData, AValidMarkTheMasterDidNotTakeIsSaidAndTheBoxShowsWhatHolds)
{
    b.gui->SetUILabel(u"PROCValidNotSet", u"Gültigkeit nicht geändert:", u"Valid mark not changed:");
    b.gui->SetUILabel(u"PAGECallFailed", u"Der DTM meldet einen Fehler:", u"The DTM reports an error:");
    b.gui->SetUILabel(u"ERRORCode", u"Fehlercode", u"Error code");
    const std::u16string valid = u"IOL::SetMode Mode=6 Cycle=0Port=0 Preop=0";
    const std::u16string invalid = u"IOL::SetMode Mode=7 Cycle=0Port=0 Preop=0";
    struct Case {
        bool toValid, raises;
        std::u16string why;
        std::vector<std::u16string> sent;
    };
    const Case cases[] = {
        {true, false, u"Error code -3", {valid, invalid}},
        {true, true, u"The DTM reports an error: gone", {valid, invalid}},
        {false, false, u"Error code -3", {invalid}},
        {false, true, u"The DTM reports an error: gone", {invalid}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.toValid ? "valid" : "invalid") + (c.raises ? ", raises" : ", error answer"));
        page->CheckValid.SetValue(c.toValid ? plat::ui::vbUnchecked : plat::ui::vbChecked);
        const std::u16string& request = c.toValid ? valid : invalid;
        if (c.raises)
            b.dtm->Fail(request, E_FAIL, u"gone");
        else
            b.dtm->Answer(request, u"ERROR:-3");
        ClearRequests();
        const auto before = boxes->Requests().size();
        page->CheckValid.ClickByUser();
        b.dtm->Forget(request);
        EXPECT_EQ(page->CheckValid.Value(), c.toValid ? plat::ui::vbUnchecked : plat::ui::vbChecked);
        EXPECT_EQ(b.dtm.Requests(), c.sent);
        ASSERT_EQ(boxes->Requests().size(), before + 1);
        EXPECT_EQ(boxes->Requests().back().text, u"Valid mark not changed:\r\n" + c.why);
        EXPECT_EQ(boxes->Requests().back().Icon(), static_cast<UINT>(MB_ICONERROR));
    }
}

// A stop of the log that is not carried out - it fails on its way to the DTM, or the DTM refuses
// it, as it does while the master is silent - is said in the page's language with the log's file.
// The person's untick then leaves the box ticked while the DTM still runs the log (or cannot
// tell), so that the log can be stopped again; a stop that finds no log is no failure.
TEST_F(ProcessData, AStopNotCarriedOutIsSaidAndTheBoxShowsTheLogThatRunsOn)
{
    ReadyToLogAndToSayAStopNotMade();
    const std::u16string stop = u"IOL::StopLogging";
    const auto ticked = [this] { return page->CheckLogging.Value() == plat::ui::vbChecked; };
    const auto startLog = [&] {
        b.dtm->Answer(u"IOL::RunningLog", u"OK:4");
        page->TBInterval.SetText(u"10");
        page->CheckLogging.ClickByUser();
        ASSERT_TRUE(ticked());
    };
    const struct {
        const char* name;
        std::optional<std::u16string> reply; // none: the call fails
        std::u16string running;              // the DTM's answer after the stop
        std::u16string why;                  // what is said, empty for nothing
        bool runsOn;
    } cases[] = {
        {"the call fails", std::nullopt, u"OK:4", u"The DTM reports an error: gone", true},
        {"refused, the log runs", u"ERROR:-6", u"OK:4", u"Error code -6", true},
        {"refused, the DTM cannot tell", u"ERROR:-6", u"Error:Unknown Service", u"Error code -6", true},
        {"refused, another log runs", u"ERROR:-7", u"OK:5", u"Error code -7", false},
        {"refused, no log runs", u"ERROR:-7", u"OK:0", u"Error code -7", false},
        {"no log to stop", u"ERROR:-12", u"OK:0", u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startLog();
        if (c.reply)
            b.dtm->Answer(stop, *c.reply);
        else
            b.dtm->Fail(stop, E_FAIL, u"gone");
        b.dtm->Answer(u"IOL::RunningLog", c.running);
        ClearRequests();
        const auto before = boxes->Requests().size();
        page->CheckLogging.ClickByUser();
        b.dtm->Forget(stop);
        EXPECT_EQ(ticked(), c.runsOn);
        const std::vector<std::u16string> asked{stop, u"IOL::RunningLog"};
        EXPECT_EQ(b.dtm.Requests(), c.why.empty() ? std::vector<std::u16string>{stop} : asked);
        ASSERT_EQ(boxes->Requests().size(), before + (c.why.empty() ? 0 : 1));
        if (!c.why.empty()) {
            EXPECT_EQ(boxes->Requests().back().text, u"The log was not stopped:\r\n" + In(u"pd.csv") + u"\r\n" + c.why);
            EXPECT_EQ(boxes->Requests().back().Icon(), static_cast<UINT>(MB_ICONERROR));
        }
        if (!c.runsOn) continue;
        // Stopped again, now carried out.
        ClearRequests();
        page->CheckLogging.ClickByUser();
        EXPECT_FALSE(ticked());
        EXPECT_EQ(b.dtm.Requests(), std::vector<std::u16string>{stop});
        EXPECT_EQ(boxes->Requests().size(), before + 1);
    }
}

// A closing control's page ends its log without waiting for the master and without a box: nobody
// is there to answer one. The DTM stops the log on a thread of its own; a log it could not stop
// now, or a call that failed, is told to the frame through the DTM, with the file. A log that
// runs under another number is another control's and is left alone.
TEST_F(ProcessData, AClosingPageEndsItsLogWithoutABoxAndTellsTheFrameWhatItCouldNot)
{
    ReadyToLogAndToSayAStopNotMade();
    const std::u16string close = u"IOL::CloseLogging";
    const struct {
        const char* name;
        std::u16string running;              // the DTM's log at the close
        std::optional<std::u16string> reply; // none: the call fails
        bool stops;                          // the stop is asked for
        std::u16string told;                 // what the frame is told, empty for nothing
    } cases[] = {
        {"stopped", u"OK:4", u"OK:", true, u""},
        {"no log left to stop", u"OK:4", u"ERROR:-12", true, u""},
        {"the master does not answer", u"OK:4", u"ERROR:-6", true, u"Error code -6"},
        {"the DTM cannot tell which log runs", u"Error:Unknown Service", u"ERROR:-6", true, u"Error code -6"},
        {"the call fails", u"OK:4", std::nullopt, true, u"The DTM reports an error: gone"},
        {"the log ended", u"OK:0", u"OK:", false, u""},
        {"another control's log runs", u"OK:5", u"OK:", false, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.dtm->Answer(u"IOL::RunningLog", u"OK:4");
        page->TBInterval.SetText(u"10");
        page->CheckLogging.ClickByUser();
        ASSERT_EQ(page->CheckLogging.Value(), plat::ui::vbChecked);
        b.dtm->Answer(u"IOL::RunningLog", c.running);
        if (c.reply)
            b.dtm->Answer(close, *c.reply);
        else
            b.dtm->Fail(close, E_FAIL, u"gone");
        ClearRequests();
        b.dtm->items.clear();
        const auto boxesBefore = boxes->Requests().size();
        timer.clear();
        page->EndLogging();
        b.dtm->Forget(close);
        EXPECT_EQ(page->CheckLogging.Value(), plat::ui::vbUnchecked);
        EXPECT_EQ(boxes->Requests().size(), boxesBefore) << plat::Utf16ToUtf8(boxes->Requests().back().text);
        const std::vector<std::u16string> asked =
            c.stops ? std::vector<std::u16string>{u"IOL::RunningLog", close} : std::vector<std::u16string>{u"IOL::RunningLog"};
        EXPECT_EQ(b.dtm.Requests(), asked);
        std::vector<std::pair<std::u16string, std::u16string>> told;
        if (!c.told.empty()) told.emplace_back(u"ERRORMESSAGE", u"The log was not stopped: " + In(u"pd.csv") + u" " + c.told);
        EXPECT_EQ(b.dtm->items, told);
        EXPECT_TRUE(timer.empty());
    }
}

TEST_F(ProcessData, LogStartValidatesAndShowsTheMastersInterval)
{
    page->TBLogFile.SetText(In(u"my log.csv"));
    b.dtm->Answer(u"IOL::StartLogging cycle=1 filename=" + In(u"my#log.csv"), u"OK:1");
    page->TBInterval.SetText(u"0");
    page->CheckLogging.ClickByUser();
    EXPECT_EQ(page->TBInterval.Text(), u"1");
    EXPECT_TRUE(Messages().empty());

    b.dtm->Answer(u"IOL::StartLogging cycle=7 filename=" + In(u"my#log.csv"), u"OK:8");
    page->CheckLogging.ClickByUser();
    page->TBInterval.SetText(u"7");
    ClearRequests();
    page->CheckLogging.ClickByUser();
    EXPECT_EQ(page->TBInterval.Text(), u"8");
    EXPECT_EQ(Messages(), std::vector<std::u16string>{u"Rounded"});
    EXPECT_EQ(boxes->Requests()[0].title, u"Quarnel Master 2.0");
    EXPECT_EQ(boxes->Requests()[0].Icon(), 0u);

    struct Case {
        std::u16string interval, file, message;
    };
    // A negative interval would reach the master as one of weeks: it is no valid interval.
    const Case refused[] = {
        {u"abc", In(u"p.csv"), u"Interval?"}, {u"-5", In(u"p.csv"), u"Interval?"}, {u"5", u"", u"File?"}};
    for (const Case& c : refused) {
        page->CheckLogging.SetValue(plat::ui::vbUnchecked);
        page->TBInterval.SetText(c.interval);
        page->TBLogFile.SetText(c.file);
        ClearRequests();
        const auto before = boxes->Requests().size();
        page->CheckLogging.ClickByUser();
        EXPECT_EQ(page->CheckLogging.Value(), plat::ui::vbUnchecked);
        EXPECT_EQ(b.dtm.Requests(), std::vector<std::u16string>{u"IOL::StopLogging"});
        ASSERT_EQ(boxes->Requests().size(), before + 1);
        EXPECT_EQ(boxes->Requests().back().text, c.message);
        EXPECT_EQ(boxes->Requests().back().Icon(), static_cast<UINT>(MB_ICONINFORMATION));
    }

}

// A start the master refuses: the field keeps what was asked for, the box goes off and the person
// learns why, with the file. No stop goes out: a log that runs is another control's.
TEST_F(ProcessData, ARefusedLogStartSaysWhyNamingTheFile)
{
    b.gui->SetUILabel(u"PROCESSLogNotStarted", u"-", u"The log was not started:");
    b.gui->SetUILabel(u"PROCESSLogFileNotWritable", u"-", u"The file cannot be created or written.");
    b.gui->SetUILabel(u"PROCESSLogRunning", u"-", u"A log is already running.");
    b.gui->SetUILabel(u"ERRORCode", u"-", u"Error code");
    struct Case {
        std::u16string reply, why;
    };
    const Case cases[] = {
        {u"ERROR:-10", u"The file cannot be created or written."},
        {u"ERROR:-12", u"A log is already running."},
        {u"ERROR:3", u"Error code -3"},
    };
    page->TBInterval.SetText(u"0");
    page->TBLogFile.SetText(u"/no such dir/p.csv");
    for (const Case& c : cases) {
        b.dtm->Answer(u"IOL::StartLogging cycle=1 filename=/no#such#dir/p.csv", c.reply);
        ClearRequests();
        const auto before = boxes->Requests().size();
        page->CheckLogging.ClickByUser();
        EXPECT_EQ(page->TBInterval.Text(), u"0");
        EXPECT_EQ(page->CheckLogging.Value(), plat::ui::vbUnchecked);
        EXPECT_EQ(b.dtm.Requests(), std::vector<std::u16string>{u"IOL::StartLogging cycle=1 filename=/no#such#dir/p.csv"});
        ASSERT_EQ(boxes->Requests().size(), before + 1);
        EXPECT_EQ(boxes->Requests().back().text, u"The log was not started:\r\n/no such dir/p.csv\r\n" + c.why);
        EXPECT_EQ(boxes->Requests().back().Icon(), static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(boxes->Requests().back().title, u"Quarnel Master 2.0");
    }
}

// Closing the page's control ends the log it runs, once, and asks its host for no tick.
TEST_F(ProcessData, EndingThePageStopsOnlyTheLogItRuns)
{
    page->EndLogging();
    EXPECT_TRUE(b.dtm.Requests().empty()) << "no log runs";
    page->TBLogFile.SetText(In(u"p.csv"));
    page->TBInterval.SetText(u"20");
    b.dtm->Answer(u"IOL::StartLogging cycle=20 filename=" + In(u"p.csv"), u"OK:20");
    page->CheckLogging.ClickByUser();
    ClearRequests();
    timer.clear();
    b.dtm->Answer(u"IOL::CloseLogging", u"OK:");
    page->EndLogging();
    EXPECT_EQ(b.dtm.Requests(), (std::vector<std::u16string>{u"IOL::RunningLog", u"IOL::CloseLogging"}));
    EXPECT_EQ(page->CheckLogging.Value(), plat::ui::vbUnchecked);
    EXPECT_TRUE(timer.empty());
    page->EndLogging();
    EXPECT_EQ(b.dtm.Requests().size(), 2u);
}

// The log this page started is asked after on every tick: once the DTM runs another log or none
// (the connection that held it ended), the box goes off, no stop goes out, and the person is told,
// with the file; while it runs, or while the DTM cannot tell, nothing changes. A file that holds
// something is replaced only when the person agrees.
TEST_F(ProcessData, ALogThatEndedWithoutThePersonIsShownStoppedAndAFullFileIsAskedAbout)
{
    b.gui->SetUILabel(u"PROCESSLogStopped", u"-", u"The log has stopped:");
    b.gui->SetUILabel(u"PROCESSLogConnectionEnded", u"-", u"The connection ended.");
    b.gui->SetUILabel(u"PROCESSLogFileHolds", u"-", u"The file holds a log:");
    b.gui->SetUILabel(u"PROCESSLogReplace", u"-", u"Replace it?");
    orvandi::testing::ScratchLibrary dir;
    const std::filesystem::path file = dir.Dir() / "pd.csv";
    const std::u16string path = orvandi::testing::Text(file.string());
    const std::u16string start = u"IOL::StartLogging cycle=20 filename=" + path;
    ASSERT_EQ(path.find(u' '), std::u16string::npos);
    page->TBLogFile.SetText(path);
    b.dtm->Answer(start, u"OK:20");
    const auto ticked = [this] { return page->CheckLogging.Value() == plat::ui::vbChecked; };
    const struct {
        const char* name;
        std::u16string running; // the DTM's answer on the tick
        bool stopped;
    } cases[] = {
        {"it runs", u"OK:4", false},
        {"the DTM cannot tell", u"Error:Unknown Service", false},
        {"none runs", u"OK:0", true},
        {"another runs", u"OK:5", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        page->CheckLogging.SetValue(plat::ui::vbUnchecked);
        page->TBInterval.SetText(u"20");
        b.dtm->Answer(u"IOL::RunningLog", u"OK:4");
        page->CheckLogging.ClickByUser();
        ASSERT_TRUE(ticked());
        b.dtm->Answer(u"IOL::RunningLog", c.running);
        ClearRequests();
        const auto before = boxes->Requests().size();
        page->ActualizeLogging();
        EXPECT_EQ(ticked(), !c.stopped);
        EXPECT_EQ(b.dtm.Requests(), std::vector<std::u16string>{u"IOL::RunningLog"});
        ASSERT_EQ(boxes->Requests().size(), before + (c.stopped ? 1 : 0));
        if (!c.stopped) continue;
        EXPECT_EQ(boxes->Requests().back().text, u"The log has stopped:\r\n" + path + u"\r\nThe connection ended.");
        EXPECT_EQ(boxes->Requests().back().Icon(), static_cast<UINT>(MB_ICONWARNING));
        ClearRequests();
        page->ActualizeLogging();
        EXPECT_TRUE(b.dtm.Requests().empty()) << "a stopped log is asked after";
    }

    // The file holds something: "No" starts nothing, "Yes" starts the log there. The question
    // says the file holds a log only where it begins with a log's header line.
    b.gui->SetUILabel(u"PROCESSFileExists", u"-", u"The file exists:");
    const std::string header(tessivo::logfile::kHeader);
    const struct {
        const char* name;
        std::string content;
        std::u16string asked;
    } files[] = {
        {"a log", header + "\r\n\"2026/01/02 03:04:05.006\";0;1;1;7\r\n", u"The file holds a log:"},
        {"a log's header alone", header + "\r\n", u"The file holds a log:"},
        {"the person's notes", "notes of the week\r\n", u"The file exists:"},
        {"a log's first columns only", "Time;Port\r\nrow\r\n", u"The file exists:"},
        {"a header without its line end", header, u"The file exists:"},
    };
    for (const auto& f : files) {
        { std::ofstream(file, std::ios::binary) << f.content; }
        for (const int answer : {IDNO, IDYES}) {
            SCOPED_TRACE(std::string(f.name) + (answer == IDNO ? ", no" : ", yes"));
            page->CheckLogging.SetValue(plat::ui::vbUnchecked);
            ClearRequests();
            boxes->Queue(answer);
            const auto before = boxes->Requests().size();
            page->CheckLogging.ClickByUser();
            ASSERT_EQ(boxes->Requests().size(), before + 1);
            EXPECT_EQ(boxes->Requests().back().text, f.asked + u"\r\n" + path + u"\r\nReplace it?");
            EXPECT_EQ(boxes->Requests().back().Buttons(), static_cast<UINT>(MB_YESNO));
            EXPECT_EQ(ticked(), answer == IDYES);
            const std::vector<std::u16string> sent = b.dtm.Requests();
            EXPECT_EQ(std::count(sent.begin(), sent.end(), start), answer == IDYES ? 1 : 0);
            EXPECT_EQ(std::count(sent.begin(), sent.end(), u"IOL::StopLogging"), 0)
                << "a stop that could end another's log";
        }
    }
}

TEST_F(ProcessData, ALogStartThatFailsIsSkippedAndTheBoxFollowsTheLog)
{
    // The DTM's answer fails as a call: the handler goes on as for a refused start; the box goes
    // off and the message carries the call's error.
    b.gui->SetUILabel(u"PROCESSLogNotStarted", u"-", u"The log was not started:");
    page->TBInterval.SetText(u"20");
    page->TBLogFile.SetText(In(u"p.csv"));
    b.dtm->Fail(u"IOL::StartLogging cycle=20 filename=" + In(u"p.csv"), E_FAIL, u"the master is gone");
    ClearRequests();
    const auto before = boxes->Requests().size();
    page->CheckLogging.ClickByUser();
    ASSERT_EQ(boxes->Requests().size(), before + 1);
    EXPECT_EQ(boxes->Requests().back().text, u"The log was not started:\r\n" + In(u"p.csv") + u"\r\nthe master is gone");
    EXPECT_EQ(page->CheckLogging.Value(), plat::ui::vbUnchecked);
    EXPECT_EQ(page->TBInterval.Text(), u"20");
    EXPECT_EQ(b.dtm.Requests(), (std::vector<std::u16string>{u"IOL::StartLogging cycle=20 filename=" + In(u"p.csv")}));
    EXPECT_EQ(timer.back(), true);
}

TEST_F(ProcessData, LogFileButtonOffersTheProposedName)
{
    dialogs->Choose(u"/data/pd.csv");
    page->BTLogFile.ClickByUser();
    EXPECT_EQ(page->TBLogFile.Text(), u"/data/pd.csv");
    EXPECT_EQ(dialogs->Requests()[0].fileName, u"ProcessData.csv");
    EXPECT_EQ(timer, (std::vector<bool>{false, true}));
}

} // namespace
