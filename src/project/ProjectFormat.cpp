// The project file format: writing, checking and reading, and the two ways the window's
// settings travel in the CFG section.
#include <cstring>

#include "image/Crc16.h"
#include "project/ProjectFile.h"
#include "wire/ByteOrder.h"
#include "wire/FrameCodec.h"
#include "wire/HexText.h"
#include "wire/Vocabulary.h"

namespace kx {

namespace {

using namespace prj;

// 4 MiB, the bound on placement plus flash size in DecodeProject; it is 64-bit so that the sum
// compared with it is too.
constexpr std::uint64_t kImageBytes = 0x400000;

// Builds the file front to back. Everything goes through Byte, which also adds it to the running
// sum, so a method that appended to out_ directly would break the checksum DecodeProject compares.
class Writer {
  public:
    explicit Writer(std::size_t reserve) { out_.reserve(reserve); }
    void Byte(std::uint8_t b) {
        out_.push_back(b);
        sum_ += b;
    }
    void U16(std::uint32_t v) {
        std::uint8_t b[2];
        wire::Put16(b, 0, v);
        for (const std::uint8_t x : b) Byte(x);
    }
    void U32(std::uint32_t v) {
        std::uint8_t b[4];
        wire::Put32(b, 0, v);
        for (const std::uint8_t x : b) Byte(x);
    }
    void Zeros(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) Byte(0);
    }
    // Fills exactly n bytes: longer text is cut without notice, shorter text is padded. The mask
    // goes on the characters only; the padding stays a plain zero, because that is where
    // Reader::Text stops.
    void Text(std::string_view text, std::size_t n, std::uint8_t mask) {
        const std::size_t len = std::min(text.size(), n);
        for (std::size_t i = 0; i < len; ++i) Byte(static_cast<std::uint8_t>(text[i]) ^ mask);
        Zeros(n - len);
    }
    // A masked section: key, then the data, with a fresh key after every 1024 data bytes.
    void Section(std::span<const std::uint8_t> data, const std::uint8_t* pad, Filler& filler) {
        std::uint8_t key = filler.Byte();
        Byte(key);
        // The pad index restarts at each key change, so pad must hold at least kKeyRun bytes. A
        // key also follows a last run that is exactly full, with no data after it; Reader::Section
        // and SectionBytes count on that key.
        for (std::size_t j = 0; j < data.size(); ++j) {
            Byte(data[j] ^ pad[j % kKeyRun] ^ key);
            if ((j + 1) % kKeyRun == 0) {
                key = filler.Byte();
                Byte(key);
            }
        }
    }
    std::uint32_t Sum() const { return sum_; }
    std::vector<std::uint8_t> Take() { return std::move(out_); }

  private:
    std::vector<std::uint8_t> out_;
    // Wraps modulo 2^32, as the sum in Reader does, so the two stay comparable at any file size.
    std::uint32_t sum_ = 0;
};

// Every read is checked against the end of the file; a short file fails the read.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> file) : file_(file) {}
    // On success p points into the file itself, so it is valid only as long as the caller's
    // buffer. On failure p, the position and the sum are left as they were. Comparing n with what
    // is left, rather than adding it to pos_, cannot overflow.
    bool Bytes(std::size_t n, const std::uint8_t*& p) {
        if (file_.size() - pos_ < n) return false;
        p = file_.data() + pos_;
        for (std::size_t i = 0; i < n; ++i) sum_ += p[i];
        pos_ += n;
        return true;
    }
    // Skipped bytes still count in the sum, since Writer counted the zeros it put there.
    bool Skip(std::size_t n) {
        const std::uint8_t* p;
        return Bytes(n, p);
    }
    bool Byte(std::uint8_t& v) {
        const std::uint8_t* p;
        if (!Bytes(1, p)) return false;
        v = p[0];
        return true;
    }
    bool U16(std::uint16_t& v) {
        const std::uint8_t* p;
        if (!Bytes(2, p)) return false;
        v = wire::Get16(p);
        return true;
    }
    bool U32(std::uint32_t& v) {
        const std::uint8_t* p;
        if (!Bytes(4, p)) return false;
        v = wire::Get32(p);
        return true;
    }
    // n bytes; a non-zero byte is unmasked, and the text ends at the first zero byte.
    bool Text(std::size_t n, std::uint8_t mask, std::string& text) {
        const std::uint8_t* p;
        if (!Bytes(n, p)) return false;
        text.clear();
        for (std::size_t i = 0; i < n && p[i] != 0; ++i)
            text.push_back(static_cast<char>(p[i] ^ mask));
        return true;
    }
    // Consumes the letters whether or not they match. A zero byte among them ends the text early,
    // so the comparison fails on length.
    bool Tag(std::string_view letters, std::uint8_t mask) {
        std::string text;
        return Text(letters.size(), mask, text) && text == letters;
    }
    // Undoes Writer::Section; out must have room for n bytes. It reads a leading key even when n
    // is 0, so a section that was left out of the file must not be read with it. On failure out
    // may be partly filled.
    bool Section(std::size_t n, const std::uint8_t* pad, std::uint8_t* out) {
        std::uint8_t key = 0;
        if (!Byte(key)) return false;
        for (std::size_t j = 0; j < n; ++j) {
            std::uint8_t b = 0;
            if (!Byte(b)) return false;
            out[j] = b ^ pad[j % kKeyRun] ^ key;
            if ((j + 1) % kKeyRun == 0 && !Byte(key)) return false;
        }
        return true;
    }
    std::uint32_t Sum() const { return sum_; }
    std::size_t Remaining() const { return file_.size() - pos_; }

