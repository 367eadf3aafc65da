// Saving the job to a project file and loading one back.
//
// The save writes a temporary file beside the target and renames it over the old one, so a
// failed save leaves the old file as it was. The load reads and checks the whole file before
// it changes anything: a bad file leaves the job exactly as it was, a good one replaces the
// chip, image, checksums and settings and leaves a job that can be programmed at once.
#include "project/ProjectFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "image/ObjectFile.h"
#include "system/Files.h"

namespace kx {

namespace {

constexpr const char* kOpenTitle = "Open Korvex200xx Project File";
constexpr const char* kOpenFilter = "Derozuzo Project Files(*.pkb)|*.pkb";
constexpr const char* kSaveTitle = "Save to Korvex200xx Project File";
constexpr const char* kSaveFilter = "Derozuzo Project File(*.pkbj)|*.pkb";

// Larger than any file the format allows (a 4 MiB flash section and a 32 KiB EEP section
// with their keys, header and trailer), so reading stops early on anything else.
constexpr std::uintmax_t kLargestProject = 0x400000 + 0x400000 / 1024 + 0x10000;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file, or the reason it could not be read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> f(sys::OpenFile(path, "rb"));
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    bytes.clear();
    std::uint8_t chunk[65536];
    while (bytes.size() <= kLargestProject) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (n < sizeof chunk) break;
    }
    if (std::ferror(f.get())) {
        error = "read error";
        return false;
    }
    return true;
}

// The catalogue position for a chip name: its own, or for a name outside the list the first
// listed chip with the same chip code, so that the codes a unit receives belong together.
std::uint8_t PositionFor(const std::string& name, std::uint8_t chipCode) {
    if (const auto position = ChipPosition(name)) return *position;
    for (std::size_t i = 0; i < kChipNames.size(); ++i) {
        ChipSelection listed;
        DeriveChipData(listed, kChipNames[i]);
        if (listed.chipCode == chipCode) return static_cast<std::uint8_t>(i);
    }
    return 0;
}

}  // namespace

void ProjectFiles::SavetoProjectFile1Click() {
    if (!job_.ChipConfirmed()) {
        host_.MessageBox("未选择芯片型号！");
        return;
    }
    if (!image_.Loaded()) {
        host_.MessageBox("未加载目标文件！");
        return;
    }
    const auto choice = host_.AskSaveFileNameTitled(kSaveTitle, kSaveFilter, 1);
    if (!choice || choice->path.empty()) return;
    std::string path = choice->path;
    if (sys::PathFromUtf8(path).extension().empty()) path += prj::kExtension;
    SaveProject(path);
}

bool ProjectFiles::SaveProject(const std::string& path) {
    if (!job_.ChipConfirmed()) {
        host_.OnOutcome(ProjectOutcome{ProjectOutcome::Action::Refused, path, "未选择芯片型号！"});
        host_.MessageBox("未选择芯片型号！");
        return false;
    }
    if (!image_.Loaded()) {
        host_.OnOutcome(ProjectOutcome{ProjectOutcome::Action::Refused, path, "未加载目标文件！"});
        host_.MessageBox("未加载目标文件！");
        return false;
    }
    // A field that is not a number stops the save as it stops a command.
    if (!operations_.CollectForCommand()) {
        host_.OnOutcome(ProjectOutcome{ProjectOutcome::Action::Refused, path, {}});
        return false;
    }

    const JobSettings& job = job_.Settings();
    ProjectContents c;
    c.modelIndex = state_.ModelIndex;
    c.modelName = std::string(prj::ModelNameOf(state_.ModelIndex));
    c.chipName = job.ChipName;
    c.comment = state_.Comment;
    c.maxCount = job.MaxCount;
    c.snFlags = static_cast<std::uint8_t>((job_.Controls().ChkBoxSNDP ? 1 : 0) |
                                          (job_.Controls().SNOrderChk ? 4 : 0));
    c.eepSize = job.EepSize;
    c.flashStart = job.FlashStart;
    c.eepStart = job.EepStart;
    c.reserved = state_.Reserved;
    // A job loaded from a file whose layout flag put the flash at image index 0, although its
    // FlashStart is 16 or more, is written the same way; otherwise the flash section would be
    // taken from FlashStart and come back shifted.
    c.layoutFlags = FlashAtImageZero(job) ? prj::kFlashAtZero : 0;
    c.sums = {job.ChipChecksum, job.LibChecksum, job.AuxSum1,
              job.AuxSum2,      job.AuxSum4,     job.AuxSum3};

    // CFG: the settings block as the settings request sends it, then the window's settings.
    std::array<std::uint8_t, kSettingsBlockOffset + prj::kCfgSize> packet{};
    BuildSettingsBlock(job, packet.data(), job_.Controls().MCUNameEdit, job_.Controls().ProductEdit,
                       job_.Random());
    if (const auto copy = EncodeSettingsCopy(job_.Controls()))
        std::copy(copy->begin(), copy->end(),
                  packet.begin() + kSettingsBlockOffset + prj::kSettingsCopyAt);
    std::copy(packet.begin() + kSettingsBlockOffset, packet.end(), c.cfg.begin());

    // The flash section comes from where a load puts it back (index 0 for every listed chip).
    const std::uint32_t placement = c.Placement();
    const std::uint64_t flashSize = std::uint64_t{job.FlashKB} * 1024;
    if (placement + flashSize > image_.Target().size()) {
        const std::string message =
            "Cannot save \"" + path + "\": the flash range lies outside the image";
        host_.OnOutcome(ProjectOutcome{ProjectOutcome::Action::Refused, path, message});
        host_.ErrorBox(message);
        return false;
    }
    const std::span<const std::uint8_t> image = image_.Target();
    c.flash.assign(image.begin() + placement,
                   image.begin() + static_cast<std::ptrdiff_t>(placement + flashSize));
    // The EEP data from the image at EepStart rounded down to 16; zeros past the image.
    const std::size_t eepBase = job.EepStart & ~0xFu;
    c.eep.assign(std::min<std::size_t>(job.EepSize, prj::kEepStagingSize), 0);
    for (std::size_t i = 0; i < c.eep.size() && eepBase + i < image.size(); ++i)
        c.eep[i] = image[eepBase + i];

    const std::vector<std::uint8_t> bytes = EncodeProject(c, job_.Random());
    const obj::Status status = obj::WriteFileReplacing(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!status) {
        host_.OnOutcome(ProjectOutcome{ProjectOutcome::Action::Refused, path, status.Message()});
        log_.LogLine("Save error: " + status.Message());
        host_.ErrorBox("Save error: " + status.Message());
        return false;
    }
    const std::string done = "Created Project File : " + path;
    host_.OnOutcome(ProjectOutcome{ProjectOutcome::Action::Saved, path, {}});
    host_.MessageBox(done);
    log_.LogLine(done);
    return true;
}

