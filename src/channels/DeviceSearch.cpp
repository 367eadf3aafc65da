// The device search, the settings file's port bindings and the off-line start.
#include "channels/DeviceSearch.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "system/Files.h"

namespace kx {

namespace fs = std::filesystem;

namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// A Windows-style COMn name is written upper-case so that dev2=com7 binds COM7; a device
// path keeps its case.
std::string PortNameOf(const std::string& value) {
    const std::string upper = Upper(value);
    if (upper.size() > 3 && upper.compare(0, 3, "COM") == 0 &&
        std::all_of(upper.begin() + 3, upper.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return upper;
    }
    return value;
}

bool GetLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // files written on Windows
    return true;
}

constexpr std::size_t kIdentNameOffset = 28;
constexpr std::size_t kNameBufferLength = 127;  // characters; the buffer holds 128 bytes

}  // namespace

std::optional<std::string> MatchIdent(const std::uint8_t* packet, std::size_t length,
                                      const std::string& expected, std::size_t offset,
                                      bool markerRule) {
    if (length < 8 || packet[0] != 0xA3 || packet[1] != 0xA5 || packet[2] != 0x35)
        return std::nullopt;
    const std::size_t n = packet[6] | packet[7] << 8;
    if (n == 0) return std::nullopt;
    // The name is taken from the n + 1 bytes at offset up to the first byte outside
    // 0x20 … 0x7F, and never beyond the decoded packet or the name buffer.
    std::string name;
    for (std::size_t i = offset; i <= offset + n && i < length && name.size() < kNameBufferLength;
         ++i) {
        const std::uint8_t b = packet[i];
        if (b < 0x20 || b >= 0x80) break;
        name.push_back(static_cast<char>(b));
    }
    if (name.compare(0, expected.size(), expected) == 0 && name.size() >= expected.size())
        return name;
    if (markerRule && length > 9 && packet[8] == 'Q' && packet[9] == 'J') return name;
    return std::nullopt;
}

void DeviceSearch::SetInfoPanel(const std::string& caption) {
    infoPanel_ = caption;
    host_.Changed(View::InfoPanel);
}

void DeviceSearch::BitBtnFindDevClick() {
    if (channels_.Count() == 0) channels_.SetCount(1);
    for (int c = 1; c <= channels_.Count(); ++c) {
        ChannelRecord& ch = channels_.Channel(c);
        ch.RxCount = 0;
        ch.Identified = false;
        ch.Busy = false;
        ch.UnitName.clear();
        ch.gauge.position = 0;
        ch.gauge.colour = GaugeColour::Blue;
        if (ch.Port != nullptr && ch.Port->IsOpen()) ch.Port->Close();
    }
    host_.Changed(View::Gauges);
    if (!portsConfigured_) {
        portList_.Clear();
        ListSerialPorts(portList_);
    }
    if (portList_.items.empty()) return;
    foundCount_ = 0;
    for (std::size_t i = 0;
         i < portList_.items.size() && static_cast<int>(i) + 1 <= channels_.Count(); ++i) {
        const int c = static_cast<int>(i) + 1;
        ChannelRecord& ch = channels_.Channel(c);
        if (ch.Port != nullptr && ch.Port->IsOpen()) ch.Port->Close();
        ch.RxCount = 0;
        ch.TimeoutTicks = 500;
        ch.Identified = false;
        ch.gauge.position = 0;
        host_.Changed(View::Gauges);
        SetInfoPanel("Searching Devices............");
        if (!portsConfigured_) ch.PortName = portList_.items[i];
        char text[64];
        std::snprintf(text, sizeof text, "Checking Device %d In ", c);
        log_.LogLine(text + ch.PortName + "............");
        if (ch.Port == nullptr || !ch.Port->Open(ch.PortName)) {
            // The platform's error ends the search at this channel.
            host_.OnOutcome(UnitNotFound{c, ch.PortName, false, {}});
            host_.ErrorBox("Error opening serial port");
            return;
        }
        host_.SleepMs(30);
        if (ch.Port->IsOpen()) requests_.SendSyncRequest(channels_.Channel(c));
    }
}

