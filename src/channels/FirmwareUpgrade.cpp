// The programmer firmware upgrade: the firmware file loaded at start-up, then per channel the
// firmware in 2048-byte blocks, one request per reply, and a closing request.
#include "channels/FirmwareUpgrade.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "channels/FirmwareFormat.h"
#include "image/ObjectFileRoutines.h"
#include "system/Files.h"
#include "wire/ByteOrder.h"
#include "wire/Vocabulary.h"

namespace kx {

bool FirmwareUpgrade::LoadFirmwareFile(const std::string& path) {
    namespace fs = std::filesystem;
    loaded_ = false;
    const std::string name = sys::Utf8FromPath(sys::PathFromUtf8(path).filename());
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(sys::PathFromUtf8(path), ec);
    // A file that does not fit the buffer would be cut short; it is refused whole.
    if (!ec && size > fw::kBufferSize) {
        log_.LogLine("File of \"" + name + "\" is larger than the firmware buffer!");
        return false;
    }
    std::vector<std::uint8_t> file(fw::kBufferSize, 0);
    std::uint32_t lastIndex = 0;
    if (!DoOpenFile_BIN_Routine(path, file, lastIndex)) return false;
    file.resize(std::size_t{lastIndex} + 1);
    return LoadFirmware(name, file);
}

bool FirmwareUpgrade::LoadFirmware(const std::string& name, std::span<const std::uint8_t> file) {
    loaded_ = false;
    const std::string quoted = "File of \"" + name + "\" ";
    // The file is checked apart from the buffer, which keeps its firmware until a file has
    // passed every check.
    const fw::Unpacked u = fw::Unpack(file);
    switch (u.status) {
        case fw::LoadStatus::Ok:
            break;
        case fw::LoadStatus::TooLarge:
            log_.LogLine(quoted + "is larger than the firmware buffer!");
            return false;
        case fw::LoadStatus::BlockWordTooLow:
            log_.LogLine(quoted + "gives fewer than 4096 firmware words!");
            return false;
        case fw::LoadStatus::LengthBeyondFile:
            log_.LogLine(quoted + "is shorter than its firmware length!");
            return false;
        case fw::LoadStatus::BadSignature:
        case fw::LoadStatus::BadSum:
            return false;  // the menu command and the identification tell the operator
    }
    std::fill(buffer_.begin(), buffer_.end(), 0);
    std::copy(u.firmware.begin(), u.firmware.end(), buffer_.begin());
    blocks_ = u.blocks;
    loaded_ = true;
    return true;
}

void FirmwareUpgrade::DoFirmwarePpgrade1Click() {
    if (!loaded_) {
        log_.LogLine("File of \"VozIRID.FWR\" not Found!");
        return;
    }
    for (int c = 1; c <= std::min<int>(channels_.Count(), kChannels); ++c) {
        channels_.ClearReceived(c);
        if (channels_.Channel(c).Identified()) StartFirmwareUpgrade(c);
    }
}

void FirmwareUpgrade::StartFirmwareUpgrade(int channel) {
    if (!loaded_ || channel < 1 || channel > kChannels) return;
    channels_.BeginUpgrade(channel, blocks_);
    const std::string text = "开始升级编程器" + std::to_string(channel) + "固件......";
    host_.OnOutcome(FirmwareUpgradeStarted{channel, text});
    log_.LogLine(text, channel);
    SendFirmwareBlock(channel, 0);
}

void FirmwareUpgrade::OnReply(const ChannelRecord& ch, std::uint8_t s) {
    // A unit that reports a failure (or a reply that fails its check) has not taken the
    // block; sending the rest would end in a unit with broken firmware reported as upgraded.
    if (!IsSuccess(s)) return channels_.ReportResult(ch.Number(), s);
    ContinueFirmwareUpgrade(ch.Number());
}

void FirmwareUpgrade::ContinueFirmwareUpgrade(int channel) {
    const ChannelRecord& ch = channels_.Channel(channel);
    channels_.AdvanceBlock(channel, 1, GaugeStep::ByOne);
    if (ch.BlockCounter() < ch.BlockTotal()) {
        SendFirmwareBlock(channel, ch.BlockCounter());
        return;
    }
    SendFirmwareClosing(channel);
    const std::string text = "Firmware " + std::to_string(channel) + " Upgrade Completed!";
    channels_.Finish(channel, EndResult::Ok, std::nullopt, text, EndLine::Plain);
}

void FirmwareUpgrade::SendFirmwareBlock(int channel, std::uint16_t block) {
    requests_.SendPacket(channel, fw::kBlockPayload,
                         [&](std::uint8_t* p) { FillFirmwareBlock(p, block); });
}

void FirmwareUpgrade::FillFirmwareBlock(std::uint8_t* p, std::uint16_t block) {
    const std::uint16_t r = static_cast<std::uint16_t>(filler_.Word() % 65525);
    const std::uint8_t lo = static_cast<std::uint8_t>(r);
    const std::uint8_t hi = static_cast<std::uint8_t>(r >> 8);
    // The parameter is one byte here; the word that masks the firmware takes bytes 2-3, and
    // bytes 4-5 are filler.
    p[wire::kOpcodeAt] = fw::kBlockOpcode;
    p[wire::kParameterAt] = static_cast<std::uint8_t>(block * 4);
    p[2] = lo;
    p[3] = hi;
    p[4] = filler_.Byte();
    p[5] = filler_.Byte();
    wire::Put16(p, wire::kLengthAt, fw::kBlockPayload);
    std::uint8_t* data = p + wire::kPayloadAt;
    std::uint8_t* masks = p + fw::kMaskGroupsOffset;
    for (std::size_t m = 0; m < fw::kMaskGroups; ++m) {
        masks[4 * m] = filler_.Byte();
        masks[4 * m + 1] = filler_.Byte();
        masks[4 * m + 2] = filler_.Byte();
        masks[4 * m + 3] = 0;
    }
    const std::size_t base = (fw::kBlockBytes * block) % fw::kBufferSize;
    for (std::size_t j = 0; j < fw::kBlockBytes / 4; ++j) {
        const std::uint8_t* f = buffer_.data() + base + 4 * j;
        const std::uint8_t* m = masks + 4 * j;
        std::uint8_t* d = data + 4 * j;
        d[0] = static_cast<std::uint8_t>(f[0] ^ lo ^ m[0]);
        d[1] = static_cast<std::uint8_t>(f[1] ^ hi ^ m[1]);
        d[2] = static_cast<std::uint8_t>(f[2] ^ lo ^ m[2]);
        d[3] = 0;  // the fourth byte of a firmware group does not travel
    }
}

void FirmwareUpgrade::SendFirmwareClosing(int channel) {
    requests_.SendPacket(channel, wire::kFirmwareClosingLength, [](std::uint8_t* p) {
        std::memcpy(p, fw::kClosingRequestHead.data(), fw::kClosingRequestHead.size());
    });
}

}  // namespace kx
