// The programmer firmware file "VozIRID.FWR" and the firmware blocks on the wire, shared by
// the loader of this program, the packer kxfwpack and the tests. docs/firmware-file.md gives
// the whole layout.
//
// File (little-endian, offsets from the start):
//   0      7     signature "KvxFmWr", every non-zero byte XOR kSignatureMask
//   7      8     version text (not used)
//   15     2     mask word K
//   17     2     W XOR K          W: block count N = ((W - 4096) div 1024) + 1
//   19     4     two words XOR K (not used)
//   23     2     L XOR K          L: firmware length in bytes
//   25     3290  key table
//   3315   P     masked firmware, P = 16 * ceil(L / 16)
//   3315+P 876   filler
//   4191+P 4     sum mod 2^32 of every byte before this field, as stored
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wire/Vocabulary.h"

namespace kx::fw {

inline constexpr std::array<std::uint8_t, 7> kSignature = {'K', 'v', 'x', 'F', 'm', 'W', 'r'};
// Our value: no letter of the signature equals it, so every stored signature byte is non-zero.
inline constexpr std::uint8_t kSignatureMask = 0xA5;

inline constexpr std::size_t kVersionOffset = 7;
inline constexpr std::size_t kVersionSize = 8;
inline constexpr std::size_t kMaskWordOffset = 15;
inline constexpr std::size_t kBlockWordOffset = 17;
inline constexpr std::size_t kUnusedWordsOffset = 19;
inline constexpr std::size_t kLengthOffset = 23;
inline constexpr std::size_t kKeyTableOffset = 25;
inline constexpr std::size_t kKeyTableSize = 3290;
inline constexpr std::size_t kFirmwareOffset = 3315;
inline constexpr std::size_t kFillerSize = 876;
inline constexpr std::size_t kSumSize = 4;
// Bytes of a file besides the masked firmware.
inline constexpr std::size_t kOverhead = kFirmwareOffset + kFillerSize + kSumSize;  // 4195

// The key area: the key table followed by zeros.
inline constexpr std::size_t kKeyAreaSize = 4096;
// FirmwareBuffer: the whole file must fit in it, the unmasked firmware is kept in it.
inline constexpr std::size_t kBufferSize = 65536;
// The largest masked firmware a file that fits the buffer can hold.
inline constexpr std::size_t kMaxFirmware = (kBufferSize - kOverhead) / 16 * 16;  // 61328

inline constexpr std::uint16_t kMinBlockWord = 4096;
inline constexpr std::size_t kBlockBytes = 2048;  // firmware bytes a block carries
inline constexpr std::uint8_t kBlockOpcode = wire::kFirmwareBlock;
inline constexpr std::uint16_t kBlockPayload = wire::kFirmwareBlockLength;
inline constexpr std::size_t kBlockPacket = wire::kPacketOverhead + kBlockPayload;  // 4138
inline constexpr std::size_t kMaskGroupsOffset = wire::kPayloadAt + kBlockBytes;    // 2056
inline constexpr std::size_t kMaskGroups = 520;  // the last 8 are not used
inline constexpr std::array<std::uint8_t, 10> kClosingRequestHead = wire::kFirmwareClosingHead;

// N for a W of at least 4096.
constexpr std::uint16_t BlockCount(std::uint16_t w) {
    return static_cast<std::uint16_t>((w - kMinBlockWord) / 1024 + 1);
}

// The W that gives just enough blocks for length bytes of firmware (length >= 1): the
// half-group address of the last group of four above 4096.
constexpr std::uint16_t BlockWordFor(std::size_t length) {
    return static_cast<std::uint16_t>(kMinBlockWord + 2 * ((length + 3) / 4 - 1));
}

constexpr std::size_t MaskedSize(std::size_t length) { return (length + 15) / 16 * 16; }

enum class LoadStatus : std::uint8_t {
    Ok,
    TooLarge,          // the file does not fit FirmwareBuffer
    BadSignature,      // also a file too short to hold one
    BlockWordTooLow,   // W below 4096
    LengthBeyondFile,  // L asks for more firmware (and filler and sum) than the file holds
    BadSum,
};

struct Unpacked {
    LoadStatus status = LoadStatus::BadSignature;
    std::string version;  // the version text up to its first 0
    std::uint16_t blockWord = 0;
    std::uint16_t blocks = 0;
    std::uint32_t length = 0;
    // The unmasked firmware: P bytes (the groups beyond L as the file masks them).
    std::vector<std::uint8_t> firmware;
};

// Checks and unmasks a whole firmware file held in memory.
Unpacked Unpack(std::span<const std::uint8_t> file);

// Group g of the masked firmware is XOR-ed with key[4 (g mod 1024)] and key[4 (g mod 1024) + 1]
// as (k0, k1, k0, k1); applying it twice restores the bytes. key is the 4096-byte key area.
void MaskFirmware(std::span<std::uint8_t> firmware, std::span<const std::uint8_t> key);

struct PackOptions {
    std::string version = "V1.00";  // up to 8 bytes, zero-padded
    // 0: the W that covers the firmware (BlockWordFor).
    std::uint16_t blockWord = 0;
    // Pseudo-random bytes 0 … 254 and words 0 … 65534 for K, the key table, the unused words
    // and the filler.
    std::uint32_t seed = 1;
};

// A firmware file for firmware (1 … kMaxFirmware bytes). Empty when the firmware is empty or
// too long for the buffer.
std::vector<std::uint8_t> Pack(std::span<const std::uint8_t> firmware, const PackOptions& options);

}  // namespace kx::fw
