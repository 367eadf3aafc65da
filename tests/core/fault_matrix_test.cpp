// The fault matrix: every operation × every line fault × one and eight channels, on
// simulated units. Each cell checks the final state of every channel and the lines logged.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "fakes.h"
#include "sim/SimLink.h"

using kx::GaugeColour;
using kx::OperationCode;
using kxsim::FaultAction;
using kxsim::RequestKind;

namespace {

struct Operation {
    const char* name;
    void (kx::Core::*command)();
    bool channelOneOnly;
    RequestKind firstKind;   // the kind of the operation's first request
    RequestKind middleKind;  // a request in the middle (the second of its kind)
    std::uint32_t middleNth;
    bool programFirst;        // the chips hold the image before the operation runs
    const char* successLine;  // prefix of the channel's last line on success; "" for none
    bool download;            // a silent unit is the programmer's time-out
};

const Operation kOperations[] = {
    {"download", &kx::Core::SpdBtnDownLoadClick, false, RequestKind::Settings,
     RequestKind::FlashData, 2, false, "数据下载成功！", true},
    {"auto", &kx::Core::AutoSpdBtnClick, false, RequestKind::BlankCheck, RequestKind::ProgramBlock,
     2, false, "Verify Success : Chip CRC16 is 0x", false},
    {"blank check", &kx::Core::SpdBtnBlankChkClick, false, RequestKind::BlankCheck,
     RequestKind::BlankCheck, 1, false, "芯片 ：芯片为空！", false},
    {"erase", &kx::Core::SpdBtnEraseClick, false, RequestKind::Erase, RequestKind::Erase, 1, false,
     "芯片 ：擦除芯片操作成功！", false},
    {"program", &kx::Core::SpdBtnProgClick, false, RequestKind::ProgramBlock,
     RequestKind::ProgramBlock, 2, false, "芯片 ：编程操作成功！", false},
    {"verify", &kx::Core::SpdBtnVerifyClick, false, RequestKind::Verify, RequestKind::Verify, 1,
     true, "Verify Success : Chip CRC16 is 0x", false},
    {"crc read", &kx::Core::ReadChipCheckSum1Click, true, RequestKind::Verify, RequestKind::Verify,
     1, true, "Read Chip CRC16 is 0x", false},
    {"chip id", &kx::Core::ReadRV32xxChipID1Click, true, RequestKind::ReadId, RequestKind::ReadId,
     1, false, "芯片 ：UID=", false},
    {"memory read", &kx::Core::ReadChipMemory1Click, true, RequestKind::ReadFlash,
     RequestKind::ReadFlash, 2, true, "芯片 ：Main Flash读取成功！", false},
    {"read address", &kx::Core::ReadAddress1Click, true, RequestKind::ReadAddress,
     RequestKind::ReadAddress, 1, false, "", false},
};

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
    int channels;
};

