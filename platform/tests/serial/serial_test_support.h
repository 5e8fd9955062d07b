// Test helpers for serial ports: a pseudo-terminal, and a fake sysfs tree with a port map that
// presents terminals as USB serial devices.
#pragma once
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include "ScratchDirectory.h"
#include "paths.h"
#include "process.h"

namespace serialtest {

// The controlling side of a pseudo-terminal; the library opens `slavePath`.
class Pty {
public:
    Pty()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
        slavePath_ = ptsname(master_);
    }
    ~Pty() { Close(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    int Master() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }
    void Close()
    {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    dev_t SlaveRdev() const
    {
        struct stat st {};
        stat(slavePath_.c_str(), &st);
        return st.st_rdev;
    }

private:
    int master_ = -1;
    std::string slavePath_;
};

// A temporary sysfs root and port-map directory, installed through the environment for the life
// of the object.
class FakeSysfs {
public:
    FakeSysfs() : base_(plat::MakeTempDirectory("iolink-sysfs-", testsupport::ScratchDirectory::TestTempParent()))
    {
        root_ = base_ + "/sys";
        portMap_ = base_ + "/ports";
        std::filesystem::create_directories(root_ + "/class/tty");
        std::filesystem::create_directories(root_ + "/devices/pci0000:00");
        std::filesystem::create_directories(portMap_);
        oldRoot_ = plat::GetEnv("IOLINK_SYSFS_ROOT");
        oldMap_ = plat::GetEnv("IOLINK_COM_PORTS");
        plat::SetEnv("IOLINK_SYSFS_ROOT", root_);
        plat::SetEnv("IOLINK_COM_PORTS", portMap_);
    }
    ~FakeSysfs()
    {
        plat::SetEnv("IOLINK_SYSFS_ROOT", oldRoot_);
        plat::SetEnv("IOLINK_COM_PORTS", oldMap_);
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::string& Root() const { return root_; }
    const std::string& PortMap() const { return portMap_; }

    // A USB device with one interface and the terminal `tty` below it. Empty serial or product:
    // the file is left out.
    void AddUsbTty(const std::string& tty, const std::string& vid, const std::string& pid, const std::string& serial,
                   const std::string& product = "USB IO-Link Master", std::optional<dev_t> rdev = std::nullopt)
    {
        const std::string usb = root_ + "/devices/pci0000:00/usb1/1-" + std::to_string(++devices_);
        const std::string parent = usb + "/" + "1-" + std::to_string(devices_) + ":1.0/" + tty;
        std::filesystem::create_directories(parent);
        Write(usb + "/idVendor", vid);
        Write(usb + "/idProduct", pid);
        if (!serial.empty()) Write(usb + "/serial", serial);
        if (!product.empty()) Write(usb + "/product", product);
        const std::string cls = root_ + "/class/tty/" + tty;
        std::filesystem::create_directories(cls);
        std::filesystem::create_symlink(parent, cls + "/device");
        if (rdev) Write(cls + "/dev", std::to_string(major(*rdev)) + ":" + std::to_string(minor(*rdev)));
    }
    // A terminal that belongs to no USB device (a built-in UART).
    void AddPlainTty(const std::string& tty)
    {
        const std::string dev = root_ + "/devices/platform/serial8250/" + tty;
        std::filesystem::create_directories(dev);
        std::filesystem::create_directories(root_ + "/class/tty/" + tty);
        std::filesystem::create_symlink(dev, root_ + "/class/tty/" + tty + "/device");
    }
    void MapPort(const std::string& com, const std::string& target)
    {
        std::filesystem::create_symlink(target, portMap_ + "/" + com);
    }

    static void Write(const std::string& path, const std::string& line)
    {
        std::ofstream(path) << line << "\n";
    }

private:
    std::string base_, root_, portMap_;
    std::optional<std::string> oldRoot_, oldMap_;
    int devices_ = 0;
};

} // namespace serialtest
