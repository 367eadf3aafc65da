// The device search, the settings file's port bindings and the off-line start.
#include "channels/DeviceSearch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "channels/SettingsFile.h"
#include "system/Files.h"
#include "wire/ByteOrder.h"
#include "wire/Vocabulary.h"

namespace kx {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNameBufferLength = 127;  // characters; the buffer holds 128 bytes

}  // namespace

std::optional<std::string> MatchIdent(const std::uint8_t* packet, std::size_t length,
                                      const std::string& expected, std::size_t offset,
                                      bool markerRule) {
    const auto& marker = wire::kIdentificationMarker;
    if (length < wire::kHeaderSize || !std::equal(marker.begin(), marker.end(), packet))
        return std::nullopt;
    const std::size_t n = wire::Get16(packet, wire::kLengthAt);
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
    const auto& upgrade = wire::kUpgradeMarker;
    if (markerRule && length >= wire::kPayloadAt + upgrade.size() &&
        std::equal(upgrade.begin(), upgrade.end(), packet + wire::kPayloadAt))
        return name;
    return std::nullopt;
}

void DeviceSearch::SetInfoPanel(const std::string& caption) {
    infoPanel_ = caption;
    host_.Changed(View::InfoPanel);
}

void DeviceSearch::BitBtnFindDevClick() {
    if (channels_.Count() == 0) channels_.SetCount(1);
    for (int c = 1; c <= channels_.Count(); ++c) {
        channels_.Release(c, CutReason::DeviceSearch);
    }
    host_.Changed(View::Gauges);
    const std::vector<int> slots = BindChannels();
    if (portList_.items.empty()) return;
    foundCount_ = 0;
    for (const int c : slots) {
        channels_.PrepareSearch(c);
        const ChannelRecord& ch = channels_.Channel(c);
        host_.Changed(View::Gauges);
        SetInfoPanel("Searching Devices............");
        char text[64];
        std::snprintf(text, sizeof text, "Checking Device %d In ", c);
        log_.LogLine(text + ch.PortName() + "............");
        // The platform's error ends the search at this channel.
        if (!OpenPort(ch)) return;
        if (ch.Port()->IsOpen()) requests_.SendSyncRequest(c);
    }
}

std::vector<int> DeviceSearch::BindChannels() {
    const int count = std::min<int>(channels_.Count(), kChannels);
    boundChannels_.clear();
    if (portsConfigured_) {
        // Each unit's OK/NG counts belong to its channel, so a unit must come back on the
        // channel the settings file gave it: a fresh listing would follow the order the
        // adapters were plugged in (/dev/ttyUSB*), and would miss ports the file names by
        // another path. A channel without a DEV line is left alone, whatever its position.
        portList_.items = settingsPorts_;
        portList_.text = channels_.Channel(1).PortName();
        host_.Changed(View::PortList);
        for (int c = 1; c <= count; ++c)
            if (boundBySettings_[static_cast<std::size_t>(c - 1)]) boundChannels_.push_back(c);
    } else {
        portList_.Clear();
        ListSerialPorts(portList_);
        for (std::size_t i = 0; i < portList_.items.size() && static_cast<int>(i) < count; ++i) {
            const int c = static_cast<int>(i) + 1;
            channels_.BindPort(c, portList_.items[i]);
            boundChannels_.push_back(c);
        }
    }
    return boundChannels_;
}

void DeviceSearch::HandleIdentReply(const ChannelRecord& ch) {
    const std::uint8_t* p = ch.Buffers().PacketBuffer.data();
    if (const auto name = MatchIdent(p, ch.Buffers().PacketLength, "Korvex200QTS",
                                     wire::kIdentificationNameAt, false)) {
        channels_.Identify(ch.Number(), *name);
        if (ch.Number() == 1) SetInfoPanel(*name);
        const std::string text = "找到设备：" + *name + "!";
        host_.OnOutcome(UnitIdentified{ch.Number(), ch.PortName(), *name, text});
        log_.LogChannelLine(ch.Number(), text);
        ++foundCount_;
        return;
    }
    if (const auto other = MatchIdent(p, ch.Buffers().PacketLength, "Korvex200",
                                      wire::kIdentificationNameAt, true)) {
        // A unit of the family carrying other firmware: upgrade it when the file is there
        // and upgrades on identification are on.
        if (firmware_.Loaded() && upgradeOnIdentify_) {
            channels_.NameUnit(ch.Number(), *other);
            host_.OnOutcome(UnitIdentified{ch.Number(), ch.PortName(), *other, {}});
            firmware_.StartFirmwareUpgrade(ch.Number());
        } else {
            host_.OnOutcome(
                UnitNotFound{ch.Number(), ch.PortName(), true, {}, *other, !upgradeOnIdentify_});
        }
        return;
    }
    channels_.MarkIdentified(ch.Number(), false);
    host_.OnOutcome(UnitNotFound{ch.Number(), ch.PortName(), true, "未找到设备!", {}, false});
    SetInfoPanel("未找到设备！");
    log_.LogChannelLine(ch.Number(), "未找到设备!");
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
    operatorLocked_ = false;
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

    // The file is read whole first; what a failing read left is still applied, as far as it
    // goes, before the error is shown.
    std::string text;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    const bool readError = in.bad();

    const SettingsFileContents contents = ParseSettingsFile(text);
    for (const std::string& line : contents.ignoredLines)
        log_.LogLine("ConfigKxg.ini: no channel 1-8 in \"" + line + "\", line ignored");
    for (const std::string& line : contents.unclearLockLines)
        log_.LogLine("ConfigKxg.ini: Locked takes 0 or 1, \"" + line + "\" read as 1");
    operatorLocked_ = contents.locked;
    if (contents.channelCount)
        channels_.SetCount(static_cast<std::uint8_t>(*contents.channelCount));
    for (int c = 1; c <= kChannels; ++c) {
        const auto& port = contents.ports[static_cast<std::size_t>(c - 1)];
        if (!port) continue;
        channels_.BindPort(c, *port);
        boundBySettings_[static_cast<std::size_t>(c - 1)] = true;
    }
    portsConfigured_ = contents.PortsConfigured();
    portList_.items = contents.portList;
    settingsPorts_ = portList_.items;
    if (readError) {
        host_.ErrorBox("Error reading file \"" + path + "\"");
        return false;
    }
    portList_.text = channels_.Channel(1).PortName();
    host_.Changed(View::PortList);
    return true;
}

