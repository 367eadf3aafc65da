/*
 * Finds serial devices and decides which of them can be offered. Adapters come from the tty
 * entries in sysfs, further paths from an environment variable. Each adapter is then probed by
 * opening it briefly and looking for three signs of another holder: exclusive mode, an flock and a
 * lock file. The two port lists at the end run the same scan and differ in the probe result they
 * keep. Nothing is cached, so every call sees the devices as they are at that moment.
 */
#include "platform/PortListing.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kx {

namespace fs = std::filesystem;

namespace {

// How far above the tty's device directory the USB device may sit (ttyUSB: port, interface,
// device; ttyACM: interface, device).
constexpr int kMaxParentLevels = 6;

// A missing, unreadable or blank file gives an empty string, so callers need no separate check.
// Leading blanks stay.
std::string ReadTrimmedLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    const auto end = line.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string{} : line.substr(0, end + 1);
}

bool IsUsbSerialName(const std::string& name) {
    return name.starts_with("ttyUSB") || name.starts_with("ttyACM");
}

// Serial-port users (QSerialPort among them) announce an open port with a lock file
// "LCK..<name>" holding the owner's process id in one of the usual lock directories.
bool HeldByLockFile(const std::string& devicePath) {
    // "/dev/ttyUSB0" is looked up as "LCK..ttyUSB0", and "/dev/pts/3" as "LCK..pts_3", since a
    // file name cannot hold a slash.
    std::string name = devicePath.starts_with("/dev/") ? devicePath.substr(5) : devicePath;
    std::replace(name.begin(), name.end(), '/', '_');
    static const char* const kLockDirs[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                            "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                            "/var/lock/lockdev", "/run/lock"};
    for (const char* dir : kLockDirs) {
        const std::string text = ReadTrimmedLine(fs::path(dir) / ("LCK.." + name));
        if (text.empty()) continue;
        char* end = nullptr;
        const long pid = std::strtol(text.c_str(), &end, 10);
        // Zero and negative numbers must not reach kill, where they stand for process groups
        // instead of one process.
        if (end == text.c_str() || pid <= 0) continue;
        // A lock whose owner is gone is stale; our own lock means we hold the port.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return true;
    }
    return false;
}

}  // namespace

DeviceAccess ProbeSerialDevice(const std::string& path) {
    // Without O_NONBLOCK the open of a tty may wait for a carrier signal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
            case ENOENT:
            case ENODEV:
            case ENXIO:
                return DeviceAccess::Missing;
            case EACCES:
            case EPERM:
                return DeviceAccess::NoPermission;
            default:
                return DeviceAccess::Busy;  // EBUSY: another program set exclusive mode
        }
    }
    DeviceAccess access = DeviceAccess::Free;
    // A privileged process opens a tty even in exclusive mode, so the mode is asked for too.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) access = DeviceAccess::Busy;
    // Only EWOULDBLOCK proves another holder; a device that fails flock in some other way still
    // counts as free. The lock taken here ends with the close below.
    if (access == DeviceAccess::Free && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        access = DeviceAccess::Busy;
    ::close(fd);
    if (access == DeviceAccess::Free && HeldByLockFile(path)) access = DeviceAccess::Busy;
    return access;
}

std::vector<UsbSerialAdapter> ListUsbSerialAdapters(const std::string& sysClassTty,
                                                    const std::string& devDir) {
    std::vector<UsbSerialAdapter> adapters;
    std::error_code ec;
    fs::directory_iterator it(sysClassTty, ec);
    if (ec) return adapters;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!IsUsbSerialName(name)) continue;
        UsbSerialAdapter adapter;
        adapter.devicePath = (fs::path(devDir) / name).string();
        if (!fs::exists(adapter.devicePath, ec)) continue;
        // The link is resolved first because parent_path only cuts text: the climb has to follow
        // the real device tree, not the path under the class directory.
        fs::path dir = fs::canonical(entry.path() / "device", ec);
        // With "1-2/1-2:1.0/ttyUSB0" the ids are found at level 2, in "1-2". If the link cannot be
        // resolved or no level has ids, the adapter is still listed, with empty ids.
        for (int level = 0; !ec && level <= kMaxParentLevels && dir.has_relative_path();
             ++level, dir = dir.parent_path()) {
            if (fs::exists(dir / "idVendor", ec)) {
                adapter.vendorId = ReadTrimmedLine(dir / "idVendor");
                adapter.productId = ReadTrimmedLine(dir / "idProduct");
                adapter.serial = ReadTrimmedLine(dir / "serial");
                break;
            }
        }
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

std::vector<std::string> ExtraSerialPorts() {
    std::vector<std::string> ports;
    const char* value = std::getenv("KORVEX_EXTRA_PORTS");
    if (value == nullptr) return ports;
    const std::string list = value;
    std::size_t start = 0;
    // For "a::b" the passes yield "a", an empty entry and "b"; start then becomes 5, past the size
    // of 4, and the loop ends.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string path = list.substr(start, end - start);
        struct stat st {};
        // A path named twice is kept at its first place only.
        if (!path.empty() && ::stat(path.c_str(), &st) == 0 &&
            std::find(ports.begin(), ports.end(), path) == ports.end())
            ports.push_back(std::move(path));
        start = end + 1;
    }
    return ports;
}

std::vector<std::string> UsableSerialPorts() {
    std::vector<std::string> ports;
    for (const UsbSerialAdapter& adapter : ListUsbSerialAdapters()) {
        if (ProbeSerialDevice(adapter.devicePath) == DeviceAccess::Free)
            ports.push_back(adapter.devicePath);
    }
    // These paths are added without a probe, so one that is busy is listed as well.
    for (std::string& path : ExtraSerialPorts()) {
        if (std::find(ports.begin(), ports.end(), path) == ports.end())
            ports.push_back(std::move(path));
    }
    return ports;
}

std::vector<std::string> SerialPortsWithoutPermission() {
    std::vector<std::string> ports;
    for (const UsbSerialAdapter& adapter : ListUsbSerialAdapters()) {
        if (ProbeSerialDevice(adapter.devicePath) == DeviceAccess::NoPermission)
            ports.push_back(adapter.devicePath);
    }
    return ports;
}

}  // namespace kx
