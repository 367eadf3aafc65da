// The simulated unit: request decoding and checking, the chip model, replies, faults and
// off-line production.
#include "sim/SimUnit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "wire/ByteOrder.h"
#include "wire/FrameCodec.h"
#include "wire/HexText.h"
#include "wire/Scramble.h"

namespace kxsim {

namespace {

using kx::frame::kEnd;
using kx::frame::kEsc;
using kx::hex::Hex2;
using kx::hex::Hex4;
using kx::wire::Get16;
using kx::wire::Get32;
using kx::wire::Put16;
namespace wire = kx::wire;
namespace jh = kx::wire::job;
namespace sb = kx::wire::settings;
namespace stage = kx::wire::stage;

// Production keeps at most this much output waiting, so reports go out as fast as the line
// takes them and no faster.
constexpr std::size_t kProductionLowWater = 4096;
// Violation discards texts beyond this number, so a long run that keeps breaking the rules does
// not grow the list without end.
constexpr std::size_t kMaxViolations = 1000;

constexpr std::size_t kBlock = wire::kBlockBytes;

struct CrcTable {
    std::array<std::uint16_t, 256> t{};
};
// Builds the table for a CRC-16 with polynomial 0x1021, highest bit first; entry i is the
// remainder of byte i placed in the upper half. For i = 1, seven shifts take 0x0100 to 0x8000, and
// the eighth drops the top bit and leaves 0x1021.
constexpr CrcTable MakeCrcTable() {
    CrcTable table;
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t c = static_cast<std::uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b)
            c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        table.t[i] = c;
    }
    return table;
}
constexpr CrcTable kCrcTable = MakeCrcTable();

// The upper CRC byte combined with b picks the table entry, and the lower byte moves up. From
// 0xFFFF with b = 0xFF the index is 0, whose entry is 0, so the result is 0xFF00.
std::uint16_t CrcStep(std::uint16_t crc, std::uint8_t b) {
    return static_cast<std::uint16_t>((crc << 8) ^ kCrcTable.t[((crc >> 8) ^ b) & 0xFF]);
}

// Which kinds carry a JobHeader at the start of their payload, and their payload length.
std::uint16_t ExpectedLength(RequestKind kind) {
    switch (kind) {
        case RequestKind::Settings:
            return wire::kSettingsRequestLength;
        case RequestKind::FlashData:
            return wire::kFlashDataLength;
        case RequestKind::ProgramBlock:
            return wire::kProgramBlockLength;
        case RequestKind::BlankCheck:
        case RequestKind::Erase:
        case RequestKind::Verify:
        case RequestKind::ReadId:
        case RequestKind::ReadFlash:
        case RequestKind::ReadEep:
            return wire::kShortRequestLength;
        case RequestKind::ReadAddress:
            return wire::kReadAddressLength;
        case RequestKind::Start:
            return wire::kStartRequestLength;
        case RequestKind::FirmwareBlock:
            return wire::kFirmwareBlockLength;
        case RequestKind::FirmwareFinish:
            return wire::kFirmwareClosingLength;
        // Sync and Unknown have no fixed payload length. HandlePacket answers Sync earlier and
        // skips the length comparison for Unknown, so this 0 is not taken as a requirement.
        default:
            return 0;
    }
}

// Settings is left out although its block contains a JobHeader too: that one is scrambled, and
// OnSettings looks at it after unscrambling. A kind may return true here only if its payload is
// long enough for the fields CheckJobHeader reads.
bool CarriesJobHeader(RequestKind kind) {
    switch (kind) {
        case RequestKind::ProgramBlock:
        case RequestKind::BlankCheck:
        case RequestKind::Erase:
        case RequestKind::Verify:
        case RequestKind::ReadId:
        case RequestKind::ReadAddress:
        case RequestKind::ReadFlash:
        case RequestKind::ReadEep:
            return true;
        default:
            return false;
    }
}

// A reply: the request's opcode, parameter and bytes 3-5 echoed, then the payload and check.
std::vector<std::uint8_t> MakeReply(const std::uint8_t* request, const std::uint8_t* payload,
                                    std::size_t n) {
    // The caller must supply at least kLengthAt readable request bytes, since they are copied
    // without a check.
    std::vector<std::uint8_t> r(wire::kPacketOverhead + n, 0);
    std::memcpy(r.data(), request, wire::kLengthAt);
    Put16(r.data(), wire::kLengthAt, static_cast<std::uint32_t>(n));
    // An empty payload can come with a null pointer, as from an empty vector's data(), which
    // memcpy must not be given.
    if (n > 0) std::memcpy(r.data() + wire::kPayloadAt, payload, n);
    // The check comes last because it covers the header, length and payload written above;
    // FrameCrc16 is passed the index of the last covered byte, not a count.
    Put16(r.data(), wire::CheckAt(n),
          kx::FrameCrc16(r.data(), 0, static_cast<std::uint32_t>(wire::CheckAt(n) - 1)));
    return r;
}

std::vector<std::uint8_t> StatusReply(const std::uint8_t* request, std::uint8_t status) {
    return MakeReply(request, &status, 1);
}

// Stops at the first zero or after w bytes, so a field filled to its full width without a
// terminator is not read past its end.
std::string TextField(const std::uint8_t* p, std::size_t w) {
    std::size_t n = 0;
    while (n < w && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The name of every request kind, as faults and reports spell it; one row per enumerator, in
// the enum's order.
struct KindRow {
    RequestKind kind;
    std::string_view name;
};
constexpr KindRow kKinds[] = {
    {RequestKind::Sync, "sync"},
    {RequestKind::Settings, "settings"},
    {RequestKind::FlashData, "data"},
    {RequestKind::ProgramBlock, "program"},
    {RequestKind::BlankCheck, "blank"},
    {RequestKind::Erase, "erase"},
    {RequestKind::Verify, "verify"},
    {RequestKind::ReadId, "id"},
    {RequestKind::ReadAddress, "read-address"},
    {RequestKind::ReadFlash, "read"},
    {RequestKind::ReadEep, "read-eep"},
    {RequestKind::Start, "start"},
    {RequestKind::FirmwareBlock, "fw-block"},
    {RequestKind::FirmwareFinish, "fw-finish"},
    {RequestKind::Unknown, "unknown"},
};

// KindName indexes the table by enum value and KindFromName returns the first row with a given
// name, so both depend on what is tested here: row i belongs to enumerator i, and names are
// neither empty nor repeated. The size test counts up to Unknown, so new enumerators belong before
// it.
constexpr bool KindTableComplete() {
    if (std::size(kKinds) != static_cast<std::size_t>(RequestKind::Unknown) + 1) return false;
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        if (static_cast<std::size_t>(kKinds[i].kind) != i || kKinds[i].name.empty()) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (kKinds[j].name == kKinds[i].name) return false;
    }
    return true;
}
static_assert(
    KindTableComplete(),
    "every RequestKind has one row in kKinds, in the enum's order, with a name of its own");

}  // namespace

