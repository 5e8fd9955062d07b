// The user-interface controls hosted by the frame on the running DTM over the simulated master: the
// frame creates the main control through the class registry for the expert function, and what the
// pages show must be what the device holds. The frame knows the controls only as the toolkit's
// controls, found by their names, as an automation tool sees them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "BuiltFrame.h"
#include "BusyRefusal.h"
#include "CFrameRoad.h"
#include "IsduRequests.h"
#include "ProcessDataLog.h"
#include "ScratchDirectory.h"
#include "clock.h"
#include "checkbox.h"
#include "combobox.h"
#include "commandbutton.h"
#include "filedialogprovider.h"
#include "label.h"
#include "listview.h"
#include "messagebox.h"
#include "optionbutton.h"
#include "shape.h"
#include "simmaster.h"
#include "statusbar.h"
#include "textbox.h"
#include "treeview.h"
#include "tessivo_products.h"
#include "wtext.h"

namespace {

namespace fs = std::filesystem;
using plat::Utf16ToUtf8;
using plat::ui::Control;

constexpr const char16_t* kExpertFunction =
    u"<FDT xmlns='x-schema:DTMFunctionCallSchema.xml' xmlns:func='x-schema:DTMFunctionsSchema.xml' "
    u"xmlns:ops='x-schema:FDTOperationPhaseSchema.xml'><FDTFunctionCall func:functionId='2' "
    u"ops:operationPhase='engineering'/></FDT>";
constexpr const char16_t* kConfigurationFunction =
    u"<FDT xmlns='x-schema:DTMFunctionCallSchema.xml' xmlns:func='x-schema:DTMFunctionsSchema.xml' "
    u"xmlns:ops='x-schema:FDTOperationPhaseSchema.xml'><FDTFunctionCall func:functionId='1' "
    u"ops:operationPhase='engineering'/></FDT>";

simmaster::Bytes FileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return simmaster::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Control* FindIn(Control* root, std::u16string_view name)
{
    if (root->Name() == name) return root;
    for (Control* child : root->Children())
        if (Control* found = FindIn(child, name)) return found;
    return nullptr;
}

class FrameUserInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A parameterised test's name holds a "/".
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        m_scratch = std::make_unique<testsupport::ScratchDirectory>("frame-ui-" + name + "-");
        m_work = m_scratch->Path();
        const simmaster::Options options = FirstMaster(simmaster::PublishedUnder(m_work.string()));
        m_sim = std::make_unique<simmaster::SimMaster>(options);
        m_device = options.device;

        FrameOptions frame = BuiltFrameOptions(m_work);
        frame.master = m_sim->ComName();
        frame.language = kLanguageEnglish; // the pages' texts below are the English ones
        m_road = std::make_unique<CFrameRoad>(frame, m_out);
        for (auto step : {&CFrameRoad::RegisterDtm, &CFrameRoad::CreateDtm, &CFrameRoad::StartUp,
                          &CFrameRoad::PlaceDeviceBelowChannel, &CFrameRoad::SetCommunication})
            ASSERT_NO_THROW((m_road.get()->*step)()) << m_out.str();
        if (!OpensExpertControl()) return;
        ASSERT_NO_THROW(m_road->OpenUserInterface(kExpertFunction)) << m_out.str();
        m_road->Apartment().Call([this] {
            for (Control* control : plat::ui::StandAloneControls())
                if (FindIn(control, u"TreeMenu") != nullptr) m_control = control;
        });
        ASSERT_NE(m_control, nullptr) << "the frame's thread holds no main control";
    }
    // A fixture that opens its controls itself says no.
    virtual bool OpensExpertControl() const { return true; }
    // What the master plugged in at the start presents.
    virtual simmaster::Options FirstMaster(simmaster::Options options) const { return options; }
    void TearDown() override
    {
        m_road.reset();
        if (m_sim) m_sim->Stop();
        m_scratch.reset();
    }

    // The control of that name inside the main control; its class is known from its name.
    template <class T>
    T& Get(std::u16string_view name, std::u16string_view inside = {})
    {
        Control* root = inside.empty() ? m_control : FindIn(m_control, inside);
        Control* found = root == nullptr ? nullptr : FindIn(root, name);
        if (found == nullptr) throw std::runtime_error("no control " + Utf16ToUtf8(name));
        return static_cast<T&>(*found);
    }
    // Runs on the frame's thread, where the controls live.
    void OnFrame(const std::function<void()>& task) { m_road->Apartment().Call(task); }
    // Lets the pages' timers run until `seen` holds on the frame's thread, at most `limit` of real
    // time. The pages' timers run on the layer's fast clock, but what they wait for (the master's
    // answers, its log's rows) costs real time, which a loaded machine stretches: a bound on the
    // fast clock would end the wait long before them.
    bool Until(const std::function<bool()>& seen, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            bool now = false;
            OnFrame([&] { now = seen(); });
            if (now) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            plat::CurrentClock().SleepMs(100);
        }
    }
    // Acts as a person does until the act is carried out, at most `limit` of real time, and
    // answers what was said in the end (empty for nothing). In the headless frame the DTM waits
    // for a page's poll only briefly, and until that poll ends it answers the person's work as
    // for a silent master; a loaded machine stretches polls past that wait. Such a refusal is
    // said, never dropped, and the person acts again; `refused` checks what it left.
    std::u16string UntilCarriedOut(plat::ui::ScriptedMessageBoxes& boxes, const std::function<void()>& act,
                                   const std::function<void()>& refused = {},
                                   std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::size_t before = boxes.Requests().size();
            act();
            const auto shown = boxes.Requests();
            const std::u16string said = shown.size() == before ? std::u16string() : shown.back().text;
            if (!RefusedWhileBusy(said) || std::chrono::steady_clock::now() >= end) return said;
            if (refused) refused();
            plat::CurrentClock().SleepMs(100);
        }
    }
    // The main control's connection to the device works: its status bar's first panel shows
    // picture 3. Before that the DTM has nothing to send a command to.
    bool PageConnected() { return Get<plat::ui::StatusBar>(u"StatusBar1").Panel(1).picture == 3; }
    void ShowPage(std::u16string_view key)
    {
        OnFrame([&] {
            auto& tree = Get<plat::ui::TreeView>(u"TreeMenu");
            for (auto& node : tree.Nodes())
                if (node.Key() == key) tree.ClickNodeByUser(node);
        });
    }

    // The master passes on an application event coming (0x8CA0); the parameter page's list shows it
    // in the language of the tick that took it. Its text there, empty when it never came.
    std::u16string ListedEventText()
    {
        simmaster::Event event;
        event.code = 0x8CA0;
        event.qualifier = simmaster::evt::kComing;
        m_sim->SendEvent(event);
        std::u16string text;
        std::string rows;
        const bool listed = Until([&] {
            auto& list = Get<plat::ui::ListView>(u"ListView1", u"IOLinkParam1");
            rows.clear();
            for (int i = 1; i <= list.ItemCount(); ++i) {
                const auto& row = list.Item(i);
                if (row.SubItem(4) == u"0xD4 0x8CA0") text = row.SubItem(3);
                rows += Utf16ToUtf8(row.SubItem(1) + u"|" + row.SubItem(2) + u"|" + row.SubItem(4)) + "\n";
            }
            return !text.empty();
        });
        EXPECT_TRUE(listed) << "the event did not come; the list holds:\n" << rows;
        return text;
    }

    plat::ScopedClock m_clock{std::make_shared<plat::ScaledClock>(20.0)};
    std::unique_ptr<testsupport::ScratchDirectory> m_scratch;
    fs::path m_work;
    simmaster::DeviceOptions m_device;
    std::ostringstream m_out;
    std::unique_ptr<simmaster::SimMaster> m_sim;
    std::unique_ptr<CFrameRoad> m_road;
    Control* m_control = nullptr;
};

// The fixture's clock runs twenty times as fast as real time, and with it the pages' waits for
// their polls (400 ms of the clock, 20 real ms) and the DTM's mark of a master that stopped
// answering (3 s, 150 real ms). Under a sanitizer on a busy machine every poll takes longer than
// that, so the pages would see a master that never answers and keep its work greyed. Tests that
// act on the pages again and again run on a clock four times as fast, whose waits are a loaded
// machine's.
class FrameUserInterfaceOnASlowerClockTest : public FrameUserInterfaceTest {
    plat::ScopedClock m_slower{std::make_shared<plat::ScaledClock>(4.0)};
};

