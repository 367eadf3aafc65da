// The receive path of one channel, fed arbitrary chunk sequences in every routing state:
// identification (with and without the firmware file, so a unit of the family carrying other
// firmware starts an upgrade), the response path of each operation at any block of it (the
// automatic sequence included), the replies of a firmware upgrade, and off-line reports; with
// ticks, line errors and hang-ups in between.
//
// In raw mode the chunks are bytes as they come off the line. In framed mode each chunk is a
// packet without its check: the target completes an off-line report's check byte, appends the
// packet check and frames it, so that the replies and reports reach the state machine behind
// the checks.
//
// What must hold after every event: RxCount, frame and packet lengths within their buffers
// (the bytes held between chunks never exceed one frame buffer), the gauge within its range,
// the unit's counts and the production totals never going backwards, and no other channel
// touched.
#include <algorithm>
#include <cstring>

#include "FuzzHost.h"
#include "channels/FirmwareFormat.h"
#include "wire/FrameCodec.h"

namespace {

constexpr kx::OperationCode kOperations[] = {
    kx::OperationCode::Idle,
    kx::OperationCode::Download,
    kx::OperationCode::Erase,
    kx::OperationCode::BlankCheck,
    kx::OperationCode::Program,
    kx::OperationCode::Verify,
    kx::OperationCode::ReadMemory,
    kx::OperationCode::ReadChipId,
    kx::OperationCode::ReadChipCrc,
    kx::OperationCode::ReadAddress,
    kx::OperationCode::FirmwareUpgrade,
};

// The counts that only ever grow.
struct Counts {
    std::uint32_t ok = 0, ng = 0, totalOk = 0, totalNg = 0, logs = 0;
    std::uint64_t finals = 0;