const char* KindName(RequestKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    // The views are made from string literals, so data() is zero-terminated and can be returned as
    // a C string.
    return i < std::size(kKinds) ? kKinds[i].name.data() : "unknown";
}

// The comparison is exact, including case; an empty name finds nothing because the table holds no
// empty name.
std::optional<RequestKind> KindFromName(std::string_view name) {
    for (const KindRow& row : kKinds)
        if (name == row.name) return row.kind;
    return std::nullopt;
}

bool RequestMatch::Matches(std::uint32_t requestOrdinal, RequestKind k,
                           std::uint32_t kindOrdinal) const {
    // An ordinal, when set, decides alone and the kind is ignored. Otherwise the kind must be
    // equal, and nth narrows it to one occurrence: kind Erase with nth 2 matches when kindOrdinal
    // is 2, with nth 0 at each erase. A rule with neither ordinal nor kind matches nothing.
    if (ordinal != 0) return requestOrdinal == ordinal;
    if (!kind || *kind != k) return false;
    return nth == 0 || nth == kindOrdinal;
}

// The starting value is a parameter so that a sum can be carried on over several pieces; Verify
// starts with 0xFFFF and continues the result with CrcStep. With n = 0 the value comes back
// unchanged.
std::uint16_t CrcCcittFalse(const std::uint8_t* data, std::size_t n, std::uint16_t crc) {
    for (std::size_t i = 0; i < n; ++i) crc = CrcStep(crc, data[i]);
    return crc;
}

// ---- the chip ----

void Chip::Write(std::uint32_t address, const std::uint8_t* data, std::size_t n) {
    // Data beyond kMaxFlash is cut off silently; callers that owe the host an error have to test
    // the range themselves, as OnProgramBlock does through FlashRange.
    if (address >= kMaxFlash) return;
    n = std::min<std::size_t>(n, kMaxFlash - address);
    // The vector reaches only as far as the highest byte written, and growing it fills any gap
    // with 0xFF, the erased state. Existing bytes are simply replaced, so the not-erased rule has
    // to be checked before the call.
    if (flash.size() < address + n) flash.resize(address + n, 0xFF);
    std::memcpy(flash.data() + address, data, n);
}

bool Chip::Blank(std::uint32_t first, std::uint32_t last) const {
    // Bytes past the end of the vector were never written and count as erased, so a range starting
    // there is blank, as is an empty range.
    if (first >= flash.size() || last < first) return true;
    // Only stored bytes are compared: with 4096 bytes stored and a range of 0 to 131071, the scan
    // ends after 4096.
    const auto end = flash.begin() + std::min<std::size_t>(flash.size(), std::size_t{last} + 1);
    return std::all_of(flash.begin() + first, end, [](std::uint8_t b) { return b == 0xFF; });
}

void Chip::Erase() {
    // Emptying the vector stands for a flash full of 0xFF. Protection does not prevent the erase
    // but is lifted by it, which is what lets a protected chip be programmed afterwards; the uid
    // stays.
    flash.clear();
    eep.fill(0xFF);
    writeProtected = false;
    readProtected = false;
}

// ---- the downloaded settings ----

std::uint16_t DownloadedSettings::FlashKB() const {
    // These getters decode the unscrambled block on each call. FlashKB and EepSize sit in the
    // JobHeader nested inside it, hence the sum of two offsets.
    return Get16(block.data(), sb::kJobHeader + jh::kFlashKB);
}
std::uint16_t DownloadedSettings::EepSize() const {
    return Get16(block.data(), sb::kJobHeader + jh::kEepSize);
}
std::uint16_t DownloadedSettings::SnStep() const { return Get16(block.data(), sb::kSnStep); }
std::uint32_t DownloadedSettings::SnAddress() const { return Get32(block.data(), sb::kSnAddress); }
std::uint32_t DownloadedSettings::SnValue() const { return Get32(block.data(), sb::kSnValue); }
std::uint32_t DownloadedSettings::MaxCount() const { return Get32(block.data(), sb::kMaxCount); }
std::string DownloadedSettings::ChipName() const {
    return TextField(block.data() + sb::kChipName, sb::kChipNameWidth);
}
std::string DownloadedSettings::ProductName() const {
    return TextField(block.data() + sb::kProductName, sb::kProductNameWidth);
}

std::vector<std::uint8_t> InfoPacket(std::uint8_t stage, std::uint8_t result,
                                     std::uint16_t progress, std::uint16_t total) {
    namespace at = wire::report;
    std::vector<std::uint8_t> p(at::kCheckedBytes + wire::kCheckSize, 0);
    p[0] = wire::kReportMark;
    p[at::kStageAt] = stage;
    p[at::kResultAt] = result;
    Put16(p.data(), at::kProgressAt, progress);
    Put16(p.data(), at::kTotalAt, total);
    unsigned sum = 0;
    for (std::size_t i = 0; i < at::kCheckByteAt; ++i) sum += p[i];
    // Chosen so that the bytes up to and including this one add up to 0 modulo 256: a sum of 0x1A5
    // gives 0x100 - 0xA5 = 0x5B, and a sum ending in 00 gives 0x100, which the cast turns into 0.
    p[at::kCheckByteAt] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    // The CRC also covers the check byte above, so it has to be computed after it.
    Put16(p.data(), at::kCheckedBytes, kx::FrameCrc16(p.data(), 0, at::kCheckedBytes - 1));
    return p;
}

// ---- the unit ----

