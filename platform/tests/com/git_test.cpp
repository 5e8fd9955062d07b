/*
 * Exercises the process-wide interface table through plain COM calls: interfaces are registered
 * under cookies, fetched back and revoked, in one test from several threads at once. Table() gets
 * the table in whatever apartment the calling thread has entered, so a ScopedCoInit has to come
 * before it on each thread. The registration count is compared with a baseline, which shows that
 * revoking leaves no entry behind.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <set>
#include <thread>
#include <vector>
#include "comdef.h"
#include "scopedcoinit.h"

namespace {

// A failed creation is recorded with EXPECT, which does not stop the test, so the caller goes on
// with whatever pointer the call left.
IGlobalInterfaceTablePtr Table()
{
    IGlobalInterfaceTablePtr git;
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git)),
              S_OK);
    return git;
}

TEST(GlobalInterfaceTable, NeedsAnApartmentToBeCreated)
{
    std::thread([] {
        // The non-null start value makes the later null check meaningful: a failing call has to
        // clear the out pointer itself.
        void* p = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable, &p),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(p, nullptr);
    }).join();
}

TEST(GlobalInterfaceTable, CookiesFromManyThreadsAreRevokedExactlyOnce)
{
    plat::ScopedCoInit init(COINIT_MULTITHREADED);
    IStreamPtr shared;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &shared), S_OK);
    const std::size_t before = plat::GlobalInterfaceTableRegistrations();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    // Sized before the threads start. Each thread appends only to its own inner vector and the
    // outer one is not resized meanwhile, so no lock is needed.
    std::vector<std::vector<DWORD>> cookies(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing its own copy while the thread
        // runs.
        threads.emplace_back([&, t] {
            plat::ScopedCoInit mta(COINIT_MULTITHREADED);
            IGlobalInterfaceTablePtr git = Table();
            for (int i = 0; i < kPerThread; ++i) {
                DWORD cookie = 0;
                ASSERT_EQ(git->RegisterInterfaceInGlobal(shared, IID_IStream, &cookie), S_OK);
                IStream* fetched = nullptr;
                ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IStream, reinterpret_cast<void**>(&fetched)), S_OK);
                EXPECT_EQ(fetched, shared.GetInterfacePtr());
                fetched->Release();
                cookies[static_cast<std::size_t>(t)].push_back(cookie);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<DWORD> distinct;
    for (const auto& v : cookies) distinct.insert(v.begin(), v.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(distinct.count(0), 0u);
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), before + kThreads * kPerThread);

    // Revoke each cookie on another thread than the one that registered it.
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            plat::ScopedCoInit mta(COINIT_MULTITHREADED);
            IGlobalInterfaceTablePtr git = Table();
            // Taking the neighbour's list still covers each list once: thread 0 revokes the
            // cookies of thread 1, and thread 3 wraps round to those of thread 0.
            for (DWORD c : cookies[static_cast<std::size_t>((t + 1) % kThreads)])
                EXPECT_EQ(git->RevokeInterfaceFromGlobal(c), S_OK);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), before);

    IGlobalInterfaceTablePtr git = Table();
    const DWORD someCookie = cookies[0][0];
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(someCookie), E_INVALIDARG) << "second revoke fails";
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(git->GetInterfaceFromGlobal(someCookie, IID_IStream, &p), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    // Only the caller's reference is left.
    EXPECT_EQ(shared->AddRef(), 2u);
    shared->Release();
}

TEST(GlobalInterfaceTable, RegistrationNeedsTheInterface)
{
    plat::ScopedCoInit init;
    IStreamPtr s;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    // Starts at 7 so that the zero expected below must have been written by the failing call.
    DWORD cookie = 7;
    EXPECT_EQ(Table()->RegisterInterfaceInGlobal(s, IID_IDispatch, &cookie), E_NOINTERFACE);
    EXPECT_EQ(cookie, 0u);
}

TEST(GlobalInterfaceTable, FetchesAnswerTheObjectsQueryForTheAskedInterface)
{
    plat::ScopedCoInit init;
    IStreamPtr s;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    IGlobalInterfaceTablePtr git = Table();
    DWORD cookie = 0;
    ASSERT_EQ(git->RegisterInterfaceInGlobal(s, IID_IStream, &cookie), S_OK);
    const struct {
        const IID& iid;
        HRESULT expected;
    } fetches[] = {{IID_IUnknown, S_OK}, {IID_ISequentialStream, S_OK}, {IID_IDispatch, E_NOINTERFACE}};
    for (const auto& f : fetches) {
        IUnknown* out = reinterpret_cast<IUnknown*>(0x1);
        EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, f.iid, reinterpret_cast<void**>(&out)), f.expected);
        // Only a successful fetch hands out a reference, so only then is there something to
        // release.
        if (SUCCEEDED(f.expected)) {
            ASSERT_NE(out, nullptr);
            out->Release();
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
}

} // namespace