  private:
    std::span<const std::uint8_t> file_;
    // Never passes file_.size(), which keeps the subtractions in Bytes and Remaining from
    // wrapping.
    std::size_t pos_ = 0;
    std::uint32_t sum_ = 0;
};

// File bytes taken by n data bytes: the first key, the data, and one key per full run. With runs
// of 1024, 1500 bytes take 1 + 1500 + 1 = 1502, and 2048 take 1 + 2048 + 2 = 2051.
std::size_t SectionBytes(std::size_t n) { return 1 + n + n / kKeyRun; }

using wire::Get16;
using wire::Get32;
namespace jh = wire::job;
namespace sb = wire::settings;

// The spin fields of the copy, in its order.
constexpr SpinField SettingsControls::*kSpins[] = {
    &SettingsControls::SpinEditNum,    &SettingsControls::SpinEditIn,
    &SettingsControls::SpinEditOut,    &SettingsControls::SpinEditRTM,
    &SettingsControls::SpinEditVddTim, &SettingsControls::SpinEditPwDnTim,
};
// Stored in this order after the spin texts. The entries carry no names, so reordering or
// inserting one changes the layout and makes existing copies read wrongly.
constexpr std::string SettingsControls::*kTexts[] = {
    &SettingsControls::SNEdit1,
    &SettingsControls::GainEdit,
    &SettingsControls::AddrEdit,
    &SettingsControls::ProductEdit,
};
// Check boxes and enabling states, one bit each from bit 0 of the first flag byte on.
constexpr bool SettingsControls::*kBoxes[] = {
    &SettingsControls::ChkBoxBlkEr,        &SettingsControls::ChkBoxFICE,
    &SettingsControls::CheckBoxCtrl,       &SettingsControls::ChkBoxAuto,
    &SettingsControls::ChkBoxRunSHT,       &SettingsControls::ChkBoxVDD,
    &SettingsControls::CheckBoxRun,        &SettingsControls::CheckBoxSN,
    &SettingsControls::SNOrderChk,         &SettingsControls::ChkBoxPCSN,
    &SettingsControls::ChkBoxSNDP,         &SettingsControls::SerialFieldsEnabled,
    &SettingsControls::RadioGpVoltEnabled,
};
// Bytes 0 and 1 hold the 13 entries of kBoxes, with room for 16; byte 2 holds the enabled bits of
// the spin fields. A 17th box would run into the spin bits.
constexpr std::size_t kFlagBytes = 3;
// Radio groups with their item counts.
struct Radio {
    int SettingsControls::*member;
    // DecodeSettingsCopy accepts 0 to items - 1.
    int items;
};
constexpr Radio kRadios[] = {
    {&SettingsControls::RadioGpVolt, 2},
    {&SettingsControls::RadioGroupBitF, 2},
    {&SettingsControls::RadioGrpRST, 3},
};

}  // namespace

