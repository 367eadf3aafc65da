// The operator's commands and the response state machine: each command starts an operation on
// every eligible channel; from then on each channel advances by itself, one reply at a time.
#include "channels/Operations.h"

#include <algorithm>
#include <cstring>

#include "wire/ByteOrder.h"
#include "wire/HexText.h"
#include "wire/Vocabulary.h"

namespace kx {

namespace {

namespace sub = wire::sub;
namespace ticks = wire::ticks;
using hex::Hex4;
using wire::Get16;

}  // namespace

// ---- commands ----

namespace {

// Which channels a command visits: every channel of the bench, the slots of the units the last
// search found, or channel 1 alone.
enum class Scope : std::uint8_t { AllChannels, FoundUnits, ChannelOne };
// What the command does first, before any check: bring the chip page forward, or ask for the
// address range to read.
enum class Prepare : std::uint8_t { ChipPage, ReadAddressDialog };
// When the settings controls are collected: not at all, after the chip and image checks, or
// before them.
enum class Collect : std::uint8_t { No, AfterChecks, First };
// Whether the command runs the automatic sequence (blank check, erase when needed, program,
// verify), a single operation, or leaves the channel's sequence flag as it stands.
enum class Sequence : std::uint8_t { Automatic, Single, Unchanged };
// The log line that tells the start: a channel line, a plain line, or none.
enum class LogLine : std::uint8_t { Channel, Plain, None };
enum class FirstRequest : std::uint8_t {
    ChipCommand,
    DownloadStep,
    ProgramBlock,
    ReadBlock,
    ReadAddress
};

}  // namespace

struct OperationRow {
    Command command;
    Scope scope = Scope::FoundUnits;
    Prepare prepare = Prepare::ChipPage;
    bool separator = false;     // the dotted line goes to the log first
    bool focusToolbar = false;  // the toolbar becomes the active control
    bool needsChip = true;      // refused without a confirmed chip
    bool needsImage = false;    // refused without a loaded image
    Collect collect = Collect::No;
    bool refuseBusy = false;  // channel 1 only: refused while channel 1 is busy
    OperationCode operation;  // the channel's first operation
    Sequence sequence = Sequence::Single;
    LogLine logLine = LogLine::Channel;
    bool logAfterBegin = false;  // the log line follows the operation's start
    const char* text = "";       // the log line
    std::uint16_t ticks = 0;     // 10 ms ticks the unit is given; 0: a block-scaled gauge
    std::uint32_t gauge = 0;     // the gauge's first position when not the usual one
    FirstRequest request = FirstRequest::ChipCommand;
    std::uint8_t subCommand = 0;  // of a chip command
};

namespace {

constexpr OperationRow kOperations[] = {
    {.command = Command::Auto,
     .scope = Scope::AllChannels,
     .separator = true,
     .focusToolbar = true,
     .needsImage = true,
     .collect = Collect::AfterChecks,
     .operation = OperationCode::BlankCheck,
     .sequence = Sequence::Automatic,
     .text = "芯片查空......",
     .ticks = ticks::kFirstReplyTicks,
     .subCommand = sub::kBlankCheck},
    {.command = Command::Download,
     .separator = true,
     .focusToolbar = true,
     .needsImage = true,
     .collect = Collect::AfterChecks,
     .operation = OperationCode::Download,
     .sequence = Sequence::Unchanged,
     .text = "开始下载数据......",
     .request = FirstRequest::DownloadStep},
    {.command = Command::BlankCheck,
     .collect = Collect::AfterChecks,
     .operation = OperationCode::BlankCheck,
     .text = "芯片查空......",
     .ticks = ticks::kFirstReplyTicks,
     .subCommand = sub::kBlankCheck},
    {.command = Command::Erase,
     .collect = Collect::AfterChecks,
     .operation = OperationCode::Erase,
     .text = "执行芯片擦除......",
     .ticks = ticks::kOperatorEraseTicks,
     .subCommand = sub::kErase},
    {.command = Command::Program,
     .needsImage = true,
     .operation = OperationCode::Program,
     .text = "开始编程......",
     .request = FirstRequest::ProgramBlock},
    {.command = Command::Verify,
     .focusToolbar = true,
     .needsImage = true,
     .collect = Collect::AfterChecks,
     .operation = OperationCode::Verify,
     .text = "开始Flash数据校验......",
     .ticks = ticks::kFirstReplyTicks,
     .subCommand = sub::kVerify},
    {.command = Command::ReadMemory,
     .scope = Scope::ChannelOne,
     .collect = Collect::First,
     .refuseBusy = true,
     .operation = OperationCode::ReadMemory,
     .sequence = Sequence::Unchanged,
     .logAfterBegin = true,
     .text = "读取芯片Main Flash......",
     .request = FirstRequest::ReadBlock},
    {.command = Command::ReadChipCrc,
     .scope = Scope::ChannelOne,
     .operation = OperationCode::ReadChipCrc,
     .sequence = Sequence::Unchanged,
     .logLine = LogLine::Plain,
     .text = "读取芯片CRC16校验和......",
     .ticks = ticks::kFirstReplyTicks,
     .subCommand = sub::kVerify},
    {.command = Command::ReadChipId,
     .scope = Scope::ChannelOne,
     .operation = OperationCode::ReadChipId,
     .sequence = Sequence::Unchanged,
     .logLine = LogLine::Plain,
     .text = "读取芯片......",
     .ticks = ticks::kFirstReplyTicks,
     .subCommand = sub::kReadId},
    {.command = Command::ReadAddress,
     .scope = Scope::ChannelOne,
     .prepare = Prepare::ReadAddressDialog,
     .needsChip = false,
     .operation = OperationCode::ReadAddress,
     .sequence = Sequence::Unchanged,
     .logLine = LogLine::None,
     .ticks = ticks::kFirstReplyTicks,
     .gauge = 250,
     .request = FirstRequest::ReadAddress},
};

const OperationRow& RowOf(Command command) {
    for (const OperationRow& row : kOperations)
        if (row.command == command) return row;
    return kOperations[0];
}

}  // namespace

bool Operations::CommandPrologue(const OperationRow& row) {
    if (row.separator) log_.Raw(kSeparatorLine);
    if (row.prepare == Prepare::ReadAddressDialog)
        job_.ReadAddressDialog();
    else
        host_.Changed(View::ChipPage);
    if (row.focusToolbar) host_.Changed(View::ToolbarFocus);
    if (row.collect == Collect::First && !CollectForCommand())
        return Refuse(row.command, CommandRefused::Reason::SettingsRefused);
    if (row.needsChip && !job_.ChipConfirmed())
        return Refuse(row.command, CommandRefused::Reason::NoChip);
    if (row.needsImage && !image_.Loaded())
        return Refuse(row.command, CommandRefused::Reason::NoImage);
    if (row.collect == Collect::AfterChecks && !CollectForCommand())
        return Refuse(row.command, CommandRefused::Reason::SettingsRefused);
    return true;
}

bool Operations::Refuse(Command command, CommandRefused::Reason reason) {
    std::string box;
    if (reason == CommandRefused::Reason::NoChip) box = "请选择并确认芯片型号！";
    if (reason == CommandRefused::Reason::NoImage) box = "请加载目标文件！";
    host_.OnOutcome(CommandRefused{command, reason, box});
    if (!box.empty()) host_.MessageBox(box);
    return false;
}

bool Operations::CollectForCommand() {
    // Before any search the commands still address slot 1, so the slot count they visit is
    // never 0 once settings were collected for a command or a project save.
    search_.AtLeastOneSlot();
    return job_.CollectJobSettings();
}

void Operations::StartCommand(Command command) {
    const OperationRow& row = RowOf(command);
    // The bench's channel count as it stood when the command was given.
    const int bench = channels_.Count();
    if (!CommandPrologue(row)) return;
    if (row.scope == Scope::ChannelOne) {
        // Channel 1 is addressed as it stands, found or not.
        if (row.refuseBusy && channels_.Channel(1).Busy()) {
            Refuse(command, CommandRefused::Reason::NoUnits);
            return;
        }
        Start(1, row);
        return;
    }
    const int slots = row.scope == Scope::AllChannels ? bench : search_.FoundCount();
    bool started = false;
    for (int c = 1; c <= std::min(slots, kChannels); ++c) {
        channels_.ClearReceived(c);
        const ChannelRecord& ch = channels_.Channel(c);
        if (!ch.Identified() || ch.Busy()) continue;
        Start(c, row);
        started = true;
    }
    if (!started) Refuse(command, CommandRefused::Reason::NoUnits);
}

void Operations::LogStart(int c, const OperationRow& row) {
    if (row.logLine == LogLine::Channel) log_.LogChannelLine(c, row.text);
    if (row.logLine == LogLine::Plain) log_.LogLine(row.text);
}

void Operations::Start(int c, const OperationRow& row) {
    if (row.sequence != Sequence::Unchanged)
        channels_.SetAutoSequence(c, row.sequence == Sequence::Automatic);
    // The image the unit is given now (both commands need one loaded): its chip outcomes
    // from here on are of this image.
    if (row.command == Command::Download || row.command == Command::Auto)
        channels_.GiveImage(c, job_.Settings().FlashCrc);
    channels_.TellStarted(c, row.command);
    if (!row.logAfterBegin) LogStart(c, row);
    channels_.BeginOperation(c, row.operation, row.ticks, job_.Settings().FlashKB);
    if (row.logAfterBegin) LogStart(c, row);
    if (row.gauge != 0) channels_.SetGaugePosition(c, row.gauge);
    switch (row.request) {
        case FirstRequest::ChipCommand:
            return requests_.SendChipCommand(c, row.subCommand);
        case FirstRequest::DownloadStep:
            return requests_.SendDownloadStep(c);
        case FirstRequest::ProgramBlock:
            return requests_.SendProgramBlock(c);
        case FirstRequest::ReadBlock:
            return requests_.SendReadBlock(c);
        case FirstRequest::ReadAddress:
            return requests_.SendReadAddress(c);
    }
}

void Operations::AutoSpdBtnClick() { StartCommand(Command::Auto); }
void Operations::SpdBtnDownLoadClick() { StartCommand(Command::Download); }
void Operations::SpdBtnBlankChkClick() { StartCommand(Command::BlankCheck); }
void Operations::SpdBtnEraseClick() { StartCommand(Command::Erase); }
void Operations::SpdBtnProgClick() { StartCommand(Command::Program); }
void Operations::SpdBtnVerifyClick() { StartCommand(Command::Verify); }
void Operations::ReadChipMemory1Click() { StartCommand(Command::ReadMemory); }
void Operations::ReadChipCheckSum1Click() { StartCommand(Command::ReadChipCrc); }
void Operations::ReadRV32xxChipID1Click() { StartCommand(Command::ReadChipId); }
void Operations::ReadAddress1Click() { StartCommand(Command::ReadAddress); }

// ---- replies ----

std::size_t Operations::PayloadLength(const ChannelRecord& ch) const {
    return ch.Buffers().PacketLength >= wire::kPacketOverhead
               ? ch.Buffers().PacketLength - wire::kPacketOverhead
               : 0u;
}

void Operations::HandleResponse(const ChannelRecord& ch, std::uint8_t s) {
    switch (ch.Operation()) {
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
        case OperationCode::ReadAddress:
            return OnReadAddressReply(ch, s);
        case OperationCode::FirmwareUpgrade:
        case OperationCode::Idle:
            return OnUnexpectedReply(ch);
    }
    OnUnexpectedReply(ch);
}

std::vector<std::uint8_t> Operations::ReadMemoryBytes() const {
    const JobSettings& j = job_.Settings();
    const auto target = image_.Target();
    std::vector<std::uint8_t> bytes;
    if (j.FlashStart <= j.FlashEnd && j.FlashEnd < target.size())
        bytes.assign(target.data() + j.FlashStart, target.data() + j.FlashEnd + 1);
    const auto eep = image_.Eep().first(std::min<std::size_t>(j.EepSize, image_.Eep().size()));
    bytes.insert(bytes.end(), eep.begin(), eep.end());
    return bytes;
}

std::vector<std::uint8_t> Operations::ReadAddressBytes(const ChannelRecord& ch) const {
    const std::size_t declared = Get16(ch.Buffers().PacketBuffer.data(), wire::kLengthAt);
    const std::size_t n = std::min(
        {declared, PayloadLength(ch), static_cast<std::size_t>(job_.Settings().ReadCount)});
    const auto* payload = ch.Buffers().PacketBuffer.data() + wire::kPayloadAt;
    return {payload, payload + n};
}

void Operations::OnReadAddressReply(const ChannelRecord& ch, std::uint8_t s) {
    // The reply only ends the wait: its status is the result, and a good one carries the
    // bytes read (as many as it declares and holds, at most the count asked for).
    channels_.Finish(ch.Number(), IsSuccess(s) ? EndResult::Ok : EndResult::Failed, s, {},
                     EndLine::None,
                     IsSuccess(s) ? ReadAddressBytes(ch) : std::vector<std::uint8_t>{});
}

void Operations::OnUnexpectedReply(const ChannelRecord& ch) {
    // No operation of this machine waits for it: a busy channel's wait ends failed.
    channels_.Finish(ch.Number(), EndResult::Failed, std::nullopt, {}, EndLine::None);
}

void Operations::OnDownloadReply(const ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.Number();
    if (!IsSuccess(s)) return channels_.ReportResult(c, s);
    if (ch.Step() == 0) {
        channels_.SetPhase(c, 2, 0);
        requests_.SendDownloadStep(c);
        channels_.SetGaugePosition(c, 1);
        return;
    }
    channels_.AdvanceBlock(c, wire::kBlockStep, GaugeStep::ToBlock);
    if (ch.BlockCounter() < ch.BlockTotal()) {
        requests_.SendDownloadStep(c);
        return;
    }
    channels_.Finish(c, EndResult::Ok, s, "数据下载成功！");
    requests_.SendStartRequest(c);
}

void Operations::OnBlankCheckReply(const ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.Number();
    if (IsSuccess(s)) {
        if (!ch.AutoSequence()) return channels_.Finish(c, EndResult::Ok, s, "芯片 ：芯片为空！");
        log_.LogChannelLine(c, "芯片 ：芯片为空！");
        log_.LogChannelLine(c, "芯片 ：开始芯片编程...");
        channels_.BeginOperation(c, OperationCode::Program, 0, job_.Settings().FlashKB);
        requests_.SendProgramBlock(c);
        return;
    }
    if (s == ResultCode::NotBlank) {
        if (!ch.AutoSequence())
            return channels_.Finish(c, EndResult::Failed, s, "芯片 ：芯片不为空！");
        log_.LogChannelLine(c, "芯片 ：芯片不为空！");
        log_.LogChannelLine(c, "芯片 ：芯片擦除......");
        channels_.BeginOperation(c, OperationCode::Erase, ticks::kEraseAfterNotBlankTicks,
                                 job_.Settings().FlashKB);
        requests_.SendChipCommand(c, sub::kErase);
        return;
    }
    if (s == ResultCode::WriteProtected || s == ResultCode::ReadProtected ||
        s == ResultCode::MaybeProtected) {
        if (!ch.AutoSequence()) return channels_.ReportResult(c, s);
        log_.LogChannelLine(c, "芯片 ：芯片已保护，擦除芯片...");
        channels_.BeginOperation(c, OperationCode::Erase, ticks::kEraseAfterProtectedTicks,
                                 job_.Settings().FlashKB);
        requests_.SendChipCommand(c, sub::kErase);
        return;
    }
    channels_.ReportResult(c, s);
}

void Operations::OnEraseReply(const ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.Number();
    if (!IsSuccess(s)) return channels_.ReportResult(c, s);
    if (!ch.AutoSequence())
        return channels_.Finish(c, EndResult::Ok, s, "芯片 ：擦除芯片操作成功！");
    log_.LogChannelLine(c, "芯片 ：擦除芯片操作成功！");
    log_.LogChannelLine(c, "芯片 ：开始芯片编程...");
    channels_.BeginOperation(c, OperationCode::Program, 0, job_.Settings().FlashKB);
    requests_.SendProgramBlock(c);
}

void Operations::OnProgramReply(const ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.Number();
    if (!IsSuccess(s)) return channels_.ReportResult(c, s);
    channels_.SetTimeout(c, ticks::kNextProgramBlockTicks);
    channels_.AdvanceBlock(c, wire::kBlockStep, GaugeStep::ToBlock);
    if (ch.BlockCounter() < ch.BlockTotal()) {
        requests_.SendProgramBlock(c);
        return;
    }
    channels_.SetPhase(c, ch.Step(), 0);
    if (!ch.AutoSequence()) return channels_.Finish(c, EndResult::Ok, s, "芯片 ：编程操作成功！");
    log_.LogChannelLine(c, "芯片 ：编程操作成功！");
    log_.LogChannelLine(c, "芯片 ：开始Flash数据校验......");
    channels_.BeginOperation(c, OperationCode::Verify, ticks::kFirstReplyTicks,
                             job_.Settings().FlashKB);
    requests_.SendChipCommand(c, sub::kVerify);
}

bool Operations::CrcReplyComplete(const ChannelRecord& ch) {
    // The payload: a status byte, one byte, then two CRC values. The status decides first:
    // anything but a match or a mismatch is reported as itself, however short the payload;
    // only those two need the CRC values, and without them the reply is malformed.
    const std::size_t n = PayloadLength(ch);
    if (n == 0) {
        channels_.ReportResult(ch.Number(), ResultCode::FrameError);
        return false;
    }
    const std::uint8_t status = ch.Buffers().PacketBuffer[wire::kPayloadAt];
    if (status != ResultCode::Done && status != ResultCode::CrcMismatch) {
        channels_.ReportResult(ch.Number(), status);
        return false;
    }
    if (n < 6) {
        channels_.ReportResult(ch.Number(), ResultCode::FrameError);
        return false;
    }
    return true;
}

void Operations::OnVerifyReply(const ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.Number();
    if (s != ResultCode::Ok) return channels_.ReportResult(c, s);
    if (!CrcReplyComplete(ch)) return;
    const std::uint8_t* p = ch.Buffers().PacketBuffer.data() + wire::kPayloadAt;
    const std::uint32_t a = Get16(p, 2);
    const std::uint32_t b = Get16(p, 4);
    if (p[0] == ResultCode::Done) {
        const std::string text = "Verify Success : Chip CRC16 is " + Hex4(a) + ".";
        channels_.Finish(c, EndResult::Ok, p[0], text);
    } else {
        const std::string text = "Verify Error : Chip CRC16 is " + Hex4(a) + "/" + Hex4(b) + ".";
        channels_.Finish(c, EndResult::Failed, p[0], text);
    }
}

void Operations::OnCrcReply(const ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.Number();
    if (s != ResultCode::Ok) return channels_.ReportResult(c, s);
    if (!CrcReplyComplete(ch)) return;
    const std::uint8_t* p = ch.Buffers().PacketBuffer.data() + wire::kPayloadAt;
    const std::string text =
        "Read Chip CRC16 is " + Hex4(Get16(p, 2)) + "/" + Hex4(Get16(p, 4)) + ".";
    // The two CRC16 values as the unit sent them, little-endian.
    channels_.Finish(c, EndResult::Ok, p[0], text, EndLine::OnChannel,
                     std::vector<std::uint8_t>(p + 2, p + 6));
}

void Operations::OnChipIdReply(const ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.Number();
    if (s != ResultCode::Ok) return channels_.ReportResult(c, s);
    if (PayloadLength(ch) < 12) return channels_.ReportResult(c, ResultCode::FrameError);
    const auto* id = ch.Buffers().PacketBuffer.data() + wire::kPayloadAt;
    std::string uid;
    for (std::size_t i = 0; i < 12; ++i) uid += hex::Digits2(id[i]) + " ";
    channels_.Finish(c, EndResult::Ok, s, "芯片 ：UID=" + uid, EndLine::OnChannel,
                     std::vector<std::uint8_t>(id, id + 12));
}

void Operations::OnReadMemoryReply(const ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.Number();
    if (s != ResultCode::Ok) return channels_.ReportResult(c, s);
    const std::uint8_t* payload = ch.Buffers().PacketBuffer.data() + wire::kPayloadAt;
    const std::size_t n = PayloadLength(ch);
    const std::size_t at = static_cast<std::size_t>(ch.BlockCounter()) * wire::kBlockUnit;
    if (ch.Step() == 0) {
        if (n < wire::kBlockBytes) return channels_.ReportResult(c, ResultCode::FrameError);
        image_.StoreReadBlock(at, {payload, wire::kBlockBytes});
        channels_.AdvanceBlock(c, wire::kBlockStep, GaugeStep::ToBlock);
        if (ch.BlockCounter() >= ch.BlockTotal()) {
            const bool eep = job_.Settings().EepSize != 0;
            if (!eep) {
                channels_.Finish(c, EndResult::Ok, s, "芯片 ：Main Flash读取成功！",
                                 EndLine::OnChannel, ReadMemoryBytes());
            } else {
                log_.LogChannelLine(c, "芯片 ：Main Flash读取成功！");
            }
            image_.MarkReadBack(job_.Settings().FlashStart, job_.Settings().FlashEnd);
            image_.FillMainGrid(job_.Settings().FlashStart, job_.Settings().FlashEnd);
            if (!eep) return;
            channels_.SetPhase(c, 1, 0);
        }
        requests_.SendReadBlock(c);
        return;
    }
    // The EEP phase: as far as EepSize reaches, within the EEP image.
    image_.StoreEepBlock(at, {payload, std::min(n, wire::kBlockBytes)});
    channels_.AdvanceBlock(c, wire::kBlockStep, GaugeStep::None);
    if (static_cast<std::size_t>(ch.BlockCounter()) * wire::kBlockUnit < job_.Settings().EepSize) {
        requests_.SendReadBlock(c);
        return;
    }
    channels_.Finish(c, EndResult::Ok, s, "芯片 ：读取EEP数据成功！", EndLine::OnChannel,
                     ReadMemoryBytes());
    image_.FillEepGrid();
}

}  // namespace kx
