// The operator's commands and the response state machine: each command starts an operation on
// every eligible channel; from then on each channel advances by itself, one reply at a time.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "wire/FrameCodec.h"
#include "app/Core.h"

namespace kx {

namespace {

constexpr std::uint8_t kBlankCheck = 0x05;
constexpr std::uint8_t kErase = 0x03;
constexpr std::uint8_t kVerify = 0x55;
constexpr std::uint8_t kReadId = 0x3C;

std::string Hex4(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(v & 0xFFFF));
    return text;
}

}  // namespace

// ---- command prologues ----

bool Core::CommandPrologue(const CommandRules& rules) {
    if (rules.separator) log_.Raw(kSeparatorLine);
    host_.Changed(View::ChipPage);
    if (rules.focusToolbar) host_.Changed(View::ToolbarFocus);
    if (!ChipConfirmed) {
        host_.MessageBox("请选择并确认芯片型号！");
        return false;
    }
    if (rules.needsImage && !ImageLoaded) {
        host_.MessageBox("请加载目标文件！");
        return false;
    }
    if (rules.collect && !CollectForCommand()) return false;
    return true;
}

void Core::StartOnSlots(int slots, void (Core::*start)(int)) {
    for (int c = 1; c <= std::min(slots, kChannels); ++c) {
        ChannelRecord& ch = Channel(c);
        ch.RxCount = 0;
        if (ch.Identified && !ch.Busy) (this->*start)(c);
    }
}

void Core::AutoSpdBtnClick() {
    if (!CommandPrologue({true, true, true, true})) return;
    StartOnSlots(ChannelCount, &Core::StartAuto);
}

void Core::SpdBtnDownLoadClick() {
    if (!CommandPrologue({true, true, true, true})) return;
    StartOnSlots(FoundCount, &Core::StartDownload);
}

void Core::SpdBtnBlankChkClick() {
    if (!CommandPrologue({false, false, false, true})) return;
    StartOnSlots(FoundCount, &Core::StartBlankCheck);
}

void Core::SpdBtnEraseClick() {
    if (!CommandPrologue({false, false, false, true})) return;
    StartOnSlots(FoundCount, &Core::StartErase);
}

void Core::SpdBtnProgClick() {
    if (!CommandPrologue({false, false, true, false})) return;
    StartOnSlots(FoundCount, &Core::StartProgram);
}

void Core::SpdBtnVerifyClick() {
    if (!CommandPrologue({false, true, true, true})) return;
    StartOnSlots(FoundCount, &Core::StartVerify);
}

// ---- per-channel starts ----

void Core::StartAuto(int c) {
    ChannelRecord& ch = Channel(c);
    ch.Operation = OperationCode::BlankCheck;
    ch.AutoSequence = true;
    TellStarted(c, Command::Auto);
    LogChannelLine(c, "芯片查空......");
    BeginOperation(c, 500, Job.FlashKB);
    SendChipCommand(c, kBlankCheck);
}

void Core::StartDownload(int c) {
    Channel(c).Operation = OperationCode::Download;
    TellStarted(c, Command::Download);
    LogChannelLine(c, "开始下载数据......");
    BeginOperation(c, 0, Job.FlashKB);
    SendDownloadStep(c);
}

void Core::StartBlankCheck(int c) {
    ChannelRecord& ch = Channel(c);
    ch.Operation = OperationCode::BlankCheck;
    ch.AutoSequence = false;
    TellStarted(c, Command::BlankCheck);
    LogChannelLine(c, "芯片查空......");
    BeginOperation(c, 500, Job.FlashKB);
    SendChipCommand(c, kBlankCheck);
}

void Core::StartErase(int c) {
    ChannelRecord& ch = Channel(c);
    ch.Operation = OperationCode::Erase;
    ch.AutoSequence = false;
    TellStarted(c, Command::Erase);
    LogChannelLine(c, "执行芯片擦除......");
    BeginOperation(c, 2000, Job.FlashKB);
    SendChipCommand(c, kErase);
}

void Core::StartProgram(int c) {
    ChannelRecord& ch = Channel(c);
    ch.Operation = OperationCode::Program;
    ch.AutoSequence = false;
    TellStarted(c, Command::Program);
    LogChannelLine(c, "开始编程......");
    BeginOperation(c, 0, Job.FlashKB);
    SendProgramBlock(c);
}

void Core::StartVerify(int c) {
    ChannelRecord& ch = Channel(c);
    ch.Operation = OperationCode::Verify;
    ch.AutoSequence = false;
    TellStarted(c, Command::Verify);
    LogChannelLine(c, "开始Flash数据校验......");
    BeginOperation(c, 500, Job.FlashKB);
    SendChipCommand(c, kVerify);
}

// ---- channel-1 commands ----