// Writes strictly in file order, because Writer cannot go back. It does not check the contents:
// flash that is empty or not whole KiB is written as given, and DecodeProject then refuses it.
// Filler bytes are drawn for the pad, the CFG key, the section keys and the trailer, in that
// order.
std::vector<std::uint8_t> EncodeProject(const ProjectContents& c, Filler& filler) {
    // Used only to reserve memory. The 3s are the section tags, the 1 is the CFG key, the 2 the
    // EEP length and the 4 the checksum.
    const std::size_t size = kHeaderSize + 3 + 1 + kCfgSize + 3 + SectionBytes(c.flash.size()) + 3 +
                             2 + (c.eep.empty() ? 0 : SectionBytes(c.eep.size())) + 4 +
                             kTrailerSize;
    Writer w(size);
    w.Text(kSignature, kSignature.size(), 0);
    w.Byte(c.formatNumber);
    w.Byte(c.modelIndex);
    w.Text(c.modelName, kModelNameSize, kNameMask);
    w.Text(c.chipName, kChipNameSize, kNameMask);
    w.Text(c.comment, kCommentSize, kNameMask);
    // Gaps are computed from the field offsets. The subtraction is unsigned, so the offsets must
    // keep ascending in the order the fields are written.
    w.Zeros(kMaxCountAt - (kCommentAt + kCommentSize));
    w.U32(c.maxCount);
    w.Zeros(kSnFlagsAt - (kMaxCountAt + 4));
    w.Byte(c.snFlags);
    w.Byte(0);
    // The flash length stands in the header, while the EEP data length is written at its own
    // section; eepSize is a separate field and need not equal it.
    w.U32(static_cast<std::uint32_t>(c.flash.size()));
    w.U16(c.eepSize);
    w.Zeros(kFlashStartAt - (kEepSizeAt + 2));
    w.U32(c.flashStart);
    w.U32(c.eepStart);
    w.U32(c.reserved);
    w.Zeros(kLayoutFlagsAt - (kReservedAt + 4));
    w.Byte(c.layoutFlags);
    // Each 16-bit sum takes four bytes, so the six of them make the 24 bytes counted in the next
    // gap.
    for (std::uint16_t s : c.sums) w.U32(s);
    w.Zeros(kPadAt - (kChecksumsAt + 24));
    // The pad is stored unmasked, ahead of the sections that need it, so a reader can undo the
    // masking from the file alone.
    std::array<std::uint8_t, kPadSize> pad;
    for (std::uint8_t& b : pad) {
        b = filler.Byte();
        w.Byte(b);
    }
    w.Text("CFG", 3, kCfgTagMask);
    // The CFG section has one key and no key byte after its 1024 bytes.
    const std::uint8_t key = filler.Byte();
    w.Byte(key);
    // The pad is indexed without wrapping, so kCfgSize must not exceed kPadSize.
    for (std::size_t i = 0; i < kCfgSize; ++i) w.Byte(c.cfg[i] ^ pad[i] ^ key);
    w.Text("MFM", 3, kMfmTagMask);
    w.Section(c.flash, pad.data(), filler);
    w.Text("EEP", 3, kEepTagMask);
    w.U16(static_cast<std::uint32_t>(c.eep.size()));
    // Empty EEP data leaves out the whole section, even its key; the zero length written before it
    // tells the reader so.
    if (!c.eep.empty()) w.Section(c.eep, pad.data(), filler);
    // Covers everything from the signature to the end of the EEP data. The checksum's own bytes
    // and the trailer come later and stay outside it.
    const std::uint32_t sum = w.Sum();
    w.U32(sum);
    for (std::size_t i = 0; i < kTrailerSize; ++i) w.Byte(filler.Byte());
    return w.Take();
}

