// The programmer firmware file (VozIRID.FWR) through fw::Unpack, the reader the program loads
// it with. A file is refused with the first check it fails, in the order the loader reports
// them; an accepted one fits the firmware buffer, declares at least one block, and holds its
// firmware masked with its key table (masking the unpacked firmware again gives the file's
// bytes back).
//
// Every input is read with its sum rewritten where its length field says the sum lies, so
// that the fuzzer reaches what lies behind the sum check; when that file is accepted, the
// input itself, if its sum differs, must be refused for its sum.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "channels/FirmwareFormat.h"

namespace {

namespace fw = kx::fw;

std::uint16_t Word(const std::uint8_t* data, std::size_t at) {
    return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}

// The firmware length L the header declares (the file holds at least the header).
std::size_t DeclaredLength(const std::uint8_t* data) {
    return static_cast<std::uint16_t>(Word(data, fw::kLengthOffset) ^
                                      Word(data, fw::kMaskWordOffset));
}

bool SignatureMatches(const std::uint8_t* data, std::size_t size) {
    if (size < fw::kSignature.size()) return false;
    for (std::size_t i = 0; i < fw::kSignature.size(); ++i)
        if (data[i] == 0 || (data[i] ^ fw::kSignatureMask) != fw::kSignature[i]) return false;
    return true;
}

// True when the file was accepted.
bool Read(const std::uint8_t* data, std::size_t size) {
    const fw::Unpacked u = fw::Unpack({data, size});
    if (size > fw::kBufferSize) {
        KX_FUZZ_CHECK(u.status == fw::LoadStatus::TooLarge);
        return false;
    }
    if (!SignatureMatches(data, size)) {
        KX_FUZZ_CHECK(u.status == fw::LoadStatus::BadSignature);
        return false;
    }
    if (size < fw::kKeyTableOffset) {
        KX_FUZZ_CHECK(u.status == fw::LoadStatus::LengthBeyondFile);
        return false;
    }
    const std::size_t masked = fw::MaskedSize(DeclaredLength(data));
    switch (u.status) {
        case fw::LoadStatus::Ok:
            break;
        case fw::LoadStatus::BlockWordTooLow:
            KX_FUZZ_CHECK(u.blockWord < fw::kMinBlockWord);
            return false;
        case fw::LoadStatus::LengthBeyondFile:
            KX_FUZZ_CHECK(u.blockWord >= fw::kMinBlockWord && fw::kOverhead + masked > size);
            return false;
        case fw::LoadStatus::BadSum:
            KX_FUZZ_CHECK(u.blockWord >= fw::kMinBlockWord && fw::kOverhead + masked <= size);
            return false;
        default:
            // A file of the buffer's size with its signature and header: nothing else to
            // refuse it for.
            KX_FUZZ_CHECK(u.status == fw::LoadStatus::Ok);
    }

    // Accepted: the firmware and its blocks fit what the upgrade sends them from.
    KX_FUZZ_CHECK(u.blockWord >= fw::kMinBlockWord);
    KX_FUZZ_CHECK(u.blocks == fw::BlockCount(u.blockWord) && u.blocks >= 1);
    KX_FUZZ_CHECK(u.length == DeclaredLength(data));
    KX_FUZZ_CHECK(u.firmware.size() == masked && masked <= fw::kMaxFirmware);
    KX_FUZZ_CHECK(fw::kOverhead + masked <= size);
    KX_FUZZ_CHECK(u.version.size() <= fw::kVersionSize);
    KX_FUZZ_CHECK(std::memcmp(u.version.data(), data + fw::kVersionOffset, u.version.size()) == 0);

    // Masked again with the file's key area (key table, zeros after it), the firmware is the
    // file's bytes.
    std::array<std::uint8_t, fw::kKeyAreaSize> key{};
    std::memcpy(key.data(), data + fw::kKeyTableOffset, fw::kKeyTableSize);
    static std::vector<std::uint8_t> again;
    again = u.firmware;
    fw::MaskFirmware(again, key);
    KX_FUZZ_CHECK(std::equal(again.begin(), again.end(), data + fw::kFirmwareOffset));
    return true;
}

// The input with the sum of the bytes before it written where its length field puts it, or
// nothing when the file is too short to hold that place.
bool Seal(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& sealed) {
    if (size < fw::kKeyTableOffset) return false;
    const std::size_t sumAt =
        fw::kFirmwareOffset + fw::MaskedSize(DeclaredLength(data)) + fw::kFillerSize;
    if (sumAt + fw::kSumSize > size) return false;
    sealed.assign(data, data + size);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < sumAt; ++i) sum += sealed[i];
    for (std::size_t i = 0; i < 4; ++i)
        sealed[sumAt + i] = static_cast<std::uint8_t>(sum >> (8 * i));
    return std::memcmp(sealed.data(), data, size) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> sealed;
    if (!Seal(data, size, sealed)) {
        Read(data, size);
        return 0;
    }
    // An input that differs from an accepted file only in its sum is refused for its sum.
    // (When the sealed file is refused, the input, the same bytes with a sum that is not
    // theirs, is refused as well; reading it too would only double the time an input takes.)
    if (Read(sealed.data(), sealed.size()))
        KX_FUZZ_CHECK(fw::Unpack({data, size}).status == fw::LoadStatus::BadSum);
    return 0;
}