void ProjectFiles::SpdBtnLdPrjClick() {
    const auto choice = host_.AskOpenFileNameTitled(kOpenTitle, kOpenFilter, 1);
    if (!choice || choice->path.empty()) return;
    LoadProject(choice->path);
}

bool ProjectFiles::LoadStartupProject(const std::string& path) {
    startedWithProject_ = true;
    projectPath_ = path;
    return LoadProject(projectPath_);
}

bool ProjectFiles::LoadProject(const std::string& path) {
    log_.LogLine("Load Belmar Project file of \"" + path + "\" at " + ShortDate(host_.Now()));
    auto finish = [&](const std::string& result) {
        log_.LogLine(result);
        if (!startedWithProject_) host_.MessageBox(result);
    };

    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(path, bytes, error)) {
        const std::string message = "Cannot open file \"" + path + "\". " + error;
        host_.OnOutcome(ProjectOutcome{ProjectOutcome::Action::Refused, path, message});
        log_.LogLine(message);
        host_.ErrorBox(message);
        return false;
    }
    DecodedProject decoded = DecodeProject(bytes);
    if (!decoded.contents) {
        host_.OnOutcome(ProjectOutcome{ProjectOutcome::Action::Refused, path, decoded.message});
        finish(decoded.message);
        return false;
    }
    const ProjectContents& c = *decoded.contents;

    // Everything is checked; from here on the job takes the file's values.
    state_.ModelIndex = c.modelIndex;
    state_.ModelName = c.modelName;
    state_.Comment = c.comment;
    state_.Reserved = c.reserved;
    std::fill(state_.EepStaging.begin(), state_.EepStaging.end(), 0);
    std::copy(c.eep.begin(), c.eep.end(), state_.EepStaging.begin());
    state_.EepLength = static_cast<std::uint16_t>(c.eep.size());

    // The chip, as the selection dialog's OK confirms it, with the file's geometry; then the
    // chip-parameter step (through the chip name box) derives the rest.
    ChipSelection chip;
    chip.seriesCode = kSeriesCode;
    chip.selectedName = c.chipName;
    DeriveChipData(chip, c.chipName);
    chip.position = PositionFor(c.chipName, chip.chipCode);
    chip.flashKB = static_cast<std::uint16_t>(c.flash.size() / 1024);
    chip.pageCount = static_cast<std::uint16_t>(chip.flashKB * 4);
    chip.eepSize = c.eepSize;
    chip.eepStart = c.eepStart;
    chip.eepEnd = c.eepSize != 0 ? c.eepStart + c.eepSize - 1u : 0;
    job_.ConfirmChip(chip);
    job_.ShowConfirmedChip(true);

    const std::uint32_t placement = c.Placement();
    job_.SetFlashRange(c.flashStart,
                       c.flashStart + static_cast<std::uint32_t>(c.flash.size()) - 1u);
    job_.SetImageOffset(placement);
    job_.SetOptionData(std::span<const std::uint8_t, prj::kCfgSize>(c.cfg));
    image_.TakeProject(c.flash, placement, c.eep, c.eepStart);

    // The window's settings: the exact copy when the file has one, else what the settings
    // block carries; the enabling rules follow the restored boxes.
    SettingsControls& controls = job_.Controls();
    const std::span<const std::uint8_t> cfg(c.cfg);
    if (!DecodeSettingsCopy(cfg.subspan(prj::kSettingsCopyAt), controls))
        SettingsFromBlock(cfg.first(kSettingsBlockSize), controls);
    // The job's option fields follow the restored controls, as the next command would collect
    // them; the texts collected when the file was saved, so this cannot fail on a number.
    job_.CollectJobSettings();
    host_.Changed(View::Job);

    image_.ReportRanges(image_.FileFirst(), image_.FileLast());
    // The job's checksums are the ones saved with it.
    job_.SetSavedSums(c.sums);
    image_.FillMainGrid(image_.FileFirst(), image_.FileLast());
    image_.FillEepGrid();
    host_.Changed(View::ChipPage);
    host_.OnOutcome(ProjectOutcome{ProjectOutcome::Action::Loaded, path, {}});
    finish(kProjectSuccess);
    return true;
}

}  // namespace kx
