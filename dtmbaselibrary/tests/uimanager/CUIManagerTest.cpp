/*
 * Exercises CUIManager from the frame's thread against recording doubles for the controls, the
 * container services and the notification sink. A fixture builds the manager on a manual clock.
 * Tests register controls and send notes, which the manager queues and its worker delivers into a
 * shared journal. Because delivery is asynchronous, a test waits for the last note it expects, or
 * stops the worker, before it compares the journal or the log. Close requests go the other way,
 * from the manager to the fake container, whose callback decides whether and when a control
 * unregisters. After each test the number of global interface table registrations must be back at
 * its starting value.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include "DTMCore/CUIManager.h"
#include "Exceptions/CBaseException.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"
#include "clock.h"
#include "comdef.h"
#include "scopedcoinit.h"
#include "tests/support/RecordingLogger.h"
#include "tests/uimanager/UIManagerDoubles.h"
#include "winmsg.h"

namespace {

using namespace uimtest;

// The two notes differ in text so that a recorded delivery can be matched to the event id it was
// sent with.
constexpr char16_t kNote1[] = u"<DTMInfo state='Online' />";
constexpr char16_t kNote2[] = u"<DTMInfo isCommunicating='1' />";
constexpr std::u16string_view kExplorerView = u"LorvaneUI.ExplorerView";

// The frame's thread of a test: its clock stands still unless someone sleeps, its apartment is
// entered, and the manager is initialised with the doubles.
class UIManagerTest : public ::testing::Test {
protected:
    // `clock` is declared above `m_clockScope`, so it already exists when the scope is constructed
    // from it.
    UIManagerTest() : m_clockScope(clock) {}

    void SetUp() override
    {
        // The registration count is process-wide, so the baseline is taken before the manager
        // exists and the tests compare against it instead of against zero.
        gitBefore = plat::GlobalInterfaceTableRegistrations();
        manager = std::make_unique<CUIManager>();
        manager->Initialize(&container, &notification);
    }

    // Ends the manager as the DTM does; anything the controls were given back is visible after.
    void Release()
    {
        // Tests that already reset the manager may call this too. Afterwards the worker has ended,
        // so the log and the journal no longer change.
        if (manager) manager->PrepareToRelease();
        manager.reset();
    }

    void TearDown() override
    {
        // The manager has to go before the count is compared, because controls still registered at
        // the end of a test give their cookies back only then. After Release() the pointer is
        // already null and the reset does nothing.
        manager.reset();
        EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), gitBefore) << "every control's cookie is revoked";
    }

    // Registers the gated control "busy" and then "other", and keeps the worker inside busy's
    // delivery of "<n0/>" while other's copy waits in the queue.
    void OccupyWorker(ControlRef& busy, ControlRef& other)
    {
        // The gate flag is a plain bool that the worker reads in OnNotify, so it is set before the
        // control is registered and can receive a note.
        busy->HoldFirstNote();
        manager->RegisterActiveXControl(u"P", u"busy", busy.Unknown());
        manager->RegisterActiveXControl(u"P", u"other", other.Unknown());
        manager->NotifyAll(1, u"<n0/>");
        // `held` is set from inside OnNotify, so from here on the worker is known to be blocked in
        // the delivery. A failed ASSERT leaves only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(WaitForSingleObject(busy->held.GetHandle(), 20000), WAIT_OBJECT_0);
    }

    std::vector<testsupport::LogLine> LinesAt(int level)
    {
        // Works on a copy of the recorded lines and keeps their order. The tests look for errors
        // at level 1 and for the release trace at level 5.
        std::vector<testsupport::LogLine> lines;
        for (const auto& line : log.Lines())
            if (line.level == level) lines.push_back(line);
        return lines;
    }

    // Must stay above `m_clockScope`: members are constructed in declaration order, and the scope
    // takes this pointer.
    std::shared_ptr<plat::ManualClock> clock = std::make_shared<plat::ManualClock>();

private:
    plat::ScopedClock m_clockScope;
    plat::ScopedCoInit m_apartment{COINIT_APARTMENTTHREADED};

protected:
    testsupport::RecordingLogger log;
    Journal journal;
    FakeContainer container;
    FakeNotification notification;
    std::size_t gitBefore = 0;
    // Declared last and therefore destroyed first, while the container, the sink, the journal and
    // the log that it and its worker use still exist.
    std::unique_ptr<CUIManager> manager;
};

TEST_F(UIManagerTest, NotesReachTheControlsThatTakeThemInRegistrationOrderOnTheWorker)
{
    // The exact trail compared below would show this note if it were kept and handed to a control
    // registered later.
    manager->NotifyAll(1, u"<nobody/>"); // no control yet: reaches nobody
    ControlRef first(journal, "first");
    ControlRef lacking(journal, "lacking", NoteSupport::Lacks);
    ControlRef second(journal, "second");
    manager->RegisterActiveXControl(u"Orvandi.DTMGUI", u"id-1", first.Unknown());
    manager->RegisterActiveX(u"Orvandi.DTMGUI", u"id-2"); // no interface
    manager->RegisterActiveXControl(u"Orvandi.DTMGUI", u"id-3", lacking.Unknown());
    manager->RegisterActiveXControl(u"Orvandi.DTMGUI", u"id-4", second.Unknown());
    // Each of the four registrations signals once, including the one without an interface and the
    // one whose control lacks the notification interface.
    EXPECT_EQ(notification.FunctionChanged(), 4);
    EXPECT_TRUE(manager->HasControls());

    manager->NotifyAll(CUIManager::DtmInfoEvent, kNote1);
    manager->NotifyAll(CUIManager::ExplorerViewEvent, kNote2);
    // This is the last of the four expected deliveries. One worker delivers in queue order, so the
    // other three are in the journal once it arrives.
    ASSERT_TRUE(journal.WaitFor("second", N(kNote2)));

    const std::vector<std::string> expected = {"first:" + N(kNote1), "second:" + N(kNote1), "first:" + N(kNote2),
                                               "second:" + N(kNote2)};
    EXPECT_EQ(journal.Trail(), expected);
    const auto deliveries = journal.All();
    for (const Delivery& d : deliveries) {
        // The literals pin the numeric ids: 1 goes with the DtmInfoEvent note and 3 with the
        // ExplorerViewEvent note.
        EXPECT_EQ(d.eventId, d.note == N(kNote1) ? 1 : 3);
        EXPECT_NE(d.thread, GetCurrentThreadId());
        EXPECT_EQ(d.thread, deliveries.front().thread) << "one worker delivers everything";
        EXPECT_EQ(d.apartment, plat::Apartment::SingleThreaded);
    }
    EXPECT_TRUE(LinesAt(1).empty()) << "controls without the notification interface are skipped silently";
}

TEST_F(UIManagerTest, AControlThatFailsTheQueryIsLoggedAndTheOthersStillGetTheirNotes)
{
    ControlRef broken(journal, "broken", NoteSupport::Breaks);
    ControlRef fine(journal, "fine");
    manager->RegisterActiveXControl(u"P", u"broken", broken.Unknown());
    manager->RegisterActiveXControl(u"P", u"fine", fine.Unknown());
    manager->NotifyAll(1, kNote1);
    ASSERT_TRUE(journal.WaitFor("fine", N(kNote1)));
    Release(); // the worker has finished with the broken control once it is stopped

    const auto errors = LinesAt(1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].loggerName, "");
    // A find result of 0 means the text starts with " (", so no class name stands before the
    // parenthesis.
    EXPECT_EQ(errors[0].className.find(" ("), 0u) << errors[0].className;
    EXPECT_EQ(errors[0].message, "COM exception");
    EXPECT_NE(errors[0].details.find("Report:"), std::string::npos);
}

TEST_F(UIManagerTest, NotifyControlReachesOnlyTheControlRegisteredUnderThatPlainProgId)
{
    ControlRef view(journal, "view");
    ControlRef viewFunction(journal, "viewFunction");
    ControlRef other(journal, "other");
    manager->RegisterActiveXControl(u"LorvaneUI.ExplorerView.3=FunctionId", u"a", viewFunction.Unknown());
    // Sent before the plain ProgID exists. It must neither reach the function's control nor be
    // kept for `view`, which registers on the next line.
    manager->NotifyControl(std::u16string(kExplorerView), 3, u"<early/>"); // only the function's control so far
    manager->RegisterActiveXControl(std::u16string(kExplorerView), u"b", view.Unknown());
    manager->RegisterActiveXControl(u"Other", u"c", other.Unknown());

    manager->NotifyControl(std::u16string(kExplorerView), 3, u"<event/>");
    manager->NotifyControl(u"Unknown.Control", 3, u"<lost/>");
    manager->NotifyControl(u"lorvaneui.explorerview", 3, u"<wrong case/>");
    // Serves as an end marker. `other` registered last, so its copy is the last one delivered, and
    // once it arrives any wrongly routed earlier note would already be in the journal.
    manager->NotifyAll(1, u"<last/>");
    ASSERT_TRUE(journal.WaitFor("other", "<last/>"));

    EXPECT_EQ(journal.NotesOf("view"), (std::vector<std::string>{"<event/>", "<last/>"}));
    EXPECT_EQ(journal.NotesOf("viewFunction"), (std::vector<std::string>{"<last/>"}));
    EXPECT_EQ(journal.NotesOf("other"), (std::vector<std::string>{"<last/>"}));
    // The first delivery overall is "<event/>" with id 3, which also shows that "<early/>" went
    // nowhere.
    EXPECT_EQ(journal.All().front().eventId, 3);
}

TEST_F(UIManagerTest, IsFunctionOpenMatchesPlainProgIdsForAnyIdAndFunctionKeysForTheirIdOnly)
{
    manager->RegisterActiveX(u"Plain.Key", u"p");
    manager->RegisterActiveX(u"K.2=FunctionId", u"k2");
    manager->RegisterActiveX(u"N.-1=FunctionId", u"n");
    struct Case {
        const char16_t* progId;
        std::int32_t functionId;
        bool open;
    };
    // "Plain.Key" is open for 0, 7 and -1 alike. "K.2=FunctionId" answers only to the pair "K" and
    // 2: another id, another letter case, or the whole key passed as the ProgID all give false.
    // "N.-1=FunctionId" shows that the id part may be negative.
    const Case cases[] = {
        {u"Plain.Key", 0, true},       {u"Plain.Key", 7, true},   {u"Plain.Key", -1, true},
        {u"plain.key", 0, false},      {u"K", 2, true},           {u"K", 3, false},
        {u"K", -1, false},             {u"k", 2, false},          {u"K.2=FunctionId", 2, false},
        {u"N", -1, true},              {u"Other", 2, false},      {u"", 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager->IsFunctionOpen(c.progId, c.functionId), c.open) << N(c.progId) << " " << c.functionId;

    manager->UnregisterActiveX(u"k2");
    EXPECT_FALSE(manager->IsFunctionOpen(u"K", 2)) << "closed once its control is gone";
}

TEST_F(UIManagerTest, CountsTheOpenAndTheUnregisteredControlsOfOneProgId)
{
    manager->RegisterActiveX(u"Plain.Key", u"a");
    manager->RegisterActiveX(u"Plain.Key", u"b");
    manager->RegisterActiveX(u"Plain.Key.2=FunctionId", u"c");
    manager->RegisterActiveX(u"Other", u"d");
    // Two and not three: "Plain.Key.2=FunctionId" is a ProgID of its own here, although
    // IsFunctionOpen relates such a key to its plain part.
    EXPECT_EQ(manager->CountControls(u"Plain.Key"), 2);
    EXPECT_EQ(manager->CountControls(u"plain.key"), 0);
    EXPECT_EQ(manager->CountControls(u"Other"), 1);
    EXPECT_EQ(manager->CountUnregistrations(u"Plain.Key"), 0u);
    // Invoke ids match in any letter case, so "A" removes "a", whereas the ProgID lookup above is
    // case-sensitive.
    manager->UnregisterActiveX(u"A");
    EXPECT_EQ(manager->CountControls(u"Plain.Key"), 1);
    // Unregistrations are counted by the control's own ProgID; an unknown invoke id counts nothing.
    manager->UnregisterActiveX(u"unknown");
    manager->UnregisterActiveX(u"c");
    EXPECT_EQ(manager->CountUnregistrations(u"Plain.Key"), 1u);
    EXPECT_EQ(manager->CountUnregistrations(u"Plain.Key.2=FunctionId"), 1u);
    EXPECT_EQ(manager->CountUnregistrations(u"Other"), 0u);
    // The count accumulates: "a" made it 1 and "b" makes it 2. Removing "c" in between counted
    // under its own key only.
    manager->UnregisterActiveX(u"b");
    EXPECT_EQ(manager->CountUnregistrations(u"Plain.Key"), 2u);
}

TEST_F(UIManagerTest, UnregisteringFindsTheInvokeIdInAnyLetterCaseAndGivesTheControlBack)
{
    const int aliveBefore = FakeControlBase::alive.load();
    {
        // The inner scope drops the test's own reference at its closing brace, so whatever keeps
        // the control alive afterwards belongs to the manager's registration.
        ControlRef control(journal, "control");
        manager->RegisterActiveXControl(u"P", u"{AbC-1}", control.Unknown());
        EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), gitBefore + 1);
    }
    EXPECT_EQ(FakeControlBase::alive.load(), aliveBefore + 1) << "the table keeps the control alive";
    // Remembered so that the unknown id can be shown to signal nothing and the real one to signal
    // exactly once more.
    const int changesAfterRegistering = notification.FunctionChanged();

    manager->UnregisterActiveX(u"unknown");
    EXPECT_TRUE(manager->HasControls());
    EXPECT_EQ(notification.FunctionChanged(), changesAfterRegistering);
    EXPECT_TRUE(notification.ApplicationsClosed().empty());
    EXPECT_TRUE(log.Lines().empty());

    manager->UnregisterActiveX(u"{aBc-1}");
    EXPECT_FALSE(manager->HasControls());
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), gitBefore);
    EXPECT_EQ(FakeControlBase::alive.load(), aliveBefore);
    // The sink receives the id as it was registered, "{AbC-1}", not in the spelling used to
    // unregister it.
    EXPECT_EQ(notification.ApplicationsClosed(), (std::vector<std::u16string>{u"{AbC-1}"}));
    EXPECT_EQ(notification.FunctionChanged(), changesAfterRegistering + 1);
    const auto trace = LinesAt(5);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].message, "ActiveX is released");
    EXPECT_EQ(trace[0].loggerName, "");
    EXPECT_EQ(trace[0].className.find("CUIManager::DestroyControl ("), 0u) << trace[0].className;
}

TEST_F(UIManagerTest, AControlWithoutTheControlInterfaceIsRefusedAndNotKept)
{
    // A stream is a valid COM object that does not offer the control interface, so registration
    // fails on the interface query and not on a null pointer.
    IStreamPtr notAControl;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &notAControl), S_OK);
    try {
        manager->RegisterActiveXControl(u"P", u"i", notAControl);
        // Reached only if no exception came; it records a failure without throwing, so the checks
        // below still run.
        ADD_FAILURE() << "registered";
    } catch (const CBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 548);
        EXPECT_NE(e.GetLocation().find(u"_RegisteredUserControl::Initialize ("), std::u16string::npos)
            << N(e.GetLocation());
    }
    // A refused control leaves no trace: no entry, no signal to the sink and no cookie in the
    // table.
    EXPECT_FALSE(manager->HasControls());
    EXPECT_EQ(notification.FunctionChanged(), 0);
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), gitBefore);
}

// The worker is kept busy by a gated control while notes queue up behind it.
TEST_F(UIManagerTest, UnregisteringTakesBackTheControlsQueuedNotesButNotThoseOfOthers)
{
    ControlRef busy(journal, "busy");
    ControlRef other(journal, "other");
    ASSERT_NO_FATAL_FAILURE(OccupyWorker(busy, other));
    manager->RegisterActiveX(u"P", u"plain"); // no interface
    // With the worker held, the queue now has other's n0 followed by n1 and n2 for both controls.
    // Unregistering "busy" has to remove its n1 and n2 from among the notes of "other".
    manager->NotifyAll(1, u"<n1/>");
    manager->NotifyAll(1, u"<n2/>");

    // A control without an interface has no notes to take back: the others keep theirs.
    manager->UnregisterActiveX(u"plain");
    // The worker cannot pause while it delivers: the wait for it gives up after about 100 ms,
    // and the control's cookie goes while the delivery still holds the control.
    const std::uint64_t before = clock->NowMs();
    // Time passes on the manual clock only, so the difference measured here is the manager's own
    // waiting and does not depend on how fast the machine is.
    manager->UnregisterActiveX(u"busy");
    const std::uint64_t waited = clock->NowMs() - before;
    EXPECT_GE(waited, 100u);
    EXPECT_LE(waited, 120u);
    // Only the cookie of "other" is left; "plain" never had one.
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), gitBefore + 1);

    // Lets the held delivery finish. The fake writes to the journal after its gate opens, so
    // "<n0/>" still appears for "busy" although the control is already unregistered.
    busy->gate.Set();
    manager->NotifyAll(1, u"<n3/>");
    ASSERT_TRUE(journal.WaitFor("other", "<n3/>"));
    EXPECT_EQ(journal.NotesOf("busy"), (std::vector<std::string>{"<n0/>"}));
    EXPECT_EQ(journal.NotesOf("other"), (std::vector<std::string>{"<n0/>", "<n1/>", "<n2/>", "<n3/>"}));
}

TEST_F(UIManagerTest, UnregisteringTheLastControlDropsEveryQueuedNote)
{
    ControlRef busy(journal, "busy");
    ControlRef other(journal, "other");
    ASSERT_NO_FATAL_FAILURE(OccupyWorker(busy, other));
    manager->NotifyAll(1, u"<n1/>");

    // "other" goes first, which leaves "busy" as the last control, the one whose removal empties
    // the queue. The gate stays shut until both are gone, so no queued note can slip through in
    // between.
    manager->UnregisterActiveX(u"other");
    manager->UnregisterActiveX(u"busy");
    busy->gate.Set();

    ControlRef late(journal, "late");
    manager->RegisterActiveXControl(u"P", u"late", late.Unknown());
    manager->NotifyAll(1, u"<after/>");
    ASSERT_TRUE(journal.WaitFor("late", "<after/>"));
    // The late control doubles as a probe: the same worker serves it after finishing with "busy",
    // so a surviving "<n1/>" would stand between the two entries.
    EXPECT_EQ(journal.Trail(), (std::vector<std::string>{"busy:<n0/>", "late:<after/>"}));
}

// A window of the frame's thread: the frame answers a close request by posting a message, and the
// control unregisters when the thread dispatches it.
class FrameWindow {
public:
    static constexpr UINT kCloseControl = WM_APP + 7;

    FrameWindow(CUIManager& manager, plat::Clock& clock) : m_manager(manager), m_clock(clock)
    {
        // The handler runs on the thread that created the window, and only while that thread
        // dispatches messages. CloseLater is called on that thread too, so `m_pending` needs no
        // lock.
        m_window = plat::CreateMessageWindow([this](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
            if (msg != kCloseControl) return DefWindowProcW(h, msg, w, l);
            // The message carries an index into `m_pending`. Entries are not removed, so an index
            // stays valid however late its message is dispatched.
            m_manager.UnregisterActiveX(m_pending.at(static_cast<std::size_t>(w)));
            // Recorded after UnregisterActiveX returns. When that call dispatches the next close
            // message itself, the inner handler writes first and the outer one last, so the value
            // is the time when the outermost call ended.
            lastUnregisteredAt = m_clock.NowMs();
            return 0;
        });
    }
    ~FrameWindow() { DestroyWindow(m_window); }

    void CloseLater(const std::u16string& invokeId)
    {
        m_pending.push_back(invokeId);
        PostMessageW(m_window, kCloseControl, m_pending.size() - 1, 0);
    }

    // Empty until a close message has been handled, which lets a test tell "never" from time 0.
    std::optional<std::uint64_t> lastUnregisteredAt;

private:
    CUIManager& m_manager;
    plat::Clock& m_clock;
    HWND m_window = nullptr;
    std::vector<std::u16string> m_pending;
};

TEST_F(UIManagerTest, PrepareToReleaseClosesEveryControlFromTheCallingThreadThenStopsNotes)
{
    FrameWindow frame(*manager, *clock);
    // The callback only posts a message, so the controls can go only if PrepareToRelease
    // dispatches messages on this thread while it waits.
    container.onClose = [&](const std::u16string& invokeId) { frame.CloseLater(invokeId); };
    ControlRef control(journal, "control");
    manager->RegisterActiveXControl(u"P", u"a1", control.Unknown());
    manager->RegisterActiveX(u"P", u"b1");

    manager->PrepareToRelease();
    const std::uint64_t returnedAt = clock->NowMs();

    const auto closed = container.Closed();
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].invokeId, u"a1");
    EXPECT_EQ(closed[1].invokeId, u"b1");
    for (const CloseCall& call : closed) {
        EXPECT_FALSE(call.decouple);
        EXPECT_EQ(call.thread, GetCurrentThreadId());
    }
    EXPECT_FALSE(manager->HasControls());
    // The second control goes while the first one's unregistration dispatches messages.
    auto applicationsClosed = notification.ApplicationsClosed();
    // Nested dispatching can complete the second control before the first, so the order of the
    // signals is not part of the check.
    std::sort(applicationsClosed.begin(), applicationsClosed.end());
    EXPECT_EQ(applicationsClosed, (std::vector<std::u16string>{u"a1", u"b1"}));
    // The two signals come from the two registrations above; the two unregistrations add none.
    EXPECT_EQ(notification.FunctionChanged(), 2) << "no function change is signalled while closing";
    ASSERT_TRUE(frame.lastUnregisteredAt.has_value());
    // Equal readings of the manual clock mean that nobody slept between the last unregistration
    // and the return.
    EXPECT_EQ(*frame.lastUnregisteredAt, returnedAt) << "the wait ends as soon as the last control is gone";
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), gitBefore);

    // Still accepted afterwards, but no note reaches anybody any more.
    ControlRef late(journal, "late");
    manager->RegisterActiveXControl(u"P", u"late", late.Unknown());
    EXPECT_TRUE(manager->HasControls());
    EXPECT_EQ(notification.FunctionChanged(), 3);
    manager->NotifyAll(1, kNote1);
    manager->NotifyControl(u"P", 1, kNote1);
    EXPECT_TRUE(journal.All().empty());

    // A second release does nothing: the late control is not asked to close.
    manager->PrepareToRelease();
    // Still the two calls of the first release, although a control is registered again.
    EXPECT_EQ(container.Closed().size(), 2u);
    EXPECT_EQ(log.Lines().size(), 2u) << "two 'ActiveX is released' lines, nothing more";
    // The late control's cookie is given back when the manager goes (checked in TearDown).
}

TEST_F(UIManagerTest, ControlsThatDoNotCloseAreWaitedForAboutOneHundredMilliseconds)
{
    ControlRef control(journal, "control");
    manager->RegisterActiveXControl(u"P", u"stays", control.Unknown());
    const std::uint64_t before = clock->NowMs();
    // `onClose` is not set, so the fake records the request and answers true, but nobody
    // unregisters the control. The manager must then give up by time, and the control stays
    // registered until TearDown destroys the manager.
    manager->PrepareToRelease();
    const std::uint64_t waited = clock->NowMs() - before;
    EXPECT_GE(waited, 100u);
    EXPECT_LE(waited, 120u);
    EXPECT_EQ(container.Closed().size(), 1u);
    EXPECT_TRUE(manager->HasControls());
}

TEST_F(UIManagerTest, WithoutControlsPrepareToReleaseAsksTheFrameNothing)
{
    manager->PrepareToRelease();
    EXPECT_TRUE(container.Closed().empty());
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 5);
    EXPECT_EQ(lines[0].message, "No ActiveX control is left open!");
    EXPECT_EQ(lines[0].loggerName, "");
    EXPECT_EQ(lines[0].className.find("CUIManager::CloseAll ("), 0u) << lines[0].className;
}

TEST_F(UIManagerTest, NotesStillQueuedAtReleaseAreDropped)
{
    ControlRef busy(journal, "busy");
    ControlRef other(journal, "other");
    ASSERT_NO_FATAL_FAILURE(OccupyWorker(busy, other));
    manager->NotifyAll(1, u"<n1/>");
    // The frame's close request comes after the queue was emptied; it lets the delivery finish.
    container.onClose = [&](const std::u16string&) { busy->gate.Set(); };

    manager->PrepareToRelease(); // returns once the worker has ended
    // No wait on the journal is needed, because the ended worker can add nothing more.
    EXPECT_EQ(journal.Trail(), (std::vector<std::string>{"busy:<n0/>"}));
}

TEST_F(UIManagerTest, CloseRequestAsksTheFrameFromAThreadOfItsOwnWithoutWaitingForIt)
{
    CUIManager detached;
    EXPECT_FALSE(detached.CloseRequest(u"x")) << "without container services";

    Threading::CEvent frameMayAnswer(true, false);
    Threading::CEvent answered(true, false);
    // The request blocks until the test sets `frameMayAnswer`, which happens only after
    // CloseRequest has returned. A CloseRequest that waited for the frame would therefore hang the
    // test.
    container.onClose = [&](const std::u16string&) {
        WaitForSingleObject(frameMayAnswer.GetHandle(), INFINITE);
        answered.Set();
    };
    EXPECT_TRUE(manager->CloseRequest(u"inv-9"));
    // The fake records the call before it runs `onClose`, so the count reaches 1 while the request
    // is still blocked.
    ASSERT_TRUE(container.WaitForCloses(1)); // the frame is still busy with it
    frameMayAnswer.Set();
    // The callback uses both events by reference, so the test waits for it to get past its own
    // wait before these locals go out of scope.
    ASSERT_EQ(WaitForSingleObject(answered.GetHandle(), 20000), WAIT_OBJECT_0);

    const CloseCall call = container.Closed().at(0);
    EXPECT_EQ(call.invokeId, u"inv-9");
    EXPECT_FALSE(call.decouple);
    EXPECT_NE(call.thread, GetCurrentThreadId());
    EXPECT_EQ(call.apartment, plat::Apartment::SingleThreaded);
}

TEST_F(UIManagerTest, CloseRequestAnswersFalseWhenNoThreadCanBeMade)
{
    // The manager's worker was already created in SetUp, so the one failure hits the thread that
    // CloseRequest wants.
    plat::FailNextThreadCreations(1);
    EXPECT_FALSE(manager->CloseRequest(u"inv"));
    EXPECT_TRUE(container.Closed().empty());
}

TEST_F(UIManagerTest, OpenFunctionHandsTheFrameAFunctionCallForTheId)
{
    struct Case {
        const char* name;
        bool answer;
        bool throws;
        bool expected;
    };
    // In the last case the frame would answer true, so the expected false can only come from the
    // exception.
    for (const Case& c : {Case{"accepted", true, false, true}, Case{"refused", false, false, false},
                          Case{"frame throws", true, true, false}}) {
        SCOPED_TRACE(c.name);
        container.openAnswer = c.answer;
        container.openThrows = c.throws;
        // The log accumulates over the cases, so each one counts from its own starting point.
        const std::size_t linesBefore = log.Lines().size();
        EXPECT_EQ(manager->OpenFunction(-42), c.expected);

        // The fake stores the call before it throws or answers, so the last entry belongs to this
        // case in all three.
        const std::u16string sent = container.Opened().back();
        auto document = CXMLLoader::Instance().LoadFromString(sent, false);
        EXPECT_EQ(CXMLUtilities::GetAttributeValue(document, u"//FDTFunctionCall", u"func:functionId", true), u"-42");
        EXPECT_EQ(document->documentElement()->namespaceURI(), u"x-schema:DTMFunctionCallSchema.xml");

        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), linesBefore + (c.throws ? 1 : 0));
        if (c.throws) {
            EXPECT_EQ(lines.back().level, 1);
            EXPECT_EQ(lines.back().loggerName, "");
            EXPECT_EQ(lines.back().message, "C++ Exception");
            // This is the text of the exception thrown by the fake, passed on unchanged.
            EXPECT_EQ(lines.back().details, "frame gone");
        }
    }

    CUIManager detached;
    EXPECT_FALSE(detached.OpenFunction(1)) << "without container services";
}

TEST_F(UIManagerTest, InitializeReportsAWorkerThatCannotBeMade)
{
    CUIManager failing;
    // Armed after the fixture's manager has its worker, so the failure falls on the one `failing`
    // tries to create.
    plat::FailNextThreadCreations(1);
    try {
        failing.Initialize(&container, &notification);
        ADD_FAILURE() << "initialised without a worker";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "CWorkerQueue: Thread creation failed!");
    }
    ControlRef control(journal, "control");
    // Registering and unregistering still work after the failed Initialize; only the notes go
    // nowhere.
    failing.RegisterActiveXControl(u"P", u"c", control.Unknown());
    failing.NotifyAll(1, kNote1); // refused by the queue, nothing leaks
    failing.UnregisterActiveX(u"c");
    EXPECT_TRUE(journal.All().empty());
}

TEST_F(UIManagerTest, AManagerNeverInitialisedKeepsControlsAndReleasesWithoutAFrame)
{
    CUIManager bare;
    ControlRef control(journal, "control");
    bare.RegisterActiveXControl(u"P", u"c", control.Unknown());
    bare.RegisterActiveX(u"P", u"plain");
    bare.NotifyAll(1, kNote1); // no worker: refused
    EXPECT_TRUE(bare.IsFunctionOpen(u"P", 4));
    bare.UnregisterActiveX(u"plain"); // no sink to tell
    bare.PrepareToRelease();           // nobody to ask; the control stays
    EXPECT_TRUE(bare.HasControls());
    bare.UnregisterActiveX(u"c");
    EXPECT_FALSE(bare.HasControls());
    EXPECT_TRUE(journal.All().empty());
    // The fixture's sink was handed to the fixture's manager only, so nothing done with `bare` may
    // show up in it.
    EXPECT_EQ(notification.FunctionChanged(), 0);
}

TEST_F(UIManagerTest, AManagerDestroyedWithoutReleaseStopsItsWorkerAndGivesTheControlsBack)
{
    const int aliveBefore = FakeControlBase::alive.load();
    {
        ControlRef control(journal, "control");
        manager->RegisterActiveXControl(u"P", u"c", control.Unknown());
        manager->RegisterActiveX(u"P", u"plain");
        // There is no gate here, so how many of the 50 notes arrive before the reset is left open
        // and not checked. What counts is that delivered and undelivered notes alike leave no
        // reference behind.
        for (int i = 0; i < 50; ++i) manager->NotifyAll(1, kNote1);
    }
    manager.reset();
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), gitBefore);
    EXPECT_EQ(FakeControlBase::alive.load(), aliveBefore);
    EXPECT_TRUE(container.Closed().empty()) << "the frame is not called from a destructor";
    EXPECT_TRUE(notification.ApplicationsClosed().empty());
}

// Notes come from several threads while the frame's thread registers and unregisters controls.
TEST_F(UIManagerTest, NotesFromSeveralThreadsArriveCompleteAndInOrderPerThread)
{
    ControlRef steady(journal, "steady");
    // Stays registered throughout. If "passing" were ever the last control, its removal would drop
    // all queued notes and the totals below would not hold.
    manager->RegisterActiveXControl(u"P", u"steady", steady.Unknown());
    constexpr int kThreads = 3;
    constexpr int kNotes = 60;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the thread runs; everything
        // else is shared by reference.
        senders.emplace_back([&, t] {
            for (int n = 0; n < kNotes; ++n)
                manager->NotifyAll(1, U("<t" + std::to_string(t) + " n='" + std::to_string(n) + "'/>"));
        });
    }
    // Each round adds and removes a control amid the traffic, so taking back its notes has to pick
    // them out from between those of "steady".
    for (int round = 0; round < 15; ++round) {
        ControlRef passing(journal, "passing");
        manager->RegisterActiveXControl(u"P", u"passing", passing.Unknown());
        EXPECT_TRUE(manager->IsFunctionOpen(u"P", 1));
        manager->UnregisterActiveX(u"PASSING");
    }
    // All senders are joined before "<end/>" is sent, so it is queued behind every other note and
    // its arrival means the rest are in.
    for (auto& sender : senders) sender.join();
    manager->NotifyAll(1, u"<end/>");
    ASSERT_TRUE(journal.WaitFor("steady", "<end/>"));

    const auto notes = journal.NotesOf("steady");
    // 3 threads with 60 notes each plus the end marker make 181.
    ASSERT_EQ(notes.size(), static_cast<std::size_t>(kThreads * kNotes + 1));
    for (int t = 0; t < kThreads; ++t) {
        int next = 0;
        // The trailing space ends the thread number, so "<t1 " would not match a note that starts
        // with "<t10 ".
        const std::string prefix = "<t" + std::to_string(t) + " ";
        for (const std::string& note : notes)
            if (note.rfind(prefix, 0) == 0) {
                // `next` advances once per matching note, so a lost, doubled or swapped note of
                // this thread breaks the comparison. How the threads interleave is not checked.
                EXPECT_EQ(note, prefix + "n='" + std::to_string(next++) + "'/>");
            }
        EXPECT_EQ(next, kNotes);
    }
    // Ends the worker while `steady` and its reference are still in scope.
    Release();
}

} // namespace