SimUnit::SimUnit(UnitConfig config, int number)
    : config_(std::move(config)), number_(number), name_(config_.name) {
    chip_.eep.fill(0xFF);
    chip_.writeProtected = config_.chip.writeProtected;
    chip_.readProtected = config_.chip.readProtected;
    // Without a configured uid, the bytes follow from the position and the unit number, so units 1
    // to 8 differ and repeat from run to run: byte 2 of unit 3 is 0x20 + 3 = 0x23.
    if (config_.chip.uidSet) {
        chip_.uid = config_.chip.uid;
    } else {
        for (std::size_t i = 0; i < chip_.uid.size(); ++i)
            chip_.uid[i] = static_cast<std::uint8_t>(0x10 * (i % 16) + (number & 0x0F));
        chip_.uid[0] = 0x4B;  // "KX"
        chip_.uid[1] = 0x58;
    }
    if (!config_.chip.blank) {
        // Something left on the chip: a counting pattern in the first 4 KiB.
        std::vector<std::uint8_t> pattern(kBlock);
        // Unit 1 gets 1, 8, 15 and so on, modulo 256. Programming over it without an erase fails
        // with NotErased unless the new bytes happen to agree.
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<std::uint8_t>(i * 7 + number);
        chip_.Write(0, pattern.data(), pattern.size());
    }
    // The seed depends on the unit number alone, so a unit produces the same noise in each run.
    noiseState_ = 0x9E3779B9u ^ static_cast<std::uint32_t>(number);
    // Feed never stores more than kMaxPacket bytes, so the buffer does not have to grow while
    // frames arrive.
    rx_.reserve(kMaxPacket);
}

void SimUnit::Violation(std::string text) {
    if (violations_.size() < kMaxViolations) violations_.push_back(std::move(text));
}

// Decodes the incoming byte stream one byte at a time. The state lives in members, so a frame may
// be split over calls at any point, even between an escape and the byte after it. A complete frame
// goes straight to HandlePacket, whose reply is queued before the next byte is looked at.
void SimUnit::Feed(const std::uint8_t* data, std::size_t n) {
    if (unplugged_) return;
    bytesIn_ += n;
    // unplugged_ is tested for each byte because HandlePacket can hang up in the middle of the
    // buffer; what follows is then ignored, though bytesIn_ has already counted it.
    for (std::size_t i = 0; i < n && !unplugged_; ++i) {
        const std::uint8_t b = data[i];
        if (!inFrame_) {
            if (b == kEnd) {
                inFrame_ = true;
                escape_ = badFrame_ = false;
                rx_.clear();
            }
            continue;  // bytes outside a frame (trailer, noise) are skipped
        }
        // The delimiter is tested before the escape state, so a raw 0xC0 ends the frame whatever
        // came before it. It does not open the next one: that frame needs a 0xC0 of its own.
        if (b == kEnd) {
            if (rx_.empty() && !escape_ && !badFrame_) continue;  // a run of 0xC0 opens one frame
            inFrame_ = false;
            // A bad frame gets no reply and does not reach HandlePacket, so it does not advance
            // the request numbers that fault rules use.
            if (badFrame_) {
                Violation("frame with a bad escape or longer than " + std::to_string(kMaxPacket) +
                          " bytes");
                continue;
            }
            HandlePacket(rx_.data(), rx_.size());
            continue;
        }
        // After a bad escape or an overlong frame, the rest is swallowed up to the closing
        // delimiter, so its remains are not taken for a new frame.
        if (badFrame_) continue;
        std::uint8_t v = b;
        if (escape_) {
            escape_ = false;
            if (b == kx::frame::kEscEnd) {
                v = kEnd;
            } else if (b == kx::frame::kEscEsc) {
                v = kEsc;
            } else {
                // An escape may be followed by two values only; anything else spoils the whole
                // frame instead of being passed through.
                badFrame_ = true;
                continue;
            }
        } else if (b == kEsc) {
            escape_ = true;
            continue;
        }
        if (rx_.size() >= kMaxPacket) {
            badFrame_ = true;
            continue;
        }
        rx_.push_back(v);
    }
}

// Looks at identity only; lengths and checks are tested by HandlePacket. The sync bytes are
// recognised just in packets too short for a header, so a longer packet is always judged by its
// opcode. Sync bytes with a few extra behind them still count as Sync, which lets HandlePacket
// report the length and answer.
RequestKind SimUnit::Classify(const std::uint8_t* p, std::size_t len) const {
    const auto& sync = wire::kSyncBytes;
    if (len >= sync.size() && len < wire::kHeaderSize && std::equal(sync.begin(), sync.end(), p))
        return RequestKind::Sync;
    if (len < wire::kHeaderSize) return RequestKind::Unknown;
    switch (p[wire::kOpcodeAt]) {
        case wire::kSettingsRequest:
            return RequestKind::Settings;
        case wire::kFlashDataBlock:
            return RequestKind::FlashData;
        case wire::kProgramBlock:
            return RequestKind::ProgramBlock;
        case wire::kChipCommand:
            // The chip commands share one opcode and differ in the 16-bit parameter.
            switch (Get16(p, wire::kParameterAt)) {
                case wire::sub::kBlankCheck:
                    return RequestKind::BlankCheck;
                case wire::sub::kErase:
                    return RequestKind::Erase;
                case wire::sub::kVerify:
                    return RequestKind::Verify;
                case wire::sub::kReadId:
                    return RequestKind::ReadId;
                case wire::sub::kReadAddress:
                    return RequestKind::ReadAddress;
                default:
                    return RequestKind::Unknown;
            }
        case wire::kReadMainBlock:
            return RequestKind::ReadFlash;
        case wire::kReadEepBlock:
            return RequestKind::ReadEep;
        case wire::kStartRequest:
            return RequestKind::Start;
        case wire::kFirmwareBlock:
            return RequestKind::FirmwareBlock;
        case wire::kFirmwareClosing:
            return RequestKind::FirmwareFinish;
        default:
            return RequestKind::Unknown;
    }
}

