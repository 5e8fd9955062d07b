#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "IOLinkParameterStorage/IOLinkParameterStorage.h"
#include "tests/support/PageFixture.h"
#include "tests/support/ScratchLibrary.h"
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
    page.CheckEnable.ClickByUser();
    page.CheckEnable.ClickByUser();
    Tick();
    EXPECT_EQ(Count(u"IOL::DsConfigure config=129"), 2u) << "the last request wins";
    EXPECT_EQ(Count(u"IOL::DsConfigure config=0"), 0u);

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
    EXPECT_EQ(host->m_PendingReason, 7);
    State(u"ONLINE-,FALSE");
    Elapse(300);
    EXPECT_TRUE(page.Command3.Enabled());
    State(u"ONLINE#,FALSE");
    Elapse(300);
    EXPECT_EQ(Count(u"IOL::DsCommand command=3"), 1u);
    EXPECT_TRUE(page.TextLog.Text().ends_with(u"\r\nDSClear"));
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
    EXPECT_EQ(host->m_PendingReason, 3) << "the file button asks for a tick only";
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

} // namespace
