// The fault matrix: every operation × every line fault × one and eight channels, on
// simulated units. Each cell checks the final state of every channel and every line logged:
// the faulted channel's lines exactly, the others' as those of a normal run (or none, for the
// commands that act on channel 1 alone), and the lines that belong to no channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "channels/FirmwareFormat.h"
#include "fakes.h"
#include "tests/support/SimLink.h"
#include "wire/FrameCodec.h"

using kx::GaugeColour;
using kx::OperationCode;
using kxsim::FaultAction;
using kxsim::RequestKind;

namespace {

// ---- failure statuses ----

// Every failure status a unit can give, with the operator's message for it: each code that has
// a text of its own, the three codes that mean something inside particular operations
// (0x15 not blank, 0x1E read protection not set, 0x30 CRC mismatch; elsewhere they get the
// generic text) and one code outside the table.
struct FailureStatus {
    std::uint8_t code;
    const char* text;
};

constexpr FailureStatus kStatuses[] = {
    {0x04, "芯片未擦除！"},
    {0x0B, "芯片没有响应！"},
    {0x10, "芯片已被写保护！"},
    {0x13, "芯片已被读保护！"},
    {0x15, "操作失败！错误代码: 021(0x15)！"},
    {0x1E, "操作失败！错误代码: 030(0x1E)！"},
    {0x23, "数据包校验错误！"},
    {0x25, "不认识的命令！"},
    {0x2A, "数据包错误！"},
    {0x2C, "Flash Memory错误！"},
    {0x2D, "写EEP/OTP数据错误！"},
    {0x30, "操作失败！错误代码: 048(0x30)！"},
    {0x31, "数据校验错误！"},
    {0x34, "芯片校验和不正确！"},
    {0x36, "芯片类型不正确！"},
    {0x38, "芯片厂家型号不正确！"},
    {0x40, "命令执行超时！"},
    {0x45, "命令执行错误！"},
    {0x47, "写序列好数据错误！"},
    {0x4F, "写Option Byte出错！"},
    {0x51, "Flash的大小与芯片不匹配"},
    {0x55, "地址空间超出芯片范围！"},
    {0x5A, "非法操作，芯片可能被保护！"},
    {0x60, "初始化编程接口错误！"},
    {0x77, "操作失败！错误代码: 0119(0x77)！"},
    {0xE0, "串口通讯错误！"},
};

constexpr std::uint8_t kNotBlank = 0x15;
constexpr std::uint8_t kReadProtectNotSet = 0x1E;
constexpr std::uint8_t kCrcMismatch = 0x30;
constexpr std::uint8_t kGood = 0x06;

bool ProtectedStatus(std::uint8_t code) { return code == 0x10 || code == 0x13 || code == 0x5A; }

// ---- operations ----

enum class Kind : std::uint8_t {
    Download,
    Auto,
    BlankCheck,
    Erase,
    Program,
    Verify,
    CrcRead,
    ChipId,
    MemoryRead,
    ReadAddress,
    Offline,
    Firmware,
};

struct Operation {
    const char* name;
    Kind kind;
    void (kx::Core::*command)();
    bool channelOneOnly;
    RequestKind firstKind;   // the kind of the operation's first request
    RequestKind middleKind;  // a request in the middle (the middleNth of its kind)
    std::uint32_t middleNth;
    RequestKind statusKind;  // the request answered with a failure status
    std::uint32_t statusNth;
    bool programFirst;  // the chips hold the image before the operation runs
    // How many lines of the channel's normal run are logged before the reply to the first
    // request, to the middle request and to the request answered with a failure status.
    std::size_t beforeFirst;
    std::size_t beforeMiddle;
    std::size_t beforeStatus;
};

// A single-request operation has no middle: its middle is its one request, answered with
// nth 1. Automatic programming takes its failure status at the blank check, where the status
// decides the way on; the others take it in the middle.
const Operation kOperations[] = {
    {"download", Kind::Download, &kx::Core::SpdBtnDownLoadClick, false, RequestKind::Settings,
     RequestKind::FlashData, 2, RequestKind::FlashData, 2, false, 1, 1, 1},
    {"auto", Kind::Auto, &kx::Core::AutoSpdBtnClick, false, RequestKind::BlankCheck,
     RequestKind::ProgramBlock, 2, RequestKind::BlankCheck, 1, false, 1, 3, 1},
    {"blank check", Kind::BlankCheck, &kx::Core::SpdBtnBlankChkClick, false,
     RequestKind::BlankCheck, RequestKind::BlankCheck, 1, RequestKind::BlankCheck, 1, false, 1, 1,
     1},
    {"erase", Kind::Erase, &kx::Core::SpdBtnEraseClick, false, RequestKind::Erase,
     RequestKind::Erase, 1, RequestKind::Erase, 1, false, 1, 1, 1},
    {"program", Kind::Program, &kx::Core::SpdBtnProgClick, false, RequestKind::ProgramBlock,
     RequestKind::ProgramBlock, 2, RequestKind::ProgramBlock, 2, false, 1, 1, 1},
    {"verify", Kind::Verify, &kx::Core::SpdBtnVerifyClick, false, RequestKind::Verify,
     RequestKind::Verify, 1, RequestKind::Verify, 1, true, 1, 1, 1},
    {"crc read", Kind::CrcRead, &kx::Core::ReadChipCheckSum1Click, true, RequestKind::Verify,
     RequestKind::Verify, 1, RequestKind::Verify, 1, true, 0, 0, 0},
    {"chip id", Kind::ChipId, &kx::Core::ReadRV32xxChipID1Click, true, RequestKind::ReadId,
     RequestKind::ReadId, 1, RequestKind::ReadId, 1, false, 0, 0, 0},
    {"memory read", Kind::MemoryRead, &kx::Core::ReadChipMemory1Click, true, RequestKind::ReadFlash,
     RequestKind::ReadFlash, 2, RequestKind::ReadFlash, 2, true, 1, 1, 1},
    {"read address", Kind::ReadAddress, &kx::Core::ReadAddress1Click, true,
     RequestKind::ReadAddress, RequestKind::ReadAddress, 1, RequestKind::ReadAddress, 1, false, 0,
     0, 0},
    {"off-line start", Kind::Offline, &kx::Core::StartOfflineProgrm1Click, false,
     RequestKind::Start, RequestKind::Start, 1, RequestKind::Start, 1, false, 0, 0, 0},
    {"firmware upgrade", Kind::Firmware, &kx::Core::DoFirmwarePpgrade1Click, false,
     RequestKind::FirmwareBlock, RequestKind::FirmwareBlock, 2, RequestKind::FirmwareBlock, 2,
     false, 1, 1, 1},
};

// ---- faults ----

enum class Fault { SilentFirst, SilentMiddle, Drop, Corrupt, Status, Hangup, Noise };

struct FaultCase {
    const char* name;
    Fault fault;
};

const FaultCase kFaults[] = {
    {"silent from the first request", Fault::SilentFirst},
    {"silent from a middle request", Fault::SilentMiddle},
    {"dropped reply", Fault::Drop},
    {"corrupted check", Fault::Corrupt},
    {"failure status", Fault::Status},
    {"hang-up", Fault::Hangup},
    {"noise and split frames", Fault::Noise},
};

struct Cell {
    const Operation* op;
    const FaultCase* fault;
    const FailureStatus* status;  // the failure-status fault only
    int channels;
};

std::string Hex2(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v & 0xFF);
    return text;
}

