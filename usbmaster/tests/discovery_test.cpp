// Finding masters in the device list: candidates, master names, COM names and supported products.
#include <cstring>
#include <string>
#include <vector>
#include "Discovery.h"
#include "tessivo_test_support.h"

using namespace tessivotest;

namespace {

class Discovery : public ::testing::Test {
protected:
    void TearDown() override { plat::ClearSetupFaults(); }

    // A device on ttyUSB<k>, presented under `com` through the port map.
    void Add(const std::string& com, const std::string& vid, const std::string& pid, const std::string& serial,
             const std::string& product = "USB IO-Link Master")
    {
        const std::string tty = "ttyUSB" + std::to_string(next_++);
        sys.AddUsbTty(tty, vid, pid, serial, product);
        sys.MapPort(com, "/dev/" + tty);
    }

    std::vector<DeviceEntry> List(int max = 20)
    {
        std::vector<DeviceEntry> entries(static_cast<std::size_t>(std::max(max, 1)));
        const int n = IOL_GetUSBDevices(entries.data(), max);
        entries.resize(static_cast<std::size_t>(std::max(n, 0)));
        return entries;
    }

    std::string SerialName(const char* com, int* found = nullptr)
    {
        char name[16];
        std::memset(name, '#', sizeof name);
        const int r = tessivo::GetMasterSerialName(com, name, tessivo::CollectCandidates());
        if (found) *found = r;
        return std::string(name, strnlen(name, sizeof name));
    }

    serialtest::FakeSysfs sys;
    int next_ = 0;
};

} // namespace

TEST_F(Discovery, ListsMastersWithTheirNames)
{
    Add("COM5", "0403", "b95f", "00012345");            // octal serial: 12345 octal is 5349
    Add("COM6", "2843", "0a1b", "XYZ", "Second Master"); // listed although no product of the line
    Add("COM7", "0403", "6001", "A1");                   // another product of the bridge vendor
    Add("COM8", "0403", "b958", "0x1F");                 // hexadecimal serial
    const auto list = List();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[0].comName, "COM5");
    EXPECT_STREQ(list[0].masterName, "USB205349");
    EXPECT_STREQ(list[0].friendlyName, "USB IO-Link Master (COM5)");
    EXPECT_STREQ(list[1].comName, "COM8");
    EXPECT_STREQ(list[1].masterName, "USB200031");
    EXPECT_STREQ(list[2].comName, "COM6"); // the second pass appends
    EXPECT_STREQ(list[2].masterName, "USB200A1B");
    EXPECT_EQ(List(1).size(), 1u);
    EXPECT_EQ(List(0).size(), 0u);
    EXPECT_EQ(IOL_GetUSBDevices(nullptr, -3), 0);
}

TEST_F(Discovery, MasterNameLookupMatchesTheWholeComName)
{
    Add("COM12", "0403", "b95f", "00000012");
    Add("COM1", "0403", "b95f", "00000001");
    int found = 0;
    EXPECT_EQ(SerialName("COM1", &found), "USB200001");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(SerialName("com12"), "USB200010"); // lower case finds it too (12 octal is 10)
    EXPECT_EQ(SerialName("COM2", &found), std::string(15, ' '));
    EXPECT_EQ(found, 0);
    // Longer than 7 characters: not found, and the name is left alone.
    char name[16] = "untouched";
    EXPECT_EQ(tessivo::GetMasterSerialName("COM12345", name, tessivo::CollectCandidates()), 0);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(IOL_Create("COM12345"), -9);
}

