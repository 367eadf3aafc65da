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

// Which channels a command visits: every channel of the bench, or the slots of the units the
// last search found.
enum class Slots : std::uint8_t { AllChannels, FoundUnits };
// Whether the command runs the automatic sequence (blank check, erase when needed, program,
// verify), a single operation, or leaves the channel's sequence flag as it stands.
enum class Sequence : std::uint8_t { Automatic, Single, Unchanged };
enum class FirstRequest : std::uint8_t { ChipCommand, DownloadStep, ProgramBlock };

struct OperationRow {
    Command command;
    bool separator;
    bool focusToolbar;
    bool needsImage;
    bool collect;
    Slots slots;
    OperationCode operation;  // the channel's first operation
    Sequence sequence;
    const char* text;     // the channel's log line
    std::uint16_t ticks;  // 10 ms ticks the unit is given; 0: a block-scaled gauge
    FirstRequest request;
    std::uint8_t subCommand;  // of a chip command
};

// sep: separator line; focus: toolbar focus; image: needs a loaded image; collect: settings
// collected first.
constexpr OperationRow kOperations[] = {
    // command            sep    focus  image  collect slots
    {Command::Auto, true, true, true, true, Slots::AllChannels, OperationCode::BlankCheck,
     Sequence::Automatic, "芯片查空......", ticks::kFirstReplyTicks, FirstRequest::ChipCommand,
     sub::kBlankCheck},
    {Command::Download, true, true, true, true, Slots::FoundUnits, OperationCode::Download,
     Sequence::Unchanged, "开始下载数据......", 0, FirstRequest::DownloadStep, 0},
    {Command::BlankCheck, false, false, false, true, Slots::FoundUnits, OperationCode::BlankCheck,
     Sequence::Single, "芯片查空......", ticks::kFirstReplyTicks, FirstRequest::ChipCommand,
     sub::kBlankCheck},
    {Command::Erase, false, false, false, true, Slots::FoundUnits, OperationCode::Erase,
     Sequence::Single, "执行芯片擦除......", ticks::kOperatorEraseTicks, FirstRequest::ChipCommand,
     sub::kErase},
    {Command::Program, false, false, true, false, Slots::FoundUnits, OperationCode::Program,
     Sequence::Single, "开始编程......", 0, FirstRequest::ProgramBlock, 0},
    {Command::Verify, false, true, true, true, Slots::FoundUnits, OperationCode::Verify,
     Sequence::Single, "开始Flash数据校验......", ticks::kFirstReplyTicks,
     FirstRequest::ChipCommand, sub::kVerify},
};

const OperationRow& RowOf(Command command) {
    for (const OperationRow& row : kOperations)
        if (row.command == command) return row;
    return kOperations[0];
}

}  // namespace