std::string Hex4(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", v & 0xFFFF);
    return text;
}

std::string CellName(const testing::TestParamInfo<Cell>& info) {
    const Cell& c = info.param;
    std::string name = std::string(c.op->name) + "_" + c.fault->name + "_";
    if (c.status) name += Hex2(c.status->code) + "_";
    name += std::to_string(c.channels);
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

std::vector<Cell> AllCells() {
    std::vector<Cell> cells;
    for (const auto& op : kOperations) {
        for (const auto& f : kFaults) {
            for (int n : {1, 8}) {
                if (f.fault != Fault::Status) {
                    cells.push_back({&op, &f, nullptr, n});
                    continue;
                }
                for (const auto& s : kStatuses) cells.push_back({&op, &f, &s, n});
            }
        }
    }
    return cells;
}

void PrintTo(const Cell& c, std::ostream* os) {
    *os << c.op->name << " / " << c.fault->name;
    if (c.status) *os << " " << Hex2(c.status->code);
    *os << " / " << c.channels;
}

kxsim::FaultRule Rule(RequestKind kind, std::uint32_t nth, FaultAction action,
                      std::uint8_t status = 0) {
    kxsim::FaultRule rule;
    rule.match.kind = kind;
    rule.match.nth = nth;
    rule.action = action;
    rule.status = status;
    return rule;
}

// ---- what a channel should end with ----

// The gauge at the end: a full bar, an empty one (the off-line start empties every bar), or the
// read-address mark of 250 of 500.
enum class Fill { Full, Empty, ReadAddressMark };

struct ChannelEnd {
    std::vector<std::string> lines;  // the channel's own lines, without time and prefix
    OperationCode operation = OperationCode::Idle;
    GaugeColour colour = GaugeColour::Blue;
    Fill fill = Fill::Full;
    std::optional<std::uint8_t> report;  // the chip result the unit reported by itself
};

// Values the lines carry that depend on the bench.
struct Values {
    std::uint16_t imageCrc = 0;    // CRC16 of the image over the chip's flash
    std::uint16_t damagedCrc = 0;  // the same over the faulted chip after one byte changed
    std::string uid;               // channel 1's chip UID as logged
    bool eep = false;              // the chip has EEP data
};

// The reports of one chip programmed by a unit on its own.
std::vector<std::string> ReportLines(int c, std::uint8_t result, bool eep) {
    std::vector<std::string> lines = {
        c == 1 ? "Initial Programming Interface ...." : "Start Auto-Programming....",
        "Chip Blank Checking....", "Do Chip Erasing....", "Do Main Flash Programming...."};
    if (eep) lines.push_back("Do EEP Data Programming....");
    lines.push_back("Do Main Flash Verification....");
    if (eep) lines.push_back("Do EEP Data Verification....");
    lines.push_back("Do Chip Option Byte Programming....");
    std::string done = "Progrmming Completed : ";
    if (result == kGood) {
        done += c == 1 ? "Successed !" : "Successed!";
    } else if (result == kReadProtectNotSet) {
        done += "Error：芯片未设定读保护！";
    } else {
        done += "Failed : Error=" + Hex2(result) + "!";
    }
    lines.push_back(done);
    lines.push_back(result == kGood ? "OK=1, NG=0." : "OK=0, NG=1.");
    return lines;
}

std::string VerifySuccess(std::uint16_t crc) {
    return "Verify Success : Chip CRC16 is " + Hex4(crc) + ".";
}

ChannelEnd Normal(const Operation& op, const Values& v, int c) {
    ChannelEnd end;
    switch (op.kind) {
        case Kind::Download:
            end.lines = {"开始下载数据......", "数据下载成功！"};
            // The start request that ends a download sets the unit programming on its own.
            for (auto& line : ReportLines(c, kGood, v.eep)) end.lines.push_back(line);
            end.report = kGood;
            break;
        case Kind::Auto:
            end.lines = {"芯片查空......",
                         "芯片 ：芯片为空！",
                         "芯片 ：开始芯片编程...",
                         "芯片 ：编程操作成功！",
                         "芯片 ：开始Flash数据校验......",
                         VerifySuccess(v.imageCrc)};
            break;
        case Kind::BlankCheck:
            end.lines = {"芯片查空......", "芯片 ：芯片为空！"};
            break;
        case Kind::Erase:
            end.lines = {"执行芯片擦除......", "芯片 ：擦除芯片操作成功！"};
            break;
        case Kind::Program:
            end.lines = {"开始编程......", "芯片 ：编程操作成功！"};
            break;
        case Kind::Verify:
            end.lines = {"开始Flash数据校验......", VerifySuccess(v.imageCrc)};
            break;
        case Kind::CrcRead:
            end.lines = {"Read Chip CRC16 is " + Hex4(v.imageCrc) + "/" + Hex4(v.imageCrc) + "."};
            break;
        case Kind::ChipId:
            end.lines = {"芯片 ：UID=" + v.uid};
            break;
        case Kind::MemoryRead:
            end.lines = {"读取芯片Main Flash......", "芯片 ：Main Flash读取成功！"};
            if (v.eep) end.lines.push_back("芯片 ：读取EEP数据成功！");
            break;
        case Kind::ReadAddress:
            // Any reply only ends the wait: no message, the bar at its mark.
            end.operation = OperationCode::ReadAddress;
            end.fill = Fill::ReadAddressMark;
            break;
        case Kind::Offline:
            // The units were sent no job: they program without EEP data.
            end.lines = ReportLines(c, kGood, false);
            end.report = kGood;
            break;
        case Kind::Firmware:
            end.lines = {"开始升级编程器" + std::to_string(c) + "固件......",
                         "Firmware " + std::to_string(c) + " Upgrade Completed!"};
            break;
    }
    return end;
}

// The faulted channel's end: the lines of a normal run up to the fault, then the fault's.
ChannelEnd Faulted(const Cell& cell, const Values& v, int c) {
    const Operation& op = *cell.op;
    const ChannelEnd normal = Normal(op, v, c);
    auto failed = [&](std::size_t before, const std::string& last) {
        ChannelEnd end;
        end.lines.assign(normal.lines.begin(),
                         normal.lines.begin() + static_cast<std::ptrdiff_t>(before));
        end.lines.push_back(last);
        end.colour = GaugeColour::Red;
        return end;
    };
    auto timedOut = [&](std::size_t before) {
        // The programmer itself did not answer a download; otherwise the chip.
        return failed(before, (op.kind == Kind::Download ? "编程器 " : "芯片 ") +
                                  std::to_string(c) + " ：操作超时！");
    };
    // Off-line, a unit that never starts sends nothing and no channel waits for it: the bar
    // stays as the off-line start left it.
    ChannelEnd neverStarted;
    neverStarted.fill = Fill::Empty;

    switch (cell.fault->fault) {
        case Fault::Noise:
            return normal;
        case Fault::Drop:
            // The start request has no reply to lose.
            if (op.kind == Kind::Offline) return normal;
            return timedOut(op.beforeFirst);
        case Fault::SilentFirst:
            if (op.kind == Kind::Offline) return neverStarted;
            return timedOut(op.beforeFirst);
        case Fault::Hangup: {
            // Said at once, and what ran there ends with it: no time-out follows.
            const std::string away = "unit on SIM" + std::to_string(c) + " went away";
            ChannelEnd end;
            if (op.kind == Kind::Offline) {
                end.lines = {away, "off-line production stopped (unit went away)"};
            } else {
                end.lines.assign(
                    normal.lines.begin(),
                    normal.lines.begin() + static_cast<std::ptrdiff_t>(op.beforeFirst));
                end.lines.push_back(away);
                end.lines.push_back("operation cut off (unit went away)");
            }
            end.colour = GaugeColour::Grey;
            return end;
        }
        case Fault::SilentMiddle:
            if (op.kind == Kind::Offline) return neverStarted;
            return timedOut(op.beforeMiddle);
        case Fault::Corrupt:
            // Off-line, the corrupted report vanishes; read address ends on any reply.
            if (op.kind == Kind::Offline || op.kind == Kind::ReadAddress) return normal;
            return failed(op.beforeFirst, "数据包校验错误！");
        case Fault::Status:
            break;
    }

    const std::uint8_t code = cell.status->code;
    switch (op.kind) {
        case Kind::ReadAddress:
            return normal;
        case Kind::Offline: {
            ChannelEnd end;
            end.lines = ReportLines(c, code, false);
            end.colour = GaugeColour::Red;
            end.report = code;
            return end;
        }
        case Kind::BlankCheck:
            if (code == kNotBlank) return failed(1, "芯片 ：芯片不为空！");
            break;
        case Kind::Auto:
            if (code == kNotBlank || ProtectedStatus(code)) {
                // The chip is erased, then programmed and verified as usual.
                ChannelEnd end = normal;
                std::vector<std::string> erase = {"芯片 ：芯片不为空！", "芯片 ：芯片擦除......",
                                                  "芯片 ：擦除芯片操作成功！"};
                if (code != kNotBlank)
                    erase = {"芯片 ：芯片已保护，擦除芯片...", "芯片 ：擦除芯片操作成功！"};
                end.lines.erase(end.lines.begin() + 1);  // "芯片 ：芯片为空！"
                end.lines.insert(end.lines.begin() + 1, erase.begin(), erase.end());
                return end;
            }
            break;
        case Kind::Verify:
            if (code == kCrcMismatch)
                return failed(1, "Verify Error : Chip CRC16 is " + Hex4(v.damagedCrc) + "/" +
                                     Hex4(v.imageCrc) + ".");
            break;
        case Kind::CrcRead:
            if (code == kCrcMismatch) {
                ChannelEnd end;
                end.lines = {"Read Chip CRC16 is " + Hex4(v.damagedCrc) + "/" + Hex4(v.imageCrc) +
                             "."};
                return end;
            }
            break;
        default:
            break;
    }
    return failed(op.beforeStatus, cell.status->text);
}

// Lines that belong to no channel: the command's own, and the production totals.
std::vector<std::string> CommonLines(const Operation& op, const std::vector<ChannelEnd>& ends) {
    std::vector<std::string> lines;
    switch (op.kind) {
        case Kind::Auto:
        case Kind::Download:
            lines.push_back(kx::kSeparatorLine);
            break;
        case Kind::CrcRead:
            lines.push_back("读取芯片CRC16校验和......");
            break;
        case Kind::ChipId:
            lines.push_back("读取芯片......");
            break;
        case Kind::Offline:
            lines.push_back("Start Off-Line Programming......");
            break;
        default:
            break;
    }
    // The units report in channel order: each sends its reports on the same tick.
    unsigned ok = 0, ng = 0;
    for (const ChannelEnd& end : ends) {
        if (!end.report) continue;
        (*end.report == kGood ? ok : ng) += 1;
        lines.push_back(">---------- Total OK Number is : " + std::to_string(ok) + ", NG is " +
                        std::to_string(ng) + " ----------");
    }
    return lines;
}

// The logged lines sorted by channel: a channel line, or a line that names its channel; the
// rest (index 0) belongs to none. Time stamps are checked and taken off.
std::vector<std::vector<std::string>> SortLines(const std::vector<std::string>& logged) {
    std::vector<std::vector<std::string>> by(kx::kChannels + 1);
    static const std::regex kNamed(
        R"((编程器|芯片) ([1-8]) ：操作超时！|开始升级编程器([1-8])固件\.{6}|)"
        R"(Firmware ([1-8]) Upgrade Completed!)");
    static const std::regex kChannelLine("Channel ([1-8]): (.*)");
    const std::string stamp = "> 14:03:22 ";
    for (const std::string& raw : logged) {
        if (raw.rfind("> ", 0) != 0) {
            by[0].push_back(raw);  // a line without time stamp
            continue;
        }
        EXPECT_EQ(raw.rfind(stamp, 0), 0u) << raw;
        const std::string line = raw.substr(std::min(stamp.size(), raw.size()));
        std::smatch m;
        if (std::regex_match(line, m, kChannelLine)) {
            by[static_cast<std::size_t>(std::stoi(m[1]))].push_back(m[2]);
        } else if (std::regex_match(line, m, kNamed)) {
            for (std::size_t g = 2; g < m.size(); ++g) {
                if (m[g].matched) by[static_cast<std::size_t>(std::stoi(m[g]))].push_back(line);
            }
        } else {
            by[0].push_back(line);
        }
    }
    return by;
}

// A firmware image of four blocks, the fourth byte of every group 0 as it never travels.
std::vector<std::uint8_t> FirmwareImage() {
    std::vector<std::uint8_t> image(4 * kx::fw::kBlockBytes);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = i % 4 == 3 ? 0 : static_cast<std::uint8_t>(i * 13 + 7);
    return image;
}

std::uint16_t ChipCrc(const kxsim::Chip& chip, std::uint32_t first, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = chip.Read(first + static_cast<std::uint32_t>(i));
    return kxsim::CrcCcittFalse(bytes.data(), bytes.size());
}

class FaultMatrix : public testing::TestWithParam<Cell> {};

}  // namespace

