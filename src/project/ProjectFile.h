// Project files (.pkb): the whole job in one masked, summed file. The format functions here
// are pure: EncodeProject turns file contents into bytes, DecodeProject checks a whole file
// and returns its contents or the message for the operator, without touching any job.
// The core's save and load (Core::SaveProject, Core::LoadProject) sit on top of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "job/JobSettings.h"
#include "job/SettingsControls.h"
#include "project/ProjectFileLayout.h"

namespace kx {

inline constexpr const char* kProjectSuccess = "Project File Open Success!";
inline constexpr const char* kProjectCorrupted = "Project File Data Has Been Corrupted!";
inline constexpr const char* kProjectNotBelmar = "Not Valid Belmar Project File!";

// What the program keeps for project files between operations.
struct ProjectState {
    std::uint8_t ModelIndex = prj::kDefaultModelIndex;  // replaced by every load
    std::string ModelName;                              // as the last load read it; not used
    std::string Comment;                                // written back as the last load left it
    std::uint32_t Reserved = 0;                         // likewise
    // The EEP section of the last load (its length is EepLength).
    std::vector<std::uint8_t> EepStaging = std::vector<std::uint8_t>(prj::kEepStagingSize, 0);
    std::uint16_t EepLength = 0;
};

// Everything a project file holds, field by field.
struct ProjectContents {
    std::uint8_t formatNumber = prj::kFormatNumber;
    std::uint8_t modelIndex = prj::kDefaultModelIndex;
    std::string modelName;
    std::string chipName;  // stored as its first 20 bytes
    std::string comment;   // stored as its first 48 bytes
    std::uint32_t maxCount = 0;
    std::uint8_t snFlags = 0;  // bit 0 decimal display, bit 2 big-endian
    std::uint16_t eepSize = 0;
    std::uint32_t flashStart = 0;
    std::uint32_t eepStart = 0;
    std::uint32_t reserved = 0;
    std::uint8_t layoutFlags = 0;
    // ChipChecksum, LibChecksum, AuxSum1, AuxSum2, AuxSum4, AuxSum3 (the file's order).
    std::array<std::uint16_t, 6> sums{};
    std::array<std::uint8_t, prj::kCfgSize> cfg{};
    std::vector<std::uint8_t> flash;  // its size is the flash size field
    std::vector<std::uint8_t> eep;    // the EEP section, at most 32 KiB

    // Where the flash section belongs in the target image.
    std::uint32_t Placement() const {
        return (layoutFlags & prj::kFlashAtZero) != 0 ? 0 : flashStart & ~0xFu;
    }
};

// The file's bytes; random pad, keys and trailer are drawn from filler.
std::vector<std::uint8_t> EncodeProject(const ProjectContents& contents, Filler& filler);

// A whole file checked: its contents, or the operator's message (kProjectNotBelmar for a
// wrong signature, kProjectCorrupted for anything else: a wrong tag, a wrong sum, a file that
// ends early or runs on past its trailer, a flash section that is empty, not whole KiB or
// beyond the 4 MiB image, an EEP section above 32 KiB).
struct DecodedProject {
    std::optional<ProjectContents> contents;
    std::string message;
};
DecodedProject DecodeProject(std::span<const std::uint8_t> file);

// The window-settings copy (CFG bytes 512 … 1023): every settings control of the window
// except the chip name box, which follows the chip. Empty when the texts do not fit; the
// file then carries no copy.
std::optional<std::array<std::uint8_t, prj::kSettingsCopySize>> EncodeSettingsCopy(
    const SettingsControls& controls);
// False, and controls untouched, unless area holds a whole, intact copy.
bool DecodeSettingsCopy(std::span<const std::uint8_t> area, SettingsControls& controls);

// Sets the controls that a SettingsBlock carries (options, timings that survive the block's
// units, serial-number and count settings, product name) and leaves the others. False, and
// controls untouched, when the block lacks its letters or its checks fail.
bool SettingsFromBlock(std::span<const std::uint8_t> block, SettingsControls& controls);

}  // namespace kx
