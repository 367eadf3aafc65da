// The receive path of one channel, fed arbitrary chunk sequences in every routing state:
// identification, the response path of each operation, and off-line reports.
#include <algorithm>

#include "FuzzHost.h"

namespace {

constexpr kx::OperationCode kOperations[] = {
    kx::OperationCode::Idle,       kx::OperationCode::Download,    kx::OperationCode::Erase,
    kx::OperationCode::BlankCheck, kx::OperationCode::Program,     kx::OperationCode::Verify,
    kx::OperationCode::ReadMemory, kx::OperationCode::ReadChipId,  kx::OperationCode::ReadChipCrc,
    kx::OperationCode::ReadAddress, kx::OperationCode::FirmwareUpgrade,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kxfuzz::Rig* rig = [] {
        auto* r = new kxfuzz::Rig;
        r->core->SelectChipByName("FU6812L");
        return r;
    }();
    kx::Core& core = *rig->core;
    if (size < 3) return 0;
    // Byte 0: channel and identification; byte 1: operation; byte 2: step.
    const int channel = 1 + (data[0] & 7);
    kx::ChannelRecord& ch = core.Channel(channel);
    ch.RxCount = 0;
    ch.Identified = (data[0] & 0x80) != 0;
    ch.Operation = kOperations[data[1] % std::size(kOperations)];
    ch.Step = data[2] & 3;
    ch.BlockCounter = 0;
    ch.Busy = true;
    core.BeginOperation(channel, 500, core.Job.FlashKB);
    std::uint32_t ok = ch.OkCount, ng = ch.NgCount;
    // The rest: chunks, each preceded by a length byte (0 means a tick in between).
    std::size_t at = 3;
    while (at < size) {
        const std::size_t want = data[at++];
        if (want == 0) {
            core.Timer1Timer();
            continue;
        }
        const std::size_t n = std::min(want * 16, size - at);
        core.OnReceiveData(channel, data + at, n);
        at += n;
        KX_FUZZ_CHECK(ch.RxCount <= kx::kRxBufferSize);
        KX_FUZZ_CHECK(ch.FrameLength <= kx::kFrameBufferSize);
        KX_FUZZ_CHECK(ch.PacketLength <= kx::kPacketBufferSize);
        KX_FUZZ_CHECK(ch.OkCount >= ok && ch.NgCount >= ng);
        KX_FUZZ_CHECK(ch.gauge.position <= 0xFFFFFFu);
        ok = ch.OkCount;
        ng = ch.NgCount;
    }
    core.ClearInformation1Click();
    return 0;
}