void DeviceSearch::HandleIdentReply(ChannelRecord& ch) {
    const std::uint8_t* p = ch.PacketBuffer.data();
    if (const auto name = MatchIdent(p, ch.PacketLength, "Korvex200QTS", kIdentNameOffset, false)) {
        ch.Identified = true;
        ch.Operation = OperationCode::Idle;
        ch.TimeoutTicks = 500;
        if (ch.number == 1) SetInfoPanel(*name);
        ch.UnitName = *name;
        const std::string text = "找到设备：" + *name + "!";
        host_.OnOutcome(UnitIdentified{ch.number, ch.PortName, *name, text});
        log_.LogChannelLine(ch.number, text);
        ++foundCount_;
        return;
    }
    if (const auto other = MatchIdent(p, ch.PacketLength, "Korvex200", kIdentNameOffset, true)) {
        // A unit of the family carrying other firmware: upgrade it when the file is there.
        if (firmware_.Loaded()) {
            ch.UnitName = *other;
            host_.OnOutcome(UnitIdentified{ch.number, ch.PortName, *other, {}});
            firmware_.StartFirmwareUpgrade(ch.number);
        } else {
            host_.OnOutcome(UnitNotFound{ch.number, ch.PortName, true, {}});
        }
        return;
    }
    ch.Identified = false;
    host_.OnOutcome(UnitNotFound{ch.number, ch.PortName, true, "未找到设备!"});
    SetInfoPanel("未找到设备！");
    log_.LogChannelLine(ch.number, "未找到设备!");
}

void PortList::Add(const std::string& name) {
    const auto at = std::lower_bound(items.begin(), items.end(), name);
    if (at != items.end() && *at == name) return;
    items.insert(at, name);
}

void DeviceSearch::ListSerialPorts(PortList& list) {
    for (const std::string& name : host_.UsableSerialPorts()) list.Add(name);
    // A unit the operator may not open would otherwise just be missing from the list; say
    // why, once per port and run.
    for (const std::string& name : host_.PortsWithoutPermission()) {
        if (!permissionReported_.insert(name).second) continue;
        log_.LogLine(
            "Serial port " + name +
            " exists but cannot be opened: permission denied. Add the operator to the dialout "
            "group "
            "(sudo usermod -aG dialout $USER, then log in again) or install the udev rule "
            "99-korvex200qts.rules (see docs/serial-ports.md).");
    }
    list.text = list.items.empty() ? "无可用的串口" : list.items.back();
    host_.Changed(View::PortList);
}

bool DeviceSearch::ReadSettingsFile(const std::string& path) {
    portsConfigured_ = false;
    portList_.Clear();
    settingsPorts_.clear();
    boundBySettings_.fill(false);

    errno = 0;
    std::ifstream in(sys::PathFromUtf8(path), std::ios::binary);
    const int openError = errno;
    std::error_code ec;
    if (!in || fs::is_directory(sys::PathFromUtf8(path), ec)) {
        std::string reason = openError != 0 ? std::strerror(openError) : "not a readable file";
        host_.ErrorBox("Cannot open file \"" + path + "\": " + reason + ".");
        return false;
    }

    std::string line;
    GetLine(in, line);  // the first line is never the heading
    bool inSection = false;
    while (GetLine(in, line)) {
        if (line == "[Connection]") {
            inSection = true;
            break;
        }
    }
    while (inSection && GetLine(in, line)) {
        const std::string upper = Upper(line);
        if (upper.rfind("TOTDEV", 0) == 0) {
            const auto digit = upper.find_first_of("0123456789", 5);
            const int value = digit == std::string::npos ? 0 : upper[digit] - '0';
            channels_.SetCount(static_cast<std::uint8_t>(std::min(value, kChannels)));
        } else if (upper.rfind("DEV", 0) == 0) {
            const int channel = upper.size() > 3 ? upper[3] - '0' : -1;
            if (channel < 1 || channel > kChannels) {
                log_.LogLine("ConfigKxg.ini: no channel 1-8 in \"" + line + "\", line ignored");
                continue;
            }
            const auto equals = line.find('=');
            const std::string name = equals == std::string::npos
                                         ? std::string()
                                         : PortNameOf(Trim(line.substr(equals + 1)));
            portsConfigured_ = true;
            channels_.Channel(channel).PortName = name;
            boundBySettings_[static_cast<std::size_t>(channel - 1)] = true;
            portList_.items.push_back(name);
            std::sort(portList_.items.begin(), portList_.items.end());
        }
    }
    settingsPorts_ = portList_.items;
    if (in.bad()) {
        host_.ErrorBox("Error reading file \"" + path + "\"");
        return false;
    }
    portList_.text = channels_.Channel(1).PortName;
    host_.Changed(View::PortList);
    return true;
}

