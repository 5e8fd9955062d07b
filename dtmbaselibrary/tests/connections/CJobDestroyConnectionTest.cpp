#include <gtest/gtest.h>
#include <thread>
#include "Communication/CConnection.h"
#include "Communication/CConnectionList.h"
#include "Communication/CJobDestroyConnection.h"
#include "Exceptions/CBaseException.h"
#include "objbase.h"
#include "scopedcoinit.h"
#include "tests/connections/ConnectionDoubles.h"

namespace {

using testsupport::FakeConnection;
using testsupport::FakeEnvironment;
using testsupport::Journal;

TEST(CJobDestroyConnection, DeliveryDropsTheConnectionsInTheOrderAdded)
{
    FakeEnvironment environment;
    Journal journal;
    FakeConnection first(u"first", &journal), second(u"second", &journal);
    auto* job = new CJobDestroyConnection(&environment);
    EXPECT_EQ(job->GetEnvironment(), &environment);
    job->AddConnection(&first);
    job->AddConnection(&second);
    EXPECT_EQ(first.Count(), 2);

    job->Execute();
    for (bool flag : {false, true}) {
        bool matches = flag;
        job->MatchesConnection(u"", matches);
        job->MatchesConnection(u"first", matches);
        EXPECT_EQ(matches, flag);
    }
    EXPECT_TRUE(journal.Entries().empty());

    job->DeliverResult();
    EXPECT_EQ(journal.Entries(),
              (std::vector<std::string>{"deoptimize:first", "release:first", "deoptimize:second", "release:second"}));
    job->DeliverResult();
    EXPECT_EQ(job->Release(), 0);
    EXPECT_EQ(journal.Entries().size(), 4u) << "nothing dropped twice";
    EXPECT_EQ(first.Count(), 1);
    EXPECT_EQ(second.Count(), 1);
}

// A result queue that has stopped refuses the job; its connections must not stay referenced
// for ever.
TEST(CJobDestroyConnection, AJobThatNeverDeliversStillGivesItsConnectionsBack)
{
    Journal journal;
    FakeConnection connection(u"c", &journal);
    auto* job = new CJobDestroyConnection(nullptr);
    job->AddConnection(&connection);
    EXPECT_THROW(job->AddConnection(nullptr), CBaseException);
    job->Release();
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"deoptimize:c", "release:c"}));
    EXPECT_EQ(connection.Count(), 1);
}

// A connection's whole life: made on the requester's thread, kept in the list, its callback
// cached by the result thread when the connect is answered, taken out on abort and dropped by a
// destroy job on the result thread. Nothing of the requester may be left behind.
TEST(CJobDestroyConnection, DropsARealConnectionOnTheResultThread)
{
    plat::ScopedCoInit apartment(COINIT_APARTMENTTHREADED);
    testsupport::FakeRequester requester;
    const std::size_t registrations = plat::GlobalInterfaceTableRegistrations();
    CConnectionList list;
    {
        auto* connection = new CConnection();
        requester.AddRef();
        connection->Initialize(&requester);
        list.AddConnection(connection);
        connection->Release(); // the connect job's
    }
    std::vector<std::u16string> ids;
    list.GetIds(ids);
    ASSERT_EQ(ids.size(), 1u);

    std::thread resultThread([&] {
        plat::ScopedCoInit resultApartment(COINIT_APARTMENTTHREADED);
        IConnection* found = list.Find(ids[0]);
        ASSERT_NE(found, nullptr);
        found->Optimize();
        found->Release();
    });
    resultThread.join();
    EXPECT_EQ(requester.Count(), 3) << "the table's reference and the result thread's copy";

    IConnection* removed = list.RemoveConnection(ids[0]);
    auto* job = new CJobDestroyConnection(nullptr);
    job->AddConnection(removed);
    removed->Release(); // the list's reference, handed over by RemoveConnection
    std::thread([job] {
        plat::ScopedCoInit resultApartment(COINIT_APARTMENTTHREADED);
        job->DeliverResult();
        job->Release();
    }).join();

    EXPECT_EQ(requester.Count(), 1);
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), registrations);
}

} // namespace
