// The receive path and the frame encoder against a plain copy of the same bytes.
//
// Every benchmark reports bytes per second; "x_copy" is its rate divided by the rate of
// memcpy over the same bytes in the same pieces, measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "channels/ChannelRecord.h"
#include "channels/ReceivePath.h"
#include "wire/FrameCodec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPayload = 4096;  // one block of flash data per reply
constexpr std::size_t kPackets = 32;
constexpr std::size_t kChunk = 2048;  // the serial component's largest read

// A reply as a unit sends it: header, 4096 bytes of flash content, check. Flash content is
// mostly code and constants: random bytes, so about one byte in 128 needs an escape.
Bytes MakeReply(std::mt19937& rng) {
    Bytes p = {0x52, 0x00, 0x00, 0x0A, 0x0B, 0x0C, kPayload & 0xFF, kPayload >> 8};
    for (std::size_t i = 0; i < kPayload; ++i) p.push_back(static_cast<std::uint8_t>(rng()));
    const std::uint16_t crc = kx::FrameCrc16(p.data(), 0, static_cast<std::uint32_t>(p.size() - 1));
    p.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    p.push_back(static_cast<std::uint8_t>(crc >> 8));
    return p;
}

struct Traffic {
    std::vector<Bytes> packets;
    Bytes wire;  // every packet framed, back to back
};

const Traffic& GetTraffic() {
    static const Traffic traffic = [] {
        Traffic t;
        std::mt19937 rng(2024);
        Bytes frame(2 * (kPayload + 10) + 7);
        for (std::size_t i = 0; i < kPackets; ++i) {
            t.packets.push_back(MakeReply(rng));
            const auto& p = t.packets.back();
            const std::uint16_t n =
                kx::EncodeFrame(p.data(), static_cast<std::uint16_t>(p.size()), frame.data());
            t.wire.insert(t.wire.end(), frame.begin(), frame.begin() + n);
        }
        return t;
    }();
    return traffic;
}

// memcpy of `total` bytes in pieces of `piece` into a 16 KiB buffer, in bytes per second.
double CopyRate(const Bytes& src, std::size_t piece) {
    static std::vector<std::uint8_t> dst(kx::kRxBufferSize);
    using Clock = std::chrono::steady_clock;
    std::size_t bytes = 0;
    const auto start = Clock::now();
    auto now = start;
    do {
        for (int rep = 0; rep < 64; ++rep) {
            for (std::size_t i = 0; i < src.size(); i += piece) {
                const std::size_t n = std::min(piece, src.size() - i);
                std::memcpy(dst.data() + (i % (dst.size() - piece)), src.data() + i, n);
                benchmark::ClobberMemory();
            }
            bytes += src.size();
        }
        now = Clock::now();
    } while (now - start < std::chrono::milliseconds(200));
    return static_cast<double>(bytes) / std::chrono::duration<double>(now - start).count();
}

// Wall time of the timed loop, for the ratio to the copy measured the same way.
class LoopClock {
  public:
    LoopClock() : start_(std::chrono::steady_clock::now()) {}
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

void ReportRatio(benchmark::State& state, std::size_t bytes, double copyRate,
                 const LoopClock& clock) {
    const double seconds = clock.Seconds();
    const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    if (seconds > 0) state.counters["x_copy"] = total / seconds / copyRate;
}

void BM_ReceivePath(benchmark::State& state) {
    const Traffic& t = GetTraffic();
    static const double copyRate = CopyRate(t.wire, kChunk);
    auto ch = std::make_unique<kx::ChannelBuffers>();
    std::size_t frames = 0;
    std::uint32_t statusSum = 0;
    const std::function<void(kx::ChannelBuffers&)> onFrame = [&](kx::ChannelBuffers& c) {
        if (kx::DecodeFrame(c, c.FrameBuffer.data(), c.FrameLength) == 0)
            statusSum += kx::CheckResponse(c, c.PacketLength);
        ++frames;
    };
    const LoopClock clock;
    for (auto _ : state) {
        for (std::size_t i = 0; i < t.wire.size(); i += kChunk) {
            const std::size_t n = std::min(kChunk, t.wire.size() - i);
            kx::ReceiveChunk(*ch, t.wire.data() + i, n, onFrame);
        }
        benchmark::DoNotOptimize(statusSum);
    }
    if (frames != kPackets * state.iterations() || statusSum != 0)
        state.SkipWithError("the receive path lost or rejected frames");
    ReportRatio(state, t.wire.size(), copyRate, clock);
}
BENCHMARK(BM_ReceivePath);

void BM_EncodeFrame(benchmark::State& state) {
    const Traffic& t = GetTraffic();
    Bytes packets;
    for (const auto& p : t.packets) packets.insert(packets.end(), p.begin(), p.end());
    static const double copyRate = CopyRate(packets, kPayload + 10);
    auto ch = std::make_unique<kx::ChannelBuffers>();
    const LoopClock clock;
    for (auto _ : state) {
        for (const auto& p : t.packets) {
            const std::uint16_t n = kx::EncodeFrame(p.data(), static_cast<std::uint16_t>(p.size()),
                                                    ch->TxBuffer.data());
            benchmark::DoNotOptimize(n);
            benchmark::ClobberMemory();
        }
    }
    ReportRatio(state, packets.size(), copyRate, clock);
}
BENCHMARK(BM_EncodeFrame);

// The reference: the received bytes copied in the same chunks, nothing else.
void BM_CopyReference(benchmark::State& state) {
    const Traffic& t = GetTraffic();
    static const double copyRate = CopyRate(t.wire, kChunk);
    std::vector<std::uint8_t> dst(kx::kRxBufferSize);
    const LoopClock clock;
    for (auto _ : state) {
        for (std::size_t i = 0; i < t.wire.size(); i += kChunk) {
            const std::size_t n = std::min(kChunk, t.wire.size() - i);
            std::memcpy(dst.data() + (i % (dst.size() - kChunk)), t.wire.data() + i, n);
            benchmark::ClobberMemory();
        }
    }
    ReportRatio(state, t.wire.size(), copyRate, clock);
}
BENCHMARK(BM_CopyReference);

}  // namespace
