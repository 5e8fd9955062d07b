/*
 * Pins down how the two FDT version extenders differ: the version they report, the tag filter they
 * hand out, and the frame callbacks they allow. The tests set a state on a TestOwner, from which
 * the extender reads it, and compare the answers with Fdt121Callbacks, indexed first by callback
 * id and then by state. The 1.2 extender allows every callback without reading the state, while
 * the 1.2.1 extender reads it on each call and refuses ids and states outside its table.
 */
#include <memory>
#include "VersionAdaptation/CFdtVersionExtender_1_2.h"
#include "VersionAdaptation/CFdtVersionExtender_1_2_1.h"
#include "VersionAdaptation/CXMLTagFilter_1_2.h"
#include "VersionAdaptation/CXMLTagFilter_1_2_1.h"
#include "tests/support/TestSupport.h"
#include "tests/versionadaptation/TestOwner.h"

using namespace testsupport;

namespace {

// The FDT 1.2.1 permissions, one row per callback id: its name and, per state from Up to Zombie,
// Y for allowed.
struct CallbackRow {
    const char* name;
    // One character per state, with Up at index 0 and Zombie at index 11. The tests index it with
    // the numeric state, so its length has to match DTMStateCount.
    const char* allowed;
};
// The rows follow the numeric order of FrameCallbackId, because the tests use the id as index; a
// row moved or left out shifts the names and permissions of those behind it. As an example,
// "-------Y----" allows a callback in state 7 alone.
const CallbackRow Fdt121Callbacks[FrameCallbackIdCount] = {
    {"IFdtContainer::GetXMLSchemaPath", "--YYYYYYY-Y-"},
    {"IFdtContainer::LockDataSet", "----YYYYY-Y-"},
    {"IFdtContainer::SaveRequest", "----YYYYY-Y-"},
    {"IFdtContainer::UnlockDataSet", "----YYYYY-Y-"},
    {"IDtmEvents::OnApplicationClosed", "----YYYYY-Y-"},
    {"IDtmEvents::OnDownloadFinished", "-------Y----"},
    {"IDtmEvents::OnErrorMessage", "--YYYYYYY-Y-"},
    {"IDtmEvents::OnFunctionChanged", "----YYYYY-Y-"},
    {"IDtmEvents::OnChannelFunctionChanged", "----YYYYY-Y-"},
    {"IDtmEvents::OnInvokedFunctionFinished", "----YYYYY-Y-"},
    {"IDtmEvents::OnNavigation", "-----YYYY-Y-"},
    {"IDtmEvents::OnOnlineStateChanged", "------YYY-Y-"},
    {"IDtmEvents::OnParameterChanged", "----YYYYY-Y-"},
    {"IDtmEvents::OnPreparedToRelease", "-----------Y"},
    {"IDtmEvents::OnPreparedToReleaseCommunication", "------YYY-Y-"},
    {"IDtmEvents::OnPrint", "----YYYYY-Y-"},
    {"IDtmEvents::OnProgress", "-----YYYY-Y-"},
    {"IDtmEvents::OnScanResponse", "-------Y----"},
    {"IDtmEvents::OnUploadFinished", "-------Y----"},
    {"IDtmAuditTrailEvents", "-----YYYY-Y-"},
    {"IFdtActiveX", "----YYYYY-Y-"},
    {"IFdtActiveX2", "----YYYYY-Y-"},
    {"IFdtBulkData", "--Y-YYYYY-Y-"},
    {"IFdtDialog", "----YYYYY-Y-"},
    {"IFdtTopology", "-----YYYY-Y-"},
    {"IDtmSingleDeviceDataAccessEvents::OnItemListResponse", "-----YYYY-Y-"},
    {"IDtmSingleDeviceDataAccessEvents::OnDeviceItemListChanged", "-----YYYY-Y-"},
    {"IDtmSingleDeviceDataAccessEvents::OnReadResponse", "-------YY-Y-"},
    {"IDtmSingleDeviceDataAccessEvents::OnWriteResponse", "-------YY-Y-"},
    {"IDtmSingleInstanceDataAccessEvents", "-----YYYY-Y-"},
};

// These casts let the loops count in int and also pass numbers that name no enumerator, such as 30
// or -1.
FrameCallbackId Id(int id) { return static_cast<FrameCallbackId>(id); }
DTMState State(int state) { return static_cast<DTMState>(state); }

} // namespace

