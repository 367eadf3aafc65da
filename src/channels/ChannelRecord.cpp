// Channel primitives: the start and end of every operation, result messages, time-outs.
#include "channels/ChannelRecord.h"

#include <cstdio>

#include "app/Core.h"

namespace kx {

namespace {

struct ResultEntry {
    std::uint8_t code;
    const char* text;
};

constexpr ResultEntry kResultTable[] = {
    {0x00, "操作成功！"},
    {0x04, "芯片未擦除！"},
    {0x06, "操作成功！"},
    {0x0B, "芯片没有响应！"},
    {0x10, "芯片已被写保护！"},
    {0x13, "芯片已被读保护！"},
    {0x23, "数据包校验错误！"},
    {0x25, "不认识的命令！"},
    {0x2A, "数据包错误！"},
    {0x2C, "Flash Memory错误！"},
    {0x2D, "写EEP/OTP数据错误！"},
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
    {0xE0, "串口通讯错误！"},
};

}  // namespace

std::string ResultText(std::uint8_t code) {
    for (const ResultEntry& e : kResultTable) {
        if (e.code == code) return e.text;
    }
    // The "0" before the decimal field is part of the text: code 5 reads 05, 0xAB 0171.
    char text[96];
    std::snprintf(text, sizeof text, "操作失败！错误代码: 0%u(0x%02X)！",
                  static_cast<unsigned>(code), static_cast<unsigned>(code));
    return text;
}

void Core::ResetChannels() {
    for (ChannelRecord& ch : channels_) {
        ch.Identified = false;
        ch.Busy = false;
        ch.AutoSequence = false;
        ch.Operation = OperationCode::Idle;
        ch.Step = 0;
        ch.BlockCounter = 0;
        ch.BlockTotal = 0;
        ch.TimeoutTicks = 0;
        ch.RxCount = 0;
        ch.OkCount = 0;
        ch.NgCount = 0;
        ch.gauge.position = 0;
        ch.gauge.colour = GaugeColour::Blue;
    }
    GaugesChanged();
}

void Core::BeginOperation(int channel, std::uint16_t timeoutTicks, std::uint16_t blockTotal) {
    ChannelRecord& ch = Channel(channel);
    ch.Step = 0;
    ch.Busy = true;
    ch.BlockCounter = 0;
    ch.BlockTotal = blockTotal;
    if (timeoutTicks != 0) {
        // A time-scaled gauge: the bar measures the time the unit is given.
        ch.TimeoutTicks = timeoutTicks;
        ch.gauge.maximum = timeoutTicks;
    } else {
        // A block-scaled gauge: the bar measures blocks; 500 ticks (5 s) until the first reply.
        ch.TimeoutTicks = 500;
        ch.gauge.maximum = blockTotal;
    }
    ch.gauge.position = 2;
    ch.gauge.colour = GaugeColour::Blue;
    GaugesChanged();
}

void Core::EndOperation(int channel, bool failed) {
    ChannelRecord& ch = Channel(channel);
    ch.Busy = false;
    ch.Operation = OperationCode::Idle;
    ch.TimeoutTicks = 0;
    ch.gauge.colour = failed ? GaugeColour::Red : GaugeColour::Blue;
    ch.gauge.position = ch.gauge.maximum;
    GaugesChanged();
    // The operation's last line follows: it reaches the run log file on the next tick.
    log_.FlushRunLogSoon();
}

void Core::ReportResult(int channel, std::uint8_t code) {
    const bool ok = IsSuccess(code);
    EndOperation(channel, !ok);
    if (ok) host_.Beep();
    const std::string text = ResultText(code);
    TellEnded(channel, ok ? EndResult::Ok : EndResult::Failed, code, text);
    LogChannelLine(channel, text);
}

void Core::Timer1Timer() {
    log_.Tick();
    bool changed = false;
    for (ChannelRecord& ch : channels_) {
        if (!ch.Busy) continue;
        if (ch.Operation == OperationCode::Erase || ch.Operation == OperationCode::BlankCheck) {
            // The unit sends nothing while it erases or checks; the bar creeps meanwhile.
            if (ch.gauge.position < ch.gauge.maximum) {
                ++ch.gauge.position;
                changed = true;
            }
        }
        if (ch.TimeoutTicks > 0) --ch.TimeoutTicks;
        if (ch.TimeoutTicks == 0) {
            const std::string who = ch.Operation == OperationCode::Download ? "编程器 " : "芯片 ";
            const std::string text = who + std::to_string(ch.number) + " ：操作超时！";
            TellEnded(ch.number, ch.PortLost ? EndResult::PortLost : EndResult::TimedOut,
                      std::nullopt, text);
            LogLine(text);
            EndOperation(ch.number, true);
            changed = false;  // EndOperation has announced the gauges already
        }
    }
    if (changed) GaugesChanged();
}

}  // namespace kx
