// The words of the wire between the program and its programmer units: opcodes, sub-commands,
// payload lengths, packet and block layouts, reply statuses, off-line report stages and the
// tick counts the program waits for replies. The program and kxsim (which plays the units)
// both spell the protocol with these names; docs/protocol.md describes it in full.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kx::wire {

// ---- opcodes: packet byte 0 ----
// A unit echoes the opcode of the request in its reply; the program does not examine it.
inline constexpr std::uint8_t kSettingsRequest = 0x53;  // the settings block, scrambled
inline constexpr std::uint8_t kFlashDataBlock = 0x55;   // 4096 image bytes of a download
inline constexpr std::uint8_t kChipCommand = 0x93;      // the parameter is a sub-command
inline constexpr std::uint8_t kProgramBlock = 0x95;     // JobHeader and 4096 image bytes
inline constexpr std::uint8_t kReadMainBlock = 0x9B;    // 4096 bytes of the chip's main flash
inline constexpr std::uint8_t kReadEepBlock = 0x9D;     // the chip's EEP data
inline constexpr std::uint8_t kStartRequest = 0x8A;     // start off-line production
inline constexpr std::uint8_t kFirmwareBlock = 0xB7;    // 2048 masked firmware bytes
inline constexpr std::uint8_t kFirmwareClosing = 0xBD;  // ends a firmware upgrade
// Byte 0 of an unsolicited report of a unit programming on its own.
inline constexpr std::uint8_t kReportMark = 0xFD;

// The sync request is these three bytes alone, without length or check; a unit answers with
// an identification reply that begins with the same three bytes.
inline constexpr std::array<std::uint8_t, 3> kSyncBytes = {0xA3, 0xA5, 0x35};
inline constexpr std::array<std::uint8_t, 3> kIdentificationMarker = kSyncBytes;
// The identification reply: payload bytes 0-1 "QJ" mark a unit of the family whose firmware
// needs an upgrade; the unit's name starts at packet byte 28 and ends at a byte below 0x20.
inline constexpr std::array<std::uint8_t, 2> kUpgradeMarker = {'Q', 'J'};
inline constexpr std::size_t kIdentificationNameAt = 28;

// The two requests whose ten first bytes never change (opcode, parameter, bytes 3-5 and
// length): the unit recognises them by all ten, so they are spelled here in full.
inline constexpr std::array<std::uint8_t, 10> kStartRequestHead = {0x8A, 0x52, 0x45, 0x53, 0x54,
                                                                   0xA8, 0x02, 0x00, 0x00, 0x00};
inline constexpr std::array<std::uint8_t, 10> kFirmwareClosingHead = {0xBD, 0x00, 0x52, 0x53, 0x00,
                                                                      0x00, 0x02, 0x00, 0x00, 0x00};

// ---- sub-commands of kChipCommand: the request's parameter ----
namespace sub {
inline constexpr std::uint8_t kBlankCheck = 0x05;
inline constexpr std::uint8_t kErase = 0x03;
inline constexpr std::uint8_t kVerify = 0x55;       // also the chip CRC read
inline constexpr std::uint8_t kReadId = 0x3C;       // the chip's 12-byte unique ID
inline constexpr std::uint8_t kReadAddress = 0x79;  // carries its own 64-byte payload
}  // namespace sub

// ---- payload lengths n of the requests, in bytes ----
inline constexpr std::uint16_t kShortRequestLength = 208;      // chip commands and read blocks
inline constexpr std::uint16_t kSettingsRequestLength = 1024;  // the settings block twice
inline constexpr std::uint16_t kFlashDataLength = 4096;
inline constexpr std::uint16_t kProgramBlockLength = 4176;  // JobHeader + 4096 image bytes
inline constexpr std::uint16_t kReadAddressLength = 64;
inline constexpr std::uint16_t kStartRequestLength = 2;
inline constexpr std::uint16_t kFirmwareBlockLength = 4128;  // 2048 bytes + 520 mask groups
inline constexpr std::uint16_t kFirmwareClosingLength = 2;

// ---- packet layout, in bytes from packet byte 0 ----
// code(1) parameter(2) b3 b4 b5 length n(2) payload(n) FrameCrc16(2), little-endian.
inline constexpr std::size_t kOpcodeAt = 0;
inline constexpr std::size_t kParameterAt = 1;
inline constexpr std::size_t kChipBytesAt = 3;  // SeriesCode, ChipCode, ChipIndex in requests
inline constexpr std::size_t kLengthAt = 6;
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kPayloadAt = kHeaderSize;
inline constexpr std::size_t kCheckSize = 2;
inline constexpr std::size_t kPacketOverhead = kHeaderSize + kCheckSize;
// The packet check follows the payload.
constexpr std::size_t CheckAt(std::size_t payloadLength) { return kPayloadAt + payloadLength; }

