/*
 * Checks how CConnection keeps its requester's callback: Initialize registers it in the global
 * interface table, GetCommunication fetches a reference to it, Optimize holds a further copy until
 * Deoptimize, and the last Release gives back what is left. The fixture's requester starts at a
 * count of 1, and the tests follow that count and the number of table entries from step to step. A
 * test has to release its connections before it ends, because TearDown compares both numbers with
 * their starting values.
 */
#include <gtest/gtest.h>
#include <cctype>
#include <thread>
#include "Communication/CConnection.h"
#include "Exceptions/CBaseException.h"
#include "objbase.h"
#include "scopedcoinit.h"
#include "tests/connections/ConnectionDoubles.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::Caught;

using testsupport::FakeRequester;
using testsupport::N;

class ConnectionTest : public ::testing::Test {
protected:
    // Hands the connection a reference of its own, as the connect job does.
    CConnection* Connected()
    {
        auto* connection = new CConnection();
        // Initialize consumes this reference, so it is taken first; without it the requester's
        // count would end too low.
        requester.AddRef();
        connection->Initialize(&requester);
        return connection;
    }
    void TearDown() override
    {
        EXPECT_EQ(requester.Count(), 1) << "references of the requester left over";
        EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), registrations) << "table entries left over";
    }

    // Declaration order matters: the apartment is entered before the other members exist, and
    // registrations takes its starting value before a test registers anything.
    plat::ScopedCoInit apartment{COINIT_APARTMENTTHREADED};
    FakeRequester requester;
    const std::size_t registrations = plat::GlobalInterfaceTableRegistrations();
};

bool IsLowerGuidText(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        // The dashes stand at 8, 13, 18 and 23, giving groups of 8, 4, 4, 4 and 12. Upper-case hex
        // digits fail, so the letter case is checked as well.
        if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

TEST_F(ConnectionTest, InitializeRegistersTheCallbackAndTheLastReleaseRevokesIt)
{
    CConnection* first = Connected();
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), registrations + 1);
    EXPECT_EQ(requester.Count(), 2) << "the table's reference only; the one that came with the call is given back";
    EXPECT_TRUE(IsLowerGuidText(N(first->GetId()))) << N(first->GetId());

    CConnection* second = Connected();
    EXPECT_NE(second->GetId(), first->GetId());
    // Releasing one connection revokes only its own entry, though both registered the same
    // requester.
    EXPECT_EQ(second->Release(), 0);
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), registrations + 1);

    EXPECT_EQ(first->AddRef(), 2);
    EXPECT_EQ(first->Release(), 1);
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), registrations + 1);
    EXPECT_EQ(first->Release(), 0);
}

TEST_F(ConnectionTest, ARefusedRegistrationLeavesNoCookieAndNoId)
{
    requester.refuseOwnInterface = true;
    auto* connection = new CConnection();
    // Initialize gives this reference back even when it throws; otherwise TearDown would find a
    // count of 2.
    requester.AddRef();
    const CBaseException refused = Caught([&] { connection->Initialize(&requester); });
    EXPECT_EQ(refused.GetErrorCode(), ErrorCode::GitRegistration);
    EXPECT_TRUE(connection->GetId().empty());
    // Starts out non-null so that the check proves GetCommunication writes null when there is no
    // registration.
    IFdtCommunicationEvents* callback = &requester;
    connection->GetCommunication(&callback);
    EXPECT_EQ(callback, nullptr);

    EXPECT_EQ(Caught([&] { connection->Initialize(nullptr); }).GetErrorCode(), ErrorCode::GitRegistration);
    connection->Release();
}

TEST_F(ConnectionTest, EveryGetCommunicationFetchesAFreshReference)
{
    CConnection* connection = Connected();
    IFdtCommunicationEvents* a = nullptr;
    IFdtCommunicationEvents* b = nullptr;
    connection->GetCommunication(&a);
    connection->GetCommunication(&b);
    EXPECT_EQ(a, static_cast<IFdtCommunicationEvents*>(&requester));
    EXPECT_EQ(b, a);
    // The requester's own reference, the table's, and one each for a and b.
    EXPECT_EQ(requester.Count(), 4);
    a->Release();
    b->Release();
    EXPECT_EQ(requester.Count(), 2) << "nothing kept by the connection";

    EXPECT_EQ(Caught([&] { connection->GetCommunication(nullptr); }).GetErrorCode(), ErrorCode::InvalidArgument);
    connection->Release();

    CConnection fresh;
    IFdtCommunicationEvents* none = &requester;
    fresh.GetCommunication(&none);
    EXPECT_EQ(none, nullptr);
}

// The result thread keeps its own copy of the callback while the connection is open and gives it
// back on that thread; a connection that dies still holding it gives it back too.
TEST_F(ConnectionTest, OptimizeKeepsOneCopyUntilDeoptimizeOrTheEnd)
{
    CConnection* connection = Connected();
    std::thread([&] {
        plat::ScopedCoInit resultApartment(COINIT_APARTMENTTHREADED);
        connection->Optimize();
        EXPECT_EQ(requester.Count(), 3);
        connection->Optimize();
        EXPECT_EQ(requester.Count(), 3) << "the same copy is kept once";
        connection->Deoptimize();
        EXPECT_EQ(requester.Count(), 2);
        connection->Deoptimize();
        // Leaves the thread with a copy still held, so the final Release on the other thread has
        // to give it back.
        connection->Optimize();
    }).join();
    EXPECT_EQ(requester.Count(), 3);
    connection->Release();
}

TEST_F(ConnectionTest, AFailingReleaseOfTheKeptCopyIsSwallowed)
{
    CConnection* connection = Connected();
    connection->Optimize();
    requester.throwOnRelease = true;
    EXPECT_NO_THROW(connection->Deoptimize());
    // Reset before the connection ends, so that the release of the table's reference does not
    // throw.
    requester.throwOnRelease = false;
    EXPECT_EQ(requester.Count(), 2);
    connection->Release();
}

TEST_F(ConnectionTest, PropertiesAreReplacedAndMissingOnesAreEmpty)
{
    CConnection* connection = Connected();
    connection->SetProperty(u"key", u"one");
    connection->SetProperty(u"key", u"two");
    // An empty key is an ordinary key, and keys are compared with their case: KEY finds nothing
    // and gives an empty text.
    connection->SetProperty(u"", u"empty key");
    EXPECT_EQ(N(connection->GetProperty(u"key")), "two");
    EXPECT_EQ(N(connection->GetProperty(u"")), "empty key");
    EXPECT_EQ(N(connection->GetProperty(u"KEY")), "");
    connection->Release();
}

} // namespace
