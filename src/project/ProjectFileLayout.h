// The project file's fixed values: field offsets, the four masks, the programmer model names,
// and the layout of the window-settings copy kept in the CFG section. docs/project-file.md
// describes the whole file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kx::prj {

inline constexpr std::string_view kSignature = "Belmar";
inline constexpr std::uint8_t kFormatNumber = 1;
inline constexpr const char* kExtension = ".pkb";

// The name mask covers the model name, chip name and comment; each section tag has its own.
// No tag letter equals its mask, so no masked tag byte is 0.
inline constexpr std::uint8_t kNameMask = 0xB5;
inline constexpr std::uint8_t kCfgTagMask = 0x4E;
inline constexpr std::uint8_t kMfmTagMask = 0x71;
inline constexpr std::uint8_t kEepTagMask = 0x2D;

// Header offsets (all integers little-endian).
inline constexpr std::size_t kModelIndexAt = 7;
inline constexpr std::size_t kModelNameAt = 8, kModelNameSize = 16;
inline constexpr std::size_t kChipNameAt = 24, kChipNameSize = 20;
inline constexpr std::size_t kCommentAt = 44, kCommentSize = 48;
inline constexpr std::size_t kMaxCountAt = 156;
inline constexpr std::size_t kSnFlagsAt = 256;
inline constexpr std::size_t kFlashSizeAt = 258;
inline constexpr std::size_t kEepSizeAt = 262;
inline constexpr std::size_t kFlashStartAt = 280;
inline constexpr std::size_t kEepStartAt = 284;
inline constexpr std::size_t kReservedAt = 288;
inline constexpr std::size_t kLayoutFlagsAt = 305;
inline constexpr std::size_t kChecksumsAt = 306;  // six 4-byte words
inline constexpr std::size_t kPadAt = 354;
inline constexpr std::size_t kPadSize = 2049;  // only the first 1024 bytes mask data
inline constexpr std::size_t kHeaderSize = kPadAt + kPadSize;  // 2403: the CFG tag follows

// A masked section renews its key after every 1024 data bytes.
inline constexpr std::size_t kKeyRun = 1024;
inline constexpr std::size_t kCfgSize = 1024;
inline constexpr std::size_t kEepStagingSize = 32768;
inline constexpr std::size_t kTrailerSize = 256;
// Layout flags bit 0: the main-flash section belongs at image index 0.
inline constexpr std::uint8_t kFlashAtZero = 0x01;

// The model index after start-up.
inline constexpr std::uint8_t kDefaultModelIndex = 59;

// Programmer model names by model index; other indexes are named kOtherModelName.
struct ModelName {
    std::uint8_t index;
    std::string_view name;  // at most 16 characters
};
inline constexpr std::array<ModelName, 4> kModelNames{{
    {57, "Korvex200QTS-4"},
    {58, "Korvex200QTS-1"},
    {59, "Korvex200QTS"},
    {60, "Korvex200QTS-X"},
}};
inline constexpr std::string_view kOtherModelName = "Korvex200xx";

inline constexpr std::string_view ModelNameOf(std::uint8_t index) {
    for (const ModelName& m : kModelNames)
        if (m.index == index) return m.name;
    return kOtherModelName;
}

// ---- the window-settings copy: CFG bytes 512 … 1023 ----
// 0: marker "KXWS"; 4: layout number; 5: payload length L (2 bytes); 7: the payload;
// 7 + L: CRC-16/CCITT-FALSE of bytes 0 … 6 + L (2 bytes); zeros to the end.
inline constexpr std::size_t kSettingsCopyAt = 512;
inline constexpr std::size_t kSettingsCopySize = 512;
inline constexpr std::string_view kSettingsCopyMarker = "KXWS";
inline constexpr std::uint8_t kSettingsCopyLayout = 1;
inline constexpr std::size_t kSettingsCopyHead = 7;
inline constexpr std::size_t kSettingsCopyMaxPayload = kSettingsCopySize - kSettingsCopyHead - 2;

}  // namespace kx::prj
