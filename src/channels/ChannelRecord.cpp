// The operator's message for each result code.
#include "channels/ChannelRecord.h"

#include <cstdio>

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

}  // namespace kx
