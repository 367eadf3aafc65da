// Writes seed files: project files through the program's own writer Core::SaveProject
// (fuzz_project_file), raw firmware images for kxfwpack to pack (fuzz_firmware_file;
// fuzz/make-seeds runs the packer), and framed-mode inputs of fuzz_receive: the replies and
// reports of the units as the wire description gives them.
//   kx_fuzz_seeds OUT     writes OUT/fuzz_project_file/, OUT/firmware-images/, OUT/fuzz_receive/
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "FuzzHost.h"

namespace {

namespace fs = std::filesystem;

struct Job {
    const char* file;
    const char* chip;
    // Applied to the core after the chip and image are in place.
    void (*set)(kx::Core&);
};

void Plain(kx::Core&) {}

// Serial numbers in decimal, a count limit, other timings, a comment and another model.
void Production(kx::Core& core) {
    kx::SettingsControls& c = core.Job().Controls();
    c.CheckBoxSN = true;
    c.ChkBoxSNDP = true;
    c.SNOrderChk = true;
    c.SNEdit1 = "100200";
    c.GainEdit = "0x02";
    c.AddrEdit = "0x00007FF0";
    c.CheckBoxCtrl = true;
    c.SpinEditNum.text = "5000";
    c.ChkBoxBlkEr = true;
    c.RadioGpVolt = 0;
    c.RadioGrpRST = 2;
    c.CheckBoxRun = true;
    c.SpinEditVddTim.text = "250";
    c.ProductEdit = "fan-controller.hex";
    core.Job().CheckBoxCtrlClick();
    core.Job().CheckBoxSNClick();
    core.Projects().SetComment("line 3, night shift");
}

// An EEP range: the file carries an EEP section.
void WithEep(kx::Core& core) {
    const kx::JobSettings& j = core.Job().Settings();
    kx::ChipSelection chip;
    chip.seriesCode = j.SeriesCode;
    chip.chipCode = j.ChipCode;
    chip.position = j.ChipIndex;
    chip.flashKB = j.FlashKB;
    chip.pageSize = j.PageSize;
    chip.pageCount = j.PageCount;
    chip.eepSize = 512;
    chip.eepStart = 0x3E00;
    chip.eepEnd = 0x3FFF;
    chip.selectedName = j.ChipName;
    core.Job().ConfirmChip(chip);
}

// A product name too long for the window-settings copy: the file carries the settings
// block alone.
void BlockOnly(kx::Core& core) { core.Job().Controls().ProductEdit = std::string(300, 'p'); }

constexpr Job kJobs[] = {
    {"fu6812l-defaults.pkb", "FU6812L", Plain},
    {"fu6813l-production.pkb", "FU6813L", Production},
    {"fu6861q-eep.pkb", "FU6861Q", WithEep},
    {"fu6831n-block-only.pkb", "FU6831N", BlockOnly},
};

bool WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A firmware image of 24-bit words: the fourth byte of every group of four is 0, as it never
// travels to the unit.
std::vector<std::uint8_t> FirmwareImage(std::size_t length, unsigned seed) {
    std::vector<std::uint8_t> image(length);
    for (std::size_t i = 0; i < length; ++i)
        image[i] = i % 4 == 3 ? 0 : static_cast<std::uint8_t>(i * 29 + seed + (i >> 7));
    return image;
}

using Bytes = std::vector<std::uint8_t>;

// A fuzz_receive input in framed mode: the routing byte (channel and flags; framed mode is
// added), the operation's place in the target's list, the step, then the packets (without
// their check) each behind its length.
Bytes FramedInput(std::uint8_t routing, std::uint8_t operation, std::uint8_t step,
                  const std::vector<Bytes>& packets) {
    Bytes in = {static_cast<std::uint8_t>(routing | 0x08), operation, step};
    for (const Bytes& p : packets) {
        if (p.size() < 128) {
            in.push_back(static_cast<std::uint8_t>(p.size()));
        } else {
            in.push_back(static_cast<std::uint8_t>(128 + p.size() / 256));
            in.push_back(static_cast<std::uint8_t>(p.size() % 256));
        }
        in.insert(in.end(), p.begin(), p.end());
    }
    return in;
}

// A reply: the request's bytes 0-5 (opcode, parameter, chip bytes of an FU6812L), the payload
// length and the payload.
Bytes Reply(std::uint8_t opcode, std::uint16_t parameter, const Bytes& payload) {
    Bytes p = {opcode,
               static_cast<std::uint8_t>(parameter),
               static_cast<std::uint8_t>(parameter >> 8),
               0x50,
               0x01,
               0x02,
               static_cast<std::uint8_t>(payload.size()),
               static_cast<std::uint8_t>(payload.size() >> 8)};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// An off-line report; the target completes its check byte.
Bytes Report(std::uint8_t stage, std::uint8_t result, std::uint16_t progress, std::uint16_t total) {
    return {0xFD,
            stage,
            result,
            static_cast<std::uint8_t>(progress),
            static_cast<std::uint8_t>(progress >> 8),
            static_cast<std::uint8_t>(total),
            static_cast<std::uint8_t>(total >> 8),
            0};
}

// The identification reply of a unit named name.
Bytes Identification(const std::string& name) {
    Bytes p(10 + 56 - 2, 0);
    p[0] = 0xA3;
    p[1] = 0xA5;
    p[2] = 0x35;
    p[3] = 1;
    p[5] = 2;
    p[6] = 56;
    p[8] = 'K';
    p[9] = 'X';
    p[10] = 0x21;
    std::copy(name.begin(), name.end(), p.begin() + 28);
    return p;
}

// Routing flags and the operations' places in fuzz_receive's list.
constexpr std::uint8_t kIdentified = 0x80, kFirmwareFile = 0x40, kAuto = 0x20;
constexpr std::uint8_t kIdle = 0, kBlankCheck = 3, kReadMemory = 6, kReadChipId = 7,
                       kReadChipCrc = 8;

std::vector<std::pair<const char*, Bytes>> ReceiveSeeds() {
    const Bytes verified = {0x06, 0x00, 0x34, 0x12, 0x34, 0x12, 0x00, 0x00};
    std::vector<Bytes> automatic = {Reply(0x93, 0x05, {0x15}), Reply(0x93, 0x03, {0x06})};
    for (std::uint16_t block = 0; block < 16; block += 4)
        automatic.push_back(Reply(0x95, block, {0x00}));
    automatic.push_back(Reply(0x93, 0x55, verified));

    std::vector<Bytes> reports = {Report(0x10, 0, 0, 0), Report(0x20, 0, 0, 0),
                                  Report(0x30, 0, 0, 0)};
    for (std::uint16_t kb = 0; kb <= 16; kb += 4) reports.push_back(Report(0x40, 0, kb, 16));
    for (std::uint8_t stage : std::initializer_list<std::uint8_t>{0x50, 0x70, 0x80, 0xA0})
        reports.push_back(Report(stage, 0, 0, 0));
    for (std::uint8_t result : std::initializer_list<std::uint8_t>{0x06, 0x31, 0x1E})
        reports.push_back(Report(0xF0, result, 0, 0));
    reports.push_back(Report(0x99, 0, 0, 0));

    std::vector<Bytes> memory;
    for (std::uint16_t block = 0; block < 16; block += 4) {
        Bytes data(4096);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 3 + block);
        memory.push_back(Reply(0x9B, block, data));
    }

    const Bytes uid = {0x4B, 0x10, 0x21, 0x31, 0x41, 0x51, 0x61, 0x71, 0x81, 0x91, 0xA1, 0xB1};
    return {
        {"framed-auto-sequence", FramedInput(kIdentified | kAuto, kBlankCheck, 0, automatic)},
        {"framed-reports", FramedInput(kIdentified | 1, kIdle, 0, reports)},
        {"framed-read-memory", FramedInput(kIdentified, kReadMemory, 0, memory)},
        {"framed-firmware-upgrade",
         FramedInput(kFirmwareFile | 2, kIdle, 0,
                     {Identification("Korvex200 V1.0"), Reply(0xB7, 0, {0x00}),
                      Reply(0xB7, 4, {0x00}), Reply(0xBD, 0, {0x00})})},
        {"framed-ident", FramedInput(3, kIdle, 0, {Identification("Korvex200QTS V2.1")})},
        {"framed-chip-id", FramedInput(kIdentified, kReadChipId, 0, {Reply(0x93, 0x3C, uid)})},
        {"framed-crc-read",
         FramedInput(kIdentified, kReadChipCrc, 0, {Reply(0x93, 0x55, verified)})},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: kx_fuzz_seeds OUT\n", stderr);
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path projects = out / "fuzz_project_file";
    const fs::path images = out / "firmware-images";
    const fs::path receive = out / "fuzz_receive";
    fs::create_directories(projects);
    fs::create_directories(images);
    fs::create_directories(receive);

    for (const Job& job : kJobs) {
        kxfuzz::Rig rig;
        kx::Core& core = *rig.core;
        if (!core.Job().SelectChipByName(job.chip)) return 1;
        std::vector<std::uint8_t> image(core.Job().Settings().FlashEnd + 1);
        for (std::uint32_t a = 0; a < image.size(); ++a)
            image[a] = static_cast<std::uint8_t>((a * 13) ^ (a >> 8));
        if (!core.Image().LoadBytes(0, image)) return 1;
        job.set(core);
        if (!core.Projects().SaveProject((projects / job.file).string())) {
            std::fprintf(stderr, "kx_fuzz_seeds: cannot save %s\n", job.file);
            return 1;
        }
    }

    const struct {
        const char* file;
        std::size_t length;
    } kImages[] = {{"small.bin", 100}, {"two-blocks.bin", 4000}, {"odd-length.bin", 6001}};
    unsigned seed = 1;
    for (const auto& image : kImages)
        if (!WriteFile(images / image.file, FirmwareImage(image.length, seed++))) return 1;
    for (const auto& [name, bytes] : ReceiveSeeds())
        if (!WriteFile(receive / name, bytes)) return 1;
    return 0;
}
