// The device search: ports bound to channels, a sync request on each, and the units'
// identification replies.
#include <cstdio>

#include "channels/ReceivePath.h"
#include "wire/FrameCodec.h"
#include "app/Core.h"

namespace kx {

namespace {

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

void Core::SetInfoPanel(const std::string& caption) {
    infoPanel_ = caption;
    host_.Changed(View::InfoPanel);
}

void Core::BitBtnFindDevClick() {
    if (ChannelCount == 0) ChannelCount = 1;
    for (int c = 1; c <= ChannelCount; ++c) {
        ChannelRecord& ch = Channel(c);
        ch.RxCount = 0;
        ch.Identified = false;
        ch.Busy = false;
        ch.UnitName.clear();
        ch.gauge.position = 0;
        ch.gauge.colour = GaugeColour::Blue;
        if (ch.Port != nullptr && ch.Port->IsOpen()) ch.Port->Close();
    }
    host_.Changed(View::Gauges);
    if (!PortsConfigured) {
        portList_.Clear();
        ListSerialPorts(portList_);
    }
    if (portList_.items.empty()) return;
    FoundCount = 0;
    for (std::size_t i = 0; i < portList_.items.size() && static_cast<int>(i) + 1 <= ChannelCount;
         ++i) {
        const int c = static_cast<int>(i) + 1;
        ChannelRecord& ch = Channel(c);
        if (ch.Port != nullptr && ch.Port->IsOpen()) ch.Port->Close();
        ch.RxCount = 0;
        ch.TimeoutTicks = 500;
        ch.Identified = false;
        ch.gauge.position = 0;
        host_.Changed(View::Gauges);
        SetInfoPanel("Searching Devices............");
        if (!PortsConfigured) ch.PortName = portList_.items[i];
        char text[64];
        std::snprintf(text, sizeof text, "Checking Device %d In ", c);
        LogLine(text + ch.PortName + "............");
        if (ch.Port == nullptr || !ch.Port->Open(ch.PortName)) {
            // The platform's error ends the search at this channel.
            host_.OnOutcome(UnitNotFound{c, ch.PortName, false, {}});
            host_.ErrorBox("Error opening serial port");
            return;
        }
        host_.SleepMs(30);
        if (ch.Port->IsOpen()) SendSyncRequest(c);
    }
}

void Core::HandleIdentFrame(ChannelRecord& ch) {
    if (DecodeFrame(ch, ch.FrameBuffer.data(), ch.FrameLength) != 0) return;
    const std::uint8_t* p = ch.PacketBuffer.data();
    if (p[0] == 0xFD) {
        HandleInfoPacket(ch);
        return;
    }
    if (const auto name = MatchIdent(p, ch.PacketLength, "Korvex200QTS", kIdentNameOffset, false)) {
        ch.Identified = true;
        ch.Operation = OperationCode::Idle;
        ch.TimeoutTicks = 500;
        if (ch.number == 1) SetInfoPanel(*name);
        ch.UnitName = *name;
        const std::string text = "找到设备：" + *name + "!";
        host_.OnOutcome(UnitIdentified{ch.number, ch.PortName, *name, text});
        LogChannelLine(ch.number, text);
        ++FoundCount;
        return;
    }
    if (const auto other = MatchIdent(p, ch.PacketLength, "Korvex200", kIdentNameOffset, true)) {
        // A unit of the family carrying other firmware: upgrade it when the file is there.
        if (FirmwareLoaded) {
            ch.UnitName = *other;
            host_.OnOutcome(UnitIdentified{ch.number, ch.PortName, *other, {}});
            StartFirmwareUpgrade(ch.number);
        } else {
            host_.OnOutcome(UnitNotFound{ch.number, ch.PortName, true, {}});
        }
        return;
    }
    ch.Identified = false;
    host_.OnOutcome(UnitNotFound{ch.number, ch.PortName, true, "未找到设备!"});
    SetInfoPanel("未找到设备！");
    LogChannelLine(ch.number, "未找到设备!");
}

}  // namespace kx