TEST_F(Discovery, SupportedProducts)
{
    Add("COM1", "0403", "b95f", "00012345");
    Add("COM2", "0403", "b958", "11");
    Add("COM3", "0403", "b95f", "12B95A34"); // a refused text in the serial number
    Add("COM4", "0403", "b959", "00012345");
    Add("COM5", "2843", "020e", "S");
    Add("COM6", "2843", "0a1b", "S");
    Add("COM7", "0403", "b95f", "AAA1");
    struct Case {
        const char* com;
        int supported;
    } cases[] = {{"COM1", 1}, {"com1", 1}, {"COM2", 1}, {"COM3", 0}, {"COM4", 0},
                 {"COM5", 1}, {"COM6", 0}, {"COM7", 0}, {"COM9", 0}, {"COM", 0}};
    for (const auto& c : cases) EXPECT_EQ(tessivo::IsSupportedMaster(c.com, tessivo::CollectCandidates()), c.supported) << c.com;
    EXPECT_EQ(IOL_Create("COM3"), -2); // known, but refused
    EXPECT_EQ(IOL_Create("COM9"), -9); // unknown
    EXPECT_EQ(IOL_Create(nullptr), -10);
    char name[16];
    EXPECT_EQ(IOL_CreateEx(nullptr, name), -9);
}

TEST_F(Discovery, OnlyTheFirstTenCandidatesCount)
{
    for (int i = 1; i <= 12; ++i) Add("COM" + std::to_string(i), "0403", "b95f", std::to_string(i));
    const auto list = List();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_STREQ(list[9].comName, "COM10");
    int found = 1;
    SerialName("COM11", &found);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(tessivo::IsSupportedMaster("COM11", tessivo::CollectCandidates()), 0);
}

TEST_F(Discovery, MasterNamesNeverReadPastTheInstanceId)
{
    struct Case {
        const char* id;
        const char* name;
    } cases[] = {
        {"USB\\VID_0403&PID_B95F\\00012345", "USB205349"},
        {"USB\\VID_0403&PID_B95F\\123456789", "USB224910"}, // eight characters: 12345678 & 0xFFFF
        {"USB\\VID_0403&PID_B95F", "USB200000"},            // nothing after the product id
        {"USB\\VID_0403&PID_B95F\\1", "USB200001"},
        {"USB\\VID_0403&PID_B95F\\ABCDEFGH", "USB200000"},  // not a number
        {"USB\\VID_2843&PID_0", "USB200000"},
        {"USB\\VID_2843&PID_0A1", "USB2000A1"},
        {"USB\\VID_2843&PID_0ZZZ", "USB200000"},
    };
    for (const auto& c : cases) EXPECT_EQ(tessivo::MasterNameFor(c.id).value_or("-"), c.name) << c.id;
    EXPECT_FALSE(tessivo::MasterNameFor("USB\\VID_1234&PID_B95F\\1"));

    // The same value in the list and in the lookup, so that a stored name is found again.
    Add("COM5", "0403", "b95f", "NOSERIAL");
    const auto list = List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].masterName, "USB200000");
    EXPECT_EQ(SerialName("COM5"), "USB200000");
}

TEST_F(Discovery, AFailingLookupFindsNothingAndAMemberThatCannotBeReadIsSkipped)
{
    Add("COM5", "0403", "b95f", "00012345");
    Add("COM6", "2843", "0a1b", "S");
    // Both passes filter one reading of the list, so a failing lookup leaves both empty rather
    // than one pass's masters without the other's.
    for (const plat::SetupCall call : {plat::SetupCall::ClassGuidsFromName, plat::SetupCall::GetClassDevs}) {
        plat::InjectSetupFault(call, ERROR_GEN_FAILURE, 1);
        EXPECT_TRUE(List().empty());
        EXPECT_EQ(List().size(), 2u) << "the next lookup finds both again";
    }
    // A member whose strings cannot be read is skipped; the walk goes on.
    plat::InjectSetupFault(plat::SetupCall::GetInstanceId, ERROR_GEN_FAILURE, 1);
    const auto list = List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].comName, "COM6");
}

TEST_F(Discovery, ComTextsThatDoNotFitAreSkipped)
{
    // A friendly name without a COM text in parentheses never shows up; the port map cannot give
    // one longer than 7 characters, so the layer's names always fit the entry.
    sys.AddUsbTty("ttyAMA3", "0403", "b95f", "1"); // no COM name at all: not in the device list
    EXPECT_EQ(List().size(), 0u);
    Add("COM9999", "0403", "b95f", "2");
    const auto list = List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].comName, "COM9999");
}