// The pages' work runs as a person does it: a read the DTM answered as for a busy master (the
// page's poll still held it) is asked again.
TEST_F(FrameUserInterfaceOnASlowerClockTest, ThePagesShowTheRunningDevice)
{
    using plat::Utf8ToUtf16;
    // The general page lists the simulated master and chooses the one the DTM stores.
    const std::u16string master = Utf8ToUtf16(m_sim->ComName());
    EXPECT_TRUE(Until([&] { return Get<plat::ui::ComboBox>(u"CBComPorts").Text() == master; }))
        << Utf16ToUtf8(Get<plat::ui::ComboBox>(u"CBComPorts").Text());
    OnFrame([&] { EXPECT_FALSE(Get<plat::ui::Label>(u"Label15").Caption().empty()) << "the master's name"; });

    ShowPage(u"K2");
    const auto& page = m_device.directPage;
    const unsigned vendorId = static_cast<unsigned>(page[7] << 8 | page[8]);
    const unsigned deviceId = static_cast<unsigned>(page[9] << 16 | page[10] << 8 | page[11]);
    EXPECT_TRUE(Until([&] { return !Get<plat::ui::Label>(u"TextVendorDez").Caption().empty(); }));
    OnFrame([&] {
        EXPECT_EQ(Get<plat::ui::Label>(u"TextVendorDez").Caption(), Utf8ToUtf16(std::to_string(vendorId)));
        EXPECT_EQ(Get<plat::ui::Label>(u"TextDeviceDez").Caption(), Utf8ToUtf16(std::to_string(deviceId)));
        EXPECT_EQ(Get<plat::ui::Label>(u"TextVendor").Caption(), Utf8ToUtf16(m_device.vendorName));
        EXPECT_EQ(Get<plat::ui::Label>(u"TextDevice").Caption(), Utf8ToUtf16(m_device.productName));
        EXPECT_EQ(Get<plat::ui::Label>(u"TextProductID").Caption(), Utf8ToUtf16(m_device.productId));
    });

    // The parameter page reads the vendor name at index 16 when the user asks for it.
    ShowPage(u"K4");
    OnFrame([&] {
        Get<plat::ui::TextBox>(u"TextRdIndex", u"UCParameter1").SetText(u"16");
        Get<plat::ui::TextBox>(u"TextRdSubIndex", u"UCParameter1").SetText(u"0");
        Get<plat::ui::CommandButton>(u"Command1", u"UCParameter1").ClickByUser();
    });
    std::u16string result;
    EXPECT_TRUE(Until([&] {
        if (Get<plat::ui::TextBox>(u"TextRd", u"UCParameter1").Text() == Utf8ToUtf16(m_device.vendorName)) return true;
        // The result field names a failed request by its code: the read is made again.
        result = Get<plat::ui::Label>(u"LabelError", u"UCParameter1").Caption();
        if (result.starts_with(u"0x")) Get<plat::ui::CommandButton>(u"Command1", u"UCParameter1").ClickByUser();
        return false;
    })) << Utf16ToUtf8(Get<plat::ui::TextBox>(u"TextRd", u"UCParameter1").Text()) << "; the page said " << Utf16ToUtf8(result);

    // The page's event list takes the event the master passes on: an application message coming.
    EXPECT_FALSE(ListedEventText().empty());

    // The process-data page reads the device's inputs, shown in hexadecimal.
    ShowPage(u"K3");
    std::u16string inputs;
    for (std::uint8_t byte : m_device.inputs) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", byte);
        inputs += (inputs.empty() ? u"" : u" ") + Utf8ToUtf16(text);
    }
    // A read the DTM refused leaves the inputs unshown and says nothing: the person clicks again.
    EXPECT_TRUE(Until([&] {
        if (Get<plat::ui::TextBox>(u"TextInputs", u"UCProcessData1").Text() == inputs) return true;
        Get<plat::ui::CommandButton>(u"BTRead", u"UCProcessData1").ClickByUser();
        return false;
    })) << Utf16ToUtf8(Get<plat::ui::TextBox>(u"TextInputs", u"UCProcessData1").Text());

    EXPECT_NO_THROW(m_road->CloseUserInterface()) << m_out.str();
    EXPECT_NO_THROW(m_road->ReleaseCommunication()) << m_out.str();
    EXPECT_NO_THROW(m_road->ReleaseDtm()) << m_out.str();
}

TEST_F(FrameUserInterfaceTest, WhenTheMasterInUseIsUnpluggedTheNextOneConnectsByItself)
{
    simmaster::Options options = simmaster::PublishedUnder(m_work.string());
    options.usbSerial = "00012346";
    auto next = std::make_unique<simmaster::SimMaster>(options);
    const auto connected = [&] { return PageConnected(); };
    ASSERT_TRUE(Until(connected)) << "the first master never showed connected";

    m_sim->Unplug();
    const std::uint64_t unplugged = plat::CurrentClock().NowMs();
    const std::u16string nextName = plat::Utf8ToUtf16(next->ComName());
    EXPECT_TRUE(Until([&] { return connected() && m_road->TextCommand(u"USBDevice") == nextName; },
                      std::chrono::seconds(60)))
        << "the control did not connect to the next master; the DTM holds "
        << Utf16ToUtf8(m_road->TextCommand(u"USBDevice"));
    EXPECT_LE(plat::CurrentClock().NowMs() - unplugged, 60000u);

    // The device DTM connects and reads on the master now in use.
    next->ClearRequests();
    EXPECT_NO_THROW(m_road->Connect()) << m_out.str();
    EXPECT_NO_THROW(m_road->ReadParameters()) << m_out.str();
    std::size_t reads = 0;
    for (const simmaster::Frame& frame : next->Requests()) reads += frame.command == simmaster::cmd::kIsduRead;
    EXPECT_GT(reads, 0u);

    EXPECT_NO_THROW(m_road->CloseUserInterface()) << m_out.str();
    m_road.reset();
    next->Stop();
}

// Channel 2 set on one unit; the master is unplugged and another unit of its model comes under its
// COM name: once the control shows it connected, the SIO page shows what that unit holds
// (disabled), not what the first one was told, and tells it nothing by itself.
TEST_F(FrameUserInterfaceTest, TheSioPageShowsWhatAnotherUnitUnderTheComNameHolds)
{
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    const auto said = [&] {
        std::string text;
        for (const auto& request : boxes->Requests()) text += Utf16ToUtf8(request.text) + "\n";
        return text;
    };
    ShowPage(u"K6");
    ASSERT_TRUE(Until([&] { return PageConnected(); })) << "the first master never showed connected";
    const auto option = [&](int index) -> plat::ui::OptionButton& {
        for (Control* child : Get<Control>(u"Frame3").Children())
            for (Control* o : child->Children())
                if (o->Name() == u"OptionModeP2" && o->Index() == index) return static_cast<plat::ui::OptionButton&>(*o);
        throw std::runtime_error("no option");
    };
    // The page's own panel, not only the status bar, shows the port found (its lamp green): the
    // page's tick has seen it, so a choice made now is one made while the port answers.
    const auto pageSeesPort = [&] {
        Control* page = Get<Control>(u"UCSIOConfig1").Container();
        return static_cast<plat::ui::Shape*>(FindIn(page, u"ShapeConnected"))->FillColor() ==
               RGB(0, 255, 0);
    };
    ASSERT_TRUE(Until([&] { return pageSeesPort() && option(0).Enabled(); })) << "channel 2 was never offered";
    OnFrame([&] { option(0).ClickByUser(); });
    ASSERT_TRUE(Until([&] {
        const auto config = m_sim->LastPortConfig(1);
        return config && config->at(1) == 3;
    })) << "the first unit's channel 2 did not become an input\n" << said();

    simmaster::Options options = simmaster::PublishedUnder(m_work.string());
    options.comName = m_sim->ComName();
    options.usbSerial = "00012346";
    OnFrame([&] { m_sim->Unplug(); });
    simmaster::SimMaster second(options);
    ASSERT_TRUE(Until([&] { return !second.Requests().empty() && PageConnected(); }))
        << "the control did not connect to the second unit";
    EXPECT_TRUE(Until([&] {
        bool disabled = false;
        OnFrame([&] { disabled = option(2).Value() && !option(0).Value(); });
        return disabled;
    })) << "channel 2 shows the first unit's input";
    EXPECT_FALSE(second.LastPortConfig(1).has_value()) << "the page told the second unit a mode";
    EXPECT_NO_THROW(m_road->CloseUserInterface()) << m_out.str();
    m_road.reset();
    second.Stop();
}