// Where the request payloads put their parts (packet bytes).
inline constexpr std::size_t kJobHeaderAt = kPayloadAt;  // every request that carries one
inline constexpr std::size_t kProgramDataAt = 88;        // after the 80-byte JobHeader
inline constexpr std::size_t kReadAddressAt = 56;        // 32 bits, in place of JobHeader 48-51
inline constexpr std::size_t kReadCountAt = 60;          // 16 bits
// A chip command and a read block carry zeros after their JobHeader, up to the check.
inline constexpr std::size_t kShortRequestZerosAt = 88;
inline constexpr std::size_t kShortRequestZeros = 128;

// Image blocks: a block parameter counts KiB and advances by four per 4096-byte block.
inline constexpr std::size_t kBlockBytes = 4096;
inline constexpr std::size_t kBlockUnit = 1024;
inline constexpr std::uint16_t kBlockStep = 4;

// ---- JobHeader: 80 bytes, offsets within it ----
namespace job {
inline constexpr std::size_t kSize = 80;
inline constexpr std::size_t kSeriesCode = 3;
inline constexpr std::size_t kChipCode = 4;
inline constexpr std::size_t kChipIndex = 5;
inline constexpr std::size_t kRandom0 = 6;
inline constexpr std::size_t kAutoDetect = 7;
inline constexpr std::size_t kSalt = 8;  // 16 bits
inline constexpr std::size_t kRandom1 = 10;
inline constexpr std::size_t kRandom2 = 11;
// Addresses travel as bits 8-23 (the address divided by 256), 16 bits each.
inline constexpr std::size_t kFlashStart = 12;
inline constexpr std::size_t kFlashEnd = 14;
inline constexpr std::size_t kFlashKB = 16;
inline constexpr std::size_t kPageSize = 18;
inline constexpr std::size_t kPageCount = 20;
inline constexpr std::size_t kEepSize = 22;
inline constexpr std::size_t kEepStart = 28;
inline constexpr std::size_t kEepEnd = 30;
inline constexpr std::size_t kCheckOptions = 32;
inline constexpr std::size_t kInterfaceOptions = 33;
inline constexpr std::size_t kPowerResetOptions = 34;
inline constexpr std::size_t kRunOptions = 36;
inline constexpr std::size_t kFixed80 = 37;  // always 0x80
inline constexpr std::uint8_t kFixed80Value = 0x80;
inline constexpr std::size_t kFamilyCode = 38;
inline constexpr std::size_t kPowerOnSettle = 40;
inline constexpr std::size_t kPowerOffSettle = 41;
inline constexpr std::size_t kInsertSettle = 42;
inline constexpr std::size_t kRemoveSettle = 43;
inline constexpr std::size_t kTypeCode = 44;
inline constexpr std::size_t kChipAttrByte = 45;
inline constexpr std::size_t kProgSpeed = 46;
inline constexpr std::size_t kLibChecksum = 48;
inline constexpr std::size_t kChipChecksum = 50;
inline constexpr std::size_t kAuxSum2 = 52;
inline constexpr std::size_t kAuxSum1 = 54;
inline constexpr std::size_t kAuxSum3 = 56;
inline constexpr std::size_t kAuxSum4 = 58;
inline constexpr std::size_t kFlashCrc = 60;
// The value of kAutoDetect with automatic chip detection on.
inline constexpr std::uint8_t kAutoDetectOn = 0x0F;
}  // namespace job

// ---- SettingsBlock: 512 bytes, offsets within it ----
namespace settings {
inline constexpr std::size_t kSize = 512;
inline constexpr std::array<std::uint8_t, 4> kSignature = {'Z', 'W', 'L', 'P'};
inline constexpr std::size_t kJobHeader = 4;
inline constexpr std::size_t kProductionFlags = 84;
inline constexpr std::size_t kSnWidth = 85;
inline constexpr std::size_t kSnStep = 86;     // 16 bits
inline constexpr std::size_t kSnAddress = 88;  // 32 bits
inline constexpr std::size_t kSnValue = 92;    // 32 bits
inline constexpr std::size_t kRunShutTime = 100;
inline constexpr std::size_t kMaxCount = 102;  // 32 bits
inline constexpr std::size_t kChipName = 256;
inline constexpr std::size_t kChipNameWidth = 16;
inline constexpr std::size_t kProductName = 272;
inline constexpr std::size_t kProductNameWidth = 48;
inline constexpr std::size_t kRandomFrom = 320;  // pseudo-random bytes up to kRandomEnd
inline constexpr std::size_t kRandomEnd = 481;
inline constexpr std::size_t kCheck = 508;  // FrameCrc16 over bytes 0 … 507
inline constexpr std::size_t kSum = 510;    // byte sum of bytes 0 … 509, modulo 0x10000
// ProductionFlags bits.
inline constexpr std::uint8_t kSerialNumbersOn = 0x01;
inline constexpr std::uint8_t kCountLimitOn = 0x40;
}  // namespace settings

