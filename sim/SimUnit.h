// One simulated programmer unit with the chip in its socket, free of any transport.
//
// Bytes from the program go in through Feed(); replies, identification and off-line reports
// come out of the outbox (OutputData/Consume or TakeOutput). Time moves only on Tick(), one
// call per 10 ms: delayed replies and off-line production advance there. Everything is
// deterministic: the same bytes and ticks give the same output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/Vocabulary.h"

namespace kxsim {

// The kinds of request a unit understands, and one for anything else.
enum class RequestKind : std::uint8_t {
    Sync,            // A3 A5 35 alone
    Settings,        // 0x53, the settings block twice, scrambled
    FlashData,       // 0x55, a 4096-byte image block of a download
    ProgramBlock,    // 0x95, JobHeader + 4096 bytes for the chip
    BlankCheck,      // 0x93 / 0x05
    Erase,           // 0x93 / 0x03
    Verify,          // 0x93 / 0x55 (also the CRC read)
    ReadId,          // 0x93 / 0x3C
    ReadAddress,     // 0x93 / 0x79
    ReadFlash,       // 0x9B
    ReadEep,         // 0x9D
    Start,           // 0x8A, off-line production
    FirmwareBlock,   // 0xB7
    FirmwareFinish,  // 0xBD
    Unknown,
};

const char* KindName(RequestKind kind);
std::optional<RequestKind> KindFromName(std::string_view name);

// Which requests a fault applies to: the k-th request overall (counted from 1, the sync
// request and undecodable packets included), every request of a kind, or the n-th of a kind.
struct RequestMatch {
    std::uint32_t ordinal = 0;  // 0: not by ordinal
    std::optional<RequestKind> kind;
    std::uint32_t nth = 0;  // with kind: 0 every one, else only the n-th (from 1)

    bool Matches(std::uint32_t requestOrdinal, RequestKind k, std::uint32_t kindOrdinal) const;
};

enum class FaultAction : std::uint8_t {
    Drop,     // the request is carried out, its reply is not sent
    Corrupt,  // the reply goes out with a wrong check
    Status,   // the request is not carried out; a one-byte status reply instead
    Delay,    // the reply leaves after the given number of ticks
    Hangup,   // the unit goes away (unplugged) on this request, without a reply
};

struct FaultRule {
    RequestMatch match;
    FaultAction action = FaultAction::Drop;
    std::uint8_t status = 0;
    std::uint32_t ticks = 0;
};

// The chip in the unit's socket.
struct ChipConfig {
    bool present = true;  // false: chip commands answer NoChipResponse
    bool blank = true;    // false: the chip starts with a pattern in its first 4 KiB
    bool writeProtected = false;
    bool readProtected = false;
    std::uint32_t flashKB = 0;  // 0: fits whatever the requests ask for (up to 4 MiB)
    int chipCode = -1;          // >= 0: requests for another chip code answer WrongChipType
    std::array<std::uint8_t, 12> uid{};
    bool uidSet = false;  // false: a UID derived from the unit number
};

struct UnitConfig {
    std::string name = "Korvex200QTS";
    // The name the unit reports after a firmware upgrade has been closed.
    std::string upgradedName = "Korvex200QTS";
    bool marker = false;       // the identification payload begins with "QJ"
    std::uint32_t serial = 0;  // carried in the identification payload

    // Faults.
    std::uint32_t silentFrom = 0;  // 0: never; else no reply from this request on
    std::uint32_t replyDelay = 0;  // ticks before every reply
    std::vector<FaultRule> faults;
    std::size_t chunkSize = 0;  // >0: TakeOutput hands out at most this many bytes
    bool noise = false;         // noise and extra 0xC0 before every frame
    // Line damage on the way to the program. startMidFrame: after each start request the
    // first N bytes the unit sends are lost, so the program joins the line inside the first
    // report. dropDelimiter / doubleDelimiter: the K-th 0xC0 the unit sends (counted from 1
    // over all it sends) is lost / goes out twice. 0: no such damage.
    std::uint32_t startMidFrame = 0;
    std::uint32_t dropDelimiter = 0;
    std::uint32_t doubleDelimiter = 0;

    ChipConfig chip;