void SimUnit::HandlePacket(const std::uint8_t* p, std::size_t len) {
    // Counting comes before anything can return, so requests met with silence, a drop or a hangup
    // still have a number. The first request is number 1, both overall and within its kind, which
    // is how RequestMatch counts.
    ++requestCount_;
    const RequestKind kind = Classify(p, len);
    const std::uint32_t kindOrdinal = ++kindCount_[static_cast<std::size_t>(kind)];
    received_.push_back(kind);
    // From this request on nothing is answered and nothing is carried out, so the chip and the
    // downloaded data keep their state.
    if (config_.silentFrom != 0 && requestCount_ >= config_.silentFrom) return;

    bool drop = false, corrupt = false;
    std::uint32_t delay = config_.replyDelay;
    std::optional<std::uint8_t> forced;
    // The rules are gathered before the request is handled and several can match. Delays add up,
    // the last forced status wins, and drop and corrupt can combine with either.
    for (const FaultRule& rule : config_.faults) {
        if (!rule.match.Matches(requestCount_, kind, kindOrdinal)) continue;
        switch (rule.action) {
            case FaultAction::Drop:
                drop = true;
                break;
            case FaultAction::Corrupt:
                corrupt = true;
                break;
            case FaultAction::Status:
                forced = rule.status;
                break;
            case FaultAction::Delay:
                delay += rule.ticks;
                break;
            case FaultAction::Hangup:
                // A hangup ends the matter at once: later rules are not looked at and the request
                // is not carried out. hangupPending_ is the one-time notice for TakeHangup, while
                // unplugged_ lasts until Replug.
                hangupPending_ = true;
                unplugged_ = true;
                inFrame_ = false;
                return;
        }
    }

    std::vector<std::uint8_t> reply;
    // A forced status takes the place of the whole handling, so the request is neither checked nor
    // carried out: a forced code on an erase leaves the flash as it was.
    if (forced) {
        // StatusReply copies the first six request bytes; a shorter packet would be read past its
        // end, so the sync bytes padded with zeros stand in as the header.
        if (len >= 6) {
            reply = StatusReply(p, *forced);
        } else {
            const std::uint8_t header[wire::kLengthAt] = {
                wire::kSyncBytes[0], wire::kSyncBytes[1], wire::kSyncBytes[2], 0, 0, 0};
            reply = StatusReply(header, *forced);
        }
    } else if (kind == RequestKind::Sync) {
        if (len != wire::kSyncBytes.size())
            Violation("sync request of " + std::to_string(len) + " bytes");
        reply = Identification();
    } else if (len < wire::kHeaderSize) {
        Violation("packet of " + std::to_string(len) + " bytes");
        return;  // nothing to answer: not even an opcode and length
    } else {
        const std::size_t n = Get16(p, wire::kLengthAt);
        // The length is tested before the check because the position of the check is taken from
        // len. The CRC covers everything before its own two bytes: in a packet of 11 bytes that is
        // 0 to 8, with the check at 9 and 10.
        if (len != wire::kPacketOverhead + n) {
            Violation(std::string(KindName(kind)) + ": length field " + std::to_string(n) +
                      " in a packet of " + std::to_string(len) + " bytes");
            reply = StatusReply(p, Status::FrameError);
        } else if (kx::FrameCrc16(p, 0, static_cast<std::uint32_t>(len - 3)) !=
                   Get16(p, len - wire::kCheckSize)) {
            Violation(std::string(KindName(kind)) + ": wrong packet check");
            reply = StatusReply(p, Status::CheckError);
        } else if (kind != RequestKind::Unknown && n != ExpectedLength(kind)) {
            Violation(std::string(KindName(kind)) + ": payload length " + std::to_string(n) +
                      ", expected " + std::to_string(ExpectedLength(kind)));
            reply = StatusReply(p, Status::FrameError);
        } else {
            // By now the payload has the exact length of its kind, so the handlers can read at
            // fixed offsets without testing len again.
            if (CarriesJobHeader(kind)) CheckJobHeader(p, len, kind);
            Dispatch(kind, p, len, reply);
        }
    }
    // A dropped reply is lost after the request took effect, so an erase has been done although
    // the host hears nothing. An empty reply is the normal outcome of a start request.
    if (reply.empty() || drop) return;
    // This changes the first byte of the packet check before the frame is encoded, so the frame
    // itself stays well formed and the fault shows up as a wrong check.
    if (corrupt) reply[reply.size() - 2] ^= 0x5A;
    Queue(std::move(reply), delay);
}

// Records deviations from the expected layout and nothing more: the request is carried out
// afterwards whatever is found here.
void SimUnit::CheckJobHeader(const std::uint8_t* p, std::size_t len, RequestKind kind) {
    const std::uint8_t* h = p + wire::kJobHeaderAt;
    // Limits the zero tests to header bytes that the payload really contains.
    const std::size_t avail = std::min<std::size_t>(jh::kSize, len - wire::kPacketOverhead);
    const std::string what = KindName(kind);
    auto zero = [&](std::size_t from, std::size_t to) {  // inclusive JobHeader offsets
        for (std::size_t i = from; i <= to && i < avail; ++i)
            if (h[i] != 0) {
                // Reports the first nonzero byte of the range and leaves, so one stale area gives
                // one violation, not one per byte.
                Violation(what + ": JobHeader byte " + std::to_string(i) + " is " + Hex2(h[i]));
                return;
            }
    };
    if (std::memcmp(p + wire::kChipBytesAt, h + jh::kSeriesCode, 3) != 0)
        Violation(what + ": header bytes 3-5 differ from the JobHeader's chip bytes");
    zero(0, 2);
    zero(8, 9);  // the salt is 0 in every request
    zero(24, 27);
    zero(35, 35);
    if (h[jh::kFixed80] != jh::kFixed80Value)
        Violation(what + ": JobHeader byte 37 is " + Hex2(h[jh::kFixed80]));
    zero(39, 39);
    zero(47, 47);
    // Bytes 64 to 79 are exempt for ReadAddress, where only 62 and 63 have to be zero; the other
    // kinds must keep the whole stretch clear.
    if (kind != RequestKind::ReadAddress) zero(62, 79);
    if (kind == RequestKind::ReadAddress) zero(62, 63);
    if (len == wire::kPacketOverhead + wire::kShortRequestLength) {
        for (std::size_t i = wire::kShortRequestZerosAt;
             i < wire::kShortRequestZerosAt + wire::kShortRequestZeros; ++i)
            if (p[i] != 0) {
                Violation(what + ": stale byte " + Hex2(p[i]) + " at packet offset " +
                          std::to_string(i));
                break;
            }
    }
}

// Reached only with a packet whose length and check are right. A handler either returns a status,
// which becomes a one-byte reply here, or fills reply itself; leaving reply empty means nothing is
// sent.
void SimUnit::Dispatch(RequestKind kind, const std::uint8_t* p, std::size_t len,
                       std::vector<std::uint8_t>& reply) {
    switch (kind) {
        case RequestKind::Settings:
            reply = StatusReply(p, OnSettings(p));
            break;
        case RequestKind::FlashData:
            reply = StatusReply(p, OnFlashData(p));
            break;
        case RequestKind::ProgramBlock:
            reply = StatusReply(p, OnProgramBlock(p));
            break;
        case RequestKind::BlankCheck:
        case RequestKind::Erase:
        case RequestKind::Verify:
        case RequestKind::ReadId:
        case RequestKind::ReadAddress:
            OnChipCommand(kind, p, len, reply);
            break;
        case RequestKind::ReadFlash:
        case RequestKind::ReadEep:
            OnReadBlock(kind, p, reply);
            break;
        case RequestKind::Start:
            if (!std::equal(wire::kStartRequestHead.begin(), wire::kStartRequestHead.end(), p))
                Violation("start request bytes differ from 8A 52 45 53 54 A8 02 00 00 00");
            // Production starts even if the request bytes differed; the difference is only
            // recorded.
            StartProduction();
            break;  // no reply: the reports that follow are the answer
        case RequestKind::FirmwareBlock:
            OnFirmwareBlock(p);
            reply = StatusReply(p, Status::Ok);
            break;
        case RequestKind::FirmwareFinish:
            if (!std::equal(wire::kFirmwareClosingHead.begin(), wire::kFirmwareClosingHead.end(),
                            p))
                Violation("firmware closing request bytes differ");
            firmwareClosed_ = true;
            name_ = config_.upgradedName;  // the unit restarts on its new firmware
            reply = StatusReply(p, Status::Ok);
            break;
        // Sync is answered before Dispatch is called, so this serves well-formed packets with an
        // unrecognised opcode or chip command parameter.
        case RequestKind::Sync:
        case RequestKind::Unknown:
            Violation("unknown request " + Hex2(p[wire::kOpcodeAt]) + " parameter " +
                      Hex4(Get16(p, wire::kParameterAt)));
            reply = StatusReply(p, Status::UnknownCommand);
            break;
    }
}

