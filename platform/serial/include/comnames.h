// COM names on Linux. Programs written for COM ports name a port "COM<n>"; the layer gives each
// terminal device such a name by a fixed rule, and maps the name back when the port is opened.
//
// Default rule (n without leading zeros, so every name has at most 7 characters):
//   ttyS<k>   (k = 0..98)   -> COM<k + 1>      COM1 .. COM99
//   ttyUSB<k> (k = 0..399)  -> COM<k + 100>    COM100 .. COM499
//   ttyACM<k> (k = 0..499)  -> COM<k + 500>    COM500 .. COM999
// Other terminal devices have no default name.
//
// Port map: the directory named by the environment variable IOLINK_COM_PORTS (default: none)
// holds symbolic links "COM<n>" -> device path. An entry adds a name, or overrides the default
// rule for that name; a terminal device that is the target of entries is presented under the
// lowest-numbered of them. Entries whose names do not follow "COM<n>" with at most 7 characters
// are ignored.
//
// Sysfs: the environment variable IOLINK_SYSFS_ROOT replaces the sysfs root (default "/sys").
// Both variables are read at each use, so a test can point them at a tree of its own.
#pragma once
#include <optional>
#include <string>
#include <sys/types.h>

namespace plat {

std::string SysfsRoot();
std::optional<std::string> PortMapDirectory();

// "COM<n>", n = 1..9999 without leading zeros, any letter case; answers the upper-case form.
std::optional<std::string> NormalizeComName(const std::string& name);

// The default rule, both ways ("ttyUSB0" <-> "COM100").
std::optional<std::string> DefaultComNameForTty(const std::string& tty);
std::optional<std::string> DefaultTtyForComName(const std::string& comName);

// The device path that opening `comName` opens: the port-map entry, else /dev/<tty> of the
// default rule. Nothing for a name that is not a COM name or has no device.
std::optional<std::string> ResolveComName(const std::string& comName);

// The name under which a terminal device is presented: the lowest port-map entry whose target is
// the device (same path as /dev/<tty>, or the same device number `rdev`), else the default rule.
std::optional<std::string> ComNameForTty(const std::string& tty, std::optional<dev_t> rdev);

} // namespace plat