    // Off-line production: results of the chips in turn (6 good, else the error code),
    // how many chips (0: once through the list) and ticks per chip (0: as fast as the line
    // takes the reports).
    std::vector<std::uint8_t> results{6};
    std::uint32_t chips = 0;
    std::uint32_t ticksPerChip = 0;
};

// Reply status codes: the wire's own.
namespace Status = kx::wire::status;

// The chip: main flash indexed by chip address (bytes never written read as 0xFF), the EEP
// data, protection and the unique ID.
struct Chip {
    static constexpr std::uint32_t kMaxFlash = 0x400000;
    static constexpr std::size_t kEepSize = 4096;

    std::vector<std::uint8_t> flash;
    std::array<std::uint8_t, kEepSize> eep{};
    bool writeProtected = false;
    bool readProtected = false;
    std::array<std::uint8_t, 12> uid{};

    std::uint8_t Read(std::uint32_t address) const {
        return address < flash.size() ? flash[address] : 0xFF;
    }
    void Write(std::uint32_t address, const std::uint8_t* data, std::size_t n);
    bool Blank(std::uint32_t first, std::uint32_t last) const;
    void Erase();
};

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, MSB first, no final XOR), the checksum the
// program keeps of its image as FlashCrc.
std::uint16_t CrcCcittFalse(const std::uint8_t* data, std::size_t n, std::uint16_t crc = 0xFFFF);

// The settings the unit downloaded, as it reads them from the settings block.
struct DownloadedSettings {
    std::array<std::uint8_t, kx::wire::settings::kSize> block{};
    std::uint16_t FlashKB() const;
    std::uint16_t EepSize() const;
    std::uint8_t ProductionFlags() const { return block[84]; }
    std::uint16_t SnStep() const;
    std::uint32_t SnAddress() const;
    std::uint32_t SnValue() const;
    std::uint32_t MaxCount() const;
    std::string ChipName() const;     // field at 256, 16 bytes
    std::string ProductName() const;  // field at 272, 48 bytes
};

class SimUnit {
  public:
    explicit SimUnit(UnitConfig config = {}, int number = 1);

    // ---- transport side ----
    void Feed(const std::uint8_t* data, std::size_t n);
    void Feed(const std::vector<std::uint8_t>& bytes) { Feed(bytes.data(), bytes.size()); }
    // One 10 ms tick.
    void Tick();
    // Bytes waiting to go to the program.
    std::size_t OutputSize() const { return out_.size() - outPos_; }
    const std::uint8_t* OutputData() const { return out_.data() + outPos_; }
    void Consume(std::size_t n);
    // Output waiting, or replies held back by a delay.
    bool Pending() const { return OutputSize() > 0 || !delayed_.empty(); }
    // The next chunk of output (all of it, or chunkSize bytes when the unit cuts its output).
    std::vector<std::uint8_t> TakeOutput();
    // True once, after a hang-up fault: the unit has gone away and ignores its input until
    // Replug().
    bool TakeHangup();
    bool Unplugged() const { return unplugged_; }
    // Plugged in again: input state cleared, chip and downloaded data kept.
    void Replug();

    // ---- state for tests and tools ----
    UnitConfig& Config() { return config_; }
    const UnitConfig& Config() const { return config_; }
    int Number() const { return number_; }
    const std::string& Name() const { return name_; }
    Chip& ChipState() { return chip_; }
    const Chip& ChipState() const { return chip_; }
    const std::optional<DownloadedSettings>& Settings() const { return settings_; }
    // The downloaded image, indexed like the flash data blocks (offset parameter × 1024).
    const std::vector<std::uint8_t>& Image() const { return image_; }
    // Firmware received by upgrade blocks, unmasked; the fourth byte of every group of four
    // does not travel and stays 0.
    const std::array<std::uint8_t, 65536>& Firmware() const { return firmware_; }
    std::uint32_t FirmwareBlocksReceived() const { return firmwareBlocks_; }
    // One past the highest firmware byte a block has written.
    std::size_t FirmwareExtent() const { return firmwareExtent_; }
    bool FirmwareClosed() const { return firmwareClosed_; }
    std::uint32_t RequestCount() const { return requestCount_; }
    std::uint32_t CountOf(RequestKind kind) const {
        return kindCount_[static_cast<std::size_t>(kind)];
    }
    // The kinds of the requests received, in order.
    const std::vector<RequestKind>& Received() const { return received_; }
    // Everything in the program's requests that breaks the wire rules the unit knows of.
    const std::vector<std::string>& Violations() const { return violations_; }
    bool Producing() const { return producing_; }
    std::uint32_t ChipsReported() const { return chipsReported_; }
    std::uint32_t ChipsGood() const { return chipsGood_; }
    std::uint32_t ChipsBad() const { return chipsBad_; }
    // The serial number the next good chip would receive.
    std::uint32_t NextSerial() const { return serialNext_; }
    std::uint64_t BytesIn() const { return bytesIn_; }
    std::uint64_t BytesOut() const { return bytesOut_; }

