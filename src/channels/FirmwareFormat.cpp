/*
 * Turns a firmware file held in memory into plain firmware and back. Unpack refuses a file at the
 * first check it fails and unmasks only once the sum matches; Pack lays out the same fields and
 * writes the sum last. Both run the same XOR mask over whole groups of sixteen bytes and keep no
 * state between calls.
 */
#include "channels/FirmwareFormat.h"

#include <algorithm>
#include <cstring>

#include "job/JobSettings.h"
#include "wire/ByteOrder.h"

namespace kx::fw {

namespace {

using wire::Get16;
using wire::Get32;
using wire::Put16;
using wire::Put32;

std::uint32_t Sum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (const std::uint8_t b : bytes) sum += b;
    return sum;
}

}  // namespace

// The key index reaches 4 * 1023 + 1 = 4093, so key must be the whole zero-extended area, not just
// the 3290-byte table. Byte 4098 is in group 1024, which wraps to group 0, and takes key[0].
void MaskFirmware(std::span<std::uint8_t> firmware, std::span<const std::uint8_t> key) {
    for (std::size_t i = 0; i < firmware.size(); ++i) {
        const std::size_t g = (i / 4) % 1024;
        firmware[i] ^= key[4 * g + (i % 2)];
    }
}

// A refused file keeps the fields decoded before the failing check, but its firmware stays empty.
Unpacked Unpack(std::span<const std::uint8_t> file) {
    Unpacked u;
    if (file.size() > kBufferSize) {
        u.status = LoadStatus::TooLarge;
        return u;
    }
    if (file.size() < kSignature.size()) return u;  // BadSignature
    for (std::size_t i = 0; i < kSignature.size(); ++i) {
        const std::uint8_t b = file[i] == 0 ? 0 : file[i] ^ kSignatureMask;
        if (b != kSignature[i]) return u;
    }
    if (file.size() < kKeyTableOffset) {
        u.status = LoadStatus::LengthBeyondFile;
        return u;
    }
    const std::uint8_t* p = file.data();
    const char* version = reinterpret_cast<const char*>(p + kVersionOffset);
    // A version that fills all eight bytes has no terminator, hence the bounded length.
    u.version.assign(version, strnlen(version, kVersionSize));
    const std::uint16_t k = Get16(p, kMaskWordOffset);
    u.blockWord = Get16(p, kBlockWordOffset) ^ k;
    u.length = Get16(p, kLengthOffset) ^ k;
    if (u.blockWord < kMinBlockWord) {
        u.status = LoadStatus::BlockWordTooLow;
        return u;
    }
    u.blocks = BlockCount(u.blockWord);
    const std::size_t masked = MaskedSize(u.length);
    // This bound also covers the filler and sum read below; bytes after the sum are accepted and
    // ignored.
    if (kOverhead + masked > file.size()) {
        u.status = LoadStatus::LengthBeyondFile;
        return u;
    }
    const std::size_t sumAt = kFirmwareOffset + masked + kFillerSize;
    const std::uint32_t stored = Get32(p, sumAt);
    // The sum covers the bytes as stored, so it is checked before unmasking.
    if (Sum(file.first(sumAt)) != stored) {
        u.status = LoadStatus::BadSum;
        return u;
    }
    std::array<std::uint8_t, kKeyAreaSize> key{};
    std::memcpy(key.data(), p + kKeyTableOffset, kKeyTableSize);
    u.firmware.assign(p + kFirmwareOffset, p + kFirmwareOffset + masked);
    MaskFirmware(u.firmware, key);
    u.status = LoadStatus::Ok;
    return u;
}

std::vector<std::uint8_t> Pack(std::span<const std::uint8_t> firmware, const PackOptions& options) {
    if (firmware.empty() || firmware.size() > kMaxFirmware) return {};
    Filler random(options.seed);
    // 17 bytes of firmware take 32 masked bytes, giving a file of 4227.
    const std::size_t masked = MaskedSize(firmware.size());
    std::vector<std::uint8_t> file(kOverhead + masked, 0);
    std::uint8_t* p = file.data();
    for (std::size_t i = 0; i < kSignature.size(); ++i) p[i] = kSignature[i] ^ kSignatureMask;
    std::memcpy(p + kVersionOffset, options.version.data(),
                std::min(options.version.size(), kVersionSize));
    // One seeded generator supplies K, the unused words, the key table and the filler in turn;
    // reordering the draws changes the file a seed gives.
    const std::uint16_t k = random.Word();
    const std::uint16_t w =
        options.blockWord != 0 ? options.blockWord : BlockWordFor(firmware.size());
    Put16(p, kMaskWordOffset, k);
    Put16(p, kBlockWordOffset, w ^ k);
    Put16(p, kUnusedWordsOffset, random.Word() ^ k);
    Put16(p, kUnusedWordsOffset + 2, random.Word() ^ k);
    Put16(p, kLengthOffset, static_cast<std::uint32_t>(firmware.size()) ^ k);
    std::array<std::uint8_t, kKeyAreaSize> key{};
    for (std::size_t i = 0; i < kKeyTableSize; ++i) key[i] = random.Byte();
    std::memcpy(p + kKeyTableOffset, key.data(), kKeyTableSize);
    // The last group of sixteen is padded with zeros before masking.
    std::memcpy(p + kFirmwareOffset, firmware.data(), firmware.size());
    MaskFirmware(std::span<std::uint8_t>(p + kFirmwareOffset, masked), key);
    const std::size_t fillerAt = kFirmwareOffset + masked;
    for (std::size_t i = 0; i < kFillerSize; ++i) p[fillerAt + i] = random.Byte();
    const std::size_t sumAt = fillerAt + kFillerSize;
    // Must follow every other write, since it covers all bytes before its own field.
    const std::uint32_t sum = Sum(std::span<const std::uint8_t>(file).first(sumAt));
    Put32(p, sumAt, sum);
    return file;
}

}  // namespace kx::fw