bool Operations::CommandPrologue(Command command, const CommandRules& rules) {
    if (rules.separator) log_.Raw(kSeparatorLine);
    host_.Changed(View::ChipPage);
    if (rules.focusToolbar) host_.Changed(View::ToolbarFocus);
    if (!job_.ChipConfirmed()) return Refuse(command, CommandRefused::Reason::NoChip);
    if (rules.needsImage && !image_.Loaded())
        return Refuse(command, CommandRefused::Reason::NoImage);
    if (rules.collect && !CollectForCommand())
        return Refuse(command, CommandRefused::Reason::SettingsRefused);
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

void Operations::StartOnSlots(int slots, Command command) {
    const OperationRow& row = RowOf(command);
    if (!CommandPrologue(command, {row.separator, row.focusToolbar, row.needsImage, row.collect}))
        return;
    if (row.slots == Slots::FoundUnits) slots = search_.FoundCount();
    bool started = false;
    for (int c = 1; c <= std::min(slots, kChannels); ++c) {
        ChannelRecord& ch = channels_.Channel(c);
        ch.RxCount = 0;
        if (!ch.Identified || ch.Busy) continue;
        Start(c, command);
        started = true;
    }
    if (!started) Refuse(command, CommandRefused::Reason::NoUnits);
}

void Operations::Start(int c, Command command) {
    const OperationRow& row = RowOf(command);
    ChannelRecord& ch = channels_.Channel(c);
    ch.Operation = row.operation;
    if (row.sequence != Sequence::Unchanged) ch.AutoSequence = row.sequence == Sequence::Automatic;
    // The image the unit is given now (both commands need one loaded): its chip outcomes
    // from here on are of this image.
    if (command == Command::Download || command == Command::Auto)
        ch.GivenImageCrc = job_.Settings().FlashCrc;
    channels_.TellStarted(c, command);
    log_.LogChannelLine(c, row.text);
    channels_.BeginOperation(c, row.ticks, job_.Settings().FlashKB);
    switch (row.request) {
        case FirstRequest::ChipCommand:
            return requests_.SendChipCommand(ch, row.subCommand);
        case FirstRequest::DownloadStep:
            return requests_.SendDownloadStep(ch);
        case FirstRequest::ProgramBlock:
            return requests_.SendProgramBlock(ch);
    }
}

void Operations::AutoSpdBtnClick() { StartOnSlots(channels_.Count(), Command::Auto); }
void Operations::SpdBtnDownLoadClick() { StartOnSlots(0, Command::Download); }
void Operations::SpdBtnBlankChkClick() { StartOnSlots(0, Command::BlankCheck); }
void Operations::SpdBtnEraseClick() { StartOnSlots(0, Command::Erase); }
void Operations::SpdBtnProgClick() { StartOnSlots(0, Command::Program); }
void Operations::SpdBtnVerifyClick() { StartOnSlots(0, Command::Verify); }

// ---- channel-1 commands ----

void Operations::ReadChipMemory1Click() {
    host_.Changed(View::ChipPage);
    if (!CollectForCommand()) {
        Refuse(Command::ReadMemory, CommandRefused::Reason::SettingsRefused);
        return;
    }
    if (!job_.ChipConfirmed()) {
        Refuse(Command::ReadMemory, CommandRefused::Reason::NoChip);
        return;
    }
    ChannelRecord& ch = channels_.Channel(1);
    if (ch.Busy) {
        Refuse(Command::ReadMemory, CommandRefused::Reason::NoUnits);
        return;
    }
    channels_.TellStarted(1, Command::ReadMemory);
    ch.Operation = OperationCode::ReadMemory;
    channels_.BeginOperation(1, 0, job_.Settings().FlashKB);
    log_.LogChannelLine(1, "读取芯片Main Flash......");
    requests_.SendReadBlock(channels_.Channel(1));
}

void Operations::ReadChipCheckSum1Click() {
    host_.Changed(View::ChipPage);
    if (!job_.ChipConfirmed()) {
        Refuse(Command::ReadChipCrc, CommandRefused::Reason::NoChip);
        return;
    }
    channels_.Channel(1).Operation = OperationCode::ReadChipCrc;
    channels_.TellStarted(1, Command::ReadChipCrc);
    log_.LogLine("读取芯片CRC16校验和......");
    channels_.BeginOperation(1, ticks::kFirstReplyTicks, job_.Settings().FlashKB);
    requests_.SendChipCommand(channels_.Channel(1), sub::kVerify);
}

void Operations::ReadRV32xxChipID1Click() {
    host_.Changed(View::ChipPage);
    if (!job_.ChipConfirmed()) {
        Refuse(Command::ReadChipId, CommandRefused::Reason::NoChip);
        return;
    }
    channels_.Channel(1).Operation = OperationCode::ReadChipId;
    channels_.TellStarted(1, Command::ReadChipId);
    log_.LogLine("读取芯片......");
    channels_.BeginOperation(1, ticks::kFirstReplyTicks, job_.Settings().FlashKB);
    requests_.SendChipCommand(channels_.Channel(1), sub::kReadId);
}

void Operations::ReadAddress1Click() {
    job_.ReadAddressDialog();
    channels_.TellStarted(1, Command::ReadAddress);
    channels_.Channel(1).Operation = OperationCode::ReadAddress;
    channels_.BeginOperation(1, ticks::kFirstReplyTicks, job_.Settings().FlashKB);
    channels_.Channel(1).gauge.position = 250;
    channels_.GaugesChanged();
    requests_.SendReadAddress(channels_.Channel(1));
}

// ---- replies ----

std::size_t Operations::PayloadLength(const ChannelRecord& ch) const {
    return ch.PacketLength >= wire::kPacketOverhead ? ch.PacketLength - wire::kPacketOverhead : 0u;
}

void Operations::HandleResponse(ChannelRecord& ch, std::uint8_t s) {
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
        default:
            if (ch.Busy) {
                // The read-address reply only ends the wait: its status is the result, and a
                // good one carries the bytes read (as many as it declares and holds, at most
                // the count asked for).
                if (ch.Operation == OperationCode::ReadAddress)
                    channels_.TellEnded(
                        ch.number, IsSuccess(s) ? EndResult::Ok : EndResult::Failed, s, {},
                        IsSuccess(s) ? ReadAddressBytes(ch) : std::vector<std::uint8_t>{});
                else
                    channels_.TellEnded(ch.number, EndResult::Failed, std::nullopt, {});
            }
            ch.Busy = false;
            return;
    }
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
    const std::size_t declared = Get16(ch.PacketBuffer.data(), wire::kLengthAt);
    const std::size_t n = std::min(
        {declared, PayloadLength(ch), static_cast<std::size_t>(job_.Settings().ReadCount)});
    const auto* payload = ch.PacketBuffer.data() + wire::kPayloadAt;
    return {payload, payload + n};
}