// ---- reply statuses: the payload byte of a one-byte payload ----
// 0 and 6 mean success. The program's receive path gives 0x23 and 0x2A of its own; 0x15,
// 0x1E and 0x30 mean something only where they are named below.
namespace status {
inline constexpr std::uint8_t Ok = 0x00;
inline constexpr std::uint8_t NotErased = 0x04;
inline constexpr std::uint8_t Done = 0x06;
inline constexpr std::uint8_t NoChipResponse = 0x0B;
inline constexpr std::uint8_t WriteProtected = 0x10;
inline constexpr std::uint8_t ReadProtected = 0x13;
inline constexpr std::uint8_t NotBlank = 0x15;           // meaning inside a blank check
inline constexpr std::uint8_t ReadProtectNotSet = 0x1E;  // meaning inside off-line reports
inline constexpr std::uint8_t FrameIncomplete = 0x20;
inline constexpr std::uint8_t CheckError = 0x23;
inline constexpr std::uint8_t UnknownCommand = 0x25;
inline constexpr std::uint8_t FrameError = 0x2A;
inline constexpr std::uint8_t FlashMemoryError = 0x2C;
inline constexpr std::uint8_t EepWriteError = 0x2D;
inline constexpr std::uint8_t CrcMismatch = 0x30;  // meaning inside verify and CRC read
inline constexpr std::uint8_t DataCheckError = 0x31;
inline constexpr std::uint8_t ChipChecksumWrong = 0x34;
inline constexpr std::uint8_t WrongChipType = 0x36;
inline constexpr std::uint8_t WrongChipMaker = 0x38;
inline constexpr std::uint8_t CommandTimeout = 0x40;
inline constexpr std::uint8_t CommandFailed = 0x45;
inline constexpr std::uint8_t SerialNumberWriteError = 0x47;
inline constexpr std::uint8_t OptionByteError = 0x4F;
inline constexpr std::uint8_t FlashSizeMismatch = 0x51;
inline constexpr std::uint8_t AddressOutOfRange = 0x55;
inline constexpr std::uint8_t MaybeProtected = 0x5A;
inline constexpr std::uint8_t InterfaceInitError = 0x60;
inline constexpr std::uint8_t SerialLinkError = 0xE0;
}  // namespace status

// ---- reports of units programming on their own ----
// Packet bytes: FD, stage, result, progress(2), total(2), check byte; bytes 0 … 7 add up to 0
// modulo 256. The check byte stands in for the packet check, which is not examined.
namespace report {
inline constexpr std::size_t kStageAt = 1;
inline constexpr std::size_t kResultAt = 2;  // final report: status::Done good, else the error
inline constexpr std::size_t kProgressAt = 3;
inline constexpr std::size_t kTotalAt = 5;
inline constexpr std::size_t kCheckByteAt = 7;
inline constexpr std::size_t kCheckedBytes = 8;
}  // namespace report

namespace stage {
inline constexpr std::uint8_t kInitial = 0x10;  // programming interface initialised
inline constexpr std::uint8_t kBlankCheck = 0x20;
inline constexpr std::uint8_t kErase = 0x30;
inline constexpr std::uint8_t kMainFlashProgramming = 0x40;  // with progress and total
inline constexpr std::uint8_t kEepProgramming = 0x50;        // with progress and total
inline constexpr std::uint8_t kMainFlashVerify = 0x70;
inline constexpr std::uint8_t kEepVerify = 0x80;
inline constexpr std::uint8_t kOptionBytes = 0xA0;
inline constexpr std::uint8_t kFinal = 0xF0;  // the chip's result and the end of its run
}  // namespace stage

// ---- time allowed for a reply, in 10 ms ticks ----
// A channel's remaining ticks count down on every tick; at zero the running operation ends
// with a time-out. Every received chunk gives kAfterReceivedChunkTicks again.
namespace ticks {
// The first reply of a command (blank check, verify, CRC and ID reads, read address, the first
// block of a download, program run, memory read or firmware upgrade), and the identification
// after a sync request: 5 s.
inline constexpr std::uint16_t kFirstReplyTicks = 500;
// An erase the operator started: 20 s.
inline constexpr std::uint16_t kOperatorEraseTicks = 2000;
// The erase of automatic programming after the chip was found not blank: 30 s.
inline constexpr std::uint16_t kEraseAfterNotBlankTicks = 3000;
// The erase of automatic programming after the chip was found protected: 5 s.
inline constexpr std::uint16_t kEraseAfterProtectedTicks = 500;
// The reply to the next program block once one was accepted: 3 s.
inline constexpr std::uint16_t kNextProgramBlockTicks = 300;
// What an off-line start leaves on each channel it starts: 3 s.
inline constexpr std::uint16_t kOfflineStartTicks = 300;
// After every chunk of received bytes, in place of what was left: 10 s.
inline constexpr std::uint16_t kAfterReceivedChunkTicks = 1000;
}  // namespace ticks

}  // namespace kx::wire
