/*
 * Exercises the SetupAPI calls over a fake sysfs tree, from opening a device set through
 * enumeration and property reads to destroying it. Tests fill the tree first and then open the
 * set, mostly through a helper that turns the whole list into plain strings. They cover which
 * terminals are listed, how identities and names are built, how buffers and handles fail, and how
 * injected faults are counted.
 */
#include "setupapi.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "serial_test_support.h"

namespace {
// Owns copies of the strings, so the results stay usable after the device set is destroyed.
struct Listed {
    std::string instanceId, friendlyName, description;
};

// Walks the set by index until enumeration fails, so the order of the result is the order the
// library presents. A set that can't be opened yields an empty list, which the callers' size
// assertions then catch.
std::vector<Listed> ListAll()
{
    std::vector<Listed> out;
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return out;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        char id[256], friendly[256], desc[256];
        EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, nullptr));
        DWORD type = 0;
        EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_FRIENDLYNAME, &type,
                                                      reinterpret_cast<BYTE*>(friendly), sizeof friendly, nullptr));
        EXPECT_EQ(type, REG_SZ);
        EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_DEVICEDESC, nullptr,
                                                      reinterpret_cast<BYTE*>(desc), sizeof desc, nullptr));
        out.push_back({id, friendly, desc});
    }
    // Enumeration also returns false on real errors, so the code is what proves the list was read
    // to its end. It is checked before the destroy call, which could replace the last error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return out;
}
} // namespace

TEST(SetupApi, PresentsUsbSerialDevicesInComOrder)
{
    serialtest::FakeSysfs sys;
    serialtest::Pty pty;
    // Devices are added in an order that differs from their COM numbers (103, 500, then 5), so a
    // list in order of creation would fail.
    sys.AddUsbTty("ttyUSB3", "0403", "b95f", "00012345", "USB IO-Link Master");
    sys.AddUsbTty("ttyACM0", "2843", "0a1b", "", "");
    sys.AddUsbTty("ttyXR9", "2843", "0a1c", "A1", "Master on a pty", pty.SlaveRdev());
    // ttyXR9 has no default COM name; it gets COM5 because its device number is that of the pty
    // the map entry points to.
    sys.MapPort("COM5", pty.SlavePath());
    // Neither of the next two terminals may be listed: ttyAMA0 is a USB device without a COM name,
    // while ttyS0 would be COM1 by default but has no USB device above it.
    sys.AddUsbTty("ttyAMA0", "0403", "6001", "X", "No COM name");
    sys.AddPlainTty("ttyS0");
    const auto all = ListAll();
    ASSERT_EQ(all.size(), 3u);
    // The lowercase hex IDs from sysfs come out in upper case.
    EXPECT_EQ(all[0].instanceId, "USB\\VID_2843&PID_0A1C\\A1");
    EXPECT_EQ(all[0].friendlyName, "Master on a pty (COM5)");
    EXPECT_EQ(all[0].description, "Master on a pty");
    EXPECT_EQ(all[1].instanceId, "USB\\VID_0403&PID_B95F\\00012345");
    EXPECT_EQ(all[1].friendlyName, "USB IO-Link Master (COM103)");
    EXPECT_EQ(all[2].instanceId, "USB\\VID_2843&PID_0A1B\\1-2"); // no serial number: the USB device's name
    // With no product file the name falls back to a generic text, followed by the COM name from
    // the default rule, 500 + 0.
    EXPECT_EQ(all[2].friendlyName, "USB Serial Device (COM500)");
}