void Core::ReadChipMemory1Click() {
    host_.Changed(View::ChipPage);
    if (!CollectForCommand()) return;
    if (!ChipConfirmed) {
        host_.MessageBox("请选择并确认芯片型号！");
        return;
    }
    ChannelRecord& ch = Channel(1);
    if (ch.Busy) return;
    TellStarted(1, Command::ReadMemory);
    ch.Operation = OperationCode::ReadMemory;
    BeginOperation(1, 0, Job.FlashKB);
    LogChannelLine(1, "读取芯片Main Flash......");
    SendReadBlock(1);
}

void Core::ReadChipCheckSum1Click() {
    host_.Changed(View::ChipPage);
    if (!ChipConfirmed) {
        host_.MessageBox("请选择并确认芯片型号！");
        return;
    }
    Channel(1).Operation = OperationCode::ReadChipCrc;
    TellStarted(1, Command::ReadChipCrc);
    LogLine("读取芯片CRC16校验和......");
    BeginOperation(1, 500, Job.FlashKB);
    SendChipCommand(1, kVerify);
}

void Core::ReadRV32xxChipID1Click() {
    host_.Changed(View::ChipPage);
    if (!ChipConfirmed) {
        host_.MessageBox("请选择并确认芯片型号！");
        return;
    }
    Channel(1).Operation = OperationCode::ReadChipId;
    TellStarted(1, Command::ReadChipId);
    LogLine("读取芯片......");
    BeginOperation(1, 500, Job.FlashKB);
    SendChipCommand(1, kReadId);
}

void Core::ReadAddress1Click() {
    ReadAddressDialog();
    TellStarted(1, Command::ReadAddress);
    Channel(1).Operation = OperationCode::ReadAddress;
    BeginOperation(1, 500, Job.FlashKB);
    Channel(1).gauge.position = 250;
    GaugesChanged();
    SendReadAddress(1);
}

// ---- off-line start ----

void Core::StartOfflineProgrm1Click() {
    LogLine("Start Off-Line Programming......");
    portList_.Clear();
    for (int c = 1; c <= std::min<int>(ChannelCount, kChannels); ++c) {
        ChannelRecord& ch = Channel(c);
        ch.RxCount = 0;
        ch.Identified = false;
        ch.Busy = false;
        ch.UnitName.clear();
        ch.gauge.position = 0;
        if (ch.Port != nullptr && ch.Port->IsOpen()) ch.Port->Close();
    }
    GaugesChanged();
    // Each unit's OK/NG counts belong to its channel, so a unit must come back on the channel
    // the settings file gave it: a fresh listing would follow the order the adapters were
    // plugged in (/dev/ttyUSB*), and would miss ports the file names by another path.
    std::vector<int> slots;
    if (PortsConfigured) {
        portList_.items = settingsPorts_;
        portList_.text = Channel(1).PortName;
        host_.Changed(View::PortList);
        for (int c = 1; c <= std::min<int>(ChannelCount, kChannels); ++c)
            if (boundBySettings_[static_cast<std::size_t>(c - 1)]) slots.push_back(c);
    } else {
        ListSerialPorts(portList_);
        for (std::size_t i = 0; i < portList_.items.size() &&
                                static_cast<int>(i) < std::min<int>(ChannelCount, kChannels);
             ++i) {
            const int c = static_cast<int>(i) + 1;
            Channel(c).PortName = portList_.items[i];
            slots.push_back(c);
        }
    }
    for (const int c : slots) {
        ChannelRecord& ch = Channel(c);
        ch.TimeoutTicks = 300;
        if (ch.Port == nullptr || !ch.Port->Open(ch.PortName)) {
            host_.OnOutcome(UnitNotFound{c, ch.PortName, false, {}});
            host_.ErrorBox("Error opening serial port");
            return;
        }
        host_.SleepMs(30);
        if (ch.Port->IsOpen()) SendStartRequest(c);
    }
}

// ---- replies ----

std::size_t Core::PayloadLength(const ChannelRecord& ch) const {
    return ch.PacketLength >= 10 ? ch.PacketLength - 10u : 0u;
}

void Core::HandleResponse(ChannelRecord& ch, std::uint8_t s) {
    switch (ch.Operation) {
        case OperationCode::Download:
            return OnDownloadReply(ch, s);
        case OperationCode::Erase:
            return OnEraseReply(ch, s);
        case OperationCode::BlankCheck:
            return OnBlankCheckReply(ch, s);
        case OperationCode::Program:
            return OnProgramReply(ch, s);
        case OperationCode::Verify:
            return OnVerifyReply(ch, s);
        case OperationCode::ReadMemory:
            return OnReadMemoryReply(ch, s);
        case OperationCode::ReadChipId:
            return OnChipIdReply(ch, s);
        case OperationCode::ReadChipCrc:
            return OnCrcReply(ch, s);
        case OperationCode::FirmwareUpgrade:
            return OnFirmwareUpgradeReply(ch, s);
        default:
            if (ch.Busy) {
                // The read-address reply only ends the wait: its status is the result.
                if (ch.Operation == OperationCode::ReadAddress)
                    TellEnded(ch.number, IsSuccess(s) ? EndResult::Ok : EndResult::Failed, s, {});
                else
                    TellEnded(ch.number, EndResult::Failed, std::nullopt, {});
            }
            ch.Busy = false;
            return;
    }
}

