// The operator's message for each result code.
#include "channels/ChannelRecord.h"

#include <cstdio>

namespace kx {

namespace {

// Turns a one-byte status into the sentence the operator reads: ResultText searches the constant
// table and, for a code without an entry, builds a failure message from the number itself, so each
// byte value yields some text.
struct ResultEntry {
    std::uint8_t code;
    const char* text;
};

constexpr ResultEntry kResultTable[] = {
    {ResultCode::Ok, "操作成功！"},
    {ResultCode::NotErased, "芯片未擦除！"},
    {ResultCode::Done, "操作成功！"},
    {ResultCode::NoChipResponse, "芯片没有响应！"},
    {ResultCode::WriteProtected, "芯片已被写保护！"},
    {ResultCode::ReadProtected, "芯片已被读保护！"},
    {ResultCode::CheckError, "数据包校验错误！"},
    {ResultCode::UnknownCommand, "不认识的命令！"},
    {ResultCode::FrameError, "数据包错误！"},
    {ResultCode::FlashMemoryError, "Flash Memory错误！"},
    {ResultCode::EepWriteError, "写EEP/OTP数据错误！"},
    {ResultCode::DataCheckError, "数据校验错误！"},
    {ResultCode::ChipChecksumWrong, "芯片校验和不正确！"},
    {ResultCode::WrongChipType, "芯片类型不正确！"},
    {ResultCode::WrongChipMaker, "芯片厂家型号不正确！"},
    {ResultCode::CommandTimeout, "命令执行超时！"},
    {ResultCode::CommandFailed, "命令执行错误！"},
    {ResultCode::SerialNumberWriteError, "写序列好数据错误！"},
    {ResultCode::OptionByteError, "写Option Byte出错！"},
    {ResultCode::FlashSizeMismatch, "Flash的大小与芯片不匹配"},
    {ResultCode::AddressOutOfRange, "地址空间超出芯片范围！"},
    {ResultCode::MaybeProtected, "非法操作，芯片可能被保护！"},
    {ResultCode::InterfaceInitError, "初始化编程接口错误！"},
    {ResultCode::SerialLinkError, "串口通讯错误！"},
};

}  // namespace

std::string ResultText(std::uint8_t code) {
    // The scan runs in table order, so if two entries carried the same code the earlier one would
    // win.
    for (const ResultEntry& e : kResultTable) {
        if (e.code == code) return e.text;
    }
    // The "0" before the decimal field is part of the text: code 5 reads 05, 0xAB 0171.
    char text[96];
    // In UTF-8 the longest result is 42 bytes plus the terminator, well inside the 96; snprintf
    // would cut a longer text. The casts give %u and %02X the unsigned int they expect.
    std::snprintf(text, sizeof text, "操作失败！错误代码: 0%u(0x%02X)！",
                  static_cast<unsigned>(code), static_cast<unsigned>(code));
    return text;
}

}  // namespace kx