void Operations::OnDownloadReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (!IsSuccess(s)) return channels_.ReportResult(c, s);
    if (ch.Step == 0) {
        ch.BlockCounter = 0;
        ch.Step = 2;
        requests_.SendDownloadStep(channels_.Channel(c));
        ch.gauge.position = 1;
        channels_.GaugesChanged();
        return;
    }
    ch.BlockCounter = static_cast<std::uint16_t>(ch.BlockCounter + wire::kBlockStep);
    ch.gauge.position = ch.BlockCounter + 1u;
    channels_.GaugesChanged();
    if (ch.BlockCounter < ch.BlockTotal) {
        requests_.SendDownloadStep(channels_.Channel(c));
        return;
    }
    channels_.EndOperation(c, Ending::Succeeded);
    channels_.TellEnded(c, EndResult::Ok, s, "数据下载成功！");
    log_.LogChannelLine(c, "数据下载成功！");
    requests_.SendStartRequest(channels_.Channel(c));
}

void Operations::OnBlankCheckReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (IsSuccess(s)) {
        if (!ch.AutoSequence) channels_.TellEnded(c, EndResult::Ok, s, "芯片 ：芯片为空！");
        log_.LogChannelLine(c, "芯片 ：芯片为空！");
        if (!ch.AutoSequence) return channels_.EndOperation(c, Ending::Succeeded);
        log_.LogChannelLine(c, "芯片 ：开始芯片编程...");
        ch.Operation = OperationCode::Program;
        channels_.BeginOperation(c, 0, job_.Settings().FlashKB);
        requests_.SendProgramBlock(channels_.Channel(c));
        return;
    }
    if (s == ResultCode::NotBlank) {
        if (!ch.AutoSequence) channels_.TellEnded(c, EndResult::Failed, s, "芯片 ：芯片不为空！");
        log_.LogChannelLine(c, "芯片 ：芯片不为空！");
        if (!ch.AutoSequence) return channels_.EndOperation(c, Ending::Failed);
        log_.LogChannelLine(c, "芯片 ：芯片擦除......");
        ch.Operation = OperationCode::Erase;
        channels_.BeginOperation(c, ticks::kEraseAfterNotBlankTicks, job_.Settings().FlashKB);
        requests_.SendChipCommand(channels_.Channel(c), sub::kErase);
        return;
    }
    if (s == ResultCode::WriteProtected || s == ResultCode::ReadProtected ||
        s == ResultCode::MaybeProtected) {
        if (!ch.AutoSequence) return channels_.ReportResult(c, s);
        log_.LogChannelLine(c, "芯片 ：芯片已保护，擦除芯片...");
        ch.Operation = OperationCode::Erase;
        channels_.BeginOperation(c, ticks::kEraseAfterProtectedTicks, job_.Settings().FlashKB);
        requests_.SendChipCommand(channels_.Channel(c), sub::kErase);
        return;
    }
    channels_.ReportResult(c, s);
}

