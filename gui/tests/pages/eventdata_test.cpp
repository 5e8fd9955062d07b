#include <gtest/gtest.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "IOLinkComm/IOLinkComm.h"
#include "Tools/Tools.h"
#include "UCEventData/UCEventData.h"
#include "tests/support/PageFixture.h"
#include "EarlierFile.h"
#include "tests/support/ScratchLibrary.h"
#include "wholefile.h"

namespace {

using orvandi::UCEventData;
using orvandi::testing::PageFixture;
using orvandi::testing::ScratchLibrary;
using orvandi::testing::Text;

class EventList : public PageFixture {
protected:
    EventList()
    {
        orvandi::IOLinkComm::SetGui(b.gui);
        b.gui->SetUILabel(u"S_DEVICELOST_COMING", u"Ger\u00E4t verloren", u"Device l\u00F6st");
        b.gui->SetUILabel(u"S_DEVICELOST_GOING", u"Ger\u00E4t wieder da", u"Device back");
        // Why a save failed, shown by key.
        for (const auto* key : {u"DSFileNotPermitted", u"FILEDiskFull", u"FILEReadOnly", u"FILENoFolder", u"FILENotAFile",
                                u"FILEChangedMeanwhile", u"DSFileUnwritable", u"ERRORCode"})
            b.gui->SetUILabel(key, key, key);
        list->SetVisible(true);
        list->ChangeTimer.Connect([this](bool run) { timer.push_back(run); });
        list->RefreshContents(b.gui);
    }
    // Events the DTM holds: numbered by the master; the device model numbers them itself.
    void Waiting(int count, int code = 16, int mode = 192)
    {
        for (int i = 0; i < count; ++i)
            b.dtm->Queue(u"IOL::GetEvent", Text("OK:1," + std::to_string(code) + ",4," + std::to_string(mode) + ",48,0,1"));
    }
    std::string ReadFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    plat::ui::UserControlPtr<UCEventData> list = plat::ui::CreateUserControl<UCEventData>();
    std::vector<bool> timer;
};

TEST_F(EventList, TakesAtMostTheAskedNumberPerCall)
{
    Waiting(12);
    EXPECT_TRUE(list->ActualizeEvents(nullptr, 10));
    EXPECT_EQ(list->ListView1.ItemCount(), 10);
    EXPECT_EQ(Count(u"IOL::GetEvent"), 10u);
    EXPECT_TRUE(list->ActualizeEvents(nullptr, 10));
    EXPECT_EQ(list->ListView1.ItemCount(), 12);
    EXPECT_EQ(Count(u"IOL::GetEvent"), 13u);
    EXPECT_FALSE(list->ActualizeEvents(nullptr, 10));
    std::vector<std::u16string> logged;
    for (const auto& line : b.dtm->Logged())
        if (line.starts_with(u"ActualizeEvents")) logged.push_back(line);
    EXPECT_EQ(logged, (std::vector<std::u16string>{u"ActualizeEvents Ende:10", u"ActualizeEvents Ende:2",
                                                   u"ActualizeEvents Ende:0"}));
    EXPECT_EQ(list->ListView1.LastEnsuredVisible(), &list->ListView1.Item(12));
}

// Each control shows events in its own texts: the control opened after this one, whose binding
// the thread's event texts took, may close first.
TEST_F(EventList, RowsTakeTheTextsOfTheListsOwnBinding)
{
    orvandi::IOLinkComm::SetGui(orvandi::ClsGUI::Create()); // gone at once, as a closed control's
    Waiting(1, 16, 128);
    EXPECT_TRUE(list->ActualizeEvents(nullptr, 10));
    ASSERT_EQ(list->ListView1.ItemCount(), 1);
    EXPECT_EQ(list->ListView1.Item(1).SubItem(3), u"Device back");
}

TEST_F(EventList, RowsShowTextsAndTheListKeepsAHundred)
{
    Waiting(1, 16, 128);
    Waiting(1, 16, 192);
    list->ActualizeEvents(nullptr, 10);
    const auto& going = list->ListView1.Item(1);
    EXPECT_EQ(going.Text(), u"1");
    EXPECT_EQ(going.SubItem(1), u"APPL");
    EXPECT_EQ(going.SubItem(2), u"ERR-GOING");
    EXPECT_EQ(going.SubItem(3), u"Device back");
    EXPECT_EQ(going.SubItem(4), u"0xBC 0x0010");
    EXPECT_EQ(list->ListView1.Item(2).SubItem(3), u"Device l\u00F6st");

    Waiting(99, 100);
    for (int call = 0; call < 10; ++call) list->ActualizeEvents(nullptr, 10);
    EXPECT_EQ(list->ListView1.ItemCount(), 100);
    EXPECT_EQ(list->ListView1.Item(1).Text(), u"2") << "the oldest row went first";
    EXPECT_EQ(list->ListView1.Item(100).Text(), u"101");
}

// A burst of 300 events, far past the list's hundred rows, taken from the DTM by the list's own
// ticks and, between them, by the mode panel's fallback, which takes up to ten into the device
// model's store as well: after the next tick the list holds the store's newest hundred, in order,
// each once, and the newest is the row brought into view.
TEST_F(EventList, ABurstPastTheLimitShowsTheNewestStoredRowsInOrderEachOnce)
{
    struct Case {
        const char* name;
        int panelEvery; // the panel's fallback takes events after every so many ticks; 0: never
        int lastTakenByPanel; // events the panel takes after the list's last full tick
    };
    const Case cases[] = {
        {"the list alone", 0, 0},
        {"the panel between ticks", 3, 0},
        {"the panel after every tick", 1, 0},
        {"the panel takes the newest", 4, 7},
    };
    orvandi::ClsDevice& device = *b.gui->m_Device;
    const auto panelTakes = [&device](int most) {
        for (int call = 0; call < most; ++call)
            if (!device.UpdateEvents()) break;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.ClearEvents();
        list->RefreshContents(b.gui);
        Waiting(300 - c.lastTakenByPanel, 0x8CA0);
        for (int tick = 1; list->ActualizeEvents(nullptr, 10); ++tick)
            if (c.panelEvery != 0 && tick % c.panelEvery == 0) panelTakes(10);
        Waiting(c.lastTakenByPanel, 0x8CA0);
        panelTakes(c.lastTakenByPanel);
        list->ActualizeEvents(nullptr, 10);

        ASSERT_EQ(device.EventCount, orvandi::ClsDevice::kMaxEvents);
        const plat::ui::ListView& rows = list->ListView1;
        std::vector<std::u16string> shown, stored;
        for (int row = 1; row <= rows.ItemCount(); ++row) shown.push_back(rows.Item(row).Text());
        for (std::int16_t i = 1; i <= device.EventCount; ++i) stored.push_back(Text(std::to_string(device.GetEvent(i)->nr)));
        EXPECT_EQ(shown, stored);
        EXPECT_EQ(stored.back(), u"300");
        ASSERT_GT(rows.ItemCount(), 0);
        EXPECT_EQ(rows.LastEnsuredVisible(), &rows.Item(rows.ItemCount())) << "the newest row is not the one in view";
    }
}

// Two lists of one device model, as the pages' lists are: one is cleared while the other does not
// look (its page is not shown). The store's numbers then start again at 1, so the other list's
// rows cannot be told from the new events by their numbers: whatever came after the clear, fewer
// events than it shows, as many or more, it shows exactly the store on its next tick.
TEST_F(EventList, AListThatMissedAClearOnAnotherListShowsTheNewEvents)
{
    struct Case {
        const char* name;
        int before; // events both lists show before the clear
        int after;  // events that came after it, taken in by the list that cleared
    };
    const Case cases[] = {
        {"none came", 5, 0}, {"fewer came", 5, 3}, {"as many came", 5, 5}, {"more came", 5, 7}, {"a hundred came", 120, 100},
    };
    orvandi::ClsDevice& device = *b.gui->m_Device;
    plat::ui::UserControlPtr<UCEventData> other = plat::ui::CreateUserControl<UCEventData>();
    other->SetVisible(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.ClearEvents();
        list->RefreshContents(b.gui);
        other->RefreshContents(b.gui);
        Waiting(c.before, 0x8CA0);
        while (list->ActualizeEvents(nullptr, 10)) other->ActualizeEvents(nullptr, 10);
        other->ActualizeEvents(nullptr, 10);
        ASSERT_EQ(other->ListView1.ItemCount(), std::min(c.before, 100));

        list->Command1.ClickByUser();
        Waiting(c.after, 16, 128);
        while (list->ActualizeEvents(nullptr, 10)) {
        }
        other->ActualizeEvents(nullptr, 10);

        std::vector<std::u16string> shown, stored;
        for (int row = 1; row <= other->ListView1.ItemCount(); ++row)
            shown.push_back(other->ListView1.Item(row).Text() + u" " + other->ListView1.Item(row).SubItem(4));
        for (std::int16_t i = 1; i <= device.EventCount; ++i) {
            const auto e = device.GetEvent(i);
            stored.push_back(Text(std::to_string(e->nr)) + u" " + orvandi::Tools::ToHex(e->InstTypMode(), 2, u"0x", true) +
                             u" " + orvandi::Tools::ToHex(e->EventCode, 4, u"0x", true));
        }
        EXPECT_EQ(device.EventCount, c.after);
        EXPECT_EQ(shown, stored);
    }
}

TEST_F(EventList, SavesTheStoreInTheCodePageWithCrLf)
{
    ScratchLibrary dir;
    const auto path = dir.Dir() / "events.txt";
    { std::ofstream(path) << "an older and much longer file that is replaced completely\n"; }
    Waiting(1, 16, 192);
    list->ActualizeEvents(nullptr, 10);
    dialogs->Choose(Text(path.string()));
    ASSERT_TRUE(list->Command2.ClickByUser());
    EXPECT_EQ(ReadFile(path), "Number;Instance;Mode;EventCode;HexValues\r\n"
                              " 1;APPL;ERR-COMING;Device l\xF6st;0x04 0xC0 0x30 0x0010\r\n");
    ASSERT_EQ(dialogs->Requests().size(), 1u);
    EXPECT_EQ(dialogs->Requests()[0].fileName, u"EventLog.txt");
    EXPECT_EQ(timer, (std::vector<bool>{false, true}));

    // The clear empties store and list; a cancelled save writes nothing.
    list->Command1.ClickByUser();
    EXPECT_EQ(b.gui->m_Device->EventCount, 0);
    EXPECT_EQ(list->ListView1.ItemCount(), 0);
    dialogs->Cancel();
    list->Command2.ClickByUser();
    dialogs->Choose(Text(path.string()));
    list->Command2.ClickByUser();
    EXPECT_EQ(ReadFile(path), "Number;Instance;Mode;EventCode;HexValues\r\n");
}

// A save that fails on its way - the disk full after the first bytes - leaves the file that was
// there as it was, and is said.
TEST_F(EventList, ASaveThatFailsHalfWayLeavesTheEarlierFile)
{
    ScratchLibrary dir;
    const auto path = dir.Dir() / "events.txt";
    { std::ofstream(path) << "the events of yesterday\r\n"; }
    Waiting(1, 16, 192);
    list->ActualizeEvents(nullptr, 10);
    plat::ScopedSaveFault full([](plat::SaveStep step, std::size_t written) {
        return step == plat::SaveStep::Write && written > 0 ? ENOSPC : 0;
    });
    dialogs->Choose(Text(path.string()));
    list->Command2.ClickByUser();
    EXPECT_EQ(ReadFile(path), "the events of yesterday\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Dir()), std::filesystem::directory_iterator()), 1);
    ASSERT_EQ(boxes->Requests().size(), 1u);
    EXPECT_NE(boxes->Requests()[0].text.find(u"Path/File access error"), std::u16string::npos);
}

// EPERM while the bytes go into the new file is no permission (a FAT stick's driver answers it for
// a full disk): the runtime's "Path/File access error", where EPERM making the file or at the
// rename (a sticky folder) is its "Permission denied".
TEST_F(EventList, OnlyAFileOrFolderThatRefusesIsSaidDenied)
{
    ScratchLibrary dir;
    const auto path = dir.Dir() / "events.txt";
    Waiting(1, 16, 192);
    list->ActualizeEvents(nullptr, 10);
    for (const auto& [step, words] : {std::pair{plat::SaveStep::Write, u"Run-time error '75':\r\n\r\nPath/File access error"},
                                      std::pair{plat::SaveStep::Create, u"Run-time error '70':\r\n\r\nPermission denied"},
                                      std::pair{plat::SaveStep::Replace, u"Run-time error '70':\r\n\r\nPermission denied"}}) {
        const std::u16string why = step == plat::SaveStep::Write ? u"DSFileUnwritable (ERRORCode 1)" : u"DSFileNotPermitted";
        SCOPED_TRACE(static_cast<int>(step));
        const plat::ScopedSaveFault fault([step = step](plat::SaveStep at, std::size_t) { return at == step ? EPERM : 0; });
        const auto before = boxes->Requests().size();
        dialogs->Choose(Text(path.string()));
        list->Command2.ClickByUser();
        ASSERT_EQ(boxes->Requests().size(), before + 1);
        EXPECT_EQ(boxes->Requests().back().text, std::u16string(words) + u"\r\n" + Text(path.string()) + u"\r\n" + why);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// A file this user may not write is not replaced, and the message says why in the runtime's words.
TEST_F(EventList, AFileTheUserMayNotWriteIsKeptAndTheRefusalSaid)
{
    const testsupport::EarlierFile earlier(testsupport::SavePlace::FileNotWritable);
    Waiting(1, 16, 192);
    list->ActualizeEvents(nullptr, 10);
    const auto arranged = earlier.Arrange();
    dialogs->Choose(Text(earlier.Chosen()));
    list->Command2.ClickByUser();
    EXPECT_EQ(earlier.Changes(), "");
    ASSERT_EQ(boxes->Requests().size(), 1u);
    EXPECT_EQ(boxes->Requests()[0].text,
              u"Run-time error '70':\r\n\r\nPermission denied\r\n" + Text(earlier.Chosen()) + u"\r\nDSFileNotPermitted");
}

TEST_F(EventList, FailingSaveIsShownAndTheTimerRuns)
{
    dialogs->Choose(u"/nonexistent-dir/EventLog.txt");
    list->Command2.ClickByUser();
    EXPECT_EQ(timer, (std::vector<bool>{false, true}));
    ASSERT_EQ(boxes->Requests().size(), 1u);
    // The runtime's own words for the error, the file it could not write, and why.
    EXPECT_EQ(boxes->Requests()[0].text,
              u"Run-time error '75':\r\n\r\nPath/File access error\r\n/nonexistent-dir/EventLog.txt\r\nFILENoFolder");
}

// Below the runtime's words and the file, the box says why the list was not saved, as the other
// pages that save a file do: what a person can mend named as such, anything else with the
// system's error number. The file there stays as it was.
TEST_F(EventList, ASaveThatFailedSaysWhy)
{
    ScratchLibrary dir;
    std::filesystem::create_directory(dir.Dir() / "folder.txt");
    const auto path = dir.Dir() / "events.txt";
    { std::ofstream(path, std::ios::binary) << "the events of yesterday\r\n"; }
    Waiting(1, 16, 192);
    list->ActualizeEvents(nullptr, 10);
    const struct {
        const char* name;
        std::filesystem::path path;
        plat::SaveStep step; // the step that fails, None: none is made to
        int error;
        std::u16string said;
    } cases[] = {
        {"a read-only disk", path, plat::SaveStep::Create, EROFS, u"75':\r\n\r\nPath/File access error\r\n%\r\nFILEReadOnly"},
        {"a read-only disk at the rename", path, plat::SaveStep::Replace, EROFS,
         u"75':\r\n\r\nPath/File access error\r\n%\r\nFILEReadOnly"},
        {"the disk fills", path, plat::SaveStep::Write, ENOSPC, u"75':\r\n\r\nPath/File access error\r\n%\r\nFILEDiskFull"},
        {"a folder of that name", dir.Dir() / "folder.txt", plat::SaveStep::None, 0,
         u"75':\r\n\r\nPath/File access error\r\n%\r\nFILENotAFile"},
        {"another save took the name meanwhile", path, plat::SaveStep::Replace, ENOENT,
         u"75':\r\n\r\nPath/File access error\r\n%\r\nFILEChangedMeanwhile"},
        {"not allowed", path, plat::SaveStep::Create, EACCES, u"70':\r\n\r\nPermission denied\r\n%\r\nDSFileNotPermitted"},
        {"anything else", path, plat::SaveStep::Write, EIO,
         u"75':\r\n\r\nPath/File access error\r\n%\r\nDSFileUnwritable (ERRORCode 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const plat::ScopedSaveFault fault([&c](plat::SaveStep step, std::size_t) { return step == c.step ? c.error : 0; });
        dialogs->Choose(Text(c.path.string()));
        const auto before = boxes->Requests().size();
        list->Command2.ClickByUser();
        ASSERT_EQ(boxes->Requests().size(), before + 1);
        std::u16string said = u"Run-time error '" + c.said;
        said.replace(said.find(u'%'), 1, Text(c.path.string()));
        EXPECT_EQ(boxes->Requests().back().text, said);
        EXPECT_EQ(ReadFile(path), "the events of yesterday\r\n");
    }
}

} // namespace
