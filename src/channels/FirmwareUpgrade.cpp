// The programmer firmware upgrade: the firmware file loaded at start-up, then per channel the
// firmware in 2048-byte blocks, one request per reply, and a closing request.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "wire/FrameCodec.h"
#include "channels/FirmwareFormat.h"
#include "app/Core.h"
#include "system/Files.h"
#include "image/ObjectFileRoutines.h"

namespace kx {

bool Core::LoadFirmwareFile(const std::string& path) {
    namespace fs = std::filesystem;
    FirmwareLoaded = false;
    const std::string quoted =
        "File of \"" + sys::Utf8FromPath(sys::PathFromUtf8(path).filename()) + "\" ";
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(sys::PathFromUtf8(path), ec);
    // A file that does not fit the buffer would be cut short; it is refused whole.
    if (!ec && size > fw::kBufferSize) {
        LogLine(quoted + "is larger than the firmware buffer!");
        return false;
    }
    // The file is staged apart from FirmwareBuffer, which keeps its firmware until a file
    // has passed every check.
    std::vector<std::uint8_t> file(fw::kBufferSize, 0);
    std::uint32_t lastIndex = 0;
    if (!DoOpenFile_BIN_Routine(path, file, lastIndex)) return false;
    file.resize(std::size_t{lastIndex} + 1);

    const fw::Unpacked u = fw::Unpack(file);
    switch (u.status) {
        case fw::LoadStatus::Ok:
            break;
        case fw::LoadStatus::TooLarge:
            LogLine(quoted + "is larger than the firmware buffer!");
            return false;
        case fw::LoadStatus::BlockWordTooLow:
            LogLine(quoted + "gives fewer than 4096 firmware words!");
            return false;
        case fw::LoadStatus::LengthBeyondFile:
            LogLine(quoted + "is shorter than its firmware length!");
            return false;
        case fw::LoadStatus::BadSignature:
        case fw::LoadStatus::BadSum:
            return false;  // the menu command and the identification tell the operator
    }
    std::fill(FirmwareBuffer.begin(), FirmwareBuffer.end(), 0);
    std::copy(u.firmware.begin(), u.firmware.end(), FirmwareBuffer.begin());
    FirmwareBlocks = u.blocks;
    FirmwareLoaded = true;
    return true;
}

void Core::DoFirmwarePpgrade1Click() {
    if (!FirmwareLoaded) {
        LogLine("File of \"VozIRID.FWR\" not Found!");
        return;
    }
    for (int c = 1; c <= std::min<int>(ChannelCount, kChannels); ++c) {
        ChannelRecord& ch = Channel(c);
        ch.RxCount = 0;
        if (ch.Identified) StartFirmwareUpgrade(c);
    }
}

void Core::StartFirmwareUpgrade(int channel) {
    if (!FirmwareLoaded || channel < 1 || channel > kChannels) return;
    ChannelRecord& ch = Channel(channel);
    ch.Identified = true;
    ch.RunningCommand.reset();
    ch.UpgradeRunning = true;
    ch.PortLost = false;
    ch.Operation = OperationCode::FirmwareUpgrade;
    ch.Busy = true;
    ch.AutoSequence = false;
    ch.TimeoutTicks = 500;
    ch.BlockCounter = 0;
    ch.BlockTotal = FirmwareBlocks;
    ch.gauge.position = 2;
    ch.gauge.maximum = FirmwareBlocks;
    ch.gauge.colour = GaugeColour::Blue;
    GaugesChanged();
    const std::string text = "开始升级编程器" + std::to_string(channel) + "固件......";
    host_.OnOutcome(FirmwareUpgradeStarted{channel, text});
    LogLine(text);
    SendFirmwareBlock(channel, 0);
}

void Core::OnFirmwareUpgradeReply(ChannelRecord& ch, std::uint8_t s) {
    // A unit that reports a failure (or a reply that fails its check) has not taken the
    // block; sending the rest would end in a unit with broken firmware reported as upgraded.
    if (!IsSuccess(s)) return ReportResult(ch.number, s);
    ContinueFirmwareUpgrade(ch.number);
}

void Core::ContinueFirmwareUpgrade(int channel) {
    ChannelRecord& ch = Channel(channel);
    ++ch.gauge.position;
    ++ch.BlockCounter;
    GaugesChanged();
    if (ch.BlockCounter < ch.BlockTotal) {
        SendFirmwareBlock(channel, ch.BlockCounter);
        return;
    }
    SendFirmwareClosing(channel);
    const std::string text = "Firmware " + std::to_string(channel) + " Upgrade Completed!";
    TellEnded(channel, EndResult::Ok, std::nullopt, text);
    LogLine(text);
    EndOperation(channel, false);
}

void Core::SendFirmwareBlock(int channel, std::uint16_t block) {
    ChannelRecord& ch = Channel(channel);
    std::uint8_t* p = ch.PacketBuffer.data();
    const std::uint16_t r = static_cast<std::uint16_t>(filler_.Word() % 65525);
    const std::uint8_t lo = static_cast<std::uint8_t>(r);
    const std::uint8_t hi = static_cast<std::uint8_t>(r >> 8);
    p[0] = fw::kBlockOpcode;
    p[1] = static_cast<std::uint8_t>(block * 4);
    p[2] = lo;
    p[3] = hi;
    p[4] = filler_.Byte();
    p[5] = filler_.Byte();
    p[6] = static_cast<std::uint8_t>(fw::kBlockPayload);
    p[7] = static_cast<std::uint8_t>(fw::kBlockPayload >> 8);
    std::uint8_t* data = p + 8;
    std::uint8_t* masks = p + fw::kMaskGroupsOffset;
    for (std::size_t m = 0; m < fw::kMaskGroups; ++m) {
        masks[4 * m] = filler_.Byte();
        masks[4 * m + 1] = filler_.Byte();
        masks[4 * m + 2] = filler_.Byte();
        masks[4 * m + 3] = 0;
    }
    const std::size_t base = (fw::kBlockBytes * block) % fw::kBufferSize;
    for (std::size_t j = 0; j < fw::kBlockBytes / 4; ++j) {
        const std::uint8_t* f = FirmwareBuffer.data() + base + 4 * j;
        const std::uint8_t* m = masks + 4 * j;
        std::uint8_t* d = data + 4 * j;
        d[0] = static_cast<std::uint8_t>(f[0] ^ lo ^ m[0]);
        d[1] = static_cast<std::uint8_t>(f[1] ^ hi ^ m[1]);
        d[2] = static_cast<std::uint8_t>(f[2] ^ lo ^ m[2]);
        d[3] = 0;  // the fourth byte of a firmware group does not travel
    }
    SendPacket(ch, fw::kBlockPayload);
}

void Core::SendFirmwareClosing(int channel) {
    ChannelRecord& ch = Channel(channel);
    std::memcpy(ch.PacketBuffer.data(), fw::kClosingRequestHead.data(),
                fw::kClosingRequestHead.size());
    SendPacket(ch, 2);
}

}  // namespace kx