// "Load From File" leaves the content to the master, which keeps only what is in its own form:
// its own upload, saved by the page, loads back; anything else it refuses with its status, which
// the page reports with the file's name. Only what certainly cannot load stays on the page, with
// nothing sent: an empty file and one larger than a master holds.
TEST_F(FrameUserInterfaceOnASlowerClockTest, LoadFromFileLeavesTheContentToTheMaster)
{
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    auto dialogs = std::make_shared<plat::ui::ScriptedFileDialogs>();
    const plat::ui::ScopedFileDialogProvider dialogScope(dialogs);
    using plat::Utf8ToUtf16;
    const auto bytesOf = FileBytes;
    const auto write = [&](const char* name, const std::string& bytes) {
        const fs::path file = m_work / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    };
    const auto click = [&](std::u16string_view button, const fs::path& file) {
        EXPECT_TRUE(Until([&] { return Get<plat::ui::CommandButton>(button, u"UCDataStorage1").Enabled(); }))
            << Utf16ToUtf8(button) << " stays disabled";
        dialogs->Choose(Utf8ToUtf16(file.string()));
        OnFrame([&] { Get<plat::ui::CommandButton>(button, u"UCDataStorage1").ClickByUser(); });
    };
    ShowPage(u"K5");

    // The master's own upload of the device, saved by the page; asked for once the page has
    // connected, since a command before that goes nowhere.
    ASSERT_TRUE(Until([&] { return PageConnected(); })) << "the page did not connect";
    ASSERT_EQ(m_road->TextCommandWhenFree(u"IOL::DsCommand command=1"), u"OK:");
    ASSERT_TRUE(Until([&] { return !m_sim->DsContent().empty(); })) << "the master did not upload";
    const simmaster::Bytes upload = m_sim->DsContent();
    const fs::path saved = m_work / "upload.ds";
    click(u"Command2", saved);
    ASSERT_EQ(bytesOf(saved), upload);
    m_sim->SetDsContent({});

    struct Case {
        fs::path file;
        bool sent;           // the content went to the master
        std::u16string why;  // what the page says, empty for a load done
    };
    const Case cases[] = {
        {saved, true, u""},
        {write("notes.txt", "These are notes, not what a master keeps.\r\n"), true, u"Refused by the master, status 2"},
        {write("cut.ds", std::string(upload.begin(), upload.end() - 1)), true, u"Refused by the master, status 2"},
        {write("empty.ds", ""), false, u"The file is empty."},
        {write("huge.ds", std::string(4097, '\x01')), false, u"The file holds more than the master can take."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        m_sim->ClearRequests();
        const std::size_t before = boxes->Requests().size();
        click(u"Command3", c.file);
        std::size_t opened = 0;
        for (const simmaster::Frame& frame : m_sim->Requests()) opened += frame.command == simmaster::cmd::kDsContentSetOpen;
        EXPECT_EQ(opened, c.sent ? 1u : 0u);
        const std::u16string path = Utf8ToUtf16(c.file.string());
        std::u16string log;
        OnFrame([&] { log = Get<plat::ui::TextBox>(u"TextLog", u"UCDataStorage1").Text(); });
        if (c.why.empty()) {
            EXPECT_EQ(boxes->Requests().size(), before);
            EXPECT_EQ(m_sim->DsContent(), upload) << "the master does not hold the file's content";
            EXPECT_TRUE(Until([&] {
                OnFrame([&] { log = Get<plat::ui::TextBox>(u"TextLog", u"UCDataStorage1").Text(); });
                return log.ends_with(u"Content loaded from " + path);
            })) << Utf16ToUtf8(log);
            m_sim->SetDsContent({});
            continue;
        }
        ASSERT_EQ(boxes->Requests().size(), before + 1);
        EXPECT_EQ(boxes->Requests().back().text, u"The content was not loaded:\r\n" + path + u"\r\n" + c.why);
        EXPECT_TRUE(m_sim->DsContent().empty()) << "the master took the refused content";
    }
    EXPECT_EQ(bytesOf(saved), upload) << "loading changed the file";
}

// The name a person chooses is the file written or read, whatever the name holds, on every road a
// file name takes: the content saved and loaded and the process-data log go through the DTM (the
// log through the master library too), the event list and the data-storage log are written by the
// pages. A file whose name differs from the chosen one only where the DTM once read each "#" as a
// blank keeps what it held, and nothing is said but what was done.
TEST_F(FrameUserInterfaceOnASlowerClockTest, EveryRoadOfAFileNameReachesTheFileChosen)
{
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    auto dialogs = std::make_shared<plat::ui::ScriptedFileDialogs>();
    const plat::ui::ScopedFileDialogProvider dialogScope(dialogs);
    using plat::Utf8ToUtf16;
    const auto bytesOf = [](const fs::path& file) {
        const simmaster::Bytes bytes = FileBytes(file);
        return std::string(bytes.begin(), bytes.end());
    };
    // A control inside a control inside the main control.
    const auto inside = [&](std::u16string_view outer, std::u16string_view inner, std::u16string_view name) -> Control& {
        Control* found = FindIn(m_control, outer);
        if (found != nullptr) found = FindIn(found, inner);
        if (found != nullptr) found = FindIn(found, name);
        if (found == nullptr) throw std::runtime_error("no control " + Utf16ToUtf8(name));
        return *found;
    };
    const auto button = [&](std::u16string_view outer, std::u16string_view inner, std::u16string_view name) -> plat::ui::CommandButton& {
        return static_cast<plat::ui::CommandButton&>(inside(outer, inner, name));
    };
    const auto click = [&](plat::ui::CommandButton& b, const fs::path& file) {
        UntilCarriedOut(*boxes, [&] {
            dialogs->Choose(Utf8ToUtf16(file.string()));
            EXPECT_TRUE(Until([&] { return b.ClickByUser(); })) << Utf16ToUtf8(b.Name()) << " stays disabled";
        });
    };
    const std::u16string storage = u"IOLinkParameterStorage1";
    auto& save = button(storage, u"UCDataStorage1", u"Command2");
    auto& load = button(storage, u"UCDataStorage1", u"Command3");
    auto& saveLog = button(storage, u"UCDataStorage1", u"Command4");
    auto& saveEvents = button(storage, u"UCEventData1", u"Command2");
    auto& chooseLog = button(u"IOLinkData1", u"UCProcessData1", u"BTLogFile");
    auto& logging = static_cast<plat::ui::CheckBox&>(inside(u"IOLinkData1", u"UCProcessData1", u"CheckLogging"));

    ShowPage(u"K5");
    ASSERT_TRUE(Until([&] { return PageConnected(); })) << "the page did not connect";
    ASSERT_EQ(m_road->TextCommandWhenFree(u"IOL::DsCommand command=1"), u"OK:");
    ASSERT_TRUE(Until([&] { return !m_sim->DsContent().empty(); })) << "the master did not upload";
    const simmaster::Bytes upload = m_sim->DsContent();
    const std::string uploaded(upload.begin(), upload.end());

    // Each name with each of the roads' endings; the longest are 255 bytes, as much as a folder
    // takes for a name.
    const struct {
        const char* label;
        std::string stem;
        std::string other; // the file the DTM once took instead, when there is one
    } names[] = {
        {"blank", "Sensor 2", ""},
        {"hash", "Sensor#2", "Sensor 2"},
        {"both", "Line# 1 #", "Line  1  "},
        {"escape", "a#<3A>b", "a <3A>b"},
        {"nonLatin", "\xD0\xB6\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB", ""},
        {"longest", "", ""},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.label);
        const auto file = [&](std::string_view ending) {
            if (!n.stem.empty()) return m_work / (n.stem + std::string(ending));
            std::string name = "Line# 1 \xD0\xB6 ";
            name.resize(255 - ending.size(), 'x');
            return m_work / (name + std::string(ending));
        };
        const auto other = [&](std::string_view ending) { return m_work / (n.other + std::string(ending)); };
        for (const char* ending : {".ds", "-log.txt", "-events.txt", ".csv"})
            if (!n.other.empty()) std::ofstream(other(ending), std::ios::binary) << "the other file";
        const std::size_t said = boxes->Requests().size();
        ShowPage(u"K5");

        // The content, saved and loaded back.
        click(save, file(".ds"));
        EXPECT_EQ(bytesOf(file(".ds")), uploaded) << "the file chosen does not hold the content";
        m_sim->SetDsContent({});
        click(load, file(".ds"));
        EXPECT_TRUE(Until([&] { return m_sim->DsContent() == upload; })) << "the master did not get the file's content";
        m_sim->SetDsContent(upload);

        // The event list and the data-storage log, which the pages write themselves.
        click(saveEvents, file("-events.txt"));
        EXPECT_TRUE(bytesOf(file("-events.txt")).starts_with("Number;Instance;Mode;EventCode;HexValues\r\n"));
        std::u16string log;
        const std::u16string path = Utf8ToUtf16(file(".ds").string());
        EXPECT_TRUE(Until([&] {
            log = static_cast<plat::ui::TextBox&>(inside(storage, u"UCDataStorage1", u"TextLog")).Text();
            return log.ends_with(u"Content saved to " + path + u"\r\nContent loaded from " + path);
        })) << Utf16ToUtf8(log);
        click(saveLog, file("-log.txt"));
        // The log file's text is 8-bit: a name outside the code page shows there as it can.
        EXPECT_TRUE(bytesOf(file("-log.txt")).ends_with(plat::Utf16ToAnsi(u"Content loaded from " + path + u"\r\n")))
            << "the data-storage log was not written";

        // The process-data log, chosen in its dialog.
        ShowPage(u"K3");
        ASSERT_TRUE(Until([&] { return logging.Enabled(); })) << "the log cannot be started";
        click(chooseLog, file(".csv"));
        UntilCarriedOut(*boxes, [&] {
            OnFrame([&] {
                static_cast<plat::ui::TextBox&>(inside(u"IOLinkData1", u"UCProcessData1", u"TBInterval")).SetText(u"10");
            });
            EXPECT_TRUE(Until([&] { return logging.ClickByUser(); })) << "the log cannot be started";
        });
        EXPECT_TRUE(m_sim->Logging()) << "the log did not start";
        EXPECT_TRUE(Until([&] { return !LogRows(file(".csv")).empty(); })) << "no log rows in the file chosen";
        UntilCarriedOut(*boxes, [&] { EXPECT_TRUE(Until([&] { return logging.ClickByUser(); })); }, [&] {
            OnFrame([&] { EXPECT_EQ(logging.Value(), plat::ui::vbChecked) << "a log that runs on is shown stopped"; });
            EXPECT_TRUE(m_sim->Logging());
        });
        EXPECT_TRUE(Until([&] { return !m_sim->Logging(); })) << "the log was not stopped";

        // Refusals while the master was busy were said and carried out when asked again.
        const auto shown = boxes->Requests();
        for (std::size_t i = said; i < shown.size(); ++i)
            if (!RefusedWhileBusy(shown[i].text)) ADD_FAILURE() << "said: " << Utf16ToUtf8(shown[i].text);
        for (const char* ending : {".ds", "-log.txt", "-events.txt", ".csv"})
            if (!n.other.empty()) EXPECT_TRUE(bytesOf(other(ending)) == "the other file") << other(ending) << " was replaced";
    }
}