// A device that went without its entries being removed (a simulator killed outright) leaves them
// claiming its device number, which the kernel gives the next line; a unit that then comes under
// the COM name is listed once, as a unit that is neither: never with the serial number of the one
// that went. A device alone keeps its own.
TEST(SetupApi, TwoEntriesClaimingOneDeviceListItAsNeitherUnit)
{
    serialtest::FakeSysfs sys;
    serialtest::Pty pty, other;
    sys.AddUsbTty("ttySIM1", "2843", "0201", "00012345", "Master that went", pty.SlaveRdev());
    sys.AddUsbTty("ttySIM2", "2843", "0201", "00012346", "Master that came", pty.SlaveRdev());
    // The map entry matches both ttySIM1 and ttySIM2, since they carry the same device number.
    sys.MapPort("COM7", pty.SlavePath());
    sys.AddUsbTty("ttySIM3", "2843", "0201", "00012347", "Master alone", other.SlaveRdev());
    sys.MapPort("COM8", other.SlavePath());
    const auto all = ListAll();
    ASSERT_EQ(all.size(), 2u);
    // Both serial numbers are joined with a plus sign, so the identity equals that of neither
    // unit.
    EXPECT_EQ(all[0].instanceId, "USB\\VID_2843&PID_0201\\00012345+00012346");
    // Only the last six characters are compared, which leaves open which product text a merged
    // entry shows.
    EXPECT_EQ(all[0].friendlyName.substr(all[0].friendlyName.size() - 6), "(COM7)");
    EXPECT_EQ(all[1].instanceId, "USB\\VID_2843&PID_0201\\00012347");
    EXPECT_EQ(all[1].friendlyName, "Master alone (COM8)");
}

TEST(SetupApi, ClassLookupBuffersAndErrors)
{
    GUID ids[5];
    // Starts at a value no call here returns, so the check below proves that the count was
    // written.
    DWORD required = 99;
    EXPECT_TRUE(SetupDiClassGuidsFromNameA("Ports", ids, 5, &required));
    EXPECT_EQ(required, 1u);
    EXPECT_EQ(ids[0], GUID_DEVCLASS_PORTS);
    EXPECT_FALSE(SetupDiClassGuidsFromNameA("Ports", ids, 0, &required));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // An unknown class name is a success with zero GUIDs, not an error.
    EXPECT_TRUE(SetupDiClassGuidsFromNameA("Mouse", ids, 5, &required));
    EXPECT_EQ(required, 0u);

    serialtest::FakeSysfs sys;
    sys.AddUsbTty("ttyUSB0", "0403", "b95f", "00012345");
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA info{};
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &info)); // cbSize not set
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    info.cbSize = sizeof info;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
    char small[4];
    DWORD need = 0;
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(set, &info, small, sizeof small, &need));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The needed size counts the terminating null: 30 characters give 31.
    EXPECT_EQ(need, std::string("USB\\VID_0403&PID_B95F\\00012345").size() + 1);
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &info, 0x1234, nullptr, nullptr, 0, nullptr));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // A destroyed handle is recognised as invalid, so a second destroy fails cleanly with an error
    // code.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A null class is accepted only together with DIGCF_ALLCLASSES, as the other tests pass it.
    EXPECT_EQ(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
}

TEST(SetupApi, InjectedFaultsHitTheNamedCallAfterTheSkippedOnes)
{
    serialtest::FakeSysfs sys;
    sys.AddUsbTty("ttyUSB0", "0403", "b95f", "1");
    sys.AddUsbTty("ttyUSB1", "0403", "b95f", "2");
    // Fails one property read after letting two through. Opening and enumerating don't use up the
    // count, or the first read below would already fail.
    plat::InjectSetupFault(plat::SetupCall::GetProperty, ERROR_GEN_FAILURE, 1, 2);
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    SP_DEVINFO_DATA info{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
    char buf[256];
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
    EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(buf), 256, nullptr));
    EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_DEVICEDESC, nullptr, reinterpret_cast<BYTE*>(buf), 256, nullptr));
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(buf), 256, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    // The single failure is spent, so the same read works again on the same set.
    EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(buf), 256, nullptr));
    SetupDiDestroyDeviceInfoList(set);
    // A count of -1 makes the fault permanent: both opens below fail, and it lasts until the
    // faults are cleared.
    plat::InjectSetupFault(plat::SetupCall::GetClassDevs, ERROR_GEN_FAILURE, -1);
    EXPECT_EQ(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES), INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES), INVALID_HANDLE_VALUE);
    plat::ClearSetupFaults();
    set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    SetupDiDestroyDeviceInfoList(set);
}