void Operations::OnEraseReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (!IsSuccess(s)) return channels_.ReportResult(c, s);
    if (!ch.AutoSequence) channels_.TellEnded(c, EndResult::Ok, s, "芯片 ：擦除芯片操作成功！");
    log_.LogChannelLine(c, "芯片 ：擦除芯片操作成功！");
    if (!ch.AutoSequence) return channels_.EndOperation(c, Ending::Succeeded);
    log_.LogChannelLine(c, "芯片 ：开始芯片编程...");
    ch.Operation = OperationCode::Program;
    channels_.BeginOperation(c, 0, job_.Settings().FlashKB);
    requests_.SendProgramBlock(channels_.Channel(c));
}

void Operations::OnProgramReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (!IsSuccess(s)) return channels_.ReportResult(c, s);
    ch.TimeoutTicks = ticks::kNextProgramBlockTicks;
    ch.BlockCounter = static_cast<std::uint16_t>(ch.BlockCounter + wire::kBlockStep);
    ch.gauge.position = ch.BlockCounter + 1u;
    channels_.GaugesChanged();
    if (ch.BlockCounter < ch.BlockTotal) {
        requests_.SendProgramBlock(channels_.Channel(c));
        return;
    }
    ch.BlockCounter = 0;
    if (!ch.AutoSequence) channels_.TellEnded(c, EndResult::Ok, s, "芯片 ：编程操作成功！");
    log_.LogChannelLine(c, "芯片 ：编程操作成功！");
    if (!ch.AutoSequence) return channels_.EndOperation(c, Ending::Succeeded);
    log_.LogChannelLine(c, "芯片 ：开始Flash数据校验......");
    ch.Operation = OperationCode::Verify;
    channels_.BeginOperation(c, ticks::kFirstReplyTicks, job_.Settings().FlashKB);
    requests_.SendChipCommand(channels_.Channel(c), sub::kVerify);
}

bool Operations::CrcReplyComplete(ChannelRecord& ch) {
    // The payload: a status byte, one byte, then two CRC values. The status decides first:
    // anything but a match or a mismatch is reported as itself, however short the payload;
    // only those two need the CRC values, and without them the reply is malformed.
    const std::size_t n = PayloadLength(ch);
    if (n == 0) {
        channels_.ReportResult(ch.number, ResultCode::FrameError);
        return false;
    }
    const std::uint8_t status = ch.PacketBuffer[wire::kPayloadAt];
    if (status != ResultCode::Done && status != ResultCode::CrcMismatch) {
        channels_.ReportResult(ch.number, status);
        return false;
    }
    if (n < 6) {
        channels_.ReportResult(ch.number, ResultCode::FrameError);
        return false;
    }
    return true;
}

void Operations::OnVerifyReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (s != ResultCode::Ok) return channels_.ReportResult(c, s);
    if (!CrcReplyComplete(ch)) return;
    const std::uint8_t* p = ch.PacketBuffer.data() + wire::kPayloadAt;
    const std::uint32_t a = Get16(p, 2);
    const std::uint32_t b = Get16(p, 4);
    if (p[0] == ResultCode::Done) {
        const std::string text = "Verify Success : Chip CRC16 is " + Hex4(a) + ".";
        channels_.TellEnded(c, EndResult::Ok, p[0], text);
        log_.LogChannelLine(c, text);
        channels_.EndOperation(c, Ending::Succeeded);
    } else {
        const std::string text = "Verify Error : Chip CRC16 is " + Hex4(a) + "/" + Hex4(b) + ".";
        channels_.TellEnded(c, EndResult::Failed, p[0], text);
        log_.LogChannelLine(c, text);
        channels_.EndOperation(c, Ending::Failed);
    }
}