    explicit Counts(kx::Core& core, const kx::ChannelRecord& ch)
        : ok(ch.OkCount()),
          ng(ch.NgCount()),
          totalOk(core.Reports().TotalOk()),
          totalNg(core.Reports().TotalNg()),
          logs(core.Reports().ProductionLogsWritten()),
          finals(core.Reports().FinalReports()) {}
    bool NotBelow(const Counts& o) const {
        return ok >= o.ok && ng >= o.ng && totalOk >= o.totalOk && totalNg >= o.totalNg &&
               logs >= o.logs && finals >= o.finals;
    }
};

// The state of a channel that a reply on another channel must not change.
bool Untouched(const kx::ChannelRecord& ch) {
    return !ch.Busy() && !ch.Identified() && ch.Operation() == kx::OperationCode::Idle &&
           ch.Step() == 0 && ch.BlockCounter() == 0 && ch.Buffers().RxCount == 0 &&
           ch.TimeoutTicks() == 0 && ch.OkCount() == 0 && ch.NgCount() == 0 &&
           ch.gauge().position == 0 && ch.gauge().colour == kx::GaugeColour::Blue;
}

struct ReceiveRig {
    kxfuzz::Rig rig;
    kxfuzz::ScratchFile startDir{"unused"};
    // withFirmware: the firmware file (one of two blocks) is loaded once, for good. Inputs
    // with and without it go to a rig of their own: loading and forgetting the file for every
    // other input (a 64 KiB buffer cleared and refilled each time) cost more than the input.
    explicit ReceiveRig(bool withFirmware) {
        kx::Core& core = *rig.core;
        // Production logs, written every 2000 final reports, land in a folder of our own.
        core.FormShow(startDir.dir(), {});
        // The message log stays in memory only: a run log file would be created, written,
        // flushed and removed again for every input, which costs more than the input itself
        // and checks nothing here.
        core.Log().StartRunLog({});
        core.Job().SelectChipByName("FU6812L");
        if (!withFirmware) return;
        std::vector<std::uint8_t> firmware(4096);
        for (std::size_t i = 0; i < firmware.size(); ++i)
            firmware[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 0 : i);
        if (!core.Firmware().LoadFirmware("VozIRID.FWR", kx::fw::Pack(firmware, {}))) std::abort();
    }
};

// Up to count 10 ms ticks. A tick changes nothing once the channel is no longer busy (every
// other channel is idle and the run log is not a file), so the rest are left out.
void Ticks(kx::Core& core, const kx::ChannelRecord& ch, int count) {
    for (int t = 0; t < count && ch.Busy(); ++t) core.Timer1Timer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ReceiveRig* const rigs[2] = {new ReceiveRig(false), new ReceiveRig(true)};
    if (size < 3) return 0;
    // Byte 0: bits 0-2 the channel, bit 3 framed mode, bit 5 the automatic sequence, bit 6
    // firmware file loaded, bit 7 identified. Byte 1: the operation. Byte 2: bits 0-1 the step,
    // bits 2-7 the block the operation has reached.
    const int channel = 1 + (data[0] & 7);
    kx::Core& core = *rigs[(data[0] & 0x40) != 0 ? 1 : 0]->rig.core;
    core.Channels().ResetChannels();
    const kx::ChannelRecord& ch = core.Channel(channel);
    kx::ChannelSet& channels = core.Channels();
    const kx::OperationCode operation = kOperations[data[1] % std::size(kOperations)];
    if (operation == kx::OperationCode::FirmwareUpgrade && core.Firmware().Loaded()) {
        core.Firmware().StartFirmwareUpgrade(channel);
    } else {
        // Time-outs far shorter than the operations' own: ticking a channel to its time-out
        // is most of an input's cost, and the length of the wait changes no path.
        channels.BeginOperation(channel, operation, operation == kx::OperationCode::Erase ? 80 : 20,
                                core.Job().Settings().FlashKB);
    }
    channels.MarkIdentified(channel, (data[0] & 0x80) != 0);
    channels.SetAutoSequence(channel, (data[0] & 0x20) != 0);
    // A block the operation can have reached: a multiple of 4 below the total.
    const std::uint16_t block =
        ch.BlockTotal() >= 4
            ? static_cast<std::uint16_t>(4 * ((data[2] >> 2) % (ch.BlockTotal() / 4)))
            : ch.BlockCounter();
    channels.SetPhase(channel, static_cast<std::uint8_t>(data[2] & 3), block);

    Counts seen(core, ch);
    auto check = [&] {
        KX_FUZZ_CHECK(ch.Buffers().RxCount <= kx::kFrameBufferSize);
        KX_FUZZ_CHECK(ch.Buffers().FrameLength <= kx::kFrameBufferSize);
        KX_FUZZ_CHECK(ch.Buffers().PacketLength <= kx::kPacketBufferSize);
        KX_FUZZ_CHECK(ch.gauge().position <= 0xFFFFFFu);
        const Counts now(core, ch);
        KX_FUZZ_CHECK(now.NotBelow(seen));
        seen = now;
        for (int other = 1; other <= kx::kChannels; ++other)
            if (other != channel) KX_FUZZ_CHECK(Untouched(core.Channel(other)));
    };
    // The rest: a length byte n, then the chunk: n × 16 bytes in raw mode; in framed mode n
    // bytes for n < 128, else (n − 128) × 256 + the next byte. A length byte 0 is followed by
    // an event byte: bits 0-1 0 ticks, 1 a line error, 2 a hang-up, 3 many ticks (enough to
    // reach the time-outs); bits 2-7 how many.
    const bool framed = (data[0] & 0x08) != 0;
    static std::vector<std::uint8_t> packet, frame;
    std::size_t at = 3;
    while (at < size) {
        std::size_t want = data[at++];
        if (want == 0) {
            const std::uint8_t event = at < size ? data[at++] : 0;
            const int count = 1 + (event >> 2);
            switch (event & 3) {
                case 0:
                    Ticks(core, ch, count);
                    break;
                case 1:
                    core.OnReceiveError(channel);
                    break;
                case 2:
                    core.OnRequestHangup(channel);
                    break;
                default:
                    Ticks(core, ch, 64 * count);
                    break;
            }
            check();
            continue;
        }
        if (!framed) {
            const std::size_t n = std::min(want * 16, size - at);
            core.OnReceiveData(channel, data + at, n);
            at += n;
            check();
            continue;
        }
        if (want >= 128) want = (want - 128) * 256 + (at < size ? data[at++] : 0);
        const std::size_t n = std::min({want, size - at, kx::kPacketBufferSize - 2});
        packet.assign(data + at, data + at + n);
        at += n;
        if (packet.size() >= 8 && packet[0] == 0xFD) {
            std::uint8_t sum = 0;
            for (std::size_t i = 0; i < 7; ++i) sum = static_cast<std::uint8_t>(sum + packet[i]);
            packet[7] = static_cast<std::uint8_t>(0x100 - sum);
        }
        const std::uint16_t crc =
            packet.empty() ? 0
                           : kx::FrameCrc16(packet.data(), 0, static_cast<std::uint32_t>(n - 1));
        packet.push_back(static_cast<std::uint8_t>(crc));
        packet.push_back(static_cast<std::uint8_t>(crc >> 8));
        frame.resize(2 * packet.size() + 7);
        const std::uint16_t length =
            kx::EncodeFrame(packet.data(), static_cast<std::uint16_t>(packet.size()), frame.data());
        core.OnReceiveData(channel, frame.data(), length);
        check();
    }
    core.ClearInformation1Click();
    return 0;
}
