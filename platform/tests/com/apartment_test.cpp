/*
 * Checks what COM keeps for a thread: the apartment it has entered, how often it was entered, and
 * the logical thread id it reports. Both belong to the thread, so checks that would disturb the
 * test's own thread run on short-lived ones, joined before their results matter. The apartment
 * tests balance successful entries with CoUninitialize, by hand or through plat::ScopedCoInit, and
 * read the state back. The id tests borrow ids with plat::ScopedLogicalThreadId and check that the
 * previous id returns when the scope ends.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <set>
#include <thread>
#include <vector>
#include "objbase.h"
#include "scopedcoinit.h"

namespace {

TEST(Apartment, FirstEntrySucceedsRepeatsAreCountedAndOtherKindIsRefused)
{
    // One entry attempt and the answer it must get, tried in order on the same thread.
    struct Step {
        DWORD coInit;
        HRESULT expected;
    };
    // The last two fields describe the thread after all steps. A refused step adds nothing: "sta
    // then mta" makes two calls but ends at count 1, while "sta twice" ends at 2 because S_FALSE
    // is a counted success.
    const struct {
        const char* name;
        std::vector<Step> steps;
        plat::Apartment kindAfter;
        ULONG countAfter;
    } cases[] = {
        {"sta", {{COINIT_APARTMENTTHREADED, S_OK}}, plat::Apartment::SingleThreaded, 1},
        {"mta", {{COINIT_MULTITHREADED, S_OK}}, plat::Apartment::MultiThreaded, 1},
        {"sta twice", {{COINIT_APARTMENTTHREADED, S_OK}, {COINIT_APARTMENTTHREADED, S_FALSE}},
         plat::Apartment::SingleThreaded, 2},
        {"sta then mta", {{COINIT_APARTMENTTHREADED, S_OK}, {COINIT_MULTITHREADED, RPC_E_CHANGED_MODE}},
         plat::Apartment::SingleThreaded, 1},
        {"mta then sta", {{COINIT_MULTITHREADED, S_OK}, {COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE}},
         plat::Apartment::MultiThreaded, 1},
        {"sta with extra flags", {{COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE, S_OK}},
         plat::Apartment::SingleThreaded, 1},
        {"unknown flag", {{0x100, E_INVALIDARG}}, plat::Apartment::None, 0},
    };
    for (const auto& c : cases) {
        // Each case on a fresh thread, so that no apartment leaks from one case into the next.
        std::thread([&] {
            for (const Step& s : c.steps) EXPECT_EQ(CoInitializeEx(nullptr, s.coInit), s.expected) << c.name;
            const plat::ApartmentState st = plat::CurrentApartmentState();
            EXPECT_EQ(st.kind, c.kindAfter) << c.name;
            EXPECT_EQ(st.initCount, c.countAfter) << c.name;
            // Balances the counted entries, not the calls made. For "sta then mta" that is one
            // CoUninitialize; a second one for the refused call would have nothing to undo.
            for (ULONG i = 0; i < st.initCount; ++i) CoUninitialize();
            EXPECT_EQ(plat::CurrentApartmentState().kind, plat::Apartment::None) << c.name;
        }).join();
    }
}

TEST(Apartment, LastUninitializeLeavesAndExtraCallsAreHarmless)
{
    std::thread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        // Takes the count from 2 to 1, so the thread must still be in its apartment for the check
        // below.
        CoUninitialize();
        APTTYPE type{};
        APTTYPEQUALIFIER q{};
        EXPECT_EQ(CoGetApartmentType(&type, &q), S_OK);
        EXPECT_EQ(type, APTTYPE_STA);
        // Takes the count from 1 to 0, which is the point where the thread leaves.
        CoUninitialize();
        EXPECT_EQ(CoGetApartmentType(&type, &q), CO_E_NOTINITIALIZED);
        CoUninitialize(); // one too many: ignored
        // Leaving for good allows the other kind afterwards.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoGetApartmentType(&type, &q), S_OK);
        EXPECT_EQ(type, APTTYPE_MTA);
        CoUninitialize();
    }).join();
}

TEST(Apartment, StateIsPerThread)
{
    // Stays in force on the test's own thread while the worker below enters the other kind; with
    // state shared by the process, the worker would get RPC_E_CHANGED_MODE.
    plat::ScopedCoInit sta(COINIT_APARTMENTTHREADED);
    ASSERT_EQ(sta.Result(), S_OK);
    std::thread([] {
        EXPECT_EQ(plat::CurrentApartmentState().kind, plat::Apartment::None);
        plat::ScopedCoInit mta(COINIT_MULTITHREADED);
        EXPECT_EQ(mta.Result(), S_OK);
    }).join();
    // Looked at after the worker has left its apartment, so that leaving there is also shown to
    // change nothing here.
    EXPECT_EQ(plat::CurrentApartmentState().kind, plat::Apartment::SingleThreaded);
}

TEST(Apartment, ScopedInitLeavesOnlyWhatItEntered)
{
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        {
            // This guard never entered, so its destructor must not call CoUninitialize. If it did,
            // the count of 1 from the outer entry would fall to 0 and the check after the block
            // would fail.
            plat::ScopedCoInit refused(COINIT_APARTMENTTHREADED);
            EXPECT_EQ(refused.Result(), RPC_E_CHANGED_MODE);
        }
        EXPECT_EQ(plat::CurrentApartmentState().initCount, 1u);
        CoUninitialize();
    }).join();
}

TEST(LogicalThreadId, StableOnAThreadAndDistinctAcrossThreads)
{
    GUID first{}, again{};
    ASSERT_EQ(CoGetCurrentLogicalThreadId(&first), S_OK);
    ASSERT_EQ(CoGetCurrentLogicalThreadId(&again), S_OK);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, GUID_NULL);
    EXPECT_EQ(CoGetCurrentLogicalThreadId(nullptr), E_INVALIDARG);

    constexpr int kThreads = 4;
    // Sized before the threads start: each worker writes its own element and nothing reallocates,
    // so no lock is needed. The elements are read after the joins.
    std::vector<GUID> ids(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&ids, i] { CoGetCurrentLogicalThreadId(&ids[static_cast<std::size_t>(i)]); });
    for (auto& t : threads) t.join();
    // A set drops duplicates, so four workers plus the test's thread must give 5 entries. A worker
    // may end before the next one starts, so an id must not be handed out again when its thread
    // ends.
    std::set<GUID> distinct(ids.begin(), ids.end());
    distinct.insert(first);
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads + 1));
}

// Reads the id of the thread it runs on. A failed call is recorded but does not stop the test,
// since the helper returns a value and cannot use ASSERT.
GUID CurrentLogicalId()
{
    GUID id{};
    EXPECT_EQ(CoGetCurrentLogicalThreadId(&id), S_OK);
    return id;
}

TEST(LogicalThreadId, ACallCarriedForAnotherThreadRunsUnderTheCallersIdForItsScope)
{
    const GUID caller = CurrentLogicalId();
    const GUID third = plat::MakeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    // Whether the worker asked for its own id before it borrows one must not matter.
    for (const bool ownIdFirst : {true, false}) {
        std::thread([&] {
            GUID own{};
            if (ownIdFirst) own = CurrentLogicalId();
            {
                plat::ScopedLogicalThreadId forCaller(caller);
                EXPECT_EQ(CurrentLogicalId(), caller);
                {
                    // Scopes nest like a stack: the id goes from caller to third and back to
                    // caller, then to the worker's own when the outer scope closes.
                    plat::ScopedLogicalThreadId forwardedAgain(third);
                    EXPECT_EQ(CurrentLogicalId(), third);
                }
                EXPECT_EQ(CurrentLogicalId(), caller) << "the inner scope gives back the outer id";
            }
            const GUID after = CurrentLogicalId();
            EXPECT_NE(after, caller);
            EXPECT_NE(after, GUID_NULL);
            if (ownIdFirst) {
                EXPECT_EQ(after, own) << "the thread's own id comes back";
            }
        }).join();
    }
    EXPECT_EQ(CurrentLogicalId(), caller) << "lending the id changes nothing on the caller's thread";
}

TEST(LogicalThreadId, BorrowedIdsStayWithTheThreadThatBorrowedThem)
{
    // Two workers carry calls for two different callers at the same time; each sees only its own.
    const GUID callers[2] = {plat::MakeGuid("11111111-2222-3333-4444-555555555555"),
                             plat::MakeGuid("66666666-7777-8888-9999-AAAAAAAAAAAA")};
    std::atomic<int> arrived{0};
    std::vector<std::thread> workers;
    for (const GUID& id : callers) {
        // The counter is shared by reference and outlives the workers, which are joined below; the
        // id is copied, one for each worker.
        workers.emplace_back([&arrived, id] {
            plat::ScopedLogicalThreadId scope(id);
            // Counted after the scope is open, so a value of 2 proves that both ids are borrowed
            // at the same moment. Counting earlier would let one worker check before the other had
            // borrowed.
            ++arrived;
            while (arrived.load() < 2) std::this_thread::yield(); // both scopes open at once
            EXPECT_EQ(CurrentLogicalId(), id);
        });
    }
    for (auto& t : workers) t.join();
}

} // namespace
