// The DTM's COM class as the framework creates it: its final construction starts the DTM engine,
// and a start-up that fails must leave no object, no window and no lock behind.
#include <gtest/gtest.h>
#include "CDTMCore.h"
#include "DTMCore/CDTMBaseImpl.h"
#include "Utilities/CModuleLoader.h"
#include "objbase.h"
#include "scopedcoinit.h"
#include "tests/dtmcore/DTMCoreFixture.h"
#include "winmsg.h"
#include "winreg.h"

namespace {

using dtmcoretest::NowhereLoader;

TEST(DTMCoreClass, AStartUpThatFailsAnswersEFailAndLeavesNothingBehind)
{
    plat::ScopedCoInit apartment(COINIT_APARTMENTTHREADED);
    plat::ClearRegistry();
    NowhereLoader loader;
    CModuleLoader* previous = CModuleLoader::Install(&loader);
    const LONG locks = plat::ThisModule().GetLockCount();
    const LONG initializations = CDTMBaseImpl::GetInitializationCount();
    const std::size_t registrations = plat::GlobalInterfaceTableRegistrations();

    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CDTMCore::CreateInstance(IDtm::iid, &object), E_FAIL);
    EXPECT_EQ(object, nullptr);
    CModuleLoader::Install(previous);

    EXPECT_EQ(plat::ThisModule().GetLockCount(), locks);
    EXPECT_EQ(CDTMBaseImpl::GetInitializationCount(), initializations);
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), registrations);
    // No window of the failed object is left to receive messages.
    EXPECT_EQ(plat::PumpUntilIdle(), 0u);

    plat::ClearRegistry();
}

} // namespace
