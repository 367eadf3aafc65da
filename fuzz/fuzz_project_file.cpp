// Project files (.pkb) through DecodeProject, the reader the program loads them with, and the
// window's settings through the two readers of the CFG section. What must hold:
// - a refused file gets the operator's message for it ("Not Valid Belmar Project File!" for
//   a wrong signature, "Project File Data Has Been Corrupted!" for anything else);
// - an accepted one has a flash section of whole KiB that fits the 4 MiB image where it
//   belongs, an EEP section of at most 32 KiB, and names within their fields;
// - encoded again it has the length of the file read, and decodes to the same contents;
// - a settings copy or settings block that is refused leaves the controls as they were; an
//   accepted copy holds serial-number fields every command can read as numbers, and encoded
//   again decodes to the same controls.
//
// Every input is read with its running sum rewritten into the place a well-formed file keeps
// it (260 bytes from the end), so that the fuzzer reaches what lies behind the sum check; when
// that file is accepted, the input itself, if its sum differs, must be refused.
#include <cstring>
#include <span>
#include <tuple>
#include <vector>

#include "FuzzCheck.h"
#include "project/ProjectFile.h"

namespace {

namespace prj = kx::prj;

constexpr std::size_t kSumFromEnd = 4 + prj::kTrailerSize;

auto Fields(const kx::ProjectContents& c) {
    return std::tie(c.formatNumber, c.modelIndex, c.modelName, c.chipName, c.comment, c.maxCount,
                    c.snFlags, c.eepSize, c.flashStart, c.eepStart, c.reserved, c.layoutFlags,
                    c.sums, c.cfg, c.flash, c.eep);
}

auto Fields(const kx::SpinField& s) {
    return std::tie(s.text, s.minimum, s.maximum, s.step, s.maxLength, s.enabled);
}

bool Same(const kx::SettingsControls& a, const kx::SettingsControls& b) {
    const auto flags = [](const kx::SettingsControls& c) {
        return std::tie(c.ChkBoxBlkEr, c.RadioGpVolt, c.RadioGpVoltEnabled, c.RadioGroupBitF,
                        c.ChkBoxFICE, c.CheckBoxCtrl, c.ChkBoxAuto, c.ChkBoxRunSHT, c.ChkBoxVDD,
                        c.CheckBoxRun, c.RadioGrpRST, c.CheckBoxSN, c.SNOrderChk, c.ChkBoxPCSN,
                        c.ChkBoxSNDP, c.SerialFieldsEnabled);
    };
    const auto texts = [](const kx::SettingsControls& c) {
        return std::tie(c.SNEdit1, c.GainEdit, c.AddrEdit, c.MCUNameEdit, c.ProductEdit);
    };
    return flags(a) == flags(b) && texts(a) == texts(b) &&
           Fields(a.SpinEditNum) == Fields(b.SpinEditNum) &&
           Fields(a.SpinEditIn) == Fields(b.SpinEditIn) &&
           Fields(a.SpinEditOut) == Fields(b.SpinEditOut) &&
           Fields(a.SpinEditRTM) == Fields(b.SpinEditRTM) &&
           Fields(a.SpinEditVddTim) == Fields(b.SpinEditVddTim) &&
           Fields(a.SpinEditPwDnTim) == Fields(b.SpinEditPwDnTim);
}

// Controls that differ from the defaults everywhere a reader could write, so that a refused
// copy or block that writes anything shows.
kx::SettingsControls Before() {
    kx::SettingsControls c;
    c.ChkBoxBlkEr = c.ChkBoxFICE = c.CheckBoxCtrl = c.ChkBoxRunSHT = c.CheckBoxRun = true;
    c.CheckBoxSN = c.SNOrderChk = c.ChkBoxPCSN = c.ChkBoxSNDP = c.SerialFieldsEnabled = true;
    c.ChkBoxAuto = c.ChkBoxVDD = false;
    c.RadioGpVolt = 0;
    c.RadioGroupBitF = 0;
    c.RadioGrpRST = 2;
    for (kx::SpinField* s : {&c.SpinEditNum, &c.SpinEditIn, &c.SpinEditOut, &c.SpinEditRTM,
                             &c.SpinEditVddTim, &c.SpinEditPwDnTim}) {
        s->text = "1230";
        s->enabled = !s->enabled;
    }
    c.SNEdit1 = "0x00001234";
    c.GainEdit = "0x07";
    c.AddrEdit = "0x00003FF0";
    c.MCUNameEdit = "FU6813L";
    c.ProductEdit = "motor.hex";
    return c;
}

void CheckSettings(const std::array<std::uint8_t, prj::kCfgSize>& cfg) {
    static const kx::SettingsControls before = Before();
    const std::span<const std::uint8_t> area(cfg);
    kx::SettingsControls controls = before;
    if (!kx::DecodeSettingsCopy(area.subspan(prj::kSettingsCopyAt), controls)) {
        KX_FUZZ_CHECK(Same(controls, before));
    } else {
        KX_FUZZ_CHECK(kx::ParseInteger(controls.GainEdit, 32));
        KX_FUZZ_CHECK(kx::ParseInteger(controls.SNEdit1, 64));
        KX_FUZZ_CHECK(kx::ParseInteger(controls.AddrEdit, 64));
        // The chip name box follows the chip, not the copy.
        KX_FUZZ_CHECK(controls.MCUNameEdit == before.MCUNameEdit);
        const auto copy = kx::EncodeSettingsCopy(controls);
        KX_FUZZ_CHECK(copy.has_value());
        kx::SettingsControls back = before;
        KX_FUZZ_CHECK(kx::DecodeSettingsCopy(*copy, back));
        KX_FUZZ_CHECK(Same(back, controls));
    }
    controls = before;
    if (!kx::SettingsFromBlock(area.first(kx::kSettingsBlockSize), controls))
        KX_FUZZ_CHECK(Same(controls, before));
}

// True when the file was accepted.
bool Read(std::span<const std::uint8_t> file) {
    const kx::DecodedProject decoded = kx::DecodeProject(file);
    if (!decoded.contents) {
        const bool belmar =
            file.size() >= prj::kSignature.size() &&
            std::memcmp(file.data(), prj::kSignature.data(), prj::kSignature.size()) == 0;
        KX_FUZZ_CHECK(decoded.message == (belmar ? kx::kProjectCorrupted : kx::kProjectNotBelmar));
        return false;
    }
    const kx::ProjectContents& c = *decoded.contents;
    KX_FUZZ_CHECK(decoded.message == kx::kProjectSuccess);
    KX_FUZZ_CHECK(!c.flash.empty() && c.flash.size() % 1024 == 0);
    KX_FUZZ_CHECK(std::uint64_t{c.Placement()} + c.flash.size() <= 0x400000);
    KX_FUZZ_CHECK(std::uint64_t{c.flashStart} + c.flash.size() <= 0x100000000ull);
    KX_FUZZ_CHECK(c.eep.size() <= prj::kEepStagingSize);
    KX_FUZZ_CHECK(c.modelName.size() <= prj::kModelNameSize);
    KX_FUZZ_CHECK(c.chipName.size() <= prj::kChipNameSize);
    KX_FUZZ_CHECK(c.comment.size() <= prj::kCommentSize);

    kx::Filler filler(static_cast<std::uint32_t>(file.size()));
    const std::vector<std::uint8_t> again = kx::EncodeProject(c, filler);
    KX_FUZZ_CHECK(again.size() == file.size());
    const kx::DecodedProject back = kx::DecodeProject(again);
    KX_FUZZ_CHECK(back.contents.has_value());
    KX_FUZZ_CHECK(Fields(*back.contents) == Fields(c));

    CheckSettings(c.cfg);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> sealed;
    const std::span<const std::uint8_t> file(data, size);
    if (size < kSumFromEnd) {
        Read(file);
        return 0;
    }
    sealed.assign(data, data + size);
    const std::size_t at = size - kSumFromEnd;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < at; ++i) sum += sealed[i];
    for (std::size_t i = 0; i < 4; ++i) sealed[at + i] = static_cast<std::uint8_t>(sum >> (8 * i));
    if (std::memcmp(sealed.data(), data, size) == 0) {
        Read(file);
        return 0;
    }
    // An input that differs from an accepted file only in its sum is refused. (When the sealed
    // file is refused, the input, the same bytes with a sum that is not theirs, is refused as
    // well; reading it too would only double the time an input takes.)
    if (Read(sealed)) {
        const kx::DecodedProject decoded = kx::DecodeProject(file);
        KX_FUZZ_CHECK(!decoded.contents && decoded.message == kx::kProjectCorrupted);
    }
    return 0;
}