// Online first, the IO-Link Data page opened after: the page writes no outputs, and yet the log's
// rows carry the device's outputs as the master holds them, as they do when the page wrote them.
TEST_F(FrameUserInterfaceOnASlowerClockTest, ALogStartedOnlineCarriesTheOutputsTheMasterHolds)
{
    EXPECT_NO_THROW(m_road->Connect()) << m_out.str();
    ShowPage(u"K3");
    const fs::path log = m_work / "online.csv";
    auto& logging = Get<plat::ui::CheckBox>(u"CheckLogging", u"UCProcessData1");
    ASSERT_TRUE(Until([&] { return logging.Enabled(); })) << "the log cannot be started";
    OnFrame([&] {
        Get<plat::ui::TextBox>(u"TBLogFile", u"UCProcessData1").SetText(plat::Utf8ToUtf16(log.string()));
        Get<plat::ui::TextBox>(u"TBInterval", u"UCProcessData1").SetText(u"100");
        logging.ClickByUser();
    });
    ASSERT_TRUE(Until([&] { return LogRows(log).size() >= 3; })) << "no log rows";
    OnFrame([&] { logging.ClickByUser(); });
    const simmaster::Bytes held = m_sim->Outputs(0);
    ASSERT_EQ(held.size(), m_device.outputLength);
    std::vector<std::string> outputs{std::to_string(held.size())};
    for (std::uint8_t byte : held) outputs.push_back(std::to_string(byte));
    constexpr std::size_t kOutputColumn = 4 + 32; // after time, port, input length, valid and In0..In31
    for (const auto& row : LogRows(log)) {
        ASSERT_GE(row.size(), kOutputColumn + outputs.size()) << "a row without outputs";
        EXPECT_EQ(std::vector<std::string>(row.begin() + kOutputColumn, row.begin() + kOutputColumn + outputs.size()), outputs);
    }
}

// A start that is refused, for its interval or for its file, leaves no log running: the page can
// start a log at once, and that log writes rows. The refusal tells the person what to mend.
TEST_F(FrameUserInterfaceOnASlowerClockTest, ARefusedLogStartLeavesThePageFreeToStartALogAtOnce)
{
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    EXPECT_NO_THROW(m_road->Connect()) << m_out.str();
    ShowPage(u"K3");
    auto& logging = Get<plat::ui::CheckBox>(u"CheckLogging", u"UCProcessData1");
    ASSERT_TRUE(Until([&] { return logging.Enabled(); })) << "the log cannot be started";
    const fs::path good = m_work / "good.csv";
    const fs::path unwritable = m_work / "no such folder" / "log.csv";
    const std::u16string invalidInterval = u"Please enter a valid interval in milliseconds.";
    const auto ticked = [&] {
        bool on = false;
        OnFrame([&] { on = logging.Value() == plat::ui::vbChecked; });
        return on;
    };
    // Starts a log as a person does; answers the message shown, if any. A start refused while the
    // master was busy starts nothing and leaves the page free to start again.
    const auto start = [&](std::u16string_view interval, const fs::path& file) {
        return UntilCarriedOut(
            *boxes,
            [&] {
                // Typed and clicked in one go: the page sets its interval anew whenever it enables
                // its controls, which a master slow to answer on a loaded machine may make it do.
                EXPECT_TRUE(Until([&] {
                    Get<plat::ui::TextBox>(u"TBLogFile", u"UCProcessData1").SetText(plat::Utf8ToUtf16(file.string()));
                    Get<plat::ui::TextBox>(u"TBInterval", u"UCProcessData1").SetText(std::u16string(interval));
                    return logging.ClickByUser();
                })) << "the log cannot be started";
            },
            [&] {
                EXPECT_FALSE(ticked()) << "a refused start shows a log";
                EXPECT_FALSE(m_sim->Logging()) << "a refused start left a log running";
            });
    };
    // The log runs and writes rows into `file`; then it is stopped.
    const auto runs = [&](const fs::path& file) {
        EXPECT_TRUE(ticked()) << "the box does not show the log";
        EXPECT_TRUE(m_sim->Logging());
        EXPECT_TRUE(Until([&] { return LogRows(file).size() >= 2; })) << "no log rows in " << file;
        // A stop refused while the master was busy leaves the log shown as it runs on.
        EXPECT_EQ(UntilCarriedOut(*boxes, [&] { EXPECT_TRUE(Until([&] { return logging.ClickByUser(); })); },
                                  [&] {
                                      EXPECT_TRUE(ticked()) << "a log that runs on is shown stopped";
                                      EXPECT_TRUE(m_sim->Logging());
                                  }),
                  u"");
        EXPECT_FALSE(ticked());
        EXPECT_TRUE(Until([&] { return !m_sim->Logging(); })) << "the log was not stopped";
    };
    const struct {
        std::u16string interval;
        fs::path file;
        std::u16string why; // the refusal's text; empty for a log that starts
    } cases[] = {
        {u"-5", good, invalidInterval},
        {u"abc", good, invalidInterval},
        {u"10", unwritable, u"The log was not started:\r\n" + plat::Utf8ToUtf16(unwritable.string()) +
                                u"\r\nThe file cannot be created or written."},
        {u"0", m_work / "zero.csv", u""}, // asks the master for its shortest interval
        {u"10", good, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.interval) + " " + c.file.string());
        // A file that holds an earlier case's log would be asked about first.
        fs::remove(c.file);
        const std::u16string said = start(c.interval, c.file);
        EXPECT_EQ(said, c.why);
        if (c.why.empty()) {
            runs(c.file);
            continue;
        }
        EXPECT_FALSE(ticked()) << "a refused start shows a log";
        EXPECT_FALSE(m_sim->Logging()) << "a refused start left a log running";
        // At once, with another file and interval.
        fs::remove(good);
        EXPECT_EQ(start(u"10", good), u"");
        runs(good);
    }
}

// A file of the person's at the log's name; the person agrees to replace it with a log, and the
// master does not take the start: it refuses, it does not answer, or it is unplugged before it
// answers. The page says the log was not started, and the file holds what it held, byte for
// byte, with nothing beside it. A master that takes the start only after the DTM's patience, well
// within the library's bound, leaves either that or the log running at the file, as the page shows
// it: never the file replaced behind a log said not started.
TEST_F(FrameUserInterfaceOnASlowerClockTest, ALogStartTheMasterDidNotTakeLeavesThePersonsFile)
{
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    ShowPage(u"K3");
    auto& logging = Get<plat::ui::CheckBox>(u"CheckLogging", u"UCProcessData1");
    const fs::path folder = m_work / "measurements";
    fs::create_directory(folder);
    const fs::path file = folder / "week.csv";
    const std::string mine = "the person's own measurements\r\n1;2;3\r\n";
    const std::u16string notStarted = u"The log was not started:\r\n" + plat::Utf8ToUtf16(file.string()) + u"\r\n";
    enum class Ending { Refused, Unanswered, AnsweredLate, Unplugged };
    for (const Ending ending : {Ending::Refused, Ending::Unanswered, Ending::AnsweredLate, Ending::Unplugged}) { // the unplug last
        SCOPED_TRACE(static_cast<int>(ending));
        { std::ofstream(file, std::ios::binary) << mine; }
        ASSERT_TRUE(Until([&] { return PageConnected() && logging.Enabled(); })) << "the log cannot be started";
        if (ending == Ending::Refused) {
            m_sim->SetStatus(30, 3);
        } else if (ending == Ending::AnsweredLate) {
            simmaster::Fault late;
            late.kind = simmaster::FaultKind::LateReply;
            late.command = 30;
            late.delayMs = 5000; // of the clock: past the patience, within the library's bound
            m_sim->InjectFault(late);
        } else {
            simmaster::Fault silent; // no answer to the start
            silent.command = 30;
            m_sim->InjectFault(silent);
        }
        m_sim->ClearRequests();
        std::thread unplug;
        if (ending == Ending::Unplugged)
            unplug = std::thread([&] {
                // Once the start is on the line; the frame's thread is the start's meanwhile.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (std::chrono::steady_clock::now() < end) {
                    const auto requests = m_sim->Requests();
                    if (std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.command == 30; })) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                m_sim->Unplug();
            });
        const std::size_t before = boxes->Requests().size();
        boxes->Queue(IDYES);
        EXPECT_TRUE(Until([&] {
            Get<plat::ui::TextBox>(u"TBLogFile", u"UCProcessData1").SetText(plat::Utf8ToUtf16(file.string()));
            Get<plat::ui::TextBox>(u"TBInterval", u"UCProcessData1").SetText(u"100");
            return logging.ClickByUser();
        })) << "the box never took the click";
        if (unplug.joinable()) unplug.join();
        const auto read = [&] {
            std::ifstream in(file, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const auto beside = [&] {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
            return names;
        };
        if (ending == Ending::AnsweredLate) {
            // Once the master's answer is out and the DTM has done with it.
            ASSERT_TRUE(Until([&] { return m_sim->LateFramesPending() == 0; })) << "the answer never came";
            bool shownRunning = false;
            ASSERT_TRUE(Until([&] {
                OnFrame([&] { shownRunning = logging.Value() == plat::ui::vbChecked; });
                return shownRunning ? read() != mine : !m_sim->Logging() && beside().size() == 1;
            })) << "the log neither runs as shown nor was stopped";
            if (shownRunning) {
                EXPECT_NE(read(), mine) << "the page shows a log that is not at the file";
                EXPECT_TRUE(Until([&] { return logging.ClickByUser(); })) << "the log could not be stopped";
                EXPECT_TRUE(Until([&] { return !m_sim->Logging(); })) << "the log was not stopped";
                m_sim->ClearFaults();
                continue;
            }
        }
        const auto shown = boxes->Requests();
        ASSERT_GE(shown.size(), before + 2) << "the page said nothing";
        EXPECT_TRUE(shown[before].text.starts_with(u"The file already exists:")) << Utf16ToUtf8(shown[before].text);
        EXPECT_TRUE(shown.back().text.starts_with(notStarted)) << Utf16ToUtf8(shown.back().text);
        OnFrame([&] { EXPECT_NE(logging.Value(), plat::ui::vbChecked) << "a log that did not start is shown"; });
        EXPECT_EQ(read(), mine) << "the person's file changed";
        EXPECT_EQ(beside(), std::vector<std::string>{"week.csv"}) << "something was left beside the file";
        m_sim->SetStatus(30, 0);
        m_sim->ClearFaults();
    }
}