std::vector<std::uint8_t> SimUnit::Identification() const {
    // 0-2 A3 A5 35, 3 hardware revision, 4-5 firmware version, 6-7 n; payload: 8-9 "KX" (or
    // the marker "QJ"), 10-13 the unit's serial number, 14-27 zero, from 28 the name with a
    // terminating 0 inside the packet.
    const std::size_t n = std::max<std::size_t>(56, 20 + name_.size() + 1);
    // The name starts 20 bytes into the payload and needs a terminating zero, so names of up to 35
    // characters fit the minimum of 56, and one of 40 raises n to 61. The buffer starts zeroed,
    // which supplies the terminator and the unused bytes.
    std::vector<std::uint8_t> r(wire::kPacketOverhead + n, 0);
    std::copy(wire::kIdentificationMarker.begin(), wire::kIdentificationMarker.end(), r.begin());
    r[3] = 0x02;
    r[4] = 0x01;
    r[5] = 0x20;
    Put16(r.data(), wire::kLengthAt, static_cast<std::uint32_t>(n));
    r[8] = config_.marker ? wire::kUpgradeMarker[0] : 'K';
    r[9] = config_.marker ? wire::kUpgradeMarker[1] : 'X';
    kx::wire::Put32(r.data(), 10, config_.serial);
    std::memcpy(r.data() + wire::kIdentificationNameAt, name_.data(), name_.size());
    Put16(r.data(), wire::CheckAt(n),
          kx::FrameCrc16(r.data(), 0, static_cast<std::uint32_t>(wire::CheckAt(n) - 1)));
    return r;
}

// A missing chip outranks a wrong type. The type is compared with packet byte 4, the middle one of
// the three chip bytes, and only if a code was configured.
std::uint8_t SimUnit::ChipAccess(const std::uint8_t* p) const {
    if (!config_.chip.present) return Status::NoChipResponse;
    if (config_.chip.chipCode >= 0 && p[wire::kChipBytesAt + 1] != config_.chip.chipCode)
        return Status::WrongChipType;
    return Status::Ok;
}

// Works out the inclusive flash range a request addresses. On false, status holds the reason and
// first and last must not be used; on true, status is left alone.
bool SimUnit::FlashRange(const std::uint8_t* p, std::uint32_t& first, std::uint32_t& last,
                         std::uint8_t& status) const {
    const std::uint8_t* h = p + wire::kJobHeaderAt;
    const std::uint32_t kb = Get16(h, jh::kFlashKB);
    // The start is given in units of 256 bytes: a field of 0x0010 means address 0x1000.
    first = static_cast<std::uint32_t>(Get16(h, jh::kFlashStart)) << 8;
    // Refusing a size of 0 also keeps last from falling below first. The upper limit applies only
    // if flash-kb was configured.
    if (kb == 0 || (config_.chip.flashKB != 0 && kb > config_.chip.flashKB)) {
        status = Status::FlashSizeMismatch;
        return false;
    }
    // 128 KB from address 0 gives last = 131071. Even the largest 16-bit size and start stay
    // within 32 bits, so the sum cannot wrap.
    last = first + kb * 1024 - 1;
    if (last >= Chip::kMaxFlash) {
        status = Status::AddressOutOfRange;
        return false;
    }
    return true;
}

std::uint8_t SimUnit::OnSettings(const std::uint8_t* p) {
    // The packet is const, so the unscrambling is done on a copy; its key comes from the request's
    // parameter.
    std::array<std::uint8_t, wire::kSettingsRequestLength> plain{};
    std::memcpy(plain.data(), p + wire::kPayloadAt, plain.size());
    kx::Scramble(plain.data(), plain.size(), kx::ScrambleKeyFor(Get16(p, wire::kParameterAt)));
    const std::uint8_t* b = plain.data();
    std::string fault;
    // The block is sent twice in one payload. The tests go from the halves to the signature, the
    // CRC and the sum, and the first failure is the one reported.
    if (std::memcmp(b, b + sb::kSize, sb::kSize) != 0) {
        fault = "the two halves differ";
    } else if (!std::equal(sb::kSignature.begin(), sb::kSignature.end(), b)) {
        fault = "no ZWLP signature";
    } else if (kx::FrameCrc16(b, 0, sb::kCheck - 1) != Get16(b, sb::kCheck)) {
        fault = "wrong check at 508";
    } else {
        unsigned sum = 0;
        // The plain sum covers everything below its own field, the CRC included, and is compared
        // modulo 65536.
        for (std::size_t i = 0; i < sb::kSum; ++i) sum += b[i];
        if ((sum & 0xFFFF) != Get16(b, sb::kSum)) fault = "wrong sum at 510";
    }
    if (!fault.empty()) {
        // Returning here leaves an earlier accepted settings block, its serial number and its
        // image in force.
        Violation("settings block: " + fault);
        return Status::DataCheckError;
    }
    const std::uint8_t* h = b + sb::kJobHeader;
    if (std::memcmp(p + wire::kChipBytesAt, h + jh::kSeriesCode, 3) != 0)
        Violation("settings: header bytes 3-5 differ from the block's chip bytes");
    if (h[jh::kFixed80] != jh::kFixed80Value)
        Violation("settings: JobHeader byte 37 is " + Hex2(h[jh::kFixed80]));
    DownloadedSettings s;
    std::memcpy(s.block.data(), b, s.block.size());
    // A new block starts a new download: the serial number returns to its first value, the old
    // image is discarded so that none of it remains under a shorter one, and flash data is
    // expected from block 0 again.
    settings_ = s;
    serialNext_ = s.SnValue();
    image_.clear();
    nextFlashData_ = 0;
    return Status::Ok;
}

