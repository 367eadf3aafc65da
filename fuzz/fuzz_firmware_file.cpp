// The programmer firmware file (VozIRID.FWR) through Core::LoadFirmwareFile. A rejected file
// must leave the firmware that was loaded before (buffer and block count) and the job as they
// were, with FirmwareLoaded false; an accepted one must hold its firmware inside the buffer
// with zeros after it, and an upgrade with it must send every block and the closing request
// and end with the channel idle.
//
// Every input is loaded as it is, and once more with its sum rewritten where the length field
// says it lies, so that the fuzzer also reaches what lies behind the sum check.
#include <cstring>

#include "FuzzHost.h"
#include "JobSnapshot.h"
#include "channels/FirmwareFormat.h"

namespace {

namespace fw = kx::fw;

struct FirmwareRig {
    kxfuzz::Rig rig;
    kxfuzz::ScratchFile file{kx::kFirmwareFileName};
    kxfuzz::Baseline baseline;

    FirmwareRig() {
        kx::Core& core = *rig.core;
        // A firmware loaded earlier and a job, so that a load that touches either shows.
        for (std::size_t i = 0; i < 6000; ++i)
            core.Firmware().Buffer()[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 0 : i * 5 + 1);
        core.Firmware().Blocks() = 3;
        core.Firmware().Loaded() = true;
        core.Job().SelectChipByName("FU6812L");
        for (std::size_t a = 0; a < 0x4000; ++a)
            core.Image().Target()[a] = static_cast<std::uint8_t>(a);
        core.Image().Loaded() = true;
        baseline.Take(core);
    }

    // Each load starts from the same state (the job is checked unchanged after every load).
    void Load(const std::uint8_t* data, std::size_t size) {
        kx::Core& core = *rig.core;
        baseline.RestoreFirmware(core);
        core.Channels().ResetChannels();
        const std::string& path = file.Write(data, size);
        const bool ok = core.Firmware().LoadFirmwareFile(path);
        KX_FUZZ_CHECK(core.Firmware().Loaded() == ok);
        // The job is never the firmware file's business.
        KX_FUZZ_CHECK(baseline.state.Matches(core));
        if (!ok) {
            KX_FUZZ_CHECK(core.Firmware().Buffer() == baseline.firmware);
            KX_FUZZ_CHECK(core.Firmware().Blocks() == baseline.firmwareBlocks);
            return;
        }
        KX_FUZZ_CHECK(core.Firmware().Buffer().size() == fw::kBufferSize);
        KX_FUZZ_CHECK(core.Firmware().Blocks() >= 1);
        KX_FUZZ_CHECK(core.Firmware().Blocks() <= fw::BlockCount(0xFFFF));
        // Nothing of the earlier firmware survives behind the new one.
        const std::size_t length = fw::MaskedSize(LengthOf(path));
        KX_FUZZ_CHECK(length <= fw::kMaxFirmware);
        for (std::size_t i = length; i < fw::kBufferSize; ++i)
            KX_FUZZ_CHECK(core.Firmware().Buffer()[i] == 0);

        // An upgrade on channel 1: one block per reply, then the closing request.
        kx::ChannelRecord& ch = core.Channel(1);
        core.Firmware().StartFirmwareUpgrade(1);
        KX_FUZZ_CHECK(ch.Busy && ch.Operation == kx::OperationCode::FirmwareUpgrade);
        KX_FUZZ_CHECK(ch.BlockTotal == core.Firmware().Blocks());
        std::uint32_t replies = 0;
        while (ch.Busy && replies <= ch.BlockTotal) {
            core.Firmware().ContinueFirmwareUpgrade(1);
            ++replies;
        }
        KX_FUZZ_CHECK(!ch.Busy && ch.Operation == kx::OperationCode::Idle);
        KX_FUZZ_CHECK(replies == core.Firmware().Blocks());
        KX_FUZZ_CHECK(ch.gauge.colour == kx::GaugeColour::Blue);
    }

    // The firmware length L the file declares (only called for a file that was accepted).
    static std::size_t LengthOf(const std::string& path) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) std::abort();
        std::uint8_t head[fw::kKeyTableOffset] = {};
        const std::size_t n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
        if (n != sizeof head) std::abort();
        const auto word = [&](std::size_t at) {
            return static_cast<std::uint16_t>(head[at] | head[at + 1] << 8);
        };
        return static_cast<std::uint16_t>(word(fw::kLengthOffset) ^ word(fw::kMaskWordOffset));
    }
};

// The input with the sum of the bytes before it written where its length field puts it, or
// nothing when the file is too short to hold that place.
bool Seal(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& sealed) {
    if (size < fw::kKeyTableOffset) return false;
    const auto word = [&](std::size_t at) {
        return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
    };
    const std::size_t length =
        static_cast<std::uint16_t>(word(fw::kLengthOffset) ^ word(fw::kMaskWordOffset));
    const std::size_t sumAt = fw::kFirmwareOffset + fw::MaskedSize(length) + fw::kFillerSize;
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
    static FirmwareRig* rig = new FirmwareRig;
    static std::vector<std::uint8_t> sealed;
    rig->Load(data, size);
    if (Seal(data, size, sealed)) rig->Load(sealed.data(), sealed.size());
    return 0;
}