// ---- off-line start ----

void DeviceSearch::StartOfflineProgrm1Click() {
    log_.LogLine("Start Off-Line Programming......");
    portList_.Clear();
    for (int c = 1; c <= std::min<int>(channels_.Count(), kChannels); ++c) {
        ChannelRecord& ch = channels_.Channel(c);
        ch.RxCount = 0;
        ch.Identified = false;
        ch.Busy = false;
        ch.UnitName.clear();
        ch.gauge.position = 0;
        if (ch.Port != nullptr && ch.Port->IsOpen()) ch.Port->Close();
    }
    channels_.GaugesChanged();
    // Each unit's OK/NG counts belong to its channel, so a unit must come back on the channel
    // the settings file gave it: a fresh listing would follow the order the adapters were
    // plugged in (/dev/ttyUSB*), and would miss ports the file names by another path.
    std::vector<int> slots;
    if (portsConfigured_) {
        portList_.items = settingsPorts_;
        portList_.text = channels_.Channel(1).PortName;
        host_.Changed(View::PortList);
        for (int c = 1; c <= std::min<int>(channels_.Count(), kChannels); ++c)
            if (boundBySettings_[static_cast<std::size_t>(c - 1)]) slots.push_back(c);
    } else {
        ListSerialPorts(portList_);
        for (std::size_t i = 0; i < portList_.items.size() &&
                                static_cast<int>(i) < std::min<int>(channels_.Count(), kChannels);
             ++i) {
            const int c = static_cast<int>(i) + 1;
            channels_.Channel(c).PortName = portList_.items[i];
            slots.push_back(c);
        }
    }
    for (const int c : slots) {
        ChannelRecord& ch = channels_.Channel(c);
        ch.TimeoutTicks = 300;
        if (ch.Port == nullptr || !ch.Port->Open(ch.PortName)) {
            host_.OnOutcome(UnitNotFound{c, ch.PortName, false, {}});
            host_.ErrorBox("Error opening serial port");
            return;
        }
        host_.SleepMs(30);
        if (ch.Port->IsOpen()) requests_.SendStartRequest(channels_.Channel(c));
    }
}

void DeviceSearch::Reset() {
    channels_.SetCount(8);
    portsConfigured_ = false;
}

void DeviceSearch::ListPortsAtStartup() {
    if (portsConfigured_) return;
    ListSerialPorts(portList_);
    channels_.SetCount(portList_.items.size() > 4 ? 8 : 4);
}

void DeviceSearch::StartupSearch() {
    if (!portsConfigured_) {
        portList_.Clear();
        ListSerialPorts(portList_);
    }
    BitBtnFindDevClick();
}

void DeviceSearch::OnRequestHangup(int channel) {
    if (channel < 1 || channel > kChannels) return;
    ChannelRecord& ch = channels_.Channel(channel);
    if (ch.Port != nullptr) ch.Port->Close();
    // The operation runs on until its time-out, which then tells a lost port.
    if (ch.RunningCommand || ch.UpgradeRunning) ch.PortLost = true;
    ch.Identified = false;
    // The entry is removed by position, whatever port it names.
    const std::size_t at = static_cast<std::size_t>(channel - 1);
    if (at < portList_.items.size())
        portList_.items.erase(portList_.items.begin() + static_cast<long>(at));
    if (portList_.items.empty()) portList_.text = "请连接设备......";
    host_.Changed(View::PortList);
}

}  // namespace kx
