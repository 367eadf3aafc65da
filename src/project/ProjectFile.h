// Project files (.pkb): the whole job in one masked, summed file. The format functions here
// are pure: EncodeProject turns file contents into bytes, DecodeProject checks a whole file
// and returns its contents or the message for the operator, without touching any job.
// ProjectFiles, the component that saves and loads the job, sits on top of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "channels/Operations.h"
#include "image/ImageStore.h"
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

// Saving the job to a project file and loading one back.
class ProjectFiles {
  public:
    ProjectFiles(Host& host, MessageLog& log, JobState& job, ImageStore& image,
                 Operations& operations)
        : host_(host), log_(log), job_(job), image_(image), operations_(operations) {}
    ProjectFiles(const ProjectFiles&) = delete;
    ProjectFiles& operator=(const ProjectFiles&) = delete;

    // What the last load left for the next save.
    const ProjectState& State() const { return state_; }
    // The comment the next save writes.
    void SetComment(const std::string& comment) { state_.Comment = comment; }

    // "Save to Project File" (Ctrl+F2): the checks, the save dialog, then SaveProject.
    void SavetoProjectFile1Click();
    // Collects the settings and writes the job to path (temporary file, then rename).
    bool SaveProject(const std::string& path);
    // "Load From Project File" (Ctrl+F3): the open dialog, then LoadProject.
    void SpdBtnLdPrjClick();
    // A project file, as named on the command line or chosen in the open dialog. A bad file
    // changes nothing; a good one replaces chip, image, checksums and settings.
    bool LoadProject(const std::string& path);
    // The project named on the command line (the window's first argument, or kxcli's option):
    // its path is kept and its load result goes to the log only, without a box.
    bool LoadStartupProject(const std::string& path);
    bool StartedWithProject() const { return startedWithProject_; }
    const std::string& ProjectPath() const { return projectPath_; }

  private:
    Host& host_;
    MessageLog& log_;
    JobState& job_;
    ImageStore& image_;
    Operations& operations_;
    ProjectState state_;
    bool startedWithProject_ = false;
    std::string projectPath_;
};

}  // namespace kx