std::string CellName(const testing::TestParamInfo<Cell>& info) {
    std::string name = std::string(info.param.op->name) + "_" + info.param.fault->name + "_" +
                       std::to_string(info.param.channels);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

std::vector<Cell> AllCells() {
    std::vector<Cell> cells;
    for (const auto& op : kOperations) {
        for (const auto& f : kFaults) {
            for (int n : {1, 8}) cells.push_back({&op, &f, n});
        }
    }
    return cells;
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

class FaultMatrix : public testing::TestWithParam<Cell> {};

void PrintTo(const Cell& c, std::ostream* os) {
    *os << c.op->name << " / " << c.fault->name << " / " << c.channels;
}

bool HasLineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

}  // namespace

TEST_P(FaultMatrix, Cell) {
    const Cell& cell = GetParam();
    const Operation& op = *cell.op;
    kxtest::TempDir dir;
    kxsim::SimBench bench(cell.channels);
    kx::Core& core = bench.Core();
    core.FormShow(dir.str(), {});
    core.Timer2Timer();
    bench.Pump();
    ASSERT_TRUE(core.SelectChipByName("FU6812L"));
    for (std::uint32_t a = 0; a <= core.Job.FlashEnd; ++a)
        core.TargetImage[a] = static_cast<std::uint8_t>(a ^ (a >> 8));
    core.FileFirst = 0;
    core.FileLast = core.Job.FlashEnd;
    core.ImageLoaded = true;
    core.ReportRanges(0, core.Job.FlashEnd);
    if (op.programFirst) {
        core.SpdBtnProgClick();
        ASSERT_TRUE(bench.RunUntilIdle());
    }

    // The faulted channel: the last one of an all-channel command, channel 1 of the others.
    const int faulted = op.channelOneOnly ? 1 : cell.channels;
    kxsim::UnitConfig& config = bench.Unit(faulted).Config();
    const std::uint32_t seen = bench.Unit(faulted).CountOf(op.firstKind);
    const std::uint32_t seenMiddle = bench.Unit(faulted).CountOf(op.middleKind);
    const std::uint32_t middleNth = seenMiddle + op.middleNth;
    switch (cell.fault->fault) {
        case Fault::SilentFirst:
            config.silentFrom = bench.Unit(faulted).RequestCount() + 1;
            break;
        case Fault::SilentMiddle:
            config.faults.push_back(Rule(op.middleKind, middleNth, FaultAction::Drop));
            config.silentFrom = 0;
            break;
        case Fault::Drop:
            config.faults.push_back(Rule(op.firstKind, seen + 1, FaultAction::Drop));
            break;
        case Fault::Corrupt:
            config.faults.push_back(Rule(op.firstKind, seen + 1, FaultAction::Corrupt));
            break;
        case Fault::Status:
            config.faults.push_back(Rule(op.middleKind, middleNth, FaultAction::Status, 0x2C));
            break;
        case Fault::Hangup:
            config.faults.push_back(Rule(op.firstKind, seen + 1, FaultAction::Hangup));
            break;
        case Fault::Noise:
            config.chunkSize = 7;
            config.noise = true;
            break;
    }
    if (cell.fault->fault == Fault::SilentMiddle && op.middleNth == 1) {
        // A single-request operation has no middle: silence from its one request.
        config.faults.clear();
        config.silentFrom = bench.Unit(faulted).RequestCount() + 1;
    }

    auto& host = bench.Host();
    host.logged.clear();
    (core.*op.command)();
    ASSERT_TRUE(bench.RunUntilIdle(20000));

    auto channelLines = [&](int c) {
        const std::string prefix = " Channel " + std::to_string(c) + ": ";
        std::vector<std::string> lines;
        for (const auto& line : host.logged) {
            const auto at = line.find(prefix);
            if (at != std::string::npos) lines.push_back(line.substr(at + prefix.size()));
        }
        return lines;
    };
    const std::string timeoutLine = std::string("> 14:03:22 ") +
                                    (op.download ? "编程器 " : "芯片 ") + std::to_string(faulted) +
                                    " ：操作超时！";
    const auto timeouts = std::count_if(
        host.logged.begin(), host.logged.end(),
        [](const std::string& l) { return l.find("：操作超时！") != std::string::npos; });

    const bool readAddress = op.successLine[0] == '\0';
    const Fault f = cell.fault->fault;
    const bool silent = f == Fault::SilentFirst || f == Fault::SilentMiddle || f == Fault::Drop ||
                        f == Fault::Hangup;
    const kx::ChannelRecord& ch = core.Channel(faulted);
    EXPECT_FALSE(ch.Busy);
    if (silent) {
        EXPECT_EQ(timeouts, 1);
        EXPECT_NE(std::find(host.logged.begin(), host.logged.end(), timeoutLine), host.logged.end())
            << timeoutLine;
        EXPECT_EQ(ch.Operation, OperationCode::Idle);
        EXPECT_EQ(ch.gauge.colour, GaugeColour::Red);
        EXPECT_EQ(ch.gauge.position, ch.gauge.maximum);
        if (f == Fault::Hangup) {
            EXPECT_FALSE(ch.Identified);
        }
    } else if (readAddress) {
        // Any reply only ends the wait: no message, the gauge half way.
        EXPECT_EQ(timeouts, 0);
        EXPECT_TRUE(channelLines(1).empty());
        EXPECT_EQ(ch.Operation, OperationCode::ReadAddress);
        EXPECT_EQ(ch.gauge.position, 250u);
    } else if (f == Fault::Noise) {
        EXPECT_EQ(timeouts, 0);
        EXPECT_TRUE(HasLineStarting(channelLines(faulted), op.successLine));
        EXPECT_EQ(ch.gauge.colour, GaugeColour::Blue);
    } else {
        EXPECT_EQ(timeouts, 0);
        ASSERT_FALSE(channelLines(faulted).empty());
        EXPECT_EQ(channelLines(faulted).back(),
                  f == Fault::Corrupt ? "数据包校验错误！" : "Flash Memory错误！");
        EXPECT_EQ(ch.Operation, OperationCode::Idle);
        EXPECT_EQ(ch.gauge.colour, GaugeColour::Red);
        EXPECT_EQ(ch.gauge.position, ch.gauge.maximum);
    }

    // Every other channel finished normally (or, for channel-1 commands, was left alone).
    for (int c = 1; c <= cell.channels; ++c) {
        if (c == faulted) continue;
        const auto lines = channelLines(c);
        if (op.channelOneOnly) {
            EXPECT_TRUE(lines.empty()) << c;
            continue;
        }
        // A download ends with the start request, after which a unit reports its chips.
        EXPECT_TRUE(HasLineStarting(lines, op.successLine)) << c;
        EXPECT_EQ(core.Channel(c).gauge.colour, GaugeColour::Blue) << c;
        EXPECT_FALSE(core.Channel(c).Busy) << c;
        EXPECT_TRUE(bench.Unit(c).Violations().empty()) << c;
    }
}

INSTANTIATE_TEST_SUITE_P(AllCells, FaultMatrix, testing::ValuesIn(AllCells()), CellName);