std::uint8_t SimUnit::OnFlashData(const std::uint8_t* p) {
    const std::uint32_t param = Get16(p, wire::kParameterAt);
    if (!settings_) Violation("flash data block before a settings block");
    if (param != nextFlashData_)
        Violation("flash data block " + std::to_string(param) + " out of order, expected " +
                  std::to_string(nextFlashData_));
    // The expectation follows the block that came, so one gap gives one violation and not one for
    // each block after it. The block is stored despite the violation.
    nextFlashData_ = param + wire::kBlockStep;
    const std::size_t offset = std::size_t{param} * wire::kBlockUnit;
    if (offset + kBlock > Chip::kMaxFlash) return Status::AddressOutOfRange;
    // The image is kept apart from the chip's own flash; blocks that were skipped read as 0xFF.
    if (image_.size() < offset + kBlock) image_.resize(offset + kBlock, 0xFF);
    std::memcpy(image_.data() + offset, p + wire::kPayloadAt, kBlock);
    return Status::Ok;
}

std::uint8_t SimUnit::OnProgramBlock(const std::uint8_t* p) {
    const std::uint32_t param = Get16(p, wire::kParameterAt);
    // Parameter 0 begins a new pass, so programming the same chip again from the start is not out
    // of order.
    if (param == 0) nextProgramBlock_ = 0;
    if (param != nextProgramBlock_)
        Violation("program block " + std::to_string(param) + " out of order, expected " +
                  std::to_string(nextProgramBlock_));
    nextProgramBlock_ = param + wire::kBlockStep;
    if (const std::uint8_t s = ChipAccess(p); s != Status::Ok) return s;
    std::uint32_t first = 0, last = 0;
    std::uint8_t status = 0;
    if (!FlashRange(p, first, last, status)) return status;
    // Protection is looked at after access and range, and both kinds together have a code of their
    // own, so the combined case has to be tested first.
    if (chip_.writeProtected && chip_.readProtected) return Status::MaybeProtected;
    if (chip_.writeProtected) return Status::WriteProtected;
    if (chip_.readProtected) return Status::ReadProtected;
    const std::uint32_t size = last - first + 1;
    // The parameter counts in units of kBlockUnit from the start of the requested range, not from
    // address 0.
    const std::uint32_t offset = param * wire::kBlockUnit;
    if (offset >= size) return Status::AddressOutOfRange;
    // The last block of a flash whose size is not a multiple of 4 KiB reaches past its end;
    // the part beyond is not written.
    const std::size_t n = std::min<std::size_t>(kBlock, size - offset);
    const std::uint8_t* data = p + wire::kProgramDataAt;
    // The whole block is examined before a byte is written, so a refusal leaves the flash
    // unchanged. A byte passes if it is erased or already has the wanted value, which lets the
    // same block be sent twice with success.
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t now = chip_.Read(first + offset + static_cast<std::uint32_t>(k));
        if (now != 0xFF && now != data[k]) return Status::NotErased;
    }
    chip_.Write(first + offset, data, n);
    return Status::Ok;
}

// Two ways lead out: cases that break send the status at the end of the function, while those with
// a payload of their own build the reply and return.
void SimUnit::OnChipCommand(RequestKind kind, const std::uint8_t* p, std::size_t len,
                            std::vector<std::uint8_t>& reply) {
    (void)len;
    const std::uint8_t access = ChipAccess(p);
    if (access != Status::Ok) {
        reply = StatusReply(p, access);
        return;
    }
    const std::uint8_t* h = p + wire::kJobHeaderAt;
    std::uint32_t first = 0, last = 0;
    std::uint8_t status = 0;
    switch (kind) {
        case RequestKind::BlankCheck: {
            if (!FlashRange(p, first, last, status)) break;
            if (chip_.writeProtected && chip_.readProtected) {
                status = Status::MaybeProtected;
            } else if (chip_.writeProtected) {
                status = Status::WriteProtected;
            } else if (chip_.readProtected) {
                status = Status::ReadProtected;
            } else {
                // The size in the request is cut to the simulated EEPROM, so the scan stays inside
                // the array. With size 0 the EEPROM counts as blank.
                const std::size_t eep =
                    std::min<std::size_t>(Get16(h, jh::kEepSize), Chip::kEepSize);
                const bool eepBlank = std::all_of(chip_.eep.begin(), chip_.eep.begin() + eep,
                                                  [](std::uint8_t b) { return b == 0xFF; });
                status = chip_.Blank(first, last) && eepBlank ? Status::Done : Status::NotBlank;
            }
            break;
        }
        case RequestKind::Erase:
            // The chip is erased as a whole; the flash range in the request is not consulted.
            chip_.Erase();
            status = Status::Done;
            break;
        case RequestKind::Verify: {
            if (!FlashRange(p, first, last, status)) break;
            std::uint16_t crc = 0xFFFF;
            // The vector may end before the range does. With 4096 bytes stored and a range of 0 to
            // 131071, stored is 4096 and the loop below adds 126976 bytes of 0xFF, so the sum
            // equals that of the full flash.
            const std::size_t stored =
                first < chip_.flash.size()
                    ? std::min<std::size_t>(chip_.flash.size(), std::size_t{last} + 1) - first
                    : 0;
            crc = CrcCcittFalse(chip_.flash.data() + first, stored, crc);
            for (std::size_t i = stored; i < std::size_t{last} - first + 1; ++i)
                crc = CrcStep(crc, 0xFF);
            const std::uint16_t expected = Get16(h, jh::kFlashCrc);
            std::uint8_t payload[8] = {};
            // Byte 0 is the verdict, bytes 2-3 the CRC found and 4-5 the one requested, with the
            // rest zero. A mismatch therefore also comes as an eight-byte payload, unlike the
            // one-byte replies for access or range errors.
            payload[0] = crc == expected ? Status::Done : Status::CrcMismatch;
            Put16(payload, 2, crc);
            Put16(payload, 4, expected);
            reply = MakeReply(p, payload, sizeof payload);
            return;
        }
        case RequestKind::ReadId:
            reply = MakeReply(p, chip_.uid.data(), chip_.uid.size());
            return;
        case RequestKind::ReadAddress: {
            if (chip_.readProtected) {
                status = Status::ReadProtected;
                break;
            }
            // The address is absolute and FlashRange is not involved. The count is cut to one
            // block, so a larger request gets a shorter reply instead of an error.
            const std::uint32_t start = Get32(p, wire::kReadAddressAt);
            const std::size_t count = std::min<std::size_t>(Get16(p, wire::kReadCountAt), kBlock);
            std::vector<std::uint8_t> bytes(count);
            for (std::size_t i = 0; i < count; ++i)
                bytes[i] = chip_.Read(start + static_cast<std::uint32_t>(i));
            reply = MakeReply(p, bytes.data(), bytes.size());
            return;
        }
        default:
            status = Status::UnknownCommand;
            break;
    }
    reply = StatusReply(p, status);
}