void Core::OnDownloadReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (!IsSuccess(s)) return ReportResult(c, s);
    if (ch.Step == 0) {
        ch.BlockCounter = 0;
        ch.Step = 2;
        SendDownloadStep(c);
        ch.gauge.position = 1;
        GaugesChanged();
        return;
    }
    ch.BlockCounter = static_cast<std::uint16_t>(ch.BlockCounter + 4);
    ch.gauge.position = ch.BlockCounter + 1u;
    GaugesChanged();
    if (ch.BlockCounter < ch.BlockTotal) {
        SendDownloadStep(c);
        return;
    }
    EndOperation(c, false);
    TellEnded(c, EndResult::Ok, s, "数据下载成功！");
    LogChannelLine(c, "数据下载成功！");
    SendStartRequest(c);
}

void Core::OnBlankCheckReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (IsSuccess(s)) {
        if (!ch.AutoSequence) TellEnded(c, EndResult::Ok, s, "芯片 ：芯片为空！");
        LogChannelLine(c, "芯片 ：芯片为空！");
        if (!ch.AutoSequence) return EndOperation(c, false);
        LogChannelLine(c, "芯片 ：开始芯片编程...");
        ch.Operation = OperationCode::Program;
        BeginOperation(c, 0, Job.FlashKB);
        SendProgramBlock(c);
        return;
    }
    if (s == ResultCode::NotBlank) {
        if (!ch.AutoSequence) TellEnded(c, EndResult::Failed, s, "芯片 ：芯片不为空！");
        LogChannelLine(c, "芯片 ：芯片不为空！");
        if (!ch.AutoSequence) return EndOperation(c, true);
        LogChannelLine(c, "芯片 ：芯片擦除......");
        ch.Operation = OperationCode::Erase;
        BeginOperation(c, 3000, Job.FlashKB);
        SendChipCommand(c, kErase);
        return;
    }
    if (s == ResultCode::WriteProtected || s == ResultCode::ReadProtected || s == 0x5A) {
        if (!ch.AutoSequence) return ReportResult(c, s);
        LogChannelLine(c, "芯片 ：芯片已保护，擦除芯片...");
        ch.Operation = OperationCode::Erase;
        BeginOperation(c, 500, Job.FlashKB);
        SendChipCommand(c, kErase);
        return;
    }
    ReportResult(c, s);
}

void Core::OnEraseReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (!IsSuccess(s)) return ReportResult(c, s);
    if (!ch.AutoSequence) TellEnded(c, EndResult::Ok, s, "芯片 ：擦除芯片操作成功！");
    LogChannelLine(c, "芯片 ：擦除芯片操作成功！");
    if (!ch.AutoSequence) return EndOperation(c, false);
    LogChannelLine(c, "芯片 ：开始芯片编程...");
    ch.Operation = OperationCode::Program;
    BeginOperation(c, 0, Job.FlashKB);
    SendProgramBlock(c);
}

void Core::OnProgramReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (!IsSuccess(s)) return ReportResult(c, s);
    ch.TimeoutTicks = 300;  // 3 s for the next block
    ch.BlockCounter = static_cast<std::uint16_t>(ch.BlockCounter + 4);
    ch.gauge.position = ch.BlockCounter + 1u;
    GaugesChanged();
    if (ch.BlockCounter < ch.BlockTotal) {
        SendProgramBlock(c);
        return;
    }
    ch.BlockCounter = 0;
    if (!ch.AutoSequence) TellEnded(c, EndResult::Ok, s, "芯片 ：编程操作成功！");
    LogChannelLine(c, "芯片 ：编程操作成功！");
    if (!ch.AutoSequence) return EndOperation(c, false);
    LogChannelLine(c, "芯片 ：开始Flash数据校验......");
    ch.Operation = OperationCode::Verify;
    BeginOperation(c, 500, Job.FlashKB);
    SendChipCommand(c, kVerify);
}

