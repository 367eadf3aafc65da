// The English meaning of the window's own (Chinese) message-box texts, for the hosts that
// speak English beside them: kxcli prints a box as "TEXT [MEANING]". The texts themselves
// stay as the window shows them.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace kx {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kBoxEnglish{{
    {"未加载目标文件！", "no object file loaded"},
    {"请加载目标文件！", "load an object file first"},
    {"未选择芯片型号！", "no chip type chosen"},
    {"请先选择芯片型号！", "choose the chip type first"},
    {"请选择并确认芯片型号！", "choose and confirm the chip type"},
    {"请先选择芯片并加载数据文件！", "choose the chip and load a data file first"},
    {"请输入有效的序列号数据!", "enter valid serial-number data"},
    {"没有找到编程器固件文件 \"VozIRID.FWR\"，请检查！",
     "the programmer firmware file \"VozIRID.FWR\" was not found; please check"},
}};

// The meaning of a box text, empty when the text is not one of the window's Chinese texts.
inline std::string_view BoxEnglish(std::string_view text) {
    for (const auto& [chinese, english] : kBoxEnglish)
        if (text == chinese) return english;
    return {};
}

// The text as a host that speaks English prints it: with its meaning in brackets after it.
inline std::string WithEnglish(const std::string& text) {
    const std::string_view english = BoxEnglish(text);
    return english.empty() ? text : text + " [" + std::string(english) + "]";
}

}  // namespace kx
