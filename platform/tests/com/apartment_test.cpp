#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>
#include "objbase.h"
#include "scopedcoinit.h"

namespace {

TEST(Apartment, FirstEntrySucceedsRepeatsAreCountedAndOtherKindIsRefused)
{
    struct Step {
        DWORD coInit;
        HRESULT expected;
    };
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
        CoUninitialize();
        APTTYPE type{};
        APTTYPEQUALIFIER q{};
        EXPECT_EQ(CoGetApartmentType(&type, &q), S_OK);
        EXPECT_EQ(type, APTTYPE_STA);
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
    plat::ScopedCoInit sta(COINIT_APARTMENTTHREADED);
    ASSERT_EQ(sta.Result(), S_OK);
    std::thread([] {
        EXPECT_EQ(plat::CurrentApartmentState().kind, plat::Apartment::None);
        plat::ScopedCoInit mta(COINIT_MULTITHREADED);
        EXPECT_EQ(mta.Result(), S_OK);
    }).join();
    EXPECT_EQ(plat::CurrentApartmentState().kind, plat::Apartment::SingleThreaded);
}

TEST(Apartment, ScopedInitLeavesOnlyWhatItEntered)
{
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        {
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
    std::vector<GUID> ids(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&ids, i] { CoGetCurrentLogicalThreadId(&ids[static_cast<std::size_t>(i)]); });
    for (auto& t : threads) t.join();
    std::set<GUID> distinct(ids.begin(), ids.end());
    distinct.insert(first);
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads + 1));
}

} // namespace
