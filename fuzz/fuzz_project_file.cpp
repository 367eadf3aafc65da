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
        core.Startup().startDir = file.dir();
        // A job in place before every load: a chip, an image, settings that differ from the
        // defaults, and a firmware, so that a load that touches any of them shows.
        core.Job().SelectChipByName("FU6813L");
        for (std::size_t a = 0; a < 0x8000; ++a)
            core.Image().Target()[a] = static_cast<std::uint8_t>(a * 7 + (a >> 9));
        core.Image().FileFirst() = 0;
        core.Image().FileLast() = 0x7FFF;
        core.Image().Loaded() = true;
        core.Job().Controls().CheckBoxSN = true;
        core.Job().Controls().SNEdit1 = "0x00001234";
        core.Job().Controls().ProductEdit = "motor.hex";
        core.Image().Eep().fill(0x5A);
        core.Firmware().Buffer()[0] = 0x42;
        core.Firmware().Blocks() = 3;
        core.Firmware().Loaded() = true;
        core.Job().CollectJobSettings();
        baseline.Take(core);
    }

    void Load(const std::uint8_t* data, std::size_t size) {
        kx::Core& core = *rig.core;
        baseline.Restore(core);
        const bool ok = core.Projects().LoadProject(file.Write(data, size));
        if (!ok) {
            KX_FUZZ_CHECK(baseline.Matches(core));
            return;
        }
        // A confirmed chip whose flash is exactly the file's section, inside the image.
        KX_FUZZ_CHECK(core.Job().ChipConfirmed() && core.Image().Loaded());
        KX_FUZZ_CHECK(core.Job().Settings().FlashKB >= 1);
        KX_FUZZ_CHECK(core.Image().FileFirst() <= core.Image().FileLast() &&
                      core.Image().FileLast() < kx::kTargetImageSize);
        KX_FUZZ_CHECK(core.Image().FileLast() - core.Image().FileFirst() + 1 ==
                      core.Job().Settings().FlashKB * 1024u);
        KX_FUZZ_CHECK(core.Job().Settings().ImageOffset == core.Image().FileFirst());
        KX_FUZZ_CHECK(core.Job().Settings().FlashEnd - core.Job().Settings().FlashStart ==
                      core.Image().FileLast() - core.Image().FileFirst());
        KX_FUZZ_CHECK(core.Job().Settings().PageCount *
                          std::uint32_t{core.Job().Settings().PageSize} ==
                      core.Job().Settings().FlashKB * 1024u);
        KX_FUZZ_CHECK(core.Job().Controls().MCUNameEdit == core.Job().Settings().ChipName);
        KX_FUZZ_CHECK(core.Projects().State().EepLength <= kx::prj::kEepStagingSize);
        KX_FUZZ_CHECK(core.Projects().State().EepStaging.size() == kx::prj::kEepStagingSize);
        KX_FUZZ_CHECK(core.Image().Target().size() == kx::kTargetImageSize);
        // Programmable at once: the restored settings collect without a conversion error.
        KX_FUZZ_CHECK(core.Job().CollectJobSettings());
        // The firmware is not the project's business.
        KX_FUZZ_CHECK(baseline.FirmwareMatches(core));

        // Saved and loaded back, the job is the same.
        loaded.Take(core);
        KX_FUZZ_CHECK(core.Projects().SaveProject(saved.path()));
        KX_FUZZ_CHECK(core.Projects().LoadProject(saved.path()));
        // The EEP image shows the file's EEP section, which a file from elsewhere may hold
        // shorter than its EEP size; a saved file's section is the image's EEP area.
        KX_FUZZ_CHECK(loaded.Matches(core, false));
        const std::size_t eepBase = core.Job().Settings().EepStart & ~0xFu;
        const std::size_t eepShown =
            std::min<std::size_t>(core.Job().Settings().EepSize, kx::kEepImageSize);
        for (std::size_t i = 0; i < eepShown && eepBase + i < kx::kTargetImageSize; ++i)
            KX_FUZZ_CHECK(core.Image().Eep()[i] == core.Image().Target()[eepBase + i]);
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