bool Core::CrcReplyComplete(ChannelRecord& ch) {
    // The payload: a status byte, one byte, then two CRC values. The status decides first:
    // anything but a match or a mismatch is reported as itself, however short the payload;
    // only those two need the CRC values, and without them the reply is malformed.
    const std::size_t n = PayloadLength(ch);
    if (n == 0) {
        ReportResult(ch.number, ResultCode::FrameError);
        return false;
    }
    const std::uint8_t status = ch.PacketBuffer[8];
    if (status != ResultCode::Done && status != ResultCode::CrcMismatch) {
        ReportResult(ch.number, status);
        return false;
    }
    if (n < 6) {
        ReportResult(ch.number, ResultCode::FrameError);
        return false;
    }
    return true;
}

void Core::OnVerifyReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (s != 0) return ReportResult(c, s);
    if (!CrcReplyComplete(ch)) return;
    const std::uint8_t* p = ch.PacketBuffer.data() + 8;
    const std::uint32_t a = p[2] | p[3] << 8;
    const std::uint32_t b = p[4] | p[5] << 8;
    if (p[0] == ResultCode::Done) {
        const std::string text = "Verify Success : Chip CRC16 is " + Hex4(a) + ".";
        TellEnded(c, EndResult::Ok, p[0], text);
        LogChannelLine(c, text);
        EndOperation(c, false);
    } else {
        const std::string text = "Verify Error : Chip CRC16 is " + Hex4(a) + "/" + Hex4(b) + ".";
        TellEnded(c, EndResult::Failed, p[0], text);
        LogChannelLine(c, text);
        EndOperation(c, true);
    }
}

void Core::OnCrcReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (s != 0) return ReportResult(c, s);
    if (!CrcReplyComplete(ch)) return;
    const std::uint8_t* p = ch.PacketBuffer.data() + 8;
    const std::string text =
        "Read Chip CRC16 is " + Hex4(p[2] | p[3] << 8) + "/" + Hex4(p[4] | p[5] << 8) + ".";
    TellEnded(c, EndResult::Ok, p[0], text);
    LogChannelLine(c, text);
    EndOperation(c, false);
}

void Core::OnChipIdReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (s != 0) return ReportResult(c, s);
    if (PayloadLength(ch) < 12) return ReportResult(c, ResultCode::FrameError);
    std::string uid;
    char text[8];
    for (int i = 0; i < 12; ++i) {
        std::snprintf(text, sizeof text, "%02X ",
                      static_cast<unsigned>(ch.PacketBuffer[8 + static_cast<std::size_t>(i)]));
        uid += text;
    }
    TellEnded(c, EndResult::Ok, s, "芯片 ：UID=" + uid);
    LogChannelLine(c, "芯片 ：UID=" + uid);
    EndOperation(c, false);
}

void Core::OnReadMemoryReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (s != 0) return ReportResult(c, s);
    const std::uint8_t* payload = ch.PacketBuffer.data() + 8;
    const std::size_t n = PayloadLength(ch);
    const std::size_t at = static_cast<std::size_t>(ch.BlockCounter) * 1024;
    if (ch.Step == 0) {
        if (n < 4096) return ReportResult(c, ResultCode::FrameError);
        if (at < TargetImage.size())
            std::memcpy(TargetImage.data() + at, payload,
                        std::min<std::size_t>(4096, TargetImage.size() - at));
        ch.BlockCounter = static_cast<std::uint16_t>(ch.BlockCounter + 4);
        ch.gauge.position = ch.BlockCounter + 1u;
        GaugesChanged();
        if (ch.BlockCounter >= ch.BlockTotal) {
            if (Job.EepSize == 0) TellEnded(c, EndResult::Ok, s, "芯片 ：Main Flash读取成功！");
            LogChannelLine(c, "芯片 ：Main Flash读取成功！");
            if (!ImageLoaded) {
                FileFirst = Job.FlashStart;
                FileLast = Job.FlashEnd;
                ImageLoaded = true;
            }
            FillMainGrid(Job.FlashStart, Job.FlashEnd);
            if (Job.EepSize == 0) return EndOperation(c, false);
            ch.BlockCounter = 0;
            ch.Step = 1;
        }
        SendReadBlock(c);
        return;
    }
    // The EEP phase: as far as EepSize reaches, within the 4096-byte EEP image.
    const std::size_t limit = std::min<std::size_t>(Job.EepSize, EepImage.size());
    if (at < limit)
        std::memcpy(EepImage.data() + at, payload, std::min({n, limit - at, std::size_t{4096}}));
    ch.BlockCounter = static_cast<std::uint16_t>(ch.BlockCounter + 4);
    if (static_cast<std::size_t>(ch.BlockCounter) * 1024 < Job.EepSize) {
        SendReadBlock(c);
        return;
    }
    TellEnded(c, EndResult::Ok, s, "芯片 ：读取EEP数据成功！");
    LogChannelLine(c, "芯片 ：读取EEP数据成功！");
    EndOperation(c, false);
    FillEepGrid();
}

}  // namespace kx