  private:
    struct Reply {
        std::vector<std::uint8_t> packet;  // plain packet; check already in place
        std::uint64_t releaseTick = 0;
    };

    void HandlePacket(const std::uint8_t* p, std::size_t len);
    void Dispatch(RequestKind kind, const std::uint8_t* p, std::size_t len,
                  std::vector<std::uint8_t>& reply);
    RequestKind Classify(const std::uint8_t* p, std::size_t len) const;
    void CheckJobHeader(const std::uint8_t* p, std::size_t len, RequestKind kind);

    std::uint8_t OnSettings(const std::uint8_t* p);
    std::uint8_t OnFlashData(const std::uint8_t* p);
    std::uint8_t OnProgramBlock(const std::uint8_t* p);
    void OnChipCommand(RequestKind kind, const std::uint8_t* p, std::size_t len,
                       std::vector<std::uint8_t>& reply);
    void OnReadBlock(RequestKind kind, const std::uint8_t* p, std::vector<std::uint8_t>& reply);
    void OnFirmwareBlock(const std::uint8_t* p);
    void StartProduction();
    void ProduceChip();

    std::vector<std::uint8_t> Identification() const;
    // Chip geometry from the JobHeader at payload offset 0 of a request.
    bool FlashRange(const std::uint8_t* p, std::uint32_t& first, std::uint32_t& last,
                    std::uint8_t& status) const;
    std::uint8_t ChipAccess(const std::uint8_t* p) const;

    void Queue(std::vector<std::uint8_t> packet, std::uint32_t delay);
    void Emit(const std::vector<std::uint8_t>& packet);
    // Applies the configured line damage to the output from out_[from] on.
    void DamageOutput(std::size_t from);
    void Violation(std::string text);

    UnitConfig config_;
    int number_;
    std::string name_;
    Chip chip_;

    // Receive state: a byte-by-byte frame decoder.
    static constexpr std::size_t kMaxPacket = 16384;
    std::vector<std::uint8_t> rx_;
    bool inFrame_ = false;
    bool escape_ = false;
    bool badFrame_ = false;

    // Output.
    std::vector<std::uint8_t> out_;
    std::size_t outPos_ = 0;
    std::deque<Reply> delayed_;
    std::uint64_t tick_ = 0;
    std::uint32_t noiseState_ = 0;
    std::uint32_t skipOutput_ = 0;      // bytes still to lose after a start request
    std::uint64_t delimitersSent_ = 0;  // 0xC0 bytes sent, while a damage to one is due
    bool hangupPending_ = false;
    bool unplugged_ = false;

    // Requests seen.
    std::uint32_t requestCount_ = 0;
    std::array<std::uint32_t, static_cast<std::size_t>(RequestKind::Unknown) + 1> kindCount_{};
    std::vector<RequestKind> received_;
    std::vector<std::string> violations_;
    std::uint32_t nextFlashData_ = 0;     // parameter expected for the next download block
    std::uint32_t nextProgramBlock_ = 0;  // parameter expected for the next program block

    // Downloaded job.
    std::optional<DownloadedSettings> settings_;
    std::vector<std::uint8_t> image_;
    std::array<std::uint8_t, 65536> firmware_{};
    std::uint32_t firmwareBlocks_ = 0;
    std::size_t firmwareExtent_ = 0;
    bool firmwareClosed_ = false;

    // Off-line production.
    bool producing_ = false;
    std::uint32_t chipsReported_ = 0;
    std::uint32_t chipsGood_ = 0;
    std::uint32_t chipsBad_ = 0;
    std::uint32_t runChips_ = 0;  // chips of the current run
    std::uint32_t ticksToChip_ = 0;
    std::uint32_t serialNext_ = 0;

    std::uint64_t bytesIn_ = 0;
    std::uint64_t bytesOut_ = 0;
};

// The bytes of one InfoPacket report: FD, stage, result, progress, total, check byte (bytes
// 0 … 7 add up to 0 modulo 256), followed by the packet check over those eight bytes.
std::vector<std::uint8_t> InfoPacket(std::uint8_t stage, std::uint8_t result,
                                     std::uint16_t progress, std::uint16_t total);

}  // namespace kxsim
