#include <gtest/gtest.h>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "IOLinkComm/IOLinkComm.h"
#include "IOLinkParameterStorage/IOLinkParameterStorage.h"
#include "tests/support/PageFixture.h"
#include "tests/support/ScratchLibrary.h"
#include "EarlierFile.h"
#include "wholefile.h"
#include "wtext.h"

namespace {

using orvandi::IOLinkParameterStorage;
using orvandi::UCDataStorage;
using orvandi::testing::ModeReply;
using orvandi::testing::PageFixture;
using orvandi::testing::ScratchLibrary;
using orvandi::testing::Text;

class DataStorage : public PageFixture {
protected:
    DataStorage()
    {
        for (const auto* key : {u"DSEnabled", u"DSDisabled", u"DSModeAuto", u"DSModeManual", u"DSUpload",
                                u"DSDownload", u"DSClear", u"DSStore", u"DSLoad"})
            b.gui->SetUILabel(key, key, key);
        State(u"ONLINE+,FALSE");
        host->SetVisible(true);
        host->RefreshContents(b.gui);
        Elapse(10);
    }
    void Tick() { Elapse(10); }
    // The host's next `count` ticks.
    void Ticks(int count)
    {
        for (int i = 0; i < count; ++i) Elapse(300);
    }
    std::string ReadFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    plat::ui::UserControlPtr<IOLinkParameterStorage> host = plat::ui::CreateUserControl<IOLinkParameterStorage>();
    UCDataStorage& page = *host->UCDataStorage1;
};

TEST_F(DataStorage, CheckBoxesLogAtOnceAndConfigureOnTheTick)
{
    EXPECT_FALSE(page.CheckAutoMode.Enabled()) << "nothing but the switch until it is on";
    EXPECT_FALSE(page.Command1.Enabled());
    page.CheckEnable.ClickByUser();
    EXPECT_EQ(b.gui->m_Device->DataStorageLog, u"\r\nDSEnabled");
    ClearRequests();
    Tick();
    EXPECT_EQ(Count(u"IOL::DsConfigure config=128"), 1u);
    EXPECT_EQ(page.TextLog.Text(), u"\r\nDSEnabled");
    EXPECT_TRUE(page.Command1.Enabled());

    page.CheckAutoMode.ClickByUser();
    Tick();
    EXPECT_EQ(Count(u"IOL::DsConfigure config=129"), 1u);
    EXPECT_FALSE(page.Command1.Enabled()) << "no manual upload in automatic mode";
    ClearRequests();
    page.CheckEnable.ClickByUser();
    page.CheckEnable.ClickByUser();
    Tick();
    const auto configured = [&] {
        std::vector<std::u16string> sent;
        for (const std::u16string& request : b.dtm.Requests())
            if (request.starts_with(u"IOL::DsConfigure")) sent.push_back(request);
        return sent;
    };
    // Each click is carried out, in the order made: off, then on again.
    EXPECT_EQ(configured(), (std::vector<std::u16string>{u"IOL::DsConfigure config=0", u"IOL::DsConfigure config=129"}));
    // ... and as the boxes showed it when it was made: switched on while the upload showed manual,
    // it is switched on manual, though automatic was ticked before the tick came.
    page.CheckAutoMode.ClickByUser();
    Tick();
    ClearRequests();
    page.CheckEnable.ClickByUser();
    page.CheckEnable.ClickByUser();
    ASSERT_TRUE(page.CheckAutoMode.ClickByUser());
    Tick();
    EXPECT_EQ(configured(), (std::vector<std::u16string>{u"IOL::DsConfigure config=0", u"IOL::DsConfigure config=128",
                                                         u"IOL::DsConfigure config=129"}));
    page.CheckAutoMode.ClickByUser();
    Tick();

    // In SIO the request waits for a device.
    State(u"SIO,FALSE");
    Elapse(300);
    EXPECT_FALSE(page.Command3.Enabled());
    EXPECT_TRUE(page.Command6.Enabled());
    RecordEvents(*host);
    page.Command6.ClickByUser();
    EXPECT_EQ(PageFixture::Tick(10), (std::vector<std::string>{"state 4", "busy"}));
    EXPECT_EQ(PageFixture::Tick(300), (std::vector<std::string>{"state 4", "busy"})) << "a pending request makes every tick a change";
    EXPECT_EQ(Count(u"IOL::DsCommand command=3"), 0u);
    EXPECT_EQ(host->PendingReason(), 7);
    State(u"ONLINE-,FALSE");
    Elapse(300);
    EXPECT_TRUE(page.Command3.Enabled());
    State(u"ONLINE#,FALSE");
    Elapse(300);
    EXPECT_EQ(Count(u"IOL::DsCommand command=3"), 1u);
    EXPECT_TRUE(page.TextLog.Text().ends_with(u"\r\nDSClear"));
}

// A new page stands as its host's first tick leaves it: nothing greys after it is shown.
TEST_F(DataStorage, ANewPageIsCreatedAsItsFirstTickLeavesIt)
{
    auto fresh = plat::ui::CreateUserControl<UCDataStorage>();
    const std::pair<const plat::ui::Control*, bool> expected[] = {
        {&fresh->CheckEnable, true}, {&fresh->CheckAutoMode, false}, {&fresh->Command1, false},
        {&fresh->Command5, false},   {&fresh->Command6, false},      {&fresh->Command2, false},
        {&fresh->Command3, false},   {&fresh->Command4, true}};
    const auto enabled = [&] {
        std::vector<bool> all;
        for (const auto& [control, on] : expected) all.push_back(control->Enabled());
        return all;
    };
    std::vector<bool> wanted;
    for (const auto& [control, on] : expected) wanted.push_back(on);
    EXPECT_EQ(enabled(), wanted);
    fresh->RefreshContents(b.gui);
    for (const orvandi::eState state : {orvandi::UNKNOWN, orvandi::OFFLINE}) {
        fresh->Enable(state);
        EXPECT_EQ(enabled(), wanted) << state;
    }
}

TEST_F(DataStorage, RevisionOneZeroLocksThePage)
{
    b.dtm->Answer(u"IOL::GetMode", ModeReply({0, 0x49, 0x0A, 0x1B, 0x10, 0x81, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    b.gui->m_Device->SetSensorState(orvandi::OFFLINE);
    b.gui->m_Device->SetSensorState(orvandi::FOUND);
    page.CheckEnable.SetValue(plat::ui::vbChecked);
    b.gui->m_Device->m_DSLoaded = true;
    page.Enable(orvandi::FOUND);
    EXPECT_FALSE(page.CheckEnable.Enabled());
    for (const auto* button : {&page.Command1, &page.Command5, &page.Command6, &page.Command3, &page.Command4})
        EXPECT_FALSE(button->Enabled()) << plat::Utf16ToUtf8(button->Name());
    EXPECT_FALSE(page.CheckAutoMode.Enabled());
    EXPECT_TRUE(page.Command2.Enabled()) << "save follows the stored content";
}

TEST_F(DataStorage, ContentFilesKeepWhatIsPendingAndNeverDeleteFirst)
{
    ScratchLibrary dir;
    const auto path = dir.Dir() / "my content.ds";
    { std::ofstream(path) << "earlier content"; }
    b.gui->m_Device->m_DSLoaded = true;
    page.Enable(orvandi::FOUND);
    page.CheckEnable.ClickByUser();
    dialogs->Choose(Text(path.string()));
    ASSERT_TRUE(page.Command2.ClickByUser());
    EXPECT_EQ(Count(u"IOL::DsStore filename=" + Text(dir.Dir().string()) + u"/my#content.ds"), 1u)
        << plat::Utf16ToUtf8(b.dtm.Requests().empty() ? u"" : b.dtm.Requests().back());
    EXPECT_EQ(ReadFile(path), "earlier content") << "the DTM, not the page, replaces the file";
    EXPECT_EQ(host->PendingReason(), 3) << "the file button asks for a tick only";
    ClearRequests();
    Tick();
    EXPECT_EQ(Count(u"IOL::DsConfigure config=128"), 1u);
    EXPECT_TRUE(page.TextLog.Text().ends_with(u"DSStore" + Text(path.string())));

    dialogs->Choose(Text(path.string()));
    page.Command3.ClickByUser();
    EXPECT_EQ(dialogs->Requests().back().kind, plat::ui::FileDialogKind::Open);
    EXPECT_EQ(dialogs->Requests().back().fileName, u"DataStorage.ds");
    EXPECT_EQ(ReadFile(path), "earlier content");
}

TEST_F(DataStorage, SavedLogIsEmptiedOnlyOnceWritten)
{
    ScratchLibrary dir;
    page.CheckEnable.ClickByUser();
    Tick();
    dialogs->Choose(u"/nonexistent-dir/DataStorageLog.txt");
    page.Command4.ClickByUser();
    EXPECT_EQ(page.TextLog.Text(), u"\r\nDSEnabled");
    EXPECT_EQ(b.gui->m_Device->DataStorageLog, u"\r\nDSEnabled");
    EXPECT_EQ(boxes->Requests().size(), 1u);

    const auto path = dir.Dir() / "log.txt";
    dialogs->Choose(Text(path.string()));
    page.Command4.ClickByUser();
    EXPECT_EQ(ReadFile(path), "\r\nDSEnabled\r\n");
    EXPECT_EQ(page.TextLog.Text(), u"");
    EXPECT_EQ(b.gui->m_Device->DataStorageLog, u"");
}

// A log that was not saved says why, beside the file's name, and stays in the page.
TEST_F(DataStorage, ALogThatWasNotSavedSaysWhy)
{
    for (const auto* key : {u"DSLogNotSaved", u"DSFileNotPermitted", u"FILEDiskFull", u"FILEReadOnly", u"FILENoFolder",
                            u"FILENotAFile", u"FILEChangedMeanwhile", u"DSFileUnwritable", u"ERRORCode"})
        b.gui->SetUILabel(key, key, key);
    ScratchLibrary dir;
    std::filesystem::create_directory(dir.Dir() / "folder.txt");
    struct Case {
        const char* name;
        std::filesystem::path path;
        plat::SaveStep step; // the step that fails, None: none is made to
        int error;
        std::u16string why;
    };
    const Case cases[] = {
        {"no such folder", dir.Dir() / "gone" / "log.txt", plat::SaveStep::None, 0, u"FILENoFolder"},
        {"a folder of that name", dir.Dir() / "folder.txt", plat::SaveStep::None, 0, u"FILENotAFile"},
        {"not allowed", dir.Dir() / "log.txt", plat::SaveStep::Create, EACCES, u"DSFileNotPermitted"},
        {"a sticky folder", dir.Dir() / "log.txt", plat::SaveStep::Replace, EPERM, u"DSFileNotPermitted"},
        // A FAT stick's driver answers EPERM to a write on a full disk where the writer cannot
        // tell: no permission.
        {"EPERM at the write", dir.Dir() / "log.txt", plat::SaveStep::Write, EPERM, u"DSFileUnwritable (ERRORCode 1)"},
        {"the disk fills", dir.Dir() / "log.txt", plat::SaveStep::Write, ENOSPC, u"FILEDiskFull"},
        {"a read-only disk", dir.Dir() / "log.txt", plat::SaveStep::Replace, EROFS, u"FILEReadOnly"},
        {"anything else", dir.Dir() / "log.txt", plat::SaveStep::Write, EIO, u"DSFileUnwritable (ERRORCode 5)"},
        // A name gone once the file was written is no missing folder: the losing save of two of
        // one name at once (a FUSE driver's answer), or a folder removed meanwhile.
        {"gone at the rename", dir.Dir() / "log.txt", plat::SaveStep::Replace, ENOENT, u"FILEChangedMeanwhile"},
        {"the path led elsewhere at the rename", dir.Dir() / "log.txt", plat::SaveStep::Replace, EAGAIN,
         u"FILEChangedMeanwhile"},
    };
    page.CheckEnable.ClickByUser();
    Tick();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::ScopedSaveFault fault([&c](plat::SaveStep step, std::size_t) { return step == c.step ? c.error : 0; });
        dialogs->Choose(Text(c.path.string()));
        const auto before = boxes->Requests().size();
        page.Command4.ClickByUser();
        ASSERT_EQ(boxes->Requests().size(), before + 1);
        EXPECT_EQ(boxes->Requests().back().text, u"DSLogNotSaved\r\n" + Text(c.path.string()) + u"\r\n" + c.why);
        EXPECT_EQ(page.TextLog.Text(), u"\r\nDSEnabled");
        EXPECT_FALSE(std::filesystem::exists(dir.Dir() / "log.txt"));
    }
}

// Loading a file: whatever can be read goes to the master, which judges the content; only an
// unreadable, empty or oversized file stays here. A load that did not happen says why, naming the
// file, in a message and in the log, in place of the line of a done load.
TEST_F(DataStorage, LoadingSendsWhatCanBeReadAndSaysWhyAFileWasNotLoaded)
{
    for (const auto* key : {u"DSNotLoaded", u"DSFileEmpty", u"DSFileTooLong", u"DSFileUnreadable", u"DSMasterRefused",
                            u"ERRORCode"})
        b.gui->SetUILabel(key, key, key);
    ScratchLibrary dir;
    const auto write = [&dir](const char* name, const std::string& bytes) {
        const auto path = dir.Dir() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    struct Case {
        std::filesystem::path file;
        std::u16string reply;  // the DTM's answer, when the file goes out
        std::u16string why;    // the reason shown, empty for a done load
    };
    const Case cases[] = {
        {write("notes.txt", "Some notes, not what a master keeps.\r\n"), u"ERROR:2", u"DSMasterRefused 2"},
        {write("good.ds", "any bytes the master takes"), u"OK:", u""},
        {write("full.ds", std::string(UCDataStorage::kMaxContent, '\x5A')), u"OK:", u""},
        {write("empty.ds", ""), u"", u"DSFileEmpty"},
        {write("long.ds", std::string(UCDataStorage::kMaxContent + 1, '\0')), u"", u"DSFileTooLong"},
        {dir.Dir() / "missing.ds", u"", u"DSFileUnreadable"},
        {dir.Dir(), u"", u"DSFileUnreadable"},
        // The DTM's own answers: a file it could not read, more than the master announced it
        // holds, a master that did not answer.
        {write("gone.ds", "x"), u"ERROR:-10", u"DSFileUnreadable"},
        {write("large.ds", "y"), u"ERROR:-4", u"DSFileTooLong"},
        {write("late.ds", "z"), u"ERROR:-6", u"ERRORCode -6"},
    };
    page.Enable(orvandi::FOUND);
    for (const Case& c : cases) {
        const std::u16string path = Text(c.file.string());
        const std::u16string sent = u"IOL::DsLoad filename=" + path; // the scratch folder has no blanks
        if (!c.reply.empty()) b.dtm->Answer(sent, c.reply);
        ClearRequests();
        const auto before = boxes->Requests().size();
        dialogs->Choose(path);
        page.Command3.ClickByUser();
        SCOPED_TRACE(c.file.string());
        EXPECT_EQ(Count(sent), c.reply.empty() ? 0u : 1u);
        if (c.why.empty()) {
            EXPECT_EQ(boxes->Requests().size(), before);
            EXPECT_TRUE(b.gui->m_Device->DataStorageLog.ends_with(u"\r\nDSLoad" + path));
            continue;
        }
        ASSERT_EQ(boxes->Requests().size(), before + 1);
        EXPECT_EQ(boxes->Requests().back().text, u"DSNotLoaded\r\n" + path + u"\r\n" + c.why);
        EXPECT_EQ(boxes->Requests().back().Icon(), static_cast<UINT>(MB_ICONERROR));
        EXPECT_TRUE(b.gui->m_Device->DataStorageLog.ends_with(u"\r\nDSNotLoaded " + path));
    }
    EXPECT_EQ(ReadFile(dir.Dir() / "notes.txt"), "Some notes, not what a master keeps.\r\n") << "only read";
}

TEST_F(DataStorage, ASaveThatFailedSaysSoNamingTheFile)
{
    for (const auto* key : {u"DSNotStored", u"DSFileUnwritable", u"DSFileNotPermitted", u"ERRORCode"})
        b.gui->SetUILabel(key, key, key);
    b.gui->m_Device->m_DSLoaded = true;
    page.Enable(orvandi::FOUND);
    struct Case {
        std::u16string reply, why;
    };
    for (const Case& c : {Case{u"ERROR:-10", u"DSFileUnwritable"}, Case{u"ERROR:-21", u"DSFileNotPermitted"},
                          Case{u"ERROR:-7", u"ERRORCode -7"}}) {
        b.dtm->Answer(u"IOL::DsStore filename=/nonexistent-dir/x.ds", c.reply);
        dialogs->Choose(u"/nonexistent-dir/x.ds");
        const auto before = boxes->Requests().size();
        page.Command2.ClickByUser();
        ASSERT_EQ(boxes->Requests().size(), before + 1);
        EXPECT_EQ(boxes->Requests().back().text, u"DSNotStored\r\n/nonexistent-dir/x.ds\r\n" + c.why);
        EXPECT_TRUE(b.gui->m_Device->DataStorageLog.ends_with(u"\r\nDSNotStored /nonexistent-dir/x.ds"));
    }
}

// A request waits for a device of the master it was asked on; when the DTM's master is another by
// then, it is dropped unsent and the log says why.
TEST_F(DataStorage, ARequestOfAMasterNoLongerInUseIsDroppedWithALogLine)
{
    b.gui->SetUILabel(u"PAGEMasterChanged", u"nicht mehr", u"no longer");
    b.dtm->Answer(u"USBDevice", u"COM7");
    Elapse(300);
    State(u"SIO,FALSE");
    Elapse(300);
    page.CheckEnable.ClickByUser();
    Tick();
    ASSERT_NE(host->PendingReason(), 0) << "no device: the request waits";
    ClearRequests();
    b.dtm->Answer(u"USBDevice", u"COM8");
    State(u"ONLINE+,FALSE");
    for (int ms = 0; host->PendingReason() != 0 && ms < 3000; ms += 10) Elapse(10);
    EXPECT_EQ(host->PendingReason(), 0);
    EXPECT_EQ(Count(u"IOL::DsConfigure config=128"), 0u);
    Tick();
    EXPECT_TRUE(page.TextLog.Text().ends_with(u"\r\nno longer COM7.")) << plat::Utf16ToUtf8(page.TextLog.Text());
}

// Five units of one model take turns under one COM name: each change is marked in the event list
// and in the log, naming the unit now in use, below the rows of the earlier ones, and the switch
// and the upload mode show only what was chosen on the unit now in use (going off for a new one
// sends nothing). The same unit back after it went keeps its rows and its boxes.
TEST_F(DataStorage, UnitsInTurnUnderOneComNameAreMarkedAndTheBoxesAreTheirOwn)
{
    orvandi::IOLinkComm::SetGui(b.gui);
    b.gui->SetUILabel(u"PAGEUnitInUse", u"Der verwendete Master ist jetzt", u"The master in use is now");
    b.gui->SetUILabel(u"PAGESerialNumber", u"Seriennummer", u"serial number");
    auto& events = host->UCEventData1->ListView1;
    const auto mark = [](int unit) {
        return u"The master in use is now COM7 (USB200201, serial number C000" + Text(std::to_string(unit)) + u").";
    };
    const auto ticked = [](const plat::ui::CheckBox& box) { return box.Value() == plat::ui::vbChecked; };
    b.dtm->Answer(u"USBDevice", u"COM7");
    b.dtm->Answer(u"GetProduct", u"USB200201COM7");
    b.dtm->Answer(u"USBSerialNumber", u"C0001");
    Ticks(1);
    for (int unit = 1; unit <= 5; ++unit) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        if (unit > 1) {
            // The earlier unit unplugged, the next one plugged in under its COM name.
            State(u"OFFLINE,FALSE");
            Ticks(1);
            b.dtm->Answer(u"USBSerialNumber", Text("C000" + std::to_string(unit)));
            State(u"ONLINE+,FALSE");
            const int rowsBefore = events.ItemCount();
            ClearRequests();
            // The list takes in what the store holds at the start of the next tick.
            Ticks(2);
            ASSERT_EQ(events.ItemCount(), rowsBefore + 1) << "the change has no row";
            EXPECT_EQ(events.Item(events.ItemCount()).SubItem(3), mark(unit));
            EXPECT_EQ(events.Item(events.ItemCount()).Text(), u"");
            EXPECT_TRUE(page.TextLog.Text().ends_with(u"\r\n" + mark(unit))) << plat::Utf16ToUtf8(page.TextLog.Text());
            EXPECT_FALSE(ticked(page.CheckEnable)) << "the box shows what was chosen on another unit";
            EXPECT_FALSE(ticked(page.CheckAutoMode));
            EXPECT_FALSE(page.AutoMode);
            for (const auto& request : b.dtm.Requests())
                EXPECT_FALSE(request.starts_with(u"IOL::DsConfigure")) << "the change asked the unit for something";
        }
        // An event of this unit comes below the mark.
        b.dtm->Queue(u"IOL::GetEvent", u"OK:1,16,4,192,48,0,1");
        Ticks(2);
        EXPECT_EQ(events.Item(events.ItemCount()).SubItem(4), u"0xFC 0x0010");
        // The person enables data storage on the odd units, with automatic upload on the third.
        if (unit % 2 == 1) {
            page.CheckEnable.ClickByUser();
            if (unit == 3) page.CheckAutoMode.ClickByUser();
            Ticks(1);
            EXPECT_TRUE(ticked(page.CheckEnable));
        }
    }
    // Marks for units 2 to 5, each below the rows before it.
    std::vector<std::u16string> marks;
    for (int row = 1; row <= events.ItemCount(); ++row)
        if (!events.Item(row).SubItem(3).empty() && events.Item(row).Text().empty()) marks.push_back(events.Item(row).SubItem(3));
    EXPECT_EQ(marks, (std::vector<std::u16string>{mark(2), mark(3), mark(4), mark(5)}));

    // Unit 5 went and comes back: nothing new is marked, and its choice stays.
    const int rows = events.ItemCount();
    State(u"OFFLINE,FALSE");
    Ticks(1);
    State(u"ONLINE+,FALSE");
    Ticks(2);
    EXPECT_EQ(events.ItemCount(), rows);
    EXPECT_TRUE(ticked(page.CheckEnable));
}

// An earlier good file at every place where a save has cost people their files, and every way a
// save does not happen: the master holds nothing, the DTM call fails, the disk stops the writing
// half-way. The page neither copies nor puts back anything: the earlier file stays exactly as it
// was, nothing is left beside it, and the page says why in its language, naming the file, in a
// message and in the log. The DTM here writes as the DTM does, through the same whole-file save.
TEST_F(DataStorage, ASaveThatDidNotHappenLeavesTheEarlierFileAsItWasAndSaysWhy)
{
    b.gui->SetUILabel(u"DSNotStored", u"Der Inhalt wurde nicht gespeichert:", u"The content was not saved:");
    b.gui->SetUILabel(u"DSNoContent", u"Kein Inhalt.", u"No content.");
    b.gui->SetUILabel(u"DSFileUnwritable", u"Nicht schreibbar.", u"Cannot be written.");
    b.gui->SetUILabel(u"DSFileNotPermitted", u"Nicht erlaubt.", u"You may not write to it.");
    b.gui->SetUILabel(u"PAGECallFailed", u"Der DTM meldet einen Fehler:", u"The DTM reports an error:");
    const std::string content(300, '\x5A');
    enum class Way { NothingToSave, FailedStore, HalfWay, Whole };
    const std::pair<Way, const char*> ways[] = {{Way::NothingToSave, "nothing to save"},
                                                {Way::FailedStore, "a failed store"},
                                                {Way::HalfWay, "a store that fails half-way"},
                                                {Way::Whole, "a whole store"}};
    b.gui->m_Device->m_DSLoaded = true;
    page.Enable(orvandi::FOUND);
    for (const testsupport::SavePlace place : testsupport::kAllSavePlaces) {
        for (const auto& [way, wayName] : ways) {
            SCOPED_TRACE(std::string(testsupport::PlaceName(place)) + ", " + wayName);
            testsupport::EarlierFile earlier(place);
            const std::u16string chosen = Text(earlier.Chosen()); // the scratch folders have no blanks
            const std::u16string request = u"IOL::DsStore filename=" + chosen;
            if (way == Way::FailedStore) b.dtm->Fail(request, E_FAIL, u"the master did not answer");
            b.dtm->onRequest = [&, way = way](const std::u16string& sent) {
                if (sent != request || way == Way::FailedStore) return;
                if (way == Way::NothingToSave) {
                    b.dtm->Answer(request, u"ERROR:-20");
                    return;
                }
                std::optional<testsupport::ScopedFileSizeLimit> limit;
                if (way == Way::HalfWay) limit.emplace(content.size() / 2);
                const plat::SaveOutcome saved =
                    plat::SaveFileWhole(earlier.Chosen(), std::as_bytes(std::span(content.data(), content.size())));
                b.dtm->Answer(request, saved.Saved()                           ? u"OK:"
                                       : saved.Refused()                       ? u"ERROR:-21"
                                       : saved.failed == plat::SaveStep::Write ? u"ERROR:-4"
                                                                               : u"ERROR:-10");
            };
            const auto arranged = earlier.Arrange();
            const auto before = boxes->Requests().size();
            dialogs->Choose(chosen);
            page.Command2.ClickByUser();
            b.dtm->onRequest = nullptr;
            EXPECT_EQ(Count(request), 1u);
            if (way == Way::Whole && !earlier.RefusesSaves()) {
                EXPECT_EQ(ReadFile(earlier.File()), content);
                EXPECT_EQ(boxes->Requests().size(), before);
                EXPECT_TRUE(b.gui->m_Device->DataStorageLog.ends_with(u"\r\nDSStore" + chosen));
                continue;
            }
            EXPECT_EQ(earlier.Changes(), "");
            // The places that refuse this user, but for a disk that fills first.
            const bool refused = place == testsupport::SavePlace::ReadOnlyFolder ||
                                 place == testsupport::SavePlace::FileNotWritable ||
                                 (place == testsupport::SavePlace::StickyFolder && way == Way::Whole);
            const std::u16string why = way == Way::NothingToSave ? u"No content."
                                       : way == Way::FailedStore ? u"The DTM reports an error: the master did not answer"
                                       : refused                 ? u"You may not write to it."
                                                                 : u"Cannot be written.";
            ASSERT_EQ(boxes->Requests().size(), before + 1);
            EXPECT_EQ(boxes->Requests().back().text, u"The content was not saved:\r\n" + chosen + u"\r\n" + why);
            EXPECT_EQ(boxes->Requests().back().Icon(), static_cast<UINT>(MB_ICONERROR));
            EXPECT_TRUE(b.gui->m_Device->DataStorageLog.ends_with(u"\r\nThe content was not saved: " + chosen));
            EXPECT_FALSE(b.gui->m_Device->DataStorageLog.ends_with(u"DSStore" + chosen));
        }
    }
}

// Every action of the page whose DTM call fails - on its way (the call raises) or at the master
// (an error answer) - tells the person in the page's language and logs it as not done; none
// writes the line of a done one.
TEST_F(DataStorage, AFailedDtmCallIsNeverShownAsDone)
{
    b.gui->SetUILabel(u"PAGENotDone", u"Nicht ausgeführt:", u"Not carried out:");
    b.gui->SetUILabel(u"PAGECallFailed", u"Der DTM meldet einen Fehler:", u"The DTM reports an error:");
    b.gui->SetUILabel(u"ERRORCode", u"Fehlercode", u"Error code");
    b.gui->SetUILabel(u"DSNotLoaded", u"Nicht geladen:", u"Not loaded:");
    b.gui->SetUILabel(u"DSNotStored", u"Nicht gespeichert:", u"Not saved:");
    for (const auto& [key, en] : {std::pair{u"DSCommand1", u"Upload from Device"}, {u"DSCommand5", u"Download to Device"},
                                  {u"DSCommand6", u"Delete Content"}})
        b.gui->SetUILabel(key, u"de", en);
    ScratchLibrary dir;
    const auto file = dir.Dir() / "content.ds";
    std::ofstream(file, std::ios::binary) << "content";
    const std::u16string path = Text(file.string());
    b.gui->m_Device->m_DSLoaded = true;
    page.Enable(orvandi::FOUND);
    const auto clickAndTick = [this](plat::ui::CommandButton& button) {
        button.ClickByUser();
        Tick();
    };
    struct Action {
        const char* name;
        std::u16string request;
        std::function<void()> act;
        std::u16string heading; // what the message and the log line begin with
    };
    const Action actions[] = {
        {"upload", u"IOL::DsCommand command=1", [&] { clickAndTick(page.Command1); }, u"Not carried out: Upload from Device"},
        {"download", u"IOL::DsCommand command=2", [&] { clickAndTick(page.Command5); }, u"Not carried out: Download to Device"},
        {"clear", u"IOL::DsCommand command=3", [&] { clickAndTick(page.Command6); }, u"Not carried out: Delete Content"},
        {"save", u"IOL::DsStore filename=" + path, [&] { dialogs->Choose(path); page.Command2.ClickByUser(); },
         u"Not saved:\r\n" + path},
        {"load", u"IOL::DsLoad filename=" + path, [&] { dialogs->Choose(path); page.Command3.ClickByUser(); },
         u"Not loaded:\r\n" + path},
        {"automatic upload", u"IOL::DsConfigure config=129", [&] { page.CheckAutoMode.ClickByUser(); Tick(); },
         u"Not carried out: DSModeAuto"},
        {"enable", u"IOL::DsConfigure config=128", [&] { page.CheckEnable.ClickByUser(); Tick(); },
         u"Not carried out: DSEnabled"},
    };
    // Each action as the person finds it: data storage on (off before "enable"), manual upload,
    // content held; set up while the DTM still answers.
    const auto setUp = [&](const Action& action) {
        const auto set = [&](plat::ui::CheckBox& box, bool on) {
            const auto value = on ? plat::ui::vbChecked : plat::ui::vbUnchecked;
            if (box.Value() != value) box.SetValue(value);
            Tick();
        };
        set(page.CheckEnable, true);
        set(page.CheckAutoMode, false);
        if (action.request.ends_with(u"config=128")) set(page.CheckEnable, false);
        b.gui->m_Device->m_DSLoaded = true;
        page.Enable(orvandi::FOUND);
    };
    for (const bool raises : {false, true}) {
        for (const Action& action : actions) {
            SCOPED_TRACE(std::string(action.name) + (raises ? ", the call raises" : ", an error answer"));
            setUp(action);
            if (raises)
                b.dtm->Fail(action.request, E_FAIL, u"gone");
            else
                b.dtm->Answer(action.request, u"ERROR:-6");
            ClearRequests();
            const std::u16string logBefore = b.gui->m_Device->DataStorageLog;
            const auto before = boxes->Requests().size();
            action.act();
            b.dtm->Forget(action.request);
            EXPECT_EQ(Count(action.request), 1u);
            const std::u16string why = raises ? u"The DTM reports an error: gone" : u"Error code -6";
            ASSERT_EQ(boxes->Requests().size(), before + 1);
            const std::u16string shown = boxes->Requests().back().text;
            EXPECT_TRUE(shown.starts_with(action.heading)) << plat::Utf16ToUtf8(shown);
            EXPECT_TRUE(shown.ends_with(why)) << plat::Utf16ToUtf8(shown);
            EXPECT_EQ(boxes->Requests().back().Icon(), static_cast<UINT>(MB_ICONERROR));
            const std::u16string logged = b.gui->m_Device->DataStorageLog.substr(logBefore.size());
            EXPECT_NE(logged.find(u"\r\nNot "), std::u16string::npos) << plat::Utf16ToUtf8(logged);
            for (const auto* done : {u"DSUpload", u"DSDownload", u"DSClear", u"DSStore", u"DSLoad"})
                EXPECT_EQ(logged.find(done), std::u16string::npos) << plat::Utf16ToUtf8(logged);
        }
    }
}

// A file dialog during which something happens elsewhere, as another control of the DTM choosing
// another master; then it answers `path`.
class DialogMeanwhile final : public plat::ui::FileDialogProvider {
public:
    std::optional<std::u16string> Show(const plat::ui::FileDialogRequest& /*request*/) override
    {
        if (meanwhile) meanwhile();
        return path;
    }
    std::function<void()> meanwhile;
    std::u16string path;
};

// "Save to File" and "Load From File" were asked for on the master in use when the person clicked:
// when the DTM's master changed while the dialog was open (another COM name, or another master
// under the same one), nothing is sent, and the person is told why, with the file; the same master
// still in use takes the save or load.
TEST_F(DataStorage, AFileActionWhoseMasterChangedDuringTheDialogIsDropped)
{
    for (const auto* key : {u"DSNotStored", u"DSNotLoaded"}) b.gui->SetUILabel(key, key, key);
    b.gui->SetUILabel(u"PAGEMasterChanged", u"nicht mehr", u"no longer");
    ScratchLibrary dir;
    const auto path = dir.Dir() / "content.ds";
    const std::u16string name = Text(path.string());
    { std::ofstream(path, std::ios::binary) << "earlier content"; }
    b.dtm->onRequest = [&](const std::u16string& request) {
        if (request == u"IOL::DsStore filename=" + name) std::ofstream(path, std::ios::binary) << "saved content";
    };
    auto dialog = std::make_shared<DialogMeanwhile>();
    dialog->path = name;
    const plat::ui::ScopedFileDialogProvider dialogScope(dialog);
    struct Case {
        const char* what;
        bool save;
        const char16_t* masterAfter;  // the DTM's master once the dialog closed
        const char16_t* productAfter; // the master it has open then
        bool done;
        const char16_t* serialAfter = u"C0001"; // the unit it has open then
    };
    const Case cases[] = {
        {"save, another COM name", true, u"COM8", u"USB200202COM8", false},
        {"save, another master under the same COM name", true, u"COM7", u"USB200202COM7", false},
        {"save, another unit of the same model under the same COM name", true, u"COM7", u"USB200201COM7", false,
         u"C0002"},
        {"save, the same master", true, u"COM7", u"USB200201COM7", true},
        {"load, another COM name", false, u"COM8", u"USB200202COM8", false},
        {"load, another master under the same COM name", false, u"COM7", u"USB200202COM7", false},
        {"load, another unit of the same model under the same COM name", false, u"COM7", u"USB200201COM7", false,
         u"C0002"},
        {"load, the same master", false, u"COM7", u"USB200201COM7", true},
    };
    b.gui->SetUILabel(u"PAGESerialNumber", u"Seriennummer", u"serial number");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.dtm->Answer(u"USBDevice", u"COM7");
        b.dtm->Answer(u"GetProduct", u"USB200201COM7");
        b.dtm->Answer(u"USBSerialNumber", u"C0001");
        Elapse(300);
        b.gui->m_Device->m_DSLoaded = true;
        page.Enable(orvandi::FOUND);
        dialog->meanwhile = [&] {
            b.dtm->Answer(u"USBDevice", c.masterAfter);
            b.dtm->Answer(u"GetProduct", c.productAfter);
            b.dtm->Answer(u"USBSerialNumber", c.serialAfter);
        };
        ClearRequests();
        const auto before = boxes->Requests().size();
        ASSERT_TRUE((c.save ? page.Command2 : page.Command3).ClickByUser());
        const std::u16string sent = (c.save ? u"IOL::DsStore filename=" : u"IOL::DsLoad filename=") + name;
        EXPECT_EQ(Count(sent), c.done ? 1u : 0u);
        if (c.done) {
            EXPECT_EQ(boxes->Requests().size(), before);
            EXPECT_TRUE(b.gui->m_Device->DataStorageLog.ends_with((c.save ? u"\r\nDSStore" : u"\r\nDSLoad") + name));
            continue;
        }
        const std::u16string heading = c.save ? u"DSNotStored" : u"DSNotLoaded";
        ASSERT_EQ(boxes->Requests().size(), before + 1);
        EXPECT_EQ(boxes->Requests().back().text, heading + u"\r\n" + name + u"\r\nno longer COM7 (USB200201, serial number C0001).");
        EXPECT_TRUE(b.gui->m_Device->DataStorageLog.ends_with(u"\r\n" + heading + u" " + name));
        EXPECT_EQ(ReadFile(path), c.save ? "earlier content" : "saved content") << "the file was touched";
    }
}

} // namespace