// ---- off-line start ----

void DeviceSearch::StartOfflineProgrm1Click() {
    log_.LogLine("Start Off-Line Programming......");
    portList_.Clear();
    for (int c = 1; c <= std::min<int>(channels_.Count(), kChannels); ++c) {
        channels_.Release(c, CutReason::OfflineStart);
    }
    channels_.GaugesChanged();
    const std::vector<int> slots = BindChannels();
    for (const int c : slots) {
        channels_.SetTimeout(c, wire::ticks::kOfflineStartTicks);
        const ChannelRecord& ch = channels_.Channel(c);
        if (!OpenPort(ch)) return;
        if (ch.Port()->IsOpen()) {
            requests_.SendStartRequest(c);
            channels_.StartOffline(c);
        }
    }
}

namespace {

// The platform's error for a port that cannot be opened, with the port and the reason.
std::string OpenErrorText(const std::string& port, PortOpenFailure failure) {
    std::string reason;
    switch (failure) {
        case PortOpenFailure::Missing:
            reason = "no such port (unit unplugged, or a wrong name in ConfigKxg.ini)";
            break;
        case PortOpenFailure::Busy:
            reason = "in use by another program";
            break;
        case PortOpenFailure::NoPermission:
            reason = "permission denied (see docs/serial-ports.md)";
            break;
        case PortOpenFailure::Unknown:
            reason = "the system refused to open it";
            break;
    }
    return "Error opening serial port " + (port.empty() ? std::string("(no port name)") : port) +
           ": " + reason;
}

}  // namespace

bool DeviceSearch::OpenPort(const ChannelRecord& ch) {
    if (ch.Port() == nullptr || !ch.Port()->Open(ch.PortName())) {
        const PortOpenFailure failure =
            ch.Port() == nullptr ? PortOpenFailure::Unknown : ch.Port()->OpenFailure();
        host_.OnOutcome(UnitNotFound{ch.Number(), ch.PortName(), false, {}, {}, false});
        host_.ErrorBox(OpenErrorText(ch.PortName(), failure));
        return false;
    }
    host_.SleepMs(30);  // the adapter settles before the first request
    return true;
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
    channels_.Disconnect(channel);
    const ChannelRecord& ch = channels_.Channel(channel);
    if (ch.PortName().empty()) return;  // nothing was bound to the channel
    if (channels_.MarkLost(channel)) {
        const std::string text = "unit on " + ch.PortName() + " went away";
        host_.OnOutcome(UnitLost{channel, ch.PortName(), text});
        log_.LogChannelLine(channel, text);
    }
    // The command, upgrade or off-line chip running there ends now, not at a time-out.
    channels_.CutOff(channel, CutReason::UnitWentAway);
    // The lost port's own entry leaves the list, wherever it stands.
    const auto at = std::find(portList_.items.begin(), portList_.items.end(), ch.PortName());
    if (at != portList_.items.end()) portList_.items.erase(at);
    if (portList_.items.empty()) portList_.text = "请连接设备......";
    host_.Changed(View::PortList);
}

void DeviceSearch::Tick() {
    if (++reopenTicks_ < kReopenTicks) return;
    reopenTicks_ = 0;
    for (int c = 1; c <= std::min<int>(channels_.Count(), kChannels); ++c) {
        const ChannelRecord& ch = channels_.Channel(c);
        // Only a port the settings file names is the same unit when its path comes back; a
        // listed port may be another adapter by then.
        if (!ch.UnitLost() || !boundBySettings_[static_cast<std::size_t>(c - 1)]) continue;
        if (ch.Port() == nullptr || ch.PortName().empty() || !ch.Port()->Open(ch.PortName()))
            continue;
        channels_.MarkBack(c);
        const std::string text = "unit on " + ch.PortName() + " is back";
        host_.OnOutcome(UnitBack{c, ch.PortName(), text});
        log_.LogChannelLine(c, text);
        // Its entry returns to the list, so that the next search visits it again.
        if (portsConfigured_) {
            portList_.items.clear();
            for (const std::string& name : settingsPorts_) {
                bool lost = false;
                for (int k = 1; k <= kChannels; ++k)
                    lost = lost || (channels_.Channel(k).UnitLost() &&
                                    channels_.Channel(k).PortName() == name);
                if (!lost) portList_.items.push_back(name);
            }
        } else {
            portList_.Add(ch.PortName());
        }
        if (portList_.text == "请连接设备......") portList_.text = ch.PortName();
        host_.Changed(View::PortList);
        channels_.GaugesChanged();
        // A unit of off-line production is told to start again: it came back idle.
        if (ch.OfflineRunning()) {
            host_.SleepMs(30);  // the adapter settles before the first request
            requests_.SendStartRequest(c);
        }
    }
}

}  // namespace kx
