// Project files (.pkb) through Core::LoadProject. A rejected file must leave the job exactly
// as it was (chip, settings controls, images, option data, the project's kept values, the
// firmware); an accepted one must leave a job that is consistent and can be programmed at
// once, and saving that job and loading it back must give the same job (where the format can
// carry it back: see Load).
//
// Every input is loaded as it is, and once more with its running sum rewritten into the place
// a well-formed file keeps it (260 bytes from the end), so that the fuzzer also reaches what
// lies behind the sum check. Each load starts from the same job.
#include <algorithm>
#include <cstring>

#include "FuzzHost.h"
#include "JobSnapshot.h"

namespace {

constexpr std::size_t kSumFromEnd = 4 + kx::prj::kTrailerSize;

struct ProjectRig {
    kxfuzz::Rig rig;
    kxfuzz::ScratchFile file{"job.pkb"};
    kxfuzz::ScratchFile saved{"saved.pkb"};
    kxfuzz::Baseline baseline;
    kxfuzz::JobState loaded;

    ProjectRig() {
        kx::Core& core = *rig.core;
        core.StartDir = file.dir();
        // A job in place before every load: a chip, an image, settings that differ from the
        // defaults, and a firmware, so that a load that touches any of them shows.
        core.SelectChipByName("FU6813L");
        for (std::size_t a = 0; a < 0x8000; ++a)
            core.TargetImage[a] = static_cast<std::uint8_t>(a * 7 + (a >> 9));
        core.FileFirst = 0;
        core.FileLast = 0x7FFF;
        core.ImageLoaded = true;
        core.Controls.CheckBoxSN = true;
        core.Controls.SNEdit1 = "0x00001234";
        core.Controls.ProductEdit = "motor.hex";
        core.EepImage.fill(0x5A);
        core.FirmwareBuffer[0] = 0x42;
        core.FirmwareBlocks = 3;
        core.FirmwareLoaded = true;
        core.CollectJobSettings();
        baseline.Take(core);
    }

    void Load(const std::uint8_t* data, std::size_t size) {
        kx::Core& core = *rig.core;
        baseline.Restore(core);
        const bool ok = core.LoadProject(file.Write(data, size));
        if (!ok) {
            KX_FUZZ_CHECK(baseline.Matches(core));
            return;
        }
        // A confirmed chip whose flash is exactly the file's section, inside the image.
        KX_FUZZ_CHECK(core.ChipConfirmed && core.ImageLoaded);
        KX_FUZZ_CHECK(core.Job.FlashKB >= 1);
        KX_FUZZ_CHECK(core.FileFirst <= core.FileLast && core.FileLast < kx::kTargetImageSize);
        KX_FUZZ_CHECK(core.FileLast - core.FileFirst + 1 == core.Job.FlashKB * 1024u);
        KX_FUZZ_CHECK(core.Job.ImageOffset == core.FileFirst);
        KX_FUZZ_CHECK(core.Job.FlashEnd - core.Job.FlashStart == core.FileLast - core.FileFirst);
        KX_FUZZ_CHECK(core.Job.PageCount * std::uint32_t{core.Job.PageSize} ==
                      core.Job.FlashKB * 1024u);
        KX_FUZZ_CHECK(core.Controls.MCUNameEdit == core.Job.ChipName);
        KX_FUZZ_CHECK(core.Project.EepLength <= kx::prj::kEepStagingSize);
        KX_FUZZ_CHECK(core.Project.EepStaging.size() == kx::prj::kEepStagingSize);
        KX_FUZZ_CHECK(core.TargetImage.size() == kx::kTargetImageSize);
        // Programmable at once: the restored settings collect without a conversion error.
        KX_FUZZ_CHECK(core.CollectJobSettings());
        // The firmware is not the project's business.
        KX_FUZZ_CHECK(baseline.FirmwareMatches(core));

        // Saved and loaded back, the job is the same.
        loaded.Take(core);
        KX_FUZZ_CHECK(core.SaveProject(saved.path()));
        KX_FUZZ_CHECK(core.LoadProject(saved.path()));
        // The EEP image shows the file's EEP section, which a file from elsewhere may hold
        // shorter than its EEP size; a saved file's section is the image's EEP area.
        KX_FUZZ_CHECK(loaded.Matches(core, false));
        const std::size_t eepBase = core.Job.EepStart & ~0xFu;
        const std::size_t eepShown = std::min<std::size_t>(core.Job.EepSize, kx::kEepImageSize);
        for (std::size_t i = 0; i < eepShown && eepBase + i < kx::kTargetImageSize; ++i)
            KX_FUZZ_CHECK(core.EepImage[i] == core.TargetImage[eepBase + i]);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ProjectRig* rig = new ProjectRig;
    static std::vector<std::uint8_t> sealed;
    rig->Load(data, size);
    if (size >= kSumFromEnd) {
        sealed.assign(data, data + size);
        const std::size_t at = size - kSumFromEnd;
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < at; ++i) sum += sealed[i];
        for (std::size_t i = 0; i < 4; ++i)
            sealed[at + i] = static_cast<std::uint8_t>(sum >> (8 * i));
        if (std::memcmp(sealed.data(), data, size) != 0) rig->Load(sealed.data(), size);
    }
    return 0;
}
