// Writes seed files: project files through the program's own project file writer
// (fuzz_project_file), raw firmware images for kxfwpack to pack (fuzz_firmware_file;
// fuzz/make-seeds runs the packer), and framed-mode inputs of fuzz_receive: the replies and
// reports of the units as the wire description gives them.
//   kx_fuzz_seeds OUT     writes OUT/fuzz_project_file/, OUT/firmware-images/, OUT/fuzz_receive/
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/ObjectFile.h"
#include "job/JobSettings.h"
#include "project/ProjectFile.h"

namespace {

namespace fs = std::filesystem;

// A project as the program saves one: the CFG section holds the settings block the settings
// request carries and the window's settings copy, the flash section the image from index 0,
// the EEP section the image from EepStart. The flash is a few KiB where every listed chip has
// 16 KiB or more: the reader treats every size alike past the key renewed after each 1024
// bytes, and a short file lets the fuzzer run many more times a second.
struct Seed {
    kx::JobSettings job;
    kx::SettingsControls controls;
    kx::ProjectContents contents;
};

struct Job {
    const char* file;
    const char* chip;
    std::uint16_t flashKB;
    // Applied after the chip and its flash size are in place.
    void (*set)(Seed&);
};

void Plain(Seed&) {}

// Serial numbers in decimal, a count limit, other timings, a comment and another model.
void Production(Seed& s) {
    kx::SettingsControls& c = s.controls;
    c.CheckBoxSN = true;
    c.ChkBoxSNDP = true;
    c.SNOrderChk = true;
    c.SNEdit1 = "100200";
    c.GainEdit = "0x02";
    c.AddrEdit = "0x00007FF0";
    c.CheckBoxCtrl = true;
    c.SpinEditNum.text = "5000";
    c.SpinEditNum.enabled = true;
    c.SerialFieldsEnabled = true;
    c.ChkBoxBlkEr = true;
    c.RadioGpVolt = 0;
    c.RadioGrpRST = 2;
    c.CheckBoxRun = true;
    c.SpinEditVddTim.text = "250";
    c.ProductEdit = "fan-controller.hex";
    kx::JobSettings& j = s.job;
    j.CheckOptions = 0xC0;
    j.PowerResetOptions = 0x02;
    j.RunOptions = 0x04;
    j.PowerOnSettle = 25;
    j.ProductionFlags = 0x01 | 0x04 | 0x08 | 0x40;
    j.SnWidth = 4;
    j.SnStep = 2;
    j.SnAddress = 0x7FF0;
    j.SnValue = 100200;
    j.MaxCount = 5000;
    s.contents.comment = "line 3, night shift";
    s.contents.modelIndex = 57;
}

// An EEP range: the file carries an EEP section.
void WithEep(Seed& s) {
    s.job.EepSize = 512;
    s.job.EepStart = 0x3E00;
    s.job.EepEnd = 0x3FFF;
}

// A product name too long for the window-settings copy: the file carries the settings
// block alone.
void BlockOnly(Seed& s) { s.controls.ProductEdit = std::string(300, 'p'); }

constexpr Job kJobs[] = {
    {"fu6812l-defaults.pkb", "FU6812L", 1, Plain},
    {"fu6813l-production.pkb", "FU6813L", 2, Production},
    {"fu6861q-eep.pkb", "FU6861Q", 1, WithEep},
    {"fu6831n-block-only.pkb", "FU6831N", 1, BlockOnly},
};

std::uint8_t ImageByte(std::uint32_t a) { return static_cast<std::uint8_t>((a * 13) ^ (a >> 8)); }

// The project file of a job, built as the program's save builds it; seed fixes the random
// pad, keys and trailer, so that the same file comes out every time.
std::vector<std::uint8_t> ProjectFile(const Job& job, std::uint32_t seed) {
    Seed s;
    s.job.ChipName = job.chip;
    s.job.FlashKB = job.flashKB;
    s.job.PageCount = static_cast<std::uint16_t>(4 * job.flashKB);
    s.job.FlashEnd = job.flashKB * 1024u - 1;
    s.controls.MCUNameEdit = job.chip;
    job.set(s);

    kx::ProjectContents& c = s.contents;
    c.modelName = std::string(kx::prj::ModelNameOf(c.modelIndex));
    c.chipName = job.chip;
    c.maxCount = s.job.MaxCount;
    c.snFlags = static_cast<std::uint8_t>((s.controls.ChkBoxSNDP ? 1 : 0) |
                                          (s.controls.SNOrderChk ? 4 : 0));
    c.eepSize = s.job.EepSize;
    c.flashStart = s.job.FlashStart;
    c.eepStart = s.job.EepStart;
    for (std::uint32_t a = 0; a <= s.job.FlashEnd; ++a) c.flash.push_back(ImageByte(a));
    const std::uint32_t eepBase = s.job.EepStart & ~0xFu;
    for (std::uint32_t i = 0; i < s.job.EepSize; ++i) c.eep.push_back(ImageByte(eepBase + i));
    const std::uint16_t byteSum = kx::obj::ByteSum16(c.flash, 0, s.job.FlashEnd);
    c.sums = {static_cast<std::uint16_t>(0x10000u - byteSum),
              kx::obj::Fletcher16(c.flash, 0, s.job.FlashEnd),
              0,
              0,
              0,
              0};

    kx::Filler filler(seed);
    std::array<std::uint8_t, kx::kSettingsBlockOffset + kx::prj::kCfgSize> packet{};
    kx::BuildSettingsBlock(s.job, packet.data(), s.controls.MCUNameEdit, s.controls.ProductEdit,
                           filler);
    if (const auto copy = kx::EncodeSettingsCopy(s.controls))
        std::copy(copy->begin(), copy->end(),
                  packet.begin() + kx::kSettingsBlockOffset + kx::prj::kSettingsCopyAt);
    std::copy(packet.begin() + kx::kSettingsBlockOffset, packet.end(), c.cfg.begin());
    return kx::EncodeProject(c, filler);
}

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
    for (const std::uint8_t stage : std::initializer_list<std::uint8_t>{0x50, 0x70, 0x80, 0xA0})
        reports.push_back(Report(stage, 0, 0, 0));
    for (const std::uint8_t result : std::initializer_list<std::uint8_t>{0x06, 0x31, 0x1E})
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

    std::uint32_t projectSeed = 1;
    for (const Job& job : kJobs)
        if (!WriteFile(projects / job.file, ProjectFile(job, projectSeed++))) return 1;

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
