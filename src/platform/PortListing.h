// The serial ports usable for programmer units on this operating system.
#pragma once

#include <string>
#include <vector>

namespace kx {

// USB serial adapters (ttyUSB*, ttyACM*) that can be opened exclusively, plus every device
// path in KORVEX_EXTRA_PORTS (colon-separated). Unsorted; the core sorts the port list.
std::vector<std::string> UsableSerialPorts();

// USB serial adapters that exist but cannot be opened for lack of permission (for example
// a user outside the group that owns the device nodes).
std::vector<std::string> SerialPortsWithoutPermission();

// A USB serial adapter as the kernel lists it under /sys/class/tty.
struct UsbSerialAdapter {
    std::string devicePath;  // /dev/ttyUSB0
    std::string vendorId;    // idVendor, idProduct and serial of the USB device; empty
    std::string productId;   // when the device exposes none
    std::string serial;
};

// The ttyUSB* and ttyACM* entries of sysClassTty whose device node exists under devDir;
// each entry's device link is followed up to the USB device that carries the ids.
std::vector<UsbSerialAdapter> ListUsbSerialAdapters(
    const std::string& sysClassTty = "/sys/class/tty", const std::string& devDir = "/dev");

// The existing device paths named in KORVEX_EXTRA_PORTS, in their order; empty entries and
// paths that do not exist are left out.
std::vector<std::string> ExtraSerialPorts();

enum class DeviceAccess {
    Free,          // could be opened, and nobody else holds it
    Busy,          // held by another program (exclusive mode, a lock, or the open failed)
    NoPermission,  // the open was refused for lack of permission
    Missing,       // no such device
};

// Opens the device without blocking and without making it the controlling terminal, checks
// that nobody holds it, and closes it again.
DeviceAccess ProbeSerialDevice(const std::string& path);

}  // namespace kx