TEST_P(FaultMatrix, Cell) {
    const Cell& cell = GetParam();
    const Operation& op = *cell.op;
    const Fault fault = cell.fault->fault;
    kxtest::TempDir dir;
    {
        const auto file = kx::fw::Pack(FirmwareImage(), {});
        std::ofstream(dir.path() / kx::kFirmwareFileName, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
    }
    kxsim::SimBench bench(cell.channels);
    kx::Core& core = bench.Core();
    core.FormShow(dir.str(), {});
    ASSERT_TRUE(core.Firmware().Loaded());
    core.Timer2Timer();
    bench.Pump();
    ASSERT_EQ(core.Search().FoundCount(), cell.channels);
    ASSERT_TRUE(core.Job().SelectChipByName("FU6812L"));
    std::vector<std::uint8_t> image(core.Job().Settings().FlashEnd + 1);
    for (std::uint32_t a = 0; a < image.size(); ++a)
        image[a] = static_cast<std::uint8_t>(a ^ (a >> 8));
    core.Image().LoadBytes(core.Job().Settings().FlashStart, image);
    if (op.programFirst) {
        core.SpdBtnProgClick();
        ASSERT_TRUE(bench.RunUntilIdle());
    }

    Values values;
    const std::size_t flashBytes = std::size_t{core.Job().Settings().FlashKB} * 1024;
    values.imageCrc = kxsim::CrcCcittFalse(
        core.Image().Target().data() + core.Job().Settings().FlashStart, flashBytes);
    values.eep = core.Job().Settings().EepSize != 0;
    for (const std::uint8_t b : bench.Unit(1).ChipState().uid)
        values.uid += Hex2(b).substr(2) + " ";

    // The faulted channel: the last one of an all-channel command, channel 1 of the others.
    const int faulted = op.channelOneOnly ? 1 : cell.channels;
    kxsim::SimUnit& unit = bench.Unit(faulted);
    kxsim::UnitConfig& config = unit.Config();
    const std::uint32_t firstNth = unit.CountOf(op.firstKind) + 1;
    const std::uint32_t middleNth = unit.CountOf(op.middleKind) + op.middleNth;
    const bool chipStatus = fault == Fault::Status && cell.status->code == kCrcMismatch &&
                            (op.kind == Kind::Verify || op.kind == Kind::CrcRead);
    switch (fault) {
        case Fault::SilentFirst:
            config.silentFrom = unit.RequestCount() + 1;
            break;
        case Fault::SilentMiddle:
            if (op.middleNth == 1) {
                config.silentFrom = unit.RequestCount() + 1;  // no middle: silent from the one
            } else {
                config.faults.push_back(Rule(op.middleKind, middleNth, FaultAction::Drop));
            }
            break;
        case Fault::Drop:
            config.faults.push_back(Rule(op.firstKind, firstNth, FaultAction::Drop));
            break;
        case Fault::Corrupt:
            config.faults.push_back(Rule(op.firstKind, firstNth, FaultAction::Corrupt));
            break;
        case Fault::Status:
            if (op.kind == Kind::Offline) {
                // Programming on its own, the unit gives the status in its final report.
                config.results = {cell.status->code};
            } else if (chipStatus) {
                // A CRC mismatch is the status of the verify reply itself: the chip no longer
                // holds the image.
                kxsim::Chip& chip = unit.ChipState();
                const std::uint32_t at = core.Job().Settings().FlashStart + 100;
                const std::uint8_t changed = static_cast<std::uint8_t>(chip.Read(at) ^ 0x5A);
                chip.Write(at, &changed, 1);
                values.damagedCrc = ChipCrc(chip, core.Job().Settings().FlashStart, flashBytes);
            } else {
                const std::uint32_t nth = unit.CountOf(op.statusKind) + op.statusNth;
                config.faults.push_back(
                    Rule(op.statusKind, nth, FaultAction::Status, cell.status->code));
            }
            break;
        case Fault::Hangup:
            config.faults.push_back(Rule(op.firstKind, firstNth, FaultAction::Hangup));
            break;
        case Fault::Noise:
            config.chunkSize = 7;
            config.noise = true;
            break;
    }

    // The channels a channel-1 command leaves alone keep what they had.
    std::vector<kx::ChannelRecord> before;
    for (int c = 1; c <= cell.channels; ++c) before.push_back(core.Channel(c));

    auto& host = bench.Host();
    host.logged.clear();
    (core.*op.command)();
    if (fault == Fault::Corrupt && op.kind == Kind::Offline) {
        // A final report whose result byte changed without its check byte: it must vanish.
        auto packet = kxsim::InfoPacket(0xF0, kGood, 0, 0);
        packet[2] = 0x31;
        std::vector<std::uint8_t> frame(2 * packet.size() + 7);
        frame.resize(kx::EncodeFrame(packet.data(), static_cast<std::uint16_t>(packet.size()),
                                     frame.data()));
        core.OnReceiveData(faulted, frame.data(), frame.size());
    }
    ASSERT_TRUE(bench.RunUntilIdle(20000));

    std::vector<ChannelEnd> ends;
    for (int c = 1; c <= cell.channels; ++c) {
        if (c == faulted) {
            ends.push_back(Faulted(cell, values, c));
        } else if (op.channelOneOnly) {
            ends.emplace_back();  // no lines; the state is compared with the one before
        } else {
            ends.push_back(Normal(op, values, c));
        }
    }

    const auto lines = SortLines(host.logged);
    EXPECT_EQ(lines[0], CommonLines(op, ends));
    for (int c = 1; c <= kx::kChannels; ++c) {
        const std::size_t i = static_cast<std::size_t>(c);
        if (c > cell.channels) {
            EXPECT_TRUE(lines[i].empty()) << "channel " << c;
            continue;
        }
        const ChannelEnd& want = ends[i - 1];
        const kx::ChannelRecord& ch = core.Channel(c);
        EXPECT_EQ(lines[i], want.lines) << "channel " << c;
        EXPECT_FALSE(ch.Busy()) << "channel " << c;
        EXPECT_TRUE(bench.Unit(c).Violations().empty())
            << "channel " << c << ": " << bench.Unit(c).Violations().front();
        if (op.channelOneOnly && c != faulted) {
            const kx::ChannelRecord& was = before[i - 1];
            EXPECT_EQ(ch.Operation(), was.Operation()) << "channel " << c;
            EXPECT_EQ(ch.gauge().position, was.gauge().position) << "channel " << c;
            EXPECT_EQ(ch.gauge().maximum, was.gauge().maximum) << "channel " << c;
            EXPECT_EQ(ch.gauge().colour, was.gauge().colour) << "channel " << c;
            continue;
        }
        EXPECT_EQ(ch.Operation(), want.operation) << "channel " << c;
        EXPECT_EQ(ch.gauge().colour, want.colour) << "channel " << c;
        switch (want.fill) {
            case Fill::Full:
                EXPECT_EQ(ch.gauge().position, ch.gauge().maximum) << "channel " << c;
                break;
            case Fill::Empty:
                EXPECT_EQ(ch.gauge().position, 0u) << "channel " << c;
                break;
            case Fill::ReadAddressMark:
                EXPECT_EQ(ch.gauge().position, 250u) << "channel " << c;
                EXPECT_EQ(ch.gauge().maximum, 500u) << "channel " << c;
                break;
        }
        // After the off-line start the units are no longer identified; a unit that hung up
        // is gone.
        const bool identified =
            op.kind != Kind::Offline && !(c == faulted && fault == Fault::Hangup);
        EXPECT_EQ(ch.Identified(), identified) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(AllCells, FaultMatrix, testing::ValuesIn(AllCells()), CellName);