// What the page says of a log, in the user's language.
struct LogTexts {
    const char* name;
    LONG language;
    std::u16string stopped, connectionEnded, holds, replace;
};

void PrintTo(const LogTexts& texts, std::ostream* out) { *out << texts.name; }

// On the slower clock: the DTM lets go of a connection whose request outlasted the master's reply
// wait, and a log ends with its connection. At twenty times real time that wait is half a real
// second, which a loaded machine's sanitizer build passes now and then, and the log the test
// started would end without the unplug it is about.
class LogAcrossAnUnplugTest : public FrameUserInterfaceOnASlowerClockTest, public ::testing::WithParamInterface<LogTexts> {};

// A log runs while its master is unplugged and plugged back: the master library's log ends with
// the connection, so the page unticks its box and says so, naming the file, which keeps the rows
// written until then. The master back, the box ticked again on that file asks first: "No" starts
// nothing and leaves the file as it was; "Yes" starts a new log there.
TEST_P(LogAcrossAnUnplugTest, ALogWhoseMasterWentIsShownStoppedAndItsFileIsNotReplacedUnasked)
{
    const LogTexts& texts = GetParam();
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    ASSERT_NO_THROW(m_road->SetLanguage(texts.language)) << m_out.str();
    ShowPage(u"K3");
    auto& logging = Get<plat::ui::CheckBox>(u"CheckLogging", u"UCProcessData1");
    const auto ticked = [&] { return logging.Value() == plat::ui::vbChecked; };
    ASSERT_TRUE(Until([&] { return PageConnected() && logging.Enabled(); })) << "the log cannot be started";
    const fs::path log = m_work / "across an unplug.csv";
    const std::u16string path = plat::Utf8ToUtf16(log.string());
    // A start or a stop refused while the master was busy is said, and the person clicks again.
    const auto notRunning = [&] {
        EXPECT_FALSE(ticked()) << "a refused start shows a log";
        EXPECT_FALSE(m_sim->Logging()) << "a refused start left a log running";
    };
    // Typed and clicked in one go: the page sets its interval anew whenever it enables its controls.
    const auto typeAndTick = [&] {
        EXPECT_TRUE(Until([&] {
            Get<plat::ui::TextBox>(u"TBLogFile", u"UCProcessData1").SetText(path);
            Get<plat::ui::TextBox>(u"TBInterval", u"UCProcessData1").SetText(u"100");
            return logging.ClickByUser();
        })) << "the log cannot be started";
    };
    ASSERT_EQ(UntilCarriedOut(*boxes, typeAndTick, notRunning), u"");
    ASSERT_TRUE(Until([&] { return ticked() && LogRows(log).size() >= 3; })) << "no log rows";
    // What the page says from here on; before, only refusals.
    const std::size_t base = boxes->Requests().size();

    m_sim->Unplug();
    EXPECT_TRUE(Until([&] { return !ticked(); })) << "the box shows a log whose master went";
    ASSERT_EQ(boxes->Requests().size(), base + 1);
    EXPECT_EQ(boxes->Requests()[base].text, texts.stopped + u"\r\n" + path + u"\r\n" + texts.connectionEnded);
    EXPECT_EQ(boxes->Requests()[base].Icon(), MB_ICONWARNING);
    const std::string written = [&] {
        std::ifstream in(log, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_GE(LogRows(log).size(), 3u) << "the rows written are gone";

    ASSERT_TRUE(m_sim->Replug());
    ASSERT_TRUE(Until([&] { return PageConnected() && logging.Enabled(); })) << "the master back never showed connected";
    EXPECT_FALSE(ticked());
    EXPECT_FALSE(m_sim->Logging()) << "a log runs that no box shows";

    // A click as a person makes it: once the box takes it. The page greys its controls while a
    // poll a loaded machine stretched keeps the master from answering in time, and a click on a
    // greyed box does nothing, which says nothing either.
    const auto click = [&] { EXPECT_TRUE(Until([&] { return logging.ClickByUser(); })) << "the box never took the click"; };
    const auto tickAnswering = [&](int answer) {
        boxes->Queue(answer);
        click();
    };
    tickAnswering(IDNO);
    ASSERT_EQ(boxes->Requests().size(), base + 2);
    EXPECT_EQ(boxes->Requests()[base + 1].text, texts.holds + u"\r\n" + path + u"\r\n" + texts.replace);
    EXPECT_EQ(boxes->Requests()[base + 1].Buttons(), MB_YESNO);
    EXPECT_FALSE(ticked());
    EXPECT_FALSE(m_sim->Logging());
    std::ifstream in(log, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), written) << "the file changed without a log";

    EXPECT_EQ(UntilCarriedOut(*boxes, [&] { tickAnswering(IDYES); }, notRunning),
              texts.holds + u"\r\n" + path + u"\r\n" + texts.replace);
    EXPECT_TRUE(ticked());
    EXPECT_TRUE(m_sim->Logging());
    EXPECT_TRUE(Until([&] { return LogRows(log).size() >= 2; })) << "the new log writes no rows";
    EXPECT_EQ(UntilCarriedOut(*boxes, click, [&] { EXPECT_TRUE(ticked()) << "a log that runs on is shown stopped"; }),
              u"");
    EXPECT_TRUE(Until([&] { return !m_sim->Logging(); })) << "the log was not stopped";
    // Besides the refusals of a busy master, only the two questions were asked.
    const auto shown = boxes->Requests();
    for (std::size_t i = base + 2; i < shown.size(); ++i)
        EXPECT_TRUE(shown[i].text == shown[base + 1].text || RefusedWhileBusy(shown[i].text)) << Utf16ToUtf8(shown[i].text);
}

INSTANTIATE_TEST_SUITE_P(
    BothLanguages, LogAcrossAnUnplugTest,
    ::testing::Values(
        LogTexts{"English", kLanguageEnglish, u"The log has stopped:",
                 u"The connection to the master ended. The file keeps what was written until then.",
                 u"The file already holds a log:", u"A new log replaces it, and what it holds is lost. Replace it?"},
        LogTexts{"German", kLanguageGerman, u"Die Aufzeichnung wurde beendet:",
                 u"Die Verbindung zum Master endete. Die Datei beh\u00E4lt, was bis dahin geschrieben wurde.",
                 u"Die Datei enth\u00E4lt bereits eine Aufzeichnung:",
                 u"Eine neue Aufzeichnung ersetzt sie, und ihr Inhalt geht verloren. Ersetzen?"}),
    [](const ::testing::TestParamInfo<LogTexts>& info) { return std::string(info.param.name); });

// A write waits while its master does not answer; the user looks at another page and back, which
// drops it: the page says so, and the master that answers again never gets it.
TEST_F(FrameUserInterfaceTest, WorkDroppedBecauseItsPageWasLeftIsSaid)
{
    ShowPage(u"K4");
    ASSERT_TRUE(Until([&] { return PageConnected(); })) << "the master never showed connected";
    auto& write = Get<plat::ui::CommandButton>(u"Command2", u"UCParameter1");
    ASSERT_TRUE(Until([&] { return write.Enabled(); })) << "the page never offered Write";
    bool clicked = false;
    OnFrame([&] {
        m_sim->Pause();
        Get<plat::ui::TextBox>(u"TextWrIndex", u"UCParameter1").SetText(u"24");
        Get<plat::ui::TextBox>(u"TextWrSubIndex", u"UCParameter1").SetText(u"0");
        Get<plat::ui::TextBox>(u"TextWr", u"UCParameter1").SetText(u"never-written");
        clicked = write.ClickByUser();
    });
    ASSERT_TRUE(clicked);
    ASSERT_TRUE(Until([&] { return !PageConnected(); })) << "the silent master still shows connected";
    ShowPage(u"K1");
    ShowPage(u"K4");
    const std::u16string why = u"Not carried out: the page was left before the master answered.";
    const auto result = [&] { return Get<plat::ui::Label>(u"LabelError", u"UCParameter1").Caption(); };
    EXPECT_TRUE(Until([&] { return result() == why; })) << Utf16ToUtf8(result());
    m_sim->Resume();
    ASSERT_TRUE(Until([&] { return PageConnected(); })) << "the master did not come back";
    OnFrame([&] { EXPECT_EQ(result(), why) << "the page carried out something after all"; });
    EXPECT_EQ(IsduRequestsFor(*m_sim, 24).writes, 0u) << "the dropped write reached the master";
}

TEST_F(FrameUserInterfaceTest, TheDtmReleasedUnderAnOpenControlAsksTheFrameToCloseIt)
{
    // The pages go on polling while the DTM goes: the DTM asks the frame to close the control, and
    // the control's own release afterwards must not hang or crash on a DTM that is gone.
    ShowPage(u"K3");
    EXPECT_NO_THROW(m_road->ReleaseCommunication()) << m_out.str();
    EXPECT_NO_THROW(m_road->ReleaseDtm()) << m_out.str();
    EXPECT_FALSE(m_road->Frame().CallsOf("CloseActiveXControlRequest").empty()) << m_out.str();
    // The control's answer here tells only whether it could still unregister from the DTM that
    // went; what matters is that it returns and the control goes.
    try {
        m_road->CloseUserInterface();
    } catch (const StepFailure&) {
    }
    OnFrame([&] {
        const std::vector<Control*> left = plat::ui::StandAloneControls();
        EXPECT_EQ(std::find(left.begin(), left.end(), m_control), left.end());
    });
}

// The control opened last closes first: the other control's event list still shows events in the
// language the user has now, not in the one the closed control last knew.
TEST_F(FrameUserInterfaceTest, AnEventListSpeaksTheUsersLanguageAfterTheControlOpenedLastClosed)
{
    CComPtr<IDtmActiveXControl> later;
    ASSERT_NO_THROW(later = m_road->CreateControl(kConfigurationFunction, m_road->NewInvokeId())) << m_out.str();
    ASSERT_NO_THROW(m_road->ReleaseControl(later)) << m_out.str();
    ASSERT_NO_THROW(m_road->SetLanguage(kLanguageGerman)) << m_out.str();
    ShowPage(u"K4");
    ASSERT_TRUE(Until([&] { return PageConnected(); })) << "the page did not connect";
    const std::u16string text = ListedEventText();
    EXPECT_EQ(text, u"Herstellerspezifisches Applikationsereignis (0x8CA0)") << Utf16ToUtf8(text);
}

// The DTM takes no language while a device DTM is online through it: its answer says so, and its
// pages keep the language they speak. Once offline it takes the language, and the pages follow.
TEST_F(FrameUserInterfaceTest, ALanguageTheDtmRefusesWhileOnlineLeavesThePagesAsTheyWere)
{
    const auto title = [&] {
        std::u16string caption;
        OnFrame([&] { caption = Get<plat::ui::Label>(u"Information").Caption(); });
        return caption;
    };
    ASSERT_TRUE(Until([&] { return PageConnected(); })) << "the page did not connect";
    ASSERT_EQ(title(), u"General Information");
    ASSERT_NO_THROW(m_road->Connect()) << m_out.str();
    EXPECT_THROW(m_road->SetLanguage(kLanguageGerman), StepFailure) << m_out.str();
    EXPECT_EQ(m_road->TextCommand(u"Language"), u"1033");
    // An event listed after the refusal is listed in the language of the tick that took it: the
    // language the DTM speaks.
    ShowPage(u"K4");
    EXPECT_EQ(ListedEventText(), u"Vendor-specific application event (0x8CA0)")
        << "the pages switched to a language the DTM refused";
    ShowPage(u"K1");

    ASSERT_NO_THROW(m_road->Disconnect()) << m_out.str();
    ASSERT_NO_THROW(m_road->SetLanguage(kLanguageGerman)) << m_out.str();
    EXPECT_EQ(m_road->TextCommand(u"Language"), u"1031");
    EXPECT_TRUE(Until([&] { return title() == u"Allgemeine Informationen"; })) << Utf16ToUtf8(title());
}

// A read or write asked for on the parameter page belongs to the master it was asked on. Asked for
// as that master is unplugged, it waits; when the control switches to another master it is dropped
// unsent and the page says so; when the same master comes back instead, it is carried out there.
class PendingWorkTest : public FrameUserInterfaceOnASlowerClockTest, public ::testing::WithParamInterface<bool /*write*/> {
protected:
    static constexpr std::uint16_t kTag = 24;

    // Unplugs `sim` and asks for the work in the same turn of the frame's thread, before the page
    // could see the master go: the page's next tick finds no device and keeps the work pending.
    void UnplugAndAsk(simmaster::SimMaster& sim, std::u16string_view value)
    {
        ASSERT_TRUE(Until([&] { return Get<plat::ui::CommandButton>(u"Command2", u"UCParameter1").Enabled(); }))
            << "the page never offered its buttons";
        bool clicked = false;
        OnFrame([&] {
            sim.Unplug();
            if (GetParam()) {
                Get<plat::ui::TextBox>(u"TextWrIndex", u"UCParameter1").SetText(u"24");
                Get<plat::ui::TextBox>(u"TextWrSubIndex", u"UCParameter1").SetText(u"0");
                Get<plat::ui::TextBox>(u"TextWr", u"UCParameter1").SetText(std::u16string(value));
                clicked = Get<plat::ui::CommandButton>(u"Command2", u"UCParameter1").ClickByUser();
            } else {
                Get<plat::ui::TextBox>(u"TextRdIndex", u"UCParameter1").SetText(u"24");
                Get<plat::ui::TextBox>(u"TextRdSubIndex", u"UCParameter1").SetText(u"0");
                Get<plat::ui::TextBox>(u"TextRd", u"UCParameter1").SetText(u"");
                clicked = Get<plat::ui::CommandButton>(u"Command1", u"UCParameter1").ClickByUser();
            }
        });
        ASSERT_TRUE(clicked);
    }
    std::u16string Result() { return Get<plat::ui::Label>(u"LabelError", u"UCParameter1").Caption(); }
    std::u16string ReadValue() { return Get<plat::ui::TextBox>(u"TextRd", u"UCParameter1").Text(); }
};

TEST_P(PendingWorkTest, WorkAskedForOnAMasterNeverRunsOnTheNextOne)
{
    using plat::Utf8ToUtf16;
    const bool write = GetParam();
    simmaster::Options options = simmaster::PublishedUnder(m_work.string());
    options.usbSerial = "00012346";
    auto next = std::make_unique<simmaster::SimMaster>(options);
    const std::optional<simmaster::Bytes> tagBefore = next->GetParameter(kTag, 0);
    ShowPage(u"K4");
    ASSERT_TRUE(Until([&] { return PageConnected(); })) << "the first master never showed connected";

    // The master in use goes: the control switches to the other one, and the work is not for it.
    UnplugAndAsk(*m_sim, u"meant-for-the-first");
    ASSERT_TRUE(tagBefore.has_value()) << "the device holds no tag";
    const std::u16string nextName = Utf8ToUtf16(next->ComName());
    static const std::u16string kUnitRow = u"The master in use is now ";
    const std::u16string why = u"Not carried out: the master in use is no longer " + Utf8ToUtf16(m_sim->ComName()) +
                               u" (USB200201, serial number 00012345).";
    EXPECT_TRUE(Until([&] { return Result() == why; })) << Utf16ToUtf8(Result());
    // A tick shows the new master connected only after it did its body's work.
    ASSERT_TRUE(Until([&] { return PageConnected() && m_road->TextCommand(u"USBDevice") == nextName; }))
        << "the control did not connect to the next master";
    OnFrame([&] {
        EXPECT_EQ(Result(), why) << "the page carried out something after all";
        EXPECT_TRUE(ReadValue().empty()) << Utf16ToUtf8(ReadValue());
    });
    const IsduRequests reached = IsduRequestsFor(*next, kTag);
    EXPECT_EQ(reached.writes, 0u) << "the write reached the other master";
    EXPECT_EQ(reached.reads, 0u) << "the read reached the other master";
    EXPECT_EQ(next->GetParameter(kTag, 0), tagBefore);

    // The master in use now goes and comes back, with nothing to switch to meanwhile: the work
    // asked for while it was gone is carried out on it.
    const std::string written = "meant-for-the-next";
    UnplugAndAsk(*next, plat::Utf8ToUtf16(written));
    ASSERT_TRUE(next->Replug());
    const simmaster::Bytes expected = write ? simmaster::Bytes(written.begin(), written.end()) : *tagBefore;
    EXPECT_TRUE(Until([&] { return Result() == u"ok"; })) << Utf16ToUtf8(Result());
    if (write) {
        EXPECT_EQ(next->GetParameter(kTag, 0), expected);
        EXPECT_EQ(IsduRequestsFor(*next, kTag).writes, 1u);
    } else {
        OnFrame([&] { EXPECT_EQ(ReadValue(), std::u16string(expected.begin(), expected.end())); });
        EXPECT_EQ(IsduRequestsFor(*next, kTag).reads, 1u);
    }

    EXPECT_NO_THROW(m_road->CloseUserInterface()) << m_out.str();
    m_road.reset();
    next->Stop();
}

INSTANTIATE_TEST_SUITE_P(ReadAndWrite, PendingWorkTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Write" : "Read"; });

// Two masters take turns under one COM name: the first is unplugged as work is asked for on it,
// and the second is plugged in under the first one's COM name. It is another unit: another model
// of the line, a bridge-era master with another serial number, or a unit of the same model (the
// same master name) with another serial number. Whatever page asked for the work, it is dropped
// unsent and the page says so, naming the first unit.
enum class Work { Parameter, DataStorage, SioChoice };
struct TakingTurnsCase {
    const char* name;
    Work work;
    bool bridge;           // bridge-era masters, named by their serial numbers
    const char16_t* first; // the first master's master name
    bool sameModel = false; // the second is of the first one's model
    bool silentFirst = false; // the first stops answering as the work is asked for, and only then goes
    // The first goes as a simulator killed outright: what it published stays, and the kernel gives
    // the second one's line the first one's device number, so two entries claim one device.
    bool killedFirst = false;
};
void PrintTo(const TakingTurnsCase& c, std::ostream* out) { *out << c.name; }

// On the slower clock: the SIO page drops a choice whose next tick found no port answering, and a
// tick waits for its poll only 400 ms of the clock, a span a reopen under a sanitizer on a busy
// machine may well pass at twenty times real time.
class TakingTurnsTest : public FrameUserInterfaceOnASlowerClockTest, public ::testing::WithParamInterface<TakingTurnsCase> {
protected:
    static constexpr std::uint16_t kTag = 24;

    simmaster::Options FirstMaster(simmaster::Options options) const override
    {
        return GetParam().bridge ? simmaster::BridgeMasterOptions(options) : options;
    }
    simmaster::Options SecondMaster() const
    {
        simmaster::Options options = simmaster::PublishedUnder(m_work.string());
        options.comName = m_sim->ComName();
        options.usbSerial = "00012346";
        if (GetParam().sameModel) return FirstMaster(options);
        return GetParam().bridge ? simmaster::BridgeMasterOptions(options)
                                 : simmaster::ProductOptions(tessivo::products::kProducts[1], 0, options);
    }
    // The entry the killed first master left names the device number of the second one's line,
    // as it does when the kernel numbers the next pseudo-terminal alike (most often it does).
    void ClaimTheSecondsDevice(const simmaster::SimMaster& second) const
    {
        struct stat st {};
        ASSERT_EQ(::stat(second.SlavePath().c_str(), &st), 0);
        const fs::path left = m_work / "sys" / "class" / "tty" / m_sim->TtyName() / "dev";
        ASSERT_TRUE(fs::exists(left)) << "the killed master's entry went";
        std::ofstream(left, std::ios::trunc) << major(st.st_rdev) << ":" << minor(st.st_rdev) << "\n";
    }
    // The button `index` of the option-button array `name` inside `inside`.
    Control& Option(std::u16string_view inside, std::u16string_view name, int index)
    {
        for (Control* child : Get<Control>(inside).Children())
            for (Control* option : child->Children())
                if (option->Name() == name && option->Index() == index) return *option;
        throw std::runtime_error("no option " + Utf16ToUtf8(name));
    }
};

TEST_P(TakingTurnsTest, WorkAskedForOnTheFirstNeverReachesTheSecond)
{
    using plat::Utf8ToUtf16;
    const TakingTurnsCase& c = GetParam();
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    const std::u16string page = c.work == Work::Parameter ? u"K4" : c.work == Work::DataStorage ? u"K5" : u"K6";
    ShowPage(page);
    ASSERT_TRUE(Until([&] { return PageConnected(); })) << "the first master never showed connected";
    auto& upload = Get<plat::ui::CommandButton>(u"Command1", u"UCDataStorage1");
    if (c.work == Work::DataStorage) {
        OnFrame([&] { Get<plat::ui::CheckBox>(u"CheckEnable", u"UCDataStorage1").ClickByUser(); });
        ASSERT_TRUE(Until([&] { return upload.Enabled(); })) << "data storage did not come on";
    }
    const std::function<bool()> offered = [&] {
        switch (c.work) {
        case Work::Parameter: return Get<plat::ui::CommandButton>(u"Command2", u"UCParameter1").Enabled();
        case Work::DataStorage: return upload.Enabled();
        case Work::SioChoice: return Option(u"Frame3", u"OptionModeP2", 1).Enabled();
        }
        return false;
    };
    ASSERT_TRUE(Until(offered)) << "the page never offered its work";

    // Asked for, then the master unplugged and the second one plugged in under its COM name, in
    // the same turn of the frame's thread: the work waits for the page's next tick, which finds
    // the second master, not the one that asked for it. The turn is one whose last tick saw the
    // port answer (a loaded machine may miss a poll's reply now and then, and a choice made while
    // no port answers is dropped without a word; so is one whose tick finds no port at all).
    bool clicked = false;
    std::unique_ptr<simmaster::SimMaster> second;
    const auto askAndUnplug = [&] {
        if (!PageConnected() || !offered()) return;
        switch (c.work) {
        case Work::Parameter:
            Get<plat::ui::TextBox>(u"TextWrIndex", u"UCParameter1").SetText(u"24");
            Get<plat::ui::TextBox>(u"TextWrSubIndex", u"UCParameter1").SetText(u"0");
            Get<plat::ui::TextBox>(u"TextWr", u"UCParameter1").SetText(u"meant-for-the-first");
            clicked = Get<plat::ui::CommandButton>(u"Command2", u"UCParameter1").ClickByUser();
            break;
        case Work::DataStorage: clicked = upload.ClickByUser(); break;
        case Work::SioChoice:
            clicked = static_cast<plat::ui::OptionButton&>(Option(u"Frame3", u"OptionModeP2", 1)).ClickByUser();
            break;
        }
        if (c.silentFirst) {
            m_sim->Pause();
            return;
        }
        if (c.killedFirst && clicked) {
            m_sim->Kill();
            second = std::make_unique<simmaster::SimMaster>(SecondMaster());
            ClaimTheSecondsDevice(*second);
            return;
        }
        m_sim->Unplug();
        if (clicked) second = std::make_unique<simmaster::SimMaster>(SecondMaster());
    };
    ASSERT_TRUE(Until([&] {
        OnFrame(askAndUnplug);
        return clicked;
    }));
    if (c.silentFirst) {
        // The work waits while the page shows the master not answering; then the master is
        // taken away and the other unit comes under its COM name.
        ASSERT_TRUE(Until([&] { return !PageConnected(); })) << "the silent master still shows connected";
        m_sim->Unplug();
        second = std::make_unique<simmaster::SimMaster>(SecondMaster());
    }
    ASSERT_EQ(second->ComName(), m_sim->ComName());
    const std::optional<simmaster::Bytes> tagBefore = second->GetParameter(kTag, 0);

    static const std::u16string kUnitRow = u"The master in use is now ";
    const std::u16string why = u"Not carried out: the master in use is no longer " + Utf8ToUtf16(m_sim->ComName()) +
                               u" (" + c.first + u", serial number 00012345).";
    const std::function<std::u16string()> said = [&] {
        switch (c.work) {
        case Work::Parameter: return Get<plat::ui::Label>(u"LabelError", u"UCParameter1").Caption();
        case Work::DataStorage: {
            // The last line of the log that says what became of work; the row that names the new
            // unit is the control's, not the work's.
            std::u16string log = Get<plat::ui::TextBox>(u"TextLog", u"UCDataStorage1").Text();
            for (;;) {
                const std::size_t cut = log.rfind(u"\r\n");
                const std::u16string line = log.substr(cut == std::u16string::npos ? 0 : cut + 2);
                if (cut == std::u16string::npos || line.rfind(kUnitRow, 0) != 0) return line;
                log.resize(cut);
            }
        }
        case Work::SioChoice: return boxes->Requests().empty() ? std::u16string() : boxes->Requests().back().text;
        }
        return std::u16string();
    };
    // The SIO page names the choice it drops, with its channel, below why.
    const std::u16string told = c.work == Work::SioChoice ? why + u"\r\nPort Mode Channel 2: Digital Output" : why;
    EXPECT_TRUE(Until([&] { return said() == told; })) << Utf16ToUtf8(said());
    // A tick shows the second master connected only after it did its body's work.
    ASSERT_TRUE(Until([&] { return PageConnected(); })) << "the control did not connect to the second master";
    OnFrame([&] { EXPECT_EQ(said(), told) << "the page carried out something after all"; });
    switch (c.work) {
    case Work::Parameter:
        EXPECT_EQ(IsduRequestsFor(*second, kTag).writes, 0u) << "the write reached the second master";
        EXPECT_EQ(second->GetParameter(kTag, 0), tagBefore);
        break;
    case Work::DataStorage:
        EXPECT_TRUE(second->DsCommands().empty()) << "the upload reached the second master";
        OnFrame([&] {
            const std::u16string log = Get<plat::ui::TextBox>(u"TextLog", u"UCDataStorage1").Text();
            EXPECT_NE(log.find(kUnitRow + Utf8ToUtf16(m_sim->ComName()) + u" ("), std::u16string::npos)
                << "the log does not name the new unit";
        });
        break;
    case Work::SioChoice:
        EXPECT_FALSE(second->LastPortConfig(1).has_value()) << "the choice reached the second master";
        OnFrame([&] {
            EXPECT_FALSE(static_cast<plat::ui::OptionButton&>(Option(u"Frame3", u"OptionModeP2", 1)).Value())
                << "the dropped choice still shows";
        });
        break;
    }

    // The General page, last shown on the first master, tells the second one's part number once
    // shown again, as the header does: the list of masters has not changed, the master has.
    if (!c.bridge && !c.sameModel) {
        const std::u16string partNumber = Utf8ToUtf16(tessivo::products::kProducts[1].partNumber);
        ShowPage(u"K1");
        EXPECT_TRUE(Until([&] { return Get<plat::ui::Label>(u"Label14").Caption() == partNumber; }))
            << Utf16ToUtf8(Get<plat::ui::Label>(u"Label14").Caption());
    }

    EXPECT_NO_THROW(m_road->CloseUserInterface()) << m_out.str();
    m_road.reset();
    second->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    PagesAndMasters, TakingTurnsTest,
    ::testing::Values(TakingTurnsCase{"ParameterAnotherModel", Work::Parameter, false, u"USB200201"},
                      TakingTurnsCase{"DataStorageAnotherModel", Work::DataStorage, false, u"USB200201"},
                      TakingTurnsCase{"SioChoiceAnotherModel", Work::SioChoice, false, u"USB200201"},
                      TakingTurnsCase{"ParameterAnotherSerialNumber", Work::Parameter, true, u"USB205349"},
                      TakingTurnsCase{"DataStorageAnotherSerialNumber", Work::DataStorage, true, u"USB205349"},
                      TakingTurnsCase{"SioChoiceAnotherSerialNumber", Work::SioChoice, true, u"USB205349"},
                      TakingTurnsCase{"ParameterSameModelAnotherUnit", Work::Parameter, false, u"USB200201", true},
                      TakingTurnsCase{"DataStorageSameModelAnotherUnit", Work::DataStorage, false, u"USB200201", true},
                      TakingTurnsCase{"SioChoiceSameModelAnotherUnit", Work::SioChoice, false, u"USB200201", true},
                      TakingTurnsCase{"ParameterSilentThenAnotherUnit", Work::Parameter, false, u"USB200201", true, true},
                      TakingTurnsCase{"ParameterKilledThenAnotherUnit", Work::Parameter, false, u"USB200201", true, false,
                                      true}),
    [](const ::testing::TestParamInfo<TakingTurnsCase>& info) { return std::string(info.param.name); });

// Two controls of one DTM open, in either order: when the master in use is unplugged, both General
// pages and status bars follow the control that switched to the next master, and after either
// control closed the other still follows the next switch.
struct TwoControlsCase {
    const char* name;
    bool expertFirst;
    bool closeFirstOpened;
};
void PrintTo(const TwoControlsCase& c, std::ostream* out) { *out << c.name; }

// On the slower clock too: each control's General page fills its list of masters from a text command
// whose poll it waits for only 400 ms of the clock.
class TwoControlsTest : public FrameUserInterfaceOnASlowerClockTest, public ::testing::WithParamInterface<TwoControlsCase> {
protected:
    bool OpensExpertControl() const override { return false; }
    void TearDown() override
    {
        for (auto& open : m_open) {
            try {
                m_road->ReleaseControl(open.control);
            } catch (const StepFailure&) {
            }
        }
        m_open.clear();
        FrameUserInterfaceTest::TearDown();
    }

    struct Open {
        CComPtr<IDtmActiveXControl> control;
        Control* root = nullptr;
        std::string name;
    };
    void OpenControl(const char16_t* function, std::string name)
    {
        Open open;
        open.name = std::move(name);
        std::vector<Control*> before;
        OnFrame([&] { before = plat::ui::StandAloneControls(); });
        ASSERT_NO_THROW(open.control = m_road->CreateControl(function, m_road->NewInvokeId())) << m_out.str();
        OnFrame([&] {
            for (Control* control : plat::ui::StandAloneControls())
                if (FindIn(control, u"TreeMenu") != nullptr && std::find(before.begin(), before.end(), control) == before.end())
                    open.root = control;
        });
        ASSERT_NE(open.root, nullptr) << "no main control came for " << open.name;
        m_open.push_back(std::move(open));
    }
    template <class T>
    static T& In(Control* root, std::u16string_view name)
    {
        Control* found = FindIn(root, name);
        if (found == nullptr) throw std::runtime_error("no control " + Utf16ToUtf8(name));
        return static_cast<T&>(*found);
    }
    // What a control's General page and status bar say about the master in use.
    static std::string Shown(Control* root)
    {
        auto& status = In<plat::ui::StatusBar>(root, u"StatusBar1");
        return Utf16ToUtf8(In<plat::ui::ComboBox>(root, u"CBComPorts").Text() + u" | " +
                           In<plat::ui::Label>(root, u"Label6").Caption() + u" | " + status.Panel(1).text) +
               " | picture " + std::to_string(status.Panel(1).picture);
    }
    static std::string Connected(const std::string& master) { return master + " | Connected | Connected | picture 3"; }
    // Every open control shows `master` connected.
    bool AllShow(const std::string& master)
    {
        return Until([&] {
            return std::all_of(m_open.begin(), m_open.end(), [&](const Open& o) { return Shown(o.root) == Connected(master); });
        });
    }
    std::string Report()
    {
        std::string report;
        OnFrame([&] {
            for (const Open& o : m_open) report += o.name + ": " + Shown(o.root) + "\n";
        });
        return report;
    }

    std::vector<Open> m_open;
};

TEST_P(TwoControlsTest, EveryOpenControlShowsTheMasterInUse)
{
    const TwoControlsCase& c = GetParam();
    simmaster::Options options = simmaster::PublishedUnder(m_work.string());
    options.usbSerial = "00012346";
    auto next = std::make_unique<simmaster::SimMaster>(options);
    if (c.expertFirst) {
        OpenControl(kExpertFunction, "expert");
        OpenControl(kConfigurationFunction, "configuration");
    } else {
        OpenControl(kConfigurationFunction, "configuration");
        OpenControl(kExpertFunction, "expert");
    }
    ASSERT_EQ(m_open.size(), 2u);
    ASSERT_TRUE(AllShow(m_sim->ComName())) << Report();

    m_sim->Unplug();
    EXPECT_TRUE(AllShow(next->ComName())) << Report();
    EXPECT_EQ(m_road->TextCommand(u"USBDevice"), plat::Utf8ToUtf16(next->ComName()));

    // One control closes; the other follows the next switch alone.
    const std::size_t closing = c.closeFirstOpened ? 0 : 1;
    ASSERT_NO_THROW(m_road->ReleaseControl(m_open[closing].control)) << m_out.str();
    m_open.erase(m_open.begin() + static_cast<std::ptrdiff_t>(closing));
    ASSERT_TRUE(m_sim->Replug());
    next->Unplug();
    EXPECT_TRUE(AllShow(m_sim->ComName())) << Report();
    EXPECT_EQ(m_road->TextCommand(u"USBDevice"), plat::Utf8ToUtf16(m_sim->ComName()));

    for (auto& open : m_open) EXPECT_NO_THROW(m_road->ReleaseControl(open.control)) << m_out.str();
    m_open.clear();
    m_road.reset();
    next->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    OpeningAndClosingOrders, TwoControlsTest,
    ::testing::Values(TwoControlsCase{"ExpertFirstClosesFirst", true, true},
                      TwoControlsCase{"ExpertFirstClosesLast", true, false},
                      TwoControlsCase{"ConfigurationFirstClosesFirst", false, true},
                      TwoControlsCase{"ConfigurationFirstClosesLast", false, false}),
    [](const ::testing::TestParamInfo<TwoControlsCase>& info) { return std::string(info.param.name); });

} // namespace