void Operations::OnCrcReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (s != ResultCode::Ok) return channels_.ReportResult(c, s);
    if (!CrcReplyComplete(ch)) return;
    const std::uint8_t* p = ch.PacketBuffer.data() + wire::kPayloadAt;
    const std::string text =
        "Read Chip CRC16 is " + Hex4(Get16(p, 2)) + "/" + Hex4(Get16(p, 4)) + ".";
    // The two CRC16 values as the unit sent them, little-endian.
    channels_.TellEnded(c, EndResult::Ok, p[0], text, {p + 2, p + 6});
    log_.LogChannelLine(c, text);
    channels_.EndOperation(c, Ending::Succeeded);
}

void Operations::OnChipIdReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (s != ResultCode::Ok) return channels_.ReportResult(c, s);
    if (PayloadLength(ch) < 12) return channels_.ReportResult(c, ResultCode::FrameError);
    const std::uint8_t* id = ch.PacketBuffer.data() + wire::kPayloadAt;
    std::string uid;
    for (std::size_t i = 0; i < 12; ++i) uid += hex::Digits2(id[i]) + " ";
    channels_.TellEnded(c, EndResult::Ok, s, "芯片 ：UID=" + uid, {id, id + 12});
    log_.LogChannelLine(c, "芯片 ：UID=" + uid);
    channels_.EndOperation(c, Ending::Succeeded);
}

void Operations::OnReadMemoryReply(ChannelRecord& ch, std::uint8_t s) {
    const int c = ch.number;
    if (s != ResultCode::Ok) return channels_.ReportResult(c, s);
    const std::uint8_t* payload = ch.PacketBuffer.data() + wire::kPayloadAt;
    const std::size_t n = PayloadLength(ch);
    const std::size_t at = static_cast<std::size_t>(ch.BlockCounter) * wire::kBlockUnit;
    if (ch.Step == 0) {
        if (n < wire::kBlockBytes) return channels_.ReportResult(c, ResultCode::FrameError);
        image_.StoreReadBlock(at, {payload, wire::kBlockBytes});
        ch.BlockCounter = static_cast<std::uint16_t>(ch.BlockCounter + wire::kBlockStep);
        ch.gauge.position = ch.BlockCounter + 1u;
        channels_.GaugesChanged();
        if (ch.BlockCounter >= ch.BlockTotal) {
            if (job_.Settings().EepSize == 0)
                channels_.TellEnded(c, EndResult::Ok, s, "芯片 ：Main Flash读取成功！",
                                    ReadMemoryBytes());
            log_.LogChannelLine(c, "芯片 ：Main Flash读取成功！");
            image_.MarkReadBack(job_.Settings().FlashStart, job_.Settings().FlashEnd);
            image_.FillMainGrid(job_.Settings().FlashStart, job_.Settings().FlashEnd);
            if (job_.Settings().EepSize == 0) return channels_.EndOperation(c, Ending::Succeeded);
            ch.BlockCounter = 0;
            ch.Step = 1;
        }
        requests_.SendReadBlock(channels_.Channel(c));
        return;
    }
    // The EEP phase: as far as EepSize reaches, within the EEP image.
    image_.StoreEepBlock(at, {payload, std::min(n, wire::kBlockBytes)});
    ch.BlockCounter = static_cast<std::uint16_t>(ch.BlockCounter + wire::kBlockStep);
    if (static_cast<std::size_t>(ch.BlockCounter) * wire::kBlockUnit < job_.Settings().EepSize) {
        requests_.SendReadBlock(channels_.Channel(c));
        return;
    }
    channels_.TellEnded(c, EndResult::Ok, s, "芯片 ：读取EEP数据成功！", ReadMemoryBytes());
    log_.LogChannelLine(c, "芯片 ：读取EEP数据成功！");
    channels_.EndOperation(c, Ending::Succeeded);
    image_.FillEepGrid();
}

}  // namespace kx