// The message starts as the corrupted one, so each plain early return reports that, and contents
// is set only after the last check has passed.
DecodedProject DecodeProject(std::span<const std::uint8_t> file) {
    DecodedProject result;
    result.message = kProjectCorrupted;
    Reader r(file);
    std::string signature;
    // A file too short to hold the signature gets this message too, not the corrupted one.
    if (!r.Text(kSignature.size(), 0, signature) || signature != kSignature) {
        result.message = kProjectNotBelmar;
        return result;
    }
    ProjectContents c;
    std::uint32_t flashSize = 0;
    std::uint32_t sums[6] = {};
    std::array<std::uint8_t, kPadSize> pad;
    const std::uint8_t* p = nullptr;
    // The order of the calls is the layout of the header; the chain stops at the first failed
    // read, so nothing later is read from a wrong position.
    bool ok = r.Byte(c.formatNumber) && r.Byte(c.modelIndex) &&
              r.Text(kModelNameSize, kNameMask, c.modelName) &&
              r.Text(kChipNameSize, kNameMask, c.chipName) &&
              r.Text(kCommentSize, kNameMask, c.comment) &&
              r.Skip(kMaxCountAt - (kCommentAt + kCommentSize)) && r.U32(c.maxCount) &&
              r.Skip(kSnFlagsAt - (kMaxCountAt + 4)) && r.Byte(c.snFlags) && r.Skip(1) &&
              r.U32(flashSize) && r.U16(c.eepSize) && r.Skip(kFlashStartAt - (kEepSizeAt + 2)) &&
              r.U32(c.flashStart) && r.U32(c.eepStart) && r.U32(c.reserved) &&
              r.Skip(kLayoutFlagsAt - (kReservedAt + 4)) && r.Byte(c.layoutFlags);
    for (std::uint32_t& s : sums) ok = ok && r.U32(s);
    ok = ok && r.Skip(kPadAt - (kChecksumsAt + 24)) && r.Bytes(kPadSize, p);
    if (!ok) return result;
    // Copied out because p is reused for the CFG data, while the pad is needed until the EEP
    // section has been read.
    std::memcpy(pad.data(), p, kPadSize);
    // Only the low half of each stored value is kept; the upper half is dropped without a check.
    for (std::size_t i = 0; i < 6; ++i) c.sums[i] = static_cast<std::uint16_t>(sums[i]);

    // The flash section must be whole KiB, not empty, and fit the image where it belongs
    // (and its last address must not wrap).
    const std::uint64_t placement = c.Placement();
    // Sums are taken in 64 bits so they cannot wrap. Ending exactly at the top of the address
    // space is allowed: start 0xFFFFFC00 with 1024 bytes gives 0x100000000 and passes this test,
    // with 2048 bytes it does not.
    if (flashSize == 0 || flashSize % 1024 != 0 || placement + flashSize > kImageBytes ||
        std::uint64_t{c.flashStart} + flashSize > 0x100000000ull)
        return result;

    std::uint8_t key = 0;
    if (!r.Tag("CFG", kCfgTagMask) || !r.Byte(key) || !r.Bytes(kCfgSize, p)) return result;
    for (std::size_t i = 0; i < kCfgSize; ++i) c.cfg[i] = p[i] ^ pad[i] ^ key;

    // The section is taken only once the file is known to hold it: a short file claiming 4 MiB
    // must not cost 4 MiB.
    if (!r.Tag("MFM", kMfmTagMask) || r.Remaining() < SectionBytes(flashSize)) return result;
    c.flash.resize(flashSize);
    if (!r.Section(flashSize, pad.data(), c.flash.data())) return result;

    std::uint16_t eepLength = 0;
    if (!r.Tag("EEP", kEepTagMask) || !r.U16(eepLength) || eepLength > kEepStagingSize)
        return result;
    if (eepLength != 0 && r.Remaining() < SectionBytes(eepLength)) return result;
    c.eep.resize(eepLength);
    if (eepLength != 0 && !r.Section(eepLength, pad.data(), c.eep.data())) return result;

    // Must be taken before the stored value is read, because that read adds its own four bytes to
    // the sum.
    const std::uint32_t sum = r.Sum();
    std::uint32_t stored = 0;
    // Exactly the trailer must be left, so both a cut file and one with extra bytes are refused.
    // The trailer's contents are not looked at.
    if (!r.U32(stored) || stored != sum || r.Remaining() != kTrailerSize) return result;

    result.contents = std::move(c);
    result.message = kProjectSuccess;
    return result;
}

