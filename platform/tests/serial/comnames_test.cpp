/*
 * Pins down how Linux terminal names and COM names translate into each other. The first two tests
 * pass plain strings through the arithmetic default rule and the name check. The last two lay a
 * port map over that rule: each entry is a symlink named after a COM port and pointing at a device
 * path. FakeSysfs publishes that map through the environment, so it has to outlive the lookups.
 */
#include "comnames.h"
#include <gtest/gtest.h>
#include "serial_test_support.h"

TEST(ComNames, DefaultRuleBothWays)
{
    // Each pair of rows holds the two ends of a range: ttyS n is COM n+1, ttyUSB n is COM 100+n
    // and ttyACM n is COM 500+n.
    struct Case {
        const char* tty;
        const char* com;
    } cases[] = {{"ttyS0", "COM1"},       {"ttyS98", "COM99"},     {"ttyUSB0", "COM100"},
                 {"ttyUSB399", "COM499"}, {"ttyACM0", "COM500"},   {"ttyACM499", "COM999"}};
    for (const auto& c : cases) {
        EXPECT_EQ(plat::DefaultComNameForTty(c.tty), c.com) << c.tty;
        EXPECT_EQ(plat::DefaultTtyForComName(c.com), c.tty) << c.com;
    }
    // One past each range must fail instead of spilling over: ttyS99 would give COM100, which
    // belongs to ttyUSB0.
    for (const char* tty : {"ttyS99", "ttyUSB400", "ttyACM500", "ttyUSB01", "ttyAMA0", "pts3", "ttyUSB", "ttyUSBx"})
        EXPECT_FALSE(plat::DefaultComNameForTty(tty)) << tty;
    for (const char* com : {"COM0", "COM1000", "COM05", "COM", "LPT1", "COM12345", "COM1a"})
        EXPECT_FALSE(plat::DefaultTtyForComName(com)) << com;
}

TEST(ComNames, NamesAreCaseInsensitiveAndAtMostSevenCharacters)
{
    EXPECT_EQ(plat::NormalizeComName("com5"), "COM5");
    EXPECT_EQ(plat::NormalizeComName("Com9999"), "COM9999");
    EXPECT_FALSE(plat::NormalizeComName("COM10000"));
    EXPECT_FALSE(plat::NormalizeComName("COM-1"));
    EXPECT_EQ(plat::ResolveComName("com100"), "/dev/ttyUSB0");
}

TEST(ComNames, PortMapAddsAndOverridesNames)
{
    serialtest::FakeSysfs sys;
    sys.MapPort("COM7", "/dev/pts/41");
    sys.MapPort("COM100", "/dev/pts/42"); // takes the default name of ttyUSB0
    sys.MapPort("COM3000", "/dev/ttyUSB1");
    sys.MapPort("COM20", "/dev/ttyUSB1");
    sys.MapPort("COM123456", "/dev/pts/43"); // too long: ignored
    sys.MapPort("notacom", "/dev/pts/44");
    EXPECT_EQ(plat::ResolveComName("COM7"), "/dev/pts/41");
    EXPECT_EQ(plat::ResolveComName("com100"), "/dev/pts/42");
    EXPECT_EQ(plat::ResolveComName("COM101"), "/dev/ttyUSB1"); // the default rule still opens it
    EXPECT_FALSE(plat::ResolveComName("COM123456"));
    EXPECT_EQ(plat::ComNameForTty("ttyUSB1", std::nullopt), "COM20"); // lowest mapped name wins
    EXPECT_EQ(plat::ComNameForTty("ttyUSB0", std::nullopt), std::nullopt); // its name opens another device
    EXPECT_EQ(plat::ComNameForTty("ttyUSB2", std::nullopt), "COM102");
}

TEST(ComNames, PortMapMatchesByDeviceNumber)
{
    serialtest::FakeSysfs sys;
    serialtest::Pty pty;
    sys.MapPort("COM42", pty.SlavePath());
    // The name ttyUSB77 matches no map entry, so only the device number can lead to COM42; without
    // it the default rule gives 100 + 77.
    EXPECT_EQ(plat::ComNameForTty("ttyUSB77", pty.SlaveRdev()), "COM42");
    EXPECT_EQ(plat::ComNameForTty("ttyUSB77", std::nullopt), "COM177");
}