TEST(FdtVersionExtender, ReportsItsVersionAndHandsOutItsOwnFilter)
{
    TestOwner owner;
    CFdtVersionExtender_1_2 fdt12(&owner);
    CFdtVersionExtender_1_2_1 fdt121(&owner);

    EXPECT_EQ(fdt12.IsFdt121(), 0);
    EXPECT_EQ(fdt121.IsFdt121(), 1);

    // The FDT 1.2.1 extender still embeds the 1.2 filter but never hands it out.
    CXMLTagFilterBase* filter12 = fdt12.GetTagFilter();
    CXMLTagFilterBase* filter121 = fdt121.GetTagFilter();
    EXPECT_NE(dynamic_cast<CXMLTagFilter_1_2*>(filter12), nullptr);
    EXPECT_NE(dynamic_cast<CXMLTagFilter_1_2_1*>(filter121), nullptr);
    // A filter derived from the 1.2 one would pass this cast, so null shows that the two filter
    // classes are not related that way.
    EXPECT_EQ(dynamic_cast<CXMLTagFilter_1_2*>(filter121), nullptr);
    // Asking again has to give the same object, not a new filter.
    EXPECT_EQ(fdt12.GetTagFilter(), filter12);
    EXPECT_EQ(fdt121.GetTagFilter(), filter121);

    // Deleting through the base pointer, as the owner does when the frame announces its version.
    std::unique_ptr<CFdtVersionExtenderBase> replaced = std::make_unique<CFdtVersionExtender_1_2_1>(&owner);
    // Relies on a virtual destructor in the base class; without one, deleting the derived object
    // this way would be undefined.
    replaced.reset();
}

TEST(FdtVersionExtender, NamesEveryCallbackAndNothingElse)
{
    TestOwner owner;
    CFdtVersionExtender_1_2 fdt12(&owner);
    CFdtVersionExtender_1_2_1 fdt121(&owner);
    for (int id = 0; id < FrameCallbackIdCount; ++id) {
        // Both extenders use the same names, although the table is titled after 1.2.1.
        EXPECT_EQ(N(fdt12.GetCallbackName(Id(id))), Fdt121Callbacks[id].name) << id;
        EXPECT_EQ(N(fdt121.GetCallbackName(Id(id))), Fdt121Callbacks[id].name) << id;
    }
    // 30 is the first id behind the table; the other two lie below it and far above it. All get
    // the fallback text rather than a null or a neighbour's name.
    for (int id : {30, -1, 1000})
        EXPECT_EQ(N(fdt121.GetCallbackName(Id(id))), "? Unknown Condition ?") << id;
}

TEST(FdtVersionExtender, Fdt12AllowsEveryCallbackWithoutAskingTheState)
{
    TestOwner owner;
    CFdtVersionExtender_1_2 fdt12(&owner);
    for (int state = 0; state < DTMStateCount; ++state) {
        // The state is changed in every round although it should not matter, so an extender that
        // did depend on it would be caught.
        owner.Set(State(state));
        for (int id = 0; id < FrameCallbackIdCount; ++id)
            EXPECT_TRUE(fdt12.IsCallbackAllowed(Id(id))) << id << " in state " << state;
    }
    // Even an id behind the table is allowed here, whereas the 1.2.1 extender refuses the same id.
    EXPECT_TRUE(fdt12.IsCallbackAllowed(Id(30)));
    // No read in any state proves that the answers cannot depend on it.
    EXPECT_EQ(owner.StateReads(), 0);
}

TEST(FdtVersionExtender, Fdt121AllowsEachCallbackOnlyInItsStates)
{
    TestOwner owner;
    CFdtVersionExtender_1_2_1 fdt121(&owner);
    for (int state = 0; state < DTMStateCount; ++state) {
        owner.Set(State(state));
        for (int id = 0; id < FrameCallbackIdCount; ++id)
            EXPECT_EQ(fdt121.IsCallbackAllowed(Id(id)), Fdt121Callbacks[id].allowed[state] == 'Y')
                << Fdt121Callbacks[id].name << " in state " << state;
    }
    // The state is read afresh on every call.
    EXPECT_EQ(owner.StateReads(), FrameCallbackIdCount * DTMStateCount);
}

