// Serial-number controls and the fixed data written into the target image.
//
// The program never counts serial numbers itself: the units do, from the start value,
// increment and address that the settings block carries. Fixed data are written into the
// image before it is downloaded.
#include "image/FixedData.h"

#include <cstdio>

#include "app/Core.h"

namespace kx {

namespace {

// Fixed data wrap within the first MiB of the image, counted from FlashStart.
constexpr std::uint32_t kFixedDataWindow = 0x100000;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

}  // namespace

std::string UpperCaseLetters(std::string_view text) {
    std::string upper(text);
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return upper;
}

std::vector<std::uint8_t> FixedDataBytes(FixedDataFormat format, std::string_view data) {
    std::vector<std::uint8_t> bytes;
    if (format == FixedDataFormat::Text) {
        bytes.assign(data.begin(), data.end());
        return bytes;
    }
    std::size_t i = 0;
    while (i < data.size()) {
        while (i < data.size() && data[i] == ' ') ++i;
        if (i == data.size()) break;
        unsigned value = 0;  // modulo 256: a longer token keeps its last two digits
        for (; i < data.size() && data[i] != ' '; ++i)
            value = (value * 16 + static_cast<unsigned>(HexDigit(data[i]))) & 0xFF;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

void Core::CheckBoxSNClick() {
    Controls.SerialFieldsEnabled = Controls.CheckBoxSN;
    host_.Changed(View::Job);
}

void Core::ChkBoxSNDPClick() {
    const auto value = ParseInteger(Controls.SNEdit1, 64);
    if (!value) {
        ConversionError(Controls.SNEdit1);
        return;
    }
    char text[24];
    std::snprintf(text, sizeof text, Controls.ChkBoxSNDP ? "%u" : "0x%08X",
                  static_cast<unsigned>(static_cast<std::uint32_t>(*value)));
    Controls.SNEdit1 = text;
    host_.Changed(View::Job);
}

void Core::ButtonCfgSNClick() {
    if (!ChipConfirmed || !ImageLoaded) {
        host_.WarningBox("请先选择芯片并加载数据文件！");
        return;
    }
    host_.RunConfigSNDialog();
}

std::string Core::FixedDataAddressText(FixedDataArea area) const {
    return Hex8(area == FixedDataArea::Eep ? Job.EepStart : Job.FlashStart);
}

FixedDataResult Core::WriteFixedData(const std::string& addressText, FixedDataArea area,
                                     FixedDataFormat format, const std::string& data) {
    if (data.empty()) {
        host_.MessageBox("请输入有效的序列号数据!");
        return FixedDataResult::NoData;
    }
    const auto address = ParseInteger(addressText, 64);
    if (!address) {
        ConversionError(addressText);
        return FixedDataResult::BadAddress;
    }
    const auto a = static_cast<std::uint32_t>(*address);
    const std::vector<std::uint8_t> bytes = FixedDataBytes(format, UpperCaseLetters(data));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint32_t at =
            (a + static_cast<std::uint32_t>(i) - Job.FlashStart) % kFixedDataWindow;
        TargetImage[at] = bytes[i];
    }
    if (area == FixedDataArea::Main) FillMainGrid(Job.FlashStart, Job.FlashEnd);
    host_.Changed(View::MainGrid);
    return FixedDataResult::Written;
}

}  // namespace kx
