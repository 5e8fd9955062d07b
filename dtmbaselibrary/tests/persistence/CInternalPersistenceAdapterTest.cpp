// The adapter between the persistence manager and the DTM's own device type and status.
#include <gtest/gtest.h>
#include "DTMCore/CInternalPersistenceAdapter.h"
#include "tests/persistence/PersistenceFixture.h"

using namespace persistencetests;

// Checks that the adapter combines two sources of change, a flag of its own and the modified flag
// of the device type, and passes status reads and writes through to the status object it was
// given. The first three tests call Initialize before anything else, because the adapter works on
// the caller's status and device type. The last test leaves that call out and expects error 528
// from each operation that needs one of the two.
TEST(InternalPersistenceAdapter, ModifiedUntilClearedAndAgainWhenTheDeviceTypeChanges)
{
    StatusDouble status;
    CDeviceType deviceType;
    CInternalPersistenceAdapter adapter;
    adapter.Initialize(&status, &deviceType);
    EXPECT_TRUE(adapter.IsModified());
    deviceType.ReadFromXML(kDeviceType);
    adapter.ClearModified();
    EXPECT_FALSE(adapter.IsModified());
    EXPECT_FALSE(deviceType.IsModified()) << "clearing reaches the device type";
    // The adapter's own flag is clear at this point, so the answer below can only come from the
    // device type.
    deviceType.SetDtmDevTypeID(u"IOL-9");
    EXPECT_TRUE(adapter.IsModified());
    adapter.ClearModified();
    // SetModified raises the adapter's own flag alone, so the device type stays unmodified.
    adapter.SetModified();
    EXPECT_TRUE(adapter.IsModified());
    EXPECT_FALSE(deviceType.IsModified());
}

TEST(InternalPersistenceAdapter, ForwardsTheStatusFlags)
{
    StatusDouble status;
    CDeviceType deviceType;
    CInternalPersistenceAdapter adapter;
    adapter.Initialize(&status, &deviceType);
    adapter.SetDataSetState(DataSetState_InvalidModified);
    adapter.SetIsModifiedInDevice(true);
    EXPECT_EQ(status.dataSetState.load(), DataSetState_InvalidModified);
    EXPECT_TRUE(status.modifiedInDevice.load());
    // These values are written past the adapter, so the two reads below show that it keeps no copy
    // of them. ValidModified comes back as the number 1.
    status.dataSetState = DataSetState_ValidModified;
    status.modifiedInDevice = false;
    EXPECT_EQ(adapter.GetDataSetState(), 1u);
    EXPECT_FALSE(adapter.IsModifiedInDevice());
}

TEST(InternalPersistenceAdapter, AdoptsALoadedDeviceTypeByItsElement)
{
    StatusDouble status;
    CDeviceType deviceType;
    CInternalPersistenceAdapter adapter;
    adapter.Initialize(&status, &deviceType);
    EXPECT_TRUE(adapter.IsDeviceTypeEmpty());

    CDeviceType loaded;
    loaded.ReadFromXML(kOtherDeviceType);
    adapter.AdoptDeviceType(loaded);
    EXPECT_FALSE(adapter.IsDeviceTypeEmpty());
    EXPECT_EQ(adapter.GetDeviceTypeXML(), kOtherDeviceType);
    loaded.SetDtmDevTypeID(u"IOL-3");
    EXPECT_EQ(deviceType.GetDtmDevTypeID(), u"IOL-3") << "the element is shared, not copied";
}

TEST(InternalPersistenceAdapter, UseBeforeInitializeFailsWith528)
{
    CInternalPersistenceAdapter adapter;
    EXPECT_TRUE(adapter.IsModified()) << "its own flag needs nothing";
    CDeviceType loaded;
    // All of them run on one adapter without repair in between, so a failed call must leave it
    // usable for the next.
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"ClearModified", [&] { adapter.ClearModified(); }},
        {"GetDeviceTypeXML", [&] { adapter.GetDeviceTypeXML(); }},
        {"GetDataSetState", [&] { adapter.GetDataSetState(); }},
        {"IsModifiedInDevice", [&] { adapter.IsModifiedInDevice(); }},
        {"SetIsModifiedInDevice", [&] { adapter.SetIsModifiedInDevice(true); }},
        {"SetDataSetState", [&] { adapter.SetDataSetState(1); }},
        {"AdoptDeviceType", [&] { adapter.AdoptDeviceType(loaded); }},
        {"IsDeviceTypeEmpty", [&] { adapter.IsDeviceTypeEmpty(); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CatchBase(operation).code, 528);
    }
    EXPECT_TRUE(adapter.IsModified()) << "a failed ClearModified cleared nothing";
}