std::optional<std::array<std::uint8_t, kSettingsCopySize>> EncodeSettingsCopy(
    const SettingsControls& controls) {
    // The payload is the flag bytes, one byte per radio group, then the spin texts and the other
    // texts, each behind a length byte. DecodeSettingsCopy walks it in the same order.
    std::vector<std::uint8_t> payload(kFlagBytes, 0);
    // Box i goes to bit i % 8 of byte i / 8: SNOrderChk, at index 8, is bit 0 of byte 1.
    for (std::size_t i = 0; i < std::size(kBoxes); ++i)
        if (controls.*kBoxes[i]) payload[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    for (std::size_t i = 0; i < std::size(kSpins); ++i)
        if ((controls.*kSpins[i]).enabled) payload[2] |= static_cast<std::uint8_t>(1u << i);
    for (const Radio& radio : kRadios)
        payload.push_back(static_cast<std::uint8_t>(controls.*radio.member));
    auto text = [&](const std::string& t) {
        // The length has a single byte, so a longer text fails the whole copy instead of being
        // cut.
        if (t.size() > 255) return false;
        payload.push_back(static_cast<std::uint8_t>(t.size()));
        payload.insert(payload.end(), t.begin(), t.end());
        return true;
    };
    for (auto spin : kSpins)
        if (!text((controls.*spin).text)) return std::nullopt;
    for (auto member : kTexts)
        if (!text(controls.*member)) return std::nullopt;
    // This limit has to leave room in the area for the head before the payload and the two CRC
    // bytes after it.
    if (payload.size() > kSettingsCopyMaxPayload) return std::nullopt;

    std::array<std::uint8_t, kSettingsCopySize> area{};
    std::memcpy(area.data(), kSettingsCopyMarker.data(), kSettingsCopyMarker.size());
    area[4] = kSettingsCopyLayout;
    wire::Put16(area.data(), 5, static_cast<std::uint32_t>(payload.size()));
    std::memcpy(area.data() + kSettingsCopyHead, payload.data(), payload.size());
    const std::size_t end = kSettingsCopyHead + payload.size();
    // Covers the marker, layout number, length and payload. The CRC sits right behind the payload,
    // not at the end of the area; what follows stays zero.
    const std::uint16_t crc = Crc16CcittFalse(area.data(), end);
    wire::Put16(area.data(), end, crc);
    return area;
}

bool DecodeSettingsCopy(std::span<const std::uint8_t> area, SettingsControls& controls) {
    if (area.size() < kSettingsCopySize) return false;
    if (std::memcmp(area.data(), kSettingsCopyMarker.data(), kSettingsCopyMarker.size()) != 0 ||
        area[4] != kSettingsCopyLayout)
        return false;
    const std::size_t length = Get16(area, 5);
    // Checked before the length is used to find the CRC. The lower limit, 3 + 3 = 6, lets the flag
    // and radio bytes be read below without further bounds checks.
    if (length > kSettingsCopyMaxPayload || length < kFlagBytes + std::size(kRadios)) return false;
    const std::size_t end = kSettingsCopyHead + length;
    if (Crc16CcittFalse(area.data(), end) != Get16(area, end)) return false;

    const std::span<const std::uint8_t> payload = area.subspan(kSettingsCopyHead, length);
    // Work goes on in a copy, so a refusal halfway leaves the caller's controls untouched.
    // Starting from the current values keeps whatever the stored copy does not hold.
    SettingsControls c = controls;
    for (std::size_t i = 0; i < std::size(kBoxes); ++i)
        c.*kBoxes[i] = (payload[i / 8] >> (i % 8) & 1) != 0;
    for (std::size_t i = 0; i < std::size(kSpins); ++i)
        (c.*kSpins[i]).enabled = (payload[2] >> i & 1) != 0;
    std::size_t at = kFlagBytes;
    for (const Radio& radio : kRadios) {
        if (payload[at] >= radio.items) return false;
        c.*radio.member = payload[at++];
    }
    auto text = [&](std::string& t) {
        // The first test keeps the subtraction from wrapping. With 15 payload bytes, at 10 and a
        // length byte of 5, only 15 - 10 - 1 = 4 bytes are left, so the text is refused.
        if (at >= payload.size() || payload.size() - at - 1 < payload[at]) return false;
        const std::size_t n = payload[at];
        t.assign(reinterpret_cast<const char*>(payload.data() + at + 1), n);
        at += 1 + n;
        return true;
    };
    for (auto spin : kSpins)
        if (!text((c.*spin).text)) return false;
    for (auto member : kTexts)
        if (!text(c.*member)) return false;
    // Bytes left over mean the payload does not have this layout, even though its CRC matched.
    if (at != payload.size()) return false;
    // The serial-number fields are read as numbers by every command; a copy that holds
    // anything else would leave a job that no command accepts.
    if (!ParseInteger(c.GainEdit, 32) || !ParseInteger(c.SNEdit1, 64) ||
        !ParseInteger(c.AddrEdit, 64))
        return false;
    controls = c;
    return true;
}

// Rebuilds the controls from a settings block. All checks come first and nothing fails after them,
// so it writes straight into controls. What the block does not give stays as it was, among it
// ChkBoxPCSN and the texts of SpinEditIn and SpinEditOut.
bool SettingsFromBlock(std::span<const std::uint8_t> block, SettingsControls& controls) {
    if (block.size() < kSettingsBlockSize) return false;
    if (std::memcmp(block.data(), sb::kSignature.data(), sb::kSignature.size()) != 0) return false;
    if (FrameCrc16(block.data(), 0, sb::kCheck - 1) != Get16(block, sb::kCheck)) return false;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < sb::kSum; ++i) sum += block[i];
    // Only the low 16 bits are compared: a total of 0x12345 must be stored as 0x2345.
    if ((sum & 0xFFFF) != Get16(block, sb::kSum)) return false;

    SettingsControls& c = controls;
    const std::span<const std::uint8_t> h = block.subspan(sb::kJobHeader, kJobHeaderSize);
    c.ChkBoxAuto = h[jh::kAutoDetect] == jh::kAutoDetectOn;
    c.ChkBoxBlkEr = (h[jh::kCheckOptions] & 0x40) != 0;
    c.RadioGpVolt = (h[jh::kInterfaceOptions] & 0x01) != 0 ? 1 : 0;
    c.ChkBoxFICE = (h[jh::kInterfaceOptions] & 0x10) != 0;
    const std::uint8_t power = h[jh::kPowerResetOptions];
    // Two bits can hold 3, but the group has only items 0 to 2; for 3 the current choice stays.
    if ((power & 0x03) <= 2) c.RadioGrpRST = power & 0x03;
    // This bit works the other way round from its neighbours: clear means ticked.
    c.ChkBoxVDD = (power & 0x10) == 0;
    c.ChkBoxRunSHT = (power & 0x80) != 0;
    c.CheckBoxRun = (h[jh::kRunOptions] & 0x04) != 0;
    // The block counts in tens, so a stored 25 becomes "250" and the largest text is "2550".
    c.SpinEditVddTim.text = std::to_string(h[jh::kPowerOnSettle] * 10);
    c.SpinEditPwDnTim.text = std::to_string(h[jh::kPowerOffSettle] * 10);
    // The settle times reach the block divided by 30 twice; too coarse to give them back.
    if (h[jh::kProgSpeed] == 20) c.RadioGroupBitF = 0;
    // Any speed other than 20 or 10 leaves the group's current choice alone.
    if (h[jh::kProgSpeed] == 10) c.RadioGroupBitF = 1;

    const std::uint8_t flags = block[sb::kProductionFlags];
    c.CheckBoxSN = (flags & sb::kSerialNumbersOn) != 0;
    c.ChkBoxSNDP = (flags & 0x04) != 0;
    c.SNOrderChk = (flags & 0x08) != 0;
    c.CheckBoxCtrl = (flags & sb::kCountLimitOn) != 0;
    const std::uint32_t step = Get16(block, sb::kSnStep);
    c.GainEdit = step <= 0xFF ? hex::Hex2(step) : std::to_string(step);
    c.AddrEdit = hex::Hex8(Get32(block, sb::kSnAddress));
    const std::uint32_t first = Get32(block, sb::kSnValue);
    // Depends on ChkBoxSNDP, set above from the flags: ticked shows the number in decimal,
    // otherwise in hex.
    c.SNEdit1 = c.ChkBoxSNDP ? std::to_string(first) : hex::Hex8(first);
    c.SpinEditRTM.text = std::to_string(block[sb::kRunShutTime] * 10);
    // Without the count limit the stored number is ignored and the field keeps its text.
    if (c.CheckBoxCtrl) c.SpinEditNum.text = std::to_string(Get32(block, sb::kMaxCount));
    std::string product;
    for (std::size_t i = sb::kProductName;
         i < sb::kProductName + sb::kProductNameWidth && block[i] != 0; ++i)
        product.push_back(static_cast<char>(block[i]));
    // A lone "?" in the block stands for an empty product field; a longer name containing one is
    // kept.
    c.ProductEdit = product == "?" ? std::string() : product;

    // The enabled states are not taken from the block but follow from the boxes, so this must come
    // after the boxes are set.
    c.SpinEditNum.enabled = c.CheckBoxCtrl;
    c.SpinEditIn.enabled = c.ChkBoxAuto;
    c.SpinEditOut.enabled = c.ChkBoxAuto;
    c.SerialFieldsEnabled = c.CheckBoxSN;
    return true;
}

}  // namespace kx
