// Port listing: the environment's extra ports, the device probe on pseudo-terminals, and the
// walk through a sysfs-shaped tree to the USB device of each adapter.
#include <gtest/gtest.h>

#include <QSerialPort>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Pty.h"
#include "platform/PortListing.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Sets KORVEX_EXTRA_PORTS for one test and restores it afterwards.
class ScopedExtraPorts {
  public:
    explicit ScopedExtraPorts(const std::string& value) {
        if (const char* old = std::getenv(kName)) old_ = old;
        ::setenv(kName, value.c_str(), 1);
    }
    ~ScopedExtraPorts() {
        if (old_) {
            ::setenv(kName, old_->c_str(), 1);
        } else {
            ::unsetenv(kName);
        }
    }

  private:
    static constexpr const char* kName = "KORVEX_EXTRA_PORTS";
    std::optional<std::string> old_;
};

long Count(const std::vector<std::string>& list, const std::string& item) {
    return std::count(list.begin(), list.end(), item);
}

TEST(PortListing, ExtraPortsJoinTheListOnceEachSkippingEmptyAndMissingEntries) {
    test::Pty a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    ScopedExtraPorts env(":" + b.path() + "::/dev/no-such-port:" + a.path() + ":" + b.path() + ":");

    EXPECT_EQ(ExtraSerialPorts(), (std::vector<std::string>{b.path(), a.path()}));
    const std::vector<std::string> ports = UsableSerialPorts();
    EXPECT_EQ(Count(ports, a.path()), 1);
    EXPECT_EQ(Count(ports, b.path()), 1);
    EXPECT_EQ(Count(ports, "/dev/no-such-port"), 0);
    EXPECT_EQ(Count(ports, ""), 0);
}

TEST(PortListing, NoExtraPortsWithoutTheVariable) {
    ScopedExtraPorts env("");
    ::unsetenv("KORVEX_EXTRA_PORTS");
    EXPECT_TRUE(ExtraSerialPorts().empty());
}

TEST(PortListing, ProbeTellsFreeFromHeldAndMissing) {
    test::Pty pty;
    ASSERT_TRUE(pty.ok());
    EXPECT_EQ(ProbeSerialDevice(pty.path()), DeviceAccess::Free);

    // Another program holding the port the way serial programs do (exclusive mode, lock file).
    QSerialPort holder(QString::fromStdString(pty.path()));
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
    EXPECT_EQ(ProbeSerialDevice(pty.path()), DeviceAccess::Busy);
    holder.close();
    EXPECT_EQ(ProbeSerialDevice(pty.path()), DeviceAccess::Free);

    EXPECT_EQ(ProbeSerialDevice("/dev/no-such-port"), DeviceAccess::Missing);
}

class UsbAdapterTree : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("kx-sysfs-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "class/tty");
        fs::create_directories(root_ / "dev");
    }
    void TearDown() override { fs::remove_all(root_); }

    static void WriteFile(const fs::path& path, const std::string& text) {
        std::ofstream(path) << text << "\n";
    }
    // A tty entry whose device link points at deviceDir (relative to the tree's root); a device
    // node under dev/ unless told otherwise.
    void AddTty(const std::string& name, const std::string& deviceDir, bool withNode = true) {
        fs::create_directories(root_ / deviceDir);
        fs::create_directories(root_ / "class/tty" / name);
        fs::create_directory_symlink(root_ / deviceDir, root_ / "class/tty" / name / "device");
        if (withNode) WriteFile(root_ / "dev" / name, "");
    }
    std::vector<UsbSerialAdapter> List() const {
        std::vector<UsbSerialAdapter> adapters =
            ListUsbSerialAdapters((root_ / "class/tty").string(), (root_ / "dev").string());
        std::sort(adapters.begin(), adapters.end(),
                  [](const auto& x, const auto& y) { return x.devicePath < y.devicePath; });
        return adapters;
    }
    std::string Node(const std::string& name) const { return (root_ / "dev" / name).string(); }

    fs::path root_;
};

TEST_F(UsbAdapterTree, FollowsEachDeviceLinkUpToTheUsbDevice) {
    // ttyUSB: port directory below the interface below the device.
    fs::create_directories(root_ / "devices/usb1/1-2");
    WriteFile(root_ / "devices/usb1/1-2/idVendor", "0403");
    WriteFile(root_ / "devices/usb1/1-2/idProduct", "6001");
    WriteFile(root_ / "devices/usb1/1-2/serial", "A10KX200");
    AddTty("ttyUSB0", "devices/usb1/1-2/1-2:1.0/ttyUSB0");
    // ttyACM: the interface directly below the device, which has no serial number.
    fs::create_directories(root_ / "devices/usb1/1-3");
    WriteFile(root_ / "devices/usb1/1-3/idVendor", "2e3c");
    WriteFile(root_ / "devices/usb1/1-3/idProduct", "5740");
    AddTty("ttyACM1", "devices/usb1/1-3/1-3:1.0");
    // Not listed: a built-in UART, and an adapter whose device node is gone.
    AddTty("ttyS0", "devices/platform/serial8250/tty/ttyS0");
    AddTty("ttyUSB7", "devices/usb1/1-2/1-2:1.1/ttyUSB7", false);

    const std::vector<UsbSerialAdapter> adapters = List();
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].devicePath, Node("ttyACM1"));
    EXPECT_EQ(adapters[0].vendorId, "2e3c");
    EXPECT_EQ(adapters[0].productId, "5740");
    EXPECT_EQ(adapters[0].serial, "");
    EXPECT_EQ(adapters[1].devicePath, Node("ttyUSB0"));
    EXPECT_EQ(adapters[1].vendorId, "0403");
    EXPECT_EQ(adapters[1].productId, "6001");
    EXPECT_EQ(adapters[1].serial, "A10KX200");
}

TEST_F(UsbAdapterTree, AnAdapterWithoutUsbIdsIsStillListed) {
    fs::create_directories(root_ / "class/tty/ttyUSB3");  // no device link at all
    WriteFile(root_ / "dev/ttyUSB3", "");
    const std::vector<UsbSerialAdapter> adapters = List();
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].devicePath, Node("ttyUSB3"));
    EXPECT_EQ(adapters[0].vendorId, "");
}

TEST(PortListingMissingTree, NothingFromAMissingClassDirectory) {
    EXPECT_TRUE(ListUsbSerialAdapters("/nonexistent/class/tty", "/dev").empty());
}

}  // namespace
}  // namespace kx
