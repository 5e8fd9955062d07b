/*
 * Checks the services around the controls: message boxes, opening documents, looking for serial
 * ports, and what becomes of an error that leaves an event handler. Most tests install a scripted
 * provider through a scoped object, make the call, and then read back the requests it recorded.
 * The system implementations run against a scratch directory instead, reached through environment
 * variables. Those variables belong to the whole process, so they are saved beforehand and put
 * back afterwards, and such tests must not share a process with others running at the same time.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include "ScratchDirectory.h"
#include "checkbox.h"
#include "documentopener.h"
#include "messagebox.h"
#include "portprobe.h"
#include "process.h"
#include "shellapi.h"
#include "uitestsupport.h"
#include "wtext.h"

namespace {

using namespace plat::ui;
namespace fs = std::filesystem;

class Scripted : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedMessageBoxes> boxes = std::make_shared<ScriptedMessageBoxes>();
    // Built from boxes, so it has to be declared after it. The test framework makes a new fixture
    // for each test, so every one starts with an empty script and no recorded requests.
    ScopedMessageBoxProvider scope{boxes};
};

TEST_F(Scripted, AnErrorLeavingAHandlerIsShownAndTheOtherHandlersAndTheCallerGoOn)
{
    CheckBox check;
    int after = 0;
    // Three kinds of error are thrown in turn: a UiError keeps its own number, 13; a standard
    // exception is shown under 51 with its own text; a plain int carries no text, so a fixed one
    // appears. Each is caught per handler, which is why the fourth still runs and SetValue returns
    // normally.
    check.Click.Connect([] { throw UiError::Runtime(UiError::kTypeMismatch, u"Page"); });
    check.Click.Connect([] { throw std::runtime_error("disk full"); });
    check.Click.Connect([] { throw 42; });
    check.Click.Connect([&] { ++after; });
    check.SetValue(vbChecked);
    EXPECT_EQ(check.Value(), vbChecked);
    EXPECT_EQ(after, 1);
    const auto shown = boxes->Requests();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, u"Run-time error '13':\r\n\r\nType mismatch");
    EXPECT_EQ(shown[0].type, MB_OK | MB_ICONERROR);
    EXPECT_EQ(shown[1].text, u"Run-time error '51':\r\n\r\ndisk full");
    EXPECT_EQ(shown[2].text, u"Run-time error '51':\r\n\r\nInternal error");
}

TEST_F(Scripted, AnErrorInANestedHandlerStopsOnlyThatHandler)
{
    CheckBox outer;
    CheckBox inner;
    std::vector<std::string> log;
    outer.Click.Connect([&] {
        inner.SetValue(vbChecked);
        log.push_back("outer goes on");
    });
    inner.Click.Connect([&] {
        log.push_back("inner");
        // The error ends where the inner control raised its Click, so the outer handler's SetValue
        // call returns as usual and its next line runs. One box is shown, not one per level.
        throw UiError::Runtime(UiError::kOverflow, u"inner");
    });
    outer.SetValue(vbChecked);
    EXPECT_EQ(log, (std::vector<std::string>{"inner", "outer goes on"}));
    EXPECT_EQ(boxes->Requests().size(), 1u);
}

TEST_F(Scripted, MessageBoxesAnswerFromTheScriptThenWithTheDefaultButton)
{
    // One answer is queued for three boxes: the first takes it, the others fall back to their
    // default buttons, OK and Retry. The WhileShown callback runs for all three.
    boxes->Queue(IDNO);
    int shownInside = 0;
    boxes->WhileShown([&](const MessageBoxRequest&) { ++shownInside; });
    EXPECT_EQ(MsgBox(u"Save?", MB_YESNO | MB_ICONQUESTION, u"Quarnel Master 2.0"), IDNO);
    EXPECT_EQ(MsgBox(u"ABOUTNoPDF", MB_OK | MB_ICONINFORMATION, u"Quarnel Master 2.0"), IDOK);
    EXPECT_EQ(MsgBox(u"Retry?", MB_RETRYCANCEL), IDRETRY);
    EXPECT_EQ(shownInside, 3);
    const auto shown = boxes->Requests();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].text, u"ABOUTNoPDF");
    EXPECT_EQ(shown[1].title, u"Quarnel Master 2.0");
    EXPECT_EQ(shown[1].Icon(), MB_ICONINFORMATION);
    EXPECT_EQ(shown[1].Buttons(), MB_OK);
    EXPECT_EQ(shown[2].title, u"");
}

TEST(MessageBox, WithoutAProviderTheConsoleAnswersTheDefaultButton)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MsgBox(u"Register fehler: x"), IDOK);
    EXPECT_EQ(MsgBox(u"Gr\u00FC\u00DFe", MB_YESNOCANCEL, u"Title"), IDYES);
    // Text goes out as UTF-8, with the title in front only when there is one. The literal is split
    // before "e" because a hex escape takes in every hex digit that follows, so \x9F and "e" would
    // merge into one escape.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Register fehler: x\nTitle: Gr\xC3\xBC\xC3\x9F" "e\n");
}

TEST(DocumentOpener, TheScriptRecordsEachRequestAndAnswersItsResult)
{
    auto opener = std::make_shared<ScriptedDocumentOpener>();
    ScopedDocumentOpener scope(opener);
    // Only the first call gets 2; the second finds the queue empty and gets 42. ShellExecute
    // reports success by a value above 32, so these are one failure and one success.
    opener->Queue(2);
    const auto failed = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, u"open", u"Manual.pdf", nullptr, u"/opt/orvandi/Manual", SW_SHOWNORMAL));
    const auto done = reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, u"open", u"b.pdf", nullptr, nullptr, 1));
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(done, 42);
    const auto requests = opener->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The parameters passed as null are recorded as empty text, and SW_SHOWNORMAL appears as its
    // value, 1.
    EXPECT_EQ(requests[0], (OpenDocumentRequest{nullptr, u"open", u"Manual.pdf", u"", u"/opt/orvandi/Manual", 1}));
}

// A temporary directory with a fake "xdg-open" first on PATH.
class SystemOpener : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "Manual");
        std::ofstream(dir / "Manual" / "Manual_EN.pdf") << "%PDF";
        savedPath = plat::GetEnv("PATH");
        // PATH becomes this directory alone, so an installed xdg-open cannot be found instead. The
        // fake still works, as it names /bin/sh in full and uses only shell built-ins.
        plat::SetEnv("PATH", (dir / "bin").string());
    }
    void TearDown() override
    {
        plat::SetEnv("PATH", savedPath);
    }
    void FakeOpener(int exitCode)
    {
        const fs::path script = dir / "bin" / "xdg-open";
        // The script writes its first argument to "opened" and ends with the wanted code. The
        // unnamed stream closes at the end of this statement, so the file is complete before it is
        // made executable and run.
        std::ofstream(script) << "#!/bin/sh\necho \"$1\" > " << (dir / "opened").string() << "\nexit " << exitCode << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    std::intptr_t Open(const std::u16string& operation, const std::u16string& file)
    {
        const std::u16string directory = plat::Utf8ToUtf16((dir / "Manual").string());
        return SystemDocumentOpener().Open({nullptr, operation, file, u"", directory, SW_SHOWNORMAL});
    }
    const testsupport::ScratchDirectory scratch{"ui-opener-"};
    // Taken from scratch, which therefore has to be declared first.
    const fs::path dir = scratch.Path();
    std::optional<std::string> savedPath;
};

TEST_F(SystemOpener, HandsAnExistingDocumentToXdgOpen)
{
    FakeOpener(0);
    EXPECT_EQ(Open(u"open", u"Manual_EN.pdf"), 42);
    std::string opened;
    // Read straight after Open returns, so Open must not return before xdg-open has finished.
    std::getline(std::ifstream(dir / "opened"), opened);
    EXPECT_EQ(opened, (dir / "Manual" / "Manual_EN.pdf").string());
    // An empty operation counts as "open", and the relative path is resolved against the directory
    // handed over, here leading out of Manual and back in.
    EXPECT_EQ(Open(u"", u"..\\Manual\\Manual_EN.pdf"), 42) << "backslashes separate too";
}

TEST_F(SystemOpener, FailuresAnswer32OrLess)
{
    // Has to come before the first FakeOpener call, while the bin directory is still empty.
    EXPECT_EQ(Open(u"open", u"Manual_EN.pdf"), SE_ERR_NOASSOC) << "no xdg-open";
    FakeOpener(3);
    EXPECT_EQ(Open(u"open", u"Manual_EN.pdf"), SE_ERR_NOASSOC) << "xdg-open failed";
    // With a working opener back in place, the next two failures can only come from the missing
    // file and from the operation "print".
    FakeOpener(0);
    EXPECT_EQ(Open(u"open", u"Manual_DE.pdf"), SE_ERR_FNF);
    EXPECT_EQ(Open(u"print", u"Manual_EN.pdf"), SE_ERR_NOASSOC);
}

TEST(PortProbe, TheScriptAnswersFromItsPortsAndRecordsEachName)
{
    auto probe = std::make_shared<ScriptedPortProbe>();
    ScopedPortProbe scope(probe);
    probe->AddPort(u"COM3");
    EXPECT_TRUE(CurrentPortProbe()->Exists(u"COM3"));
    EXPECT_FALSE(CurrentPortProbe()->Exists(u"com3"));
    probe->RemovePort(u"COM3");
    EXPECT_FALSE(CurrentPortProbe()->Exists(u"COM3"));
    // Each question is recorded whatever its answer, while adding and removing ports leaves no
    // entry. Names compare exactly, so "com3" was not found.
    EXPECT_EQ(probe->Requests(), (std::vector<std::u16string>{u"COM3", u"com3", u"COM3"}));
}

TEST(PortProbe, TheSystemProbeFindsMappedPortsWhateverTheirNumber)
{
    const testsupport::ScratchDirectory scratch("ui-ports-");
    const fs::path map = scratch.Path();
    fs::create_symlink("/dev/null", map / "COM12");
    // A link whose target does not exist: the entry is there, but the probe has to look through it
    // to the device.
    fs::create_symlink(map / "missing", map / "COM13");
    const auto saved = plat::GetEnv("IOLINK_COM_PORTS");
    plat::SetEnv("IOLINK_COM_PORTS", map.string());
    SystemPortProbe probe;
    EXPECT_TRUE(probe.Exists(u"COM12"));
    EXPECT_FALSE(probe.Exists(u"COM13")) << "the device is gone";
    EXPECT_FALSE(probe.Exists(u"LPT1"));
    // An empty name joined to the map directory would give the directory itself, which exists, so
    // it needs a refusal of its own.
    EXPECT_FALSE(probe.Exists(u""));
    // Reached even when a check above fails, because EXPECT carries on; an ASSERT before this line
    // could leave the variable changed for later tests.
    plat::SetEnv("IOLINK_COM_PORTS", saved);
}

} // namespace