// Both kinds answer with a full block on success and a single status byte otherwise, so the host
// can tell them apart by the length.
void SimUnit::OnReadBlock(RequestKind kind, const std::uint8_t* p,
                          std::vector<std::uint8_t>& reply) {
    std::uint8_t status = ChipAccess(p);
    if (status == Status::Ok && chip_.readProtected) status = Status::ReadProtected;
    const std::uint32_t offset = std::uint32_t{Get16(p, wire::kParameterAt)} * wire::kBlockUnit;
    // Filling with 0xFF first means an EEPROM block that reaches past the end is padded with
    // erased bytes.
    std::vector<std::uint8_t> bytes(kBlock, 0xFF);
    if (status == Status::Ok && kind == RequestKind::ReadFlash) {
        std::uint32_t first = 0, last = 0;
        if (FlashRange(p, first, last, status)) {
            // Comparing with last - first avoids adding to first: in a range of 131072 bytes,
            // offset 131071 is accepted and 131072 refused. Only the block's start is tested, so a
            // block may run past last.
            if (offset > last - first) {
                status = Status::AddressOutOfRange;
            } else {
                for (std::size_t k = 0; k < kBlock; ++k)
                    bytes[k] = chip_.Read(first + offset + static_cast<std::uint32_t>(k));
            }
        }
    } else if (status == Status::Ok) {
        // The EEPROM limit is the simulated size, not the size given in the JobHeader.
        if (offset >= Chip::kEepSize) {
            status = Status::AddressOutOfRange;
        } else {
            std::memcpy(bytes.data(), chip_.eep.data() + offset,
                        std::min<std::size_t>(kBlock, Chip::kEepSize - offset));
        }
    }
    reply =
        status == Status::Ok ? MakeReply(p, bytes.data(), bytes.size()) : StatusReply(p, status);
}

void SimUnit::OnFirmwareBlock(const std::uint8_t* p) {
    // Byte 1 is (block × 4) mod 256; the block lands at 2048 × block mod 65536.
    const std::size_t base = std::size_t{(p[1] >> 2) & 31u} * 2048;
    // The 16-bit value in packet bytes 2-3 is a further mask: its low byte goes over the first and
    // third byte of each group, its high byte over the second.
    const std::uint16_t r = Get16(p, 2);
    const std::uint8_t lo = static_cast<std::uint8_t>(r), hi = static_cast<std::uint8_t>(r >> 8);
    bool fourthClear = true;
    // The payload is 2048 data bytes followed by 2048 mask bytes, taken as 512 groups of four.
    // With data 0x12, mask 0x34 and lo 0x56, the stored byte is 0x70.
    for (std::size_t j = 0; j < 512; ++j) {
        const std::uint8_t* d = p + wire::kPayloadAt + 4 * j;
        const std::uint8_t* m = d + 2048;
        firmware_[base + 4 * j] = static_cast<std::uint8_t>(d[0] ^ m[0] ^ lo);
        firmware_[base + 4 * j + 1] = static_cast<std::uint8_t>(d[1] ^ m[1] ^ hi);
        firmware_[base + 4 * j + 2] = static_cast<std::uint8_t>(d[2] ^ m[2] ^ lo);
        // The fourth byte of a group is expected to be zero and is not copied into firmware_.
        if (d[3] != 0 || m[3] != 0) fourthClear = false;
    }
    if (!fourthClear) Violation("firmware block: a fourth group byte or mask byte is not 0");
    ++firmwareBlocks_;
    // Keeps the highest end reached, so blocks may come in any order. The largest base is 31 *
    // 2048 = 63488, which limits the extent to 65536.
    firmwareExtent_ = std::max(firmwareExtent_, base + 2048);
}

// Only arms the run; the reports come from Tick. A second start request begins again from the
// first result.
void SimUnit::StartProduction() {
    producing_ = true;
    skipOutput_ = config_.startMidFrame;
    runChips_ = 0;
    // The first chip takes a full period too, instead of being reported on the next tick.
    ticksToChip_ = config_.ticksPerChip;
}

void SimUnit::ProduceChip() {
    // An explicit chip count comes first, then one pass through the results, with at least one
    // chip. A count limit in the settings can only lower it: three results with MaxCount 2 make
    // two chips.
    std::uint32_t limit =
        config_.chips != 0
            ? config_.chips
            : static_cast<std::uint32_t>(std::max<std::size_t>(1, config_.results.size()));
    if (settings_ && (settings_->ProductionFlags() & sb::kCountLimitOn) != 0)
        limit = std::min(limit, settings_->MaxCount());
    // Needed for a limit of 0, which a MaxCount of 0 can produce: the run ends without a report.
    if (runChips_ >= limit) {
        producing_ = false;
        return;
    }
    // The results repeat when there are more chips than entries: "ok,ng" over five chips gives ok,
    // ng, ok, ng, ok.
    const std::uint8_t result = config_.results.empty()
                                    ? Status::Done
                                    : config_.results[runChips_ % config_.results.size()];
    const std::uint16_t kb = settings_ ? settings_->FlashKB() : 128;
    // Rounds up to whole KiB, so 1500 bytes count as 2 and a small EEPROM is not left out as 0.
    const std::uint16_t eepKB =
        settings_ ? static_cast<std::uint16_t>((settings_->EepSize() + 1023) / 1024)
                  : std::uint16_t{0};

    Emit(InfoPacket(stage::kInitial, 0, 0, 0));
    Emit(InfoPacket(stage::kBlankCheck, 0, 0, 0));
    Emit(InfoPacket(stage::kErase, 0, 0, 0));
    // The loop reports progress below kb; the separate packet after it guarantees a closing report
    // of kb out of kb, whatever the step.
    for (std::uint32_t k = 0; k < kb; k += wire::kBlockStep)
        Emit(InfoPacket(stage::kMainFlashProgramming, 0, static_cast<std::uint16_t>(k), kb));
    Emit(InfoPacket(stage::kMainFlashProgramming, 0, kb, kb));
    if (eepKB != 0) {
        for (std::uint16_t k = 0; k <= eepKB; ++k)
            Emit(InfoPacket(stage::kEepProgramming, 0, k, eepKB));
    }
    Emit(InfoPacket(stage::kMainFlashVerify, 0, 0, 0));
    if (eepKB != 0) Emit(InfoPacket(stage::kEepVerify, 0, 0, 0));
    Emit(InfoPacket(stage::kOptionBytes, 0, 0, 0));
    // The result appears only in this last report, so a failing chip passes through the same
    // stages as a good one.
    Emit(InfoPacket(stage::kFinal, result, 0, 0));

    ++chipsReported_;
    ++runChips_;
    // The serial number moves on for good chips only, so a failed chip does not use one up.
    if (result == Status::Done) {
        ++chipsGood_;
        if (settings_ && (settings_->ProductionFlags() & sb::kSerialNumbersOn) != 0)
            serialNext_ += settings_->SnStep();
    } else {
        ++chipsBad_;
    }
    // Ending the run with its last chip, not on the next call, stops the loop in Tick at once.
    if (runChips_ >= limit) producing_ = false;
}

