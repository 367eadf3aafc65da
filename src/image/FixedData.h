// Serial numbers and fixed data: the choices of the fixed-data dialog and the conversion of
// its data field into the bytes written into the target image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// RadioGrpSN: "主数据地址区", "EEP数据地址区".
enum class FixedDataArea : std::uint8_t { Main = 0, Eep = 1 };
// RadioGroupFM: "字符串数据", "16进制数据".
enum class FixedDataFormat : std::uint8_t { Text = 0, Hex = 1 };

// The dialog's radio groups; they keep their last choice between showings.
struct FixedDataChoice {
    FixedDataArea area = FixedDataArea::Main;
    FixedDataFormat format = FixedDataFormat::Text;
};

enum class FixedDataResult : std::uint8_t {
    Written,
    NoData,      // "请输入有效的序列号数据!" was shown
    BadAddress,  // the address field is not a number (the conversion error was shown)
};

// The data field as the dialog keeps it: letters in upper case.
std::string UpperCaseLetters(std::string_view text);

// Text: the characters' bytes. Hex: one byte per blank-separated token, its characters read
// as hex digits (any other character counts as 0), the value modulo 256.
std::vector<std::uint8_t> FixedDataBytes(FixedDataFormat format, std::string_view data);

}  // namespace kx
