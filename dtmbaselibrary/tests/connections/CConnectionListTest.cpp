/*
 * Checks the rules of CConnectionList: how ids are compared and ordered, who owns a reference
 * after each call, and what happens on refusal, transfer and parallel use. Reference counts are
 * the main evidence: a FakeConnection starts at 1 and the list adds one per entry, so 2 means
 * listed and 1 means given back. AddConnection takes a reference, Find answers a new one and
 * RemoveConnection hands over the list's own, so the caller releases after the last two. Small
 * helpers read the ids back in order and catch the exception of a refused add.
 */
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>
#include "Communication/CConnectionList.h"
#include "Exceptions/CBaseException.h"
#include "tests/connections/ConnectionDoubles.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::FakeConnection;
using testsupport::N;
using testsupport::U;

std::vector<std::string> Ids(CConnectionList& list)
{
    // GetIds must replace what the vector held; if it appended, stale would show up in each
    // comparison.
    std::vector<std::u16string> ids{u"stale"};
    list.GetIds(ids);
    std::vector<std::string> narrow;
    for (const auto& id : ids)
        narrow.push_back(N(id));
    return narrow;
}

CBaseException AddRefused(CConnectionList& list, IConnection* connection)
{
    try {
        list.AddConnection(connection);
    } catch (const CBaseException& e) {
        return e;
    }
    ADD_FAILURE() << "accepted";
    return {};
}

TEST(CConnectionList, FindsAConnectionWhateverTheCaseOfTheId)
{
    FakeConnection connection(u"0a1B-Cd");
    CConnectionList list;
    list.AddConnection(&connection);
    EXPECT_EQ(connection.Count(), 2);
    EXPECT_EQ(list.GetCount(), 1u);

    EXPECT_TRUE(list.Contains(u"0A1b-cD"));
    IConnection* found = list.Find(u"0A1B-CD");
    EXPECT_EQ(found, &connection);
    EXPECT_EQ(connection.Count(), 3) << "Find answers a new reference";
    found->Release();
    // A prefix of an id does not match, and an empty id is not contained, although
    // RemoveConnection takes an empty id to mean the first entry.
    EXPECT_EQ(list.Find(u"0a1b"), nullptr);
    EXPECT_FALSE(list.Contains(u""));
    EXPECT_EQ(list.RemoveConnection(u"other"), nullptr);
    EXPECT_EQ(list.GetCount(), 1u);
}

TEST(CConnectionList, KeepsTheLowerCasedIdsInCodeUnitOrder)
{
    // Added as b, A, ab and sorted as a, ab, b; the original spelling A survives in what GetIds
    // reports.
    FakeConnection b(u"b"), upperA(u"A"), ab(u"ab");
    CConnectionList list;
    for (IConnection* c : {static_cast<IConnection*>(&b), static_cast<IConnection*>(&upperA),
                           static_cast<IConnection*>(&ab)})
        list.AddConnection(c);
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"A", "ab", "b"})) << "as the connections report them";

    // An empty id takes out the first connection, handing over the list's reference.
    IConnection* first = list.RemoveConnection(u"");
    EXPECT_EQ(first, &upperA);
    EXPECT_EQ(upperA.Count(), 2);
    first->Release();
    IConnection* byId = list.RemoveConnection(u"B");
    EXPECT_EQ(byId, &b);
    byId->Release();
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"ab"}));
}

TEST(CConnectionList, RefusesNoConnectionAndASecondOneWithTheSameId)
{
    FakeConnection original(u"id-1"), twin(u"ID-1");
    CConnectionList list;
    const CBaseException none = AddRefused(list, nullptr);
    EXPECT_EQ(none.GetErrorCode(), ErrorCode::InvalidArgument);
    EXPECT_EQ(N(none.GetLocation()).rfind("CConnectionList::AddConnection (", 0), 0u);

    list.AddConnection(&original);
    // Adding the same object again is accepted and changes nothing, whereas a different object
    // with an equal id is refused and gets no reference.
    list.AddConnection(&original);
    EXPECT_EQ(original.Count(), 2) << "one reference per entry";
    EXPECT_EQ(AddRefused(list, &twin).GetErrorCode(), ErrorCode::InvalidArgument);
    EXPECT_EQ(twin.Count(), 1);
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"id-1"}));
}

TEST(CConnectionList, MoveAllToHandsEveryReferenceOverAndDestructionGivesThemBack)
{
    FakeConnection x(u"x"), y(u"y"), z(u"z");
    {
        CConnectionList target;
        {
            CConnectionList source;
            for (FakeConnection* c : {&x, &y, &z})
                source.AddConnection(c);
            // Moving a list onto itself has to return and leave the entries as they were.
            source.MoveAllTo(source);
            EXPECT_EQ(source.GetCount(), 3u);
            // The references move with the entries: the source is destroyed before the counts are
            // read, and they are still 2.
            source.MoveAllTo(target);
            EXPECT_EQ(source.GetCount(), 0u);
        }
        EXPECT_EQ(Ids(target), (std::vector<std::string>{"x", "y", "z"}));
        for (FakeConnection* c : {&x, &y, &z})
            EXPECT_EQ(c->Count(), 2);
    }
    for (FakeConnection* c : {&x, &y, &z})
        EXPECT_EQ(c->Count(), 1);
}

TEST(CConnectionList, AConnectionTheTargetRefusesStaysInTheSource)
{
    FakeConnection a(u"a"), b(u"b"), clash(u"B");
    CConnectionList source, target;
    source.AddConnection(&a);
    source.AddConnection(&b);
    target.AddConnection(&clash);
    // Entries move one at a time in id order: a goes across, then b meets B in the target and the
    // call throws. What has moved stays moved, and b keeps the source's reference.
    EXPECT_THROW(source.MoveAllTo(target), CBaseException);
    EXPECT_EQ(Ids(source), (std::vector<std::string>{"b"}));
    EXPECT_EQ(Ids(target), (std::vector<std::string>{"a", "B"}));
    EXPECT_EQ(b.Count(), 2);
}

// Connect jobs add, transaction jobs find and the result thread removes, all at once.
TEST(CConnectionList, ServesSeveralThreadsAtOnce)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    std::vector<std::unique_ptr<FakeConnection>> connections;
    for (int i = 0; i < kThreads * kPerThread; ++i)
        connections.push_back(std::make_unique<FakeConnection>(U("Conn-" + std::to_string(i))));

    CConnectionList list;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread works on its own range, so thread 1 has 100 to 199 and can expect its
            // entries to be present whatever the others do.
            for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i) {
                FakeConnection& c = *connections[static_cast<std::size_t>(i)];
                list.AddConnection(&c);
                IConnection* found = list.Find(U("CONN-" + std::to_string(i)));
                EXPECT_EQ(found, &c);
                if (found)
                    found->Release();
                list.GetCount();
            }
            for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i) {
                IConnection* removed = list.RemoveConnection(U("conn-" + std::to_string(i)));
                EXPECT_NE(removed, nullptr);
                if (removed)
                    removed->Release();
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(list.GetCount(), 0u);
    for (const auto& c : connections)
        EXPECT_EQ(c->Count(), 1);
}

} // namespace