// Advances the unit's clock by one step. Replies that are due go out before new production
// reports, and on an unplugged unit Emit discards them.
void SimUnit::Tick() {
    ++tick_;
    // Looking at the front is enough because Queue keeps the release ticks in rising order.
    while (!delayed_.empty() && delayed_.front().releaseTick <= tick_) {
        Emit(delayed_.front().packet);
        delayed_.pop_front();
    }
    if (!producing_ || unplugged_) return;
    // Without a set time per chip, production fills the output up to the low-water mark and
    // resumes when the line has drained it.
    if (config_.ticksPerChip == 0) {
        while (producing_ && OutputSize() < kProductionLowWater) ProduceChip();
    } else if (ticksToChip_ <= 1) {
        ProduceChip();
        ticksToChip_ = config_.ticksPerChip;
    } else {
        --ticksToChip_;
    }
}

void SimUnit::Queue(std::vector<std::uint8_t> packet, std::uint32_t delay) {
    // The direct way is open only while nothing is waiting; otherwise an undelayed reply would
    // overtake a delayed one.
    if (delay == 0 && delayed_.empty()) {
        Emit(packet);
        return;
    }
    // Replies leave in the order the requests came: a delayed reply holds back later ones.
    std::uint64_t release = tick_ + delay;
    // At tick 100, a reply with delay 5 is due at 105; one without delay that follows it is moved
    // from 100 to 105 as well.
    if (!delayed_.empty()) release = std::max(release, delayed_.back().releaseTick);
    delayed_.push_back({std::move(packet), release});
}

void SimUnit::Emit(const std::vector<std::uint8_t>& packet) {
    if (unplugged_) return;
    const std::size_t before = out_.size();
    if (config_.noise) {
        // A few bytes of line noise, then surplus delimiters: the frame opens at the last 0xC0.
        for (int i = 0; i < 3; ++i) {
            // A linear congruential step whose top byte becomes the noise. A value equal to the
            // delimiter is replaced, so the noise cannot open a frame by itself.
            noiseState_ = noiseState_ * 1664525u + 1013904223u;
            std::uint8_t b = static_cast<std::uint8_t>(noiseState_ >> 24);
            if (b == kEnd) b = 0x3C;
            out_.push_back(b);
        }
        out_.push_back(kEnd);
        out_.push_back(kEnd);
    }
    const std::size_t at = out_.size();
    // Reserves room for escaping that doubles each byte, plus a few bytes for the framing, and is
    // cut back to the encoded length below.
    out_.resize(at + 2 * packet.size() + 7);
    const std::uint16_t n =
        kx::EncodeFrame(packet.data(), static_cast<std::uint16_t>(packet.size()), out_.data() + at);
    out_.resize(at + n);
    // The copying in DamageOutput is needed only while bytes are still to be skipped or the chosen
    // delimiter has not yet gone out. With dropDelimiter 3 and two sent, it still runs; afterwards
    // it is bypassed.
    if (skipOutput_ > 0 || config_.dropDelimiter > delimitersSent_ ||
        config_.doubleDelimiter > delimitersSent_)
        DamageOutput(before);
    // Taken after the damage, so lost bytes are not counted, while noise and doubled delimiters
    // are.
    bytesOut_ += out_.size() - before;
}

// Rewrites the bytes added since from. Skipped bytes are consumed first and do not count as
// delimiters, so the drop and double positions refer to delimiters that got past the skip.
void SimUnit::DamageOutput(std::size_t from) {
    const std::vector<std::uint8_t> sent(out_.begin() + static_cast<std::ptrdiff_t>(from),
                                         out_.end());
    out_.resize(from);
    for (const std::uint8_t b : sent) {
        if (skipOutput_ > 0) {
            --skipOutput_;
            continue;
        }
        if (b == kEnd) {
            ++delimitersSent_;
            // Drop is tested before double, so if both name the same delimiter it is lost.
            // Doubling pushes one copy here and the usual one below.
            if (delimitersSent_ == config_.dropDelimiter) continue;
            if (delimitersSent_ == config_.doubleDelimiter) out_.push_back(b);
        }
        out_.push_back(b);
    }
}

void SimUnit::Consume(std::size_t n) {
    // Consuming normally just moves the read position, and asking for more than is waiting is cut
    // to what there is.
    outPos_ += std::min(n, OutputSize());
    if (outPos_ == out_.size()) {
        out_.clear();
        outPos_ = 0;
    } else if (outPos_ > 65536) {
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(outPos_));
        outPos_ = 0;
    }
}

// With a chunk size of 5 and 12 bytes waiting, successive calls return 5, 5 and 2 bytes. The copy
// is made before Consume, which can clear or shift the buffer it reads from.
std::vector<std::uint8_t> SimUnit::TakeOutput() {
    std::size_t n = OutputSize();
    if (config_.chunkSize != 0) n = std::min(n, config_.chunkSize);
    std::vector<std::uint8_t> chunk(OutputData(), OutputData() + n);
    Consume(n);
    return chunk;
}

// Reports a hangup once: the notice is cleared by reading it, while the unit stays unplugged until
// Replug.
bool SimUnit::TakeHangup() { return std::exchange(hangupPending_, false); }

// Resets what belongs to the connection: the half-read frame, waiting output, delayed replies and
// a running production. The chip, the settings and the request counts stay, so fault rules go on
// counting from where they were.
void SimUnit::Replug() {
    unplugged_ = false;
    hangupPending_ = false;
    inFrame_ = escape_ = badFrame_ = false;
    rx_.clear();
    out_.clear();
    outPos_ = 0;
    delayed_.clear();
    producing_ = false;
}

}  // namespace kxsim
