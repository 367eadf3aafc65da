// Port listing on Windows: the COM ports the system knows (QSerialPortInfo reads them from
// the device manager and the registry's serial-port map), as the system names them (COM3).
#include "platform/PortListing.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kx {

namespace {

std::string Hex4(quint16 id) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
    return text;
}

bool KnownPort(const std::string& name) {
    const QString wanted = QString::fromStdString(name);
    const auto ports = QSerialPortInfo::availablePorts();
    return std::any_of(ports.begin(), ports.end(), [&](const QSerialPortInfo& info) {
        return info.portName().compare(wanted, Qt::CaseInsensitive) == 0;
    });
}

}  // namespace

// Windows opens a COM port for one program at a time: a port another program holds refuses
// the open with "access denied", which is Busy here, never a permission the user lacks.
DeviceAccess ProbeSerialDevice(const std::string& path) {
    QSerialPort port;
    port.setPortName(QString::fromStdString(path));
    if (port.open(QIODevice::ReadWrite)) {
        port.close();
        return DeviceAccess::Free;
    }
    return port.error() == QSerialPort::DeviceNotFoundError ? DeviceAccess::Missing
                                                            : DeviceAccess::Busy;
}

// The arguments name Linux folders; Windows lists its USB serial adapters by their ids.
std::vector<UsbSerialAdapter> ListUsbSerialAdapters(const std::string&, const std::string&) {
    std::vector<UsbSerialAdapter> adapters;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (!info.hasVendorIdentifier()) continue;
        UsbSerialAdapter adapter;
        adapter.devicePath = info.portName().toStdString();
        adapter.vendorId = Hex4(info.vendorIdentifier());
        if (info.hasProductIdentifier()) adapter.productId = Hex4(info.productIdentifier());
        adapter.serial = info.serialNumber().toStdString();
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
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string name = list.substr(start, end - start);
        if (!name.empty() && KnownPort(name) &&
            std::find(ports.begin(), ports.end(), name) == ports.end())
            ports.push_back(std::move(name));
        start = end + 1;
    }
    return ports;
}

// Every COM port that can be opened: units appear as USB virtual COM ports, and the list
// holds what the operator's port box always held on Windows.
std::vector<std::string> UsableSerialPorts() {
    std::vector<std::string> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        std::string name = info.portName().toStdString();
        if (ProbeSerialDevice(name) == DeviceAccess::Free &&
            std::find(ports.begin(), ports.end(), name) == ports.end())
            ports.push_back(std::move(name));
    }
    for (std::string& name : ExtraSerialPorts()) {
        if (std::find(ports.begin(), ports.end(), name) == ports.end())
            ports.push_back(std::move(name));
    }
    return ports;
}

std::vector<std::string> SerialPortsWithoutPermission() { return {}; }

}  // namespace kx
