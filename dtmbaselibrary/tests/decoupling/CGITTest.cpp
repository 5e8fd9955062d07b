/*
 * Registers COM streams through CGIT, fetches them back by cookie and revokes them. The first test
 * spreads this over several threads, the second covers cookie zero, a repeated revoke and refused
 * interfaces, and the third uses a CGIT made on a thread where COM is not yet initialised. The
 * table is shared by the process, so the first two compare its registration count with a value
 * taken beforehand, not with zero. A ScopedCoInit comes before streams are made or registered on a
 * thread.
 */
#include <gtest/gtest.h>
#include <functional>
#include <set>
#include <thread>
#include <vector>
#include "Decoupling/CGIT.h"
#include "Exceptions/CBaseException.h"
#include "comdef.h"
#include "scopedcoinit.h"

namespace {

IStreamPtr NewStream()
{
    IStreamPtr stream;
    // The null handle makes the call allocate the memory itself, and TRUE ties that memory to the
    // stream's last release, so callers only have to drop the pointer.
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    return stream;
}

TEST(GIT, RegistersGetsAndRevokesFromSeveralThreads)
{
    plat::ScopedCoInit init(COINIT_MULTITHREADED);
    IStreamPtr shared = NewStream();
    const std::size_t before = plat::GlobalInterfaceTableRegistrations();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    std::vector<std::vector<DWORD>> cookies(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index t is copied because the loop goes on changing it; the locals taken by
        // reference outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            plat::ScopedCoInit sta(COINIT_APARTMENTTHREADED);
            for (int i = 0; i < kPerThread; ++i) {
                const DWORD cookie = CGIT::Instance().RegisterInterface(shared, IID_IStream);
                IUnknown* back = CGIT::Instance().GetInterface(cookie, IID_IStream);
                // The registered pointer itself is expected back, not a proxy, although this
                // thread has an apartment of its own.
                EXPECT_EQ(back, static_cast<IUnknown*>(shared.GetInterfacePtr()));
                if (back)
                    back->Release();
                // The outer vector already has its full size and each thread appends to its own
                // inner one, so no lock is needed.
                cookies[static_cast<std::size_t>(t)].push_back(cookie);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    std::set<DWORD> distinct;
    for (const auto& list : cookies)
        distinct.insert(list.begin(), list.end());
    // Nothing has been revoked yet, so all 4 * 25 = 100 cookies are live together and a reused one
    // would lower the count.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(distinct.count(0), 0u);

    // Each thread gets and revokes what another one registered.
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            plat::ScopedCoInit sta(COINIT_APARTMENTTHREADED);
            // Thread t takes list (t + 1) % 4, so thread 3 takes list 0 and each list is revoked
            // by exactly one thread.
            for (DWORD cookie : cookies[static_cast<std::size_t>((t + 1) % kThreads)]) {
                // The false makes the smart pointer take over the reference from GetInterface
                // without adding another.
                IUnknownPtr back(CGIT::Instance().GetInterface(cookie, IID_IStream), false);
                EXPECT_TRUE(back);
                CGIT::Instance().RevokeInterface(cookie);
                EXPECT_EQ(CGIT::Instance().GetInterface(cookie, IID_IStream), nullptr);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), before);
}

TEST(GIT, CookieZeroRevokeTwiceAndARefusedInterface)
{
    plat::ScopedCoInit init(COINIT_APARTMENTTHREADED);
    IStreamPtr stream = NewStream();
    EXPECT_EQ(CGIT::Instance().GetInterface(0, IID_IStream), nullptr);
    CGIT::Instance().RevokeInterface(0);

    const std::size_t before = plat::GlobalInterfaceTableRegistrations();
    const DWORD cookie = CGIT::Instance().RegisterInterface(stream, IID_IStream);
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), before + 1);
    // The cookie is valid, but a stream does not offer this interface; the answer is null and the
    // registration stays.
    EXPECT_EQ(CGIT::Instance().GetInterface(cookie, IID_IGlobalInterfaceTable), nullptr);
    CGIT::Instance().RevokeInterface(cookie);
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), before);
    // The table refuses the second revoke; that is no failure for the caller.
    EXPECT_NO_THROW(CGIT::Instance().RevokeInterface(cookie));
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), before);

    try {
        CGIT::Instance().RegisterInterface(nullptr, IID_IStream);
        ADD_FAILURE() << "a null interface was registered";
    } catch (const CBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 548);
        EXPECT_EQ(e.GetLocation().find(u"CGIT::RegisterInterface ("), 0u);
    }
}

TEST(GIT, MadeWithoutCOMTheTableIsCreatedOnFirstUse)
{
    // A fresh thread guarantees that no earlier COM initialisation is in effect when the CGIT is
    // made.
    std::thread([] {
        CGIT git; // no apartment on this thread: no table yet
        // Cookie 0 is answered before the table is needed, whereas cookie 1 below throws
        // E_POINTER.
        EXPECT_EQ(git.GetInterface(0, IID_IStream), nullptr);
        git.RevokeInterface(5);
        // Without a table there is nothing to register in, whatever is handed over.
        const std::function<void()> withoutTable[] = {
            [&] { git.GetInterface(1, IID_IStream); },
            [&] { git.RegisterInterface(nullptr, IID_IStream); },
        };
        for (const auto& call : withoutTable) {
            try {
                call();
                ADD_FAILURE() << "answered without a table";
            } catch (const _com_error& e) {
                EXPECT_EQ(e.Error(), E_POINTER);
            }
        }

        plat::ScopedCoInit init(COINIT_APARTMENTTHREADED);
        IStreamPtr stream = NewStream();
        // The same object that failed above now works, so the missing table is not remembered as a
        // lasting failure.
        const DWORD cookie = git.RegisterInterface(stream, IID_IStream);
        IUnknownPtr back(git.GetInterface(cookie, IID_IStream), false);
        EXPECT_EQ(back.GetInterfacePtr(), static_cast<IUnknown*>(stream.GetInterfacePtr()));
        git.RevokeInterface(cookie);
        back = nullptr;
        stream = nullptr;
    }).join();
}

} // namespace