TEST(FdtVersionExtender, Fdt121GatesTheCallsTheDtmMakesAroundItsLifeCycle)
{
    TestOwner owner;
    CFdtVersionExtender_1_2_1 fdt121(&owner);
    // Takes the owner through all states and writes the extender's answers in the format of the
    // table's allowed strings, so that they can be compared as text.
    auto allowedIn = [&](FrameCallbackId id) {
        std::string states;
        for (int state = 0; state < DTMStateCount; ++state) {
            owner.Set(State(state));
            states += fdt121.IsCallbackAllowed(id) ? 'Y' : '-';
        }
        return states;
    };
    // Nothing in Up, NewCreated and Destroyed; in Zombie only the release notification.
    for (int id = 0; id < FrameCallbackIdCount; ++id) {
        const std::string states = allowedIn(Id(id));
        // The first two characters are the states Up and NewCreated.
        EXPECT_EQ(states.substr(0, 2), "--") << id;
        EXPECT_EQ(states[DTMState_Destroyed], '-') << id;
        // Compares two booleans, so it checks both directions: OnPreparedToRelease must be allowed
        // in Zombie, and every other callback must be refused there.
        EXPECT_EQ(states[DTMState_Zombie] == 'Y', id == FrameCallback_OnPreparedToRelease) << id;
    }
    // The loops use bare numbers as ids. Naming the enumerators from here on also ties each of
    // these to its own row, so a changed enumerator order shows up.
    EXPECT_EQ(allowedIn(FrameCallback_OnPreparedToRelease), "-----------Y");
    EXPECT_EQ(allowedIn(FrameCallback_OnScanResponse), "-------Y----");
    EXPECT_EQ(allowedIn(FrameCallback_OnDownloadFinished), "-------Y----");
    EXPECT_EQ(allowedIn(FrameCallback_OnUploadFinished), "-------Y----");
    EXPECT_EQ(allowedIn(FrameCallback_OnOnlineStateChanged), "------YYY-Y-");
    EXPECT_EQ(allowedIn(FrameCallback_OnPreparedToReleaseCommunication), "------YYY-Y-");
    // Bulk data may be used by a new DTM before it runs, but not by a loaded one.
    EXPECT_EQ(allowedIn(FrameCallback_FdtBulkData), "--Y-YYYYY-Y-");
    EXPECT_EQ(allowedIn(FrameCallback_GetXMLSchemaPath), "--YYYYYYY-Y-");
    EXPECT_EQ(allowedIn(FrameCallback_LockDataSet), "----YYYYY-Y-");
    EXPECT_EQ(allowedIn(FrameCallback_FdtTopology), "-----YYYY-Y-");
    EXPECT_EQ(allowedIn(FrameCallback_SingleInstanceDataAccessEvents), "-----YYYY-Y-");
}

TEST(FdtVersionExtender, Fdt121RefusesWhatTheTableDoesNotHold)
{
    TestOwner owner;
    CFdtVersionExtender_1_2_1 fdt121(&owner);
    // A regular state is set first, so that only the id can be the reason for a refusal.
    owner.Set(DTMState_Online);
    for (int id : {30, -1, 1000})
        EXPECT_FALSE(fdt121.IsCallbackAllowed(Id(id))) << id;
    // 12 is one past Zombie, the last state in the table.
    for (int state : {12, -1}) {
        owner.Set(State(state));
        // OnErrorMessage is allowed in eight of the twelve states, so the refusal has to come from
        // the state number.
        EXPECT_FALSE(fdt121.IsCallbackAllowed(FrameCallback_OnErrorMessage)) << state;
    }
    // With no owner there is no state to read. Construction still has to succeed, and the answer
    // is a refusal rather than a crash.
    CFdtVersionExtender_1_2_1 ownerless(nullptr);
    EXPECT_FALSE(ownerless.IsCallbackAllowed(FrameCallback_OnErrorMessage));
}
