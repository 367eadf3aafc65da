// The round trip of one 12-byte reply over a pseudo-terminal, with the port opened as the
// serial adapter opens it: raw, and (the second benchmark) with the driver asked for
// low-latency mode. A pseudo-terminal refuses that mode, so the figure shows that the
// request costs nothing on devices without it; on an FTDI bridge it removes the 16 ms the
// bridge would otherwise hold each reply.
//
// "x_plain" is the time of one round trip divided by that of the same round trip without
// the request, measured in the same run (at most 1.0 plus noise).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/LowLatency.h"

namespace {

constexpr std::size_t kReplyBytes = 12;  // a status reply: header, status, check

bool ReadExactly(int fd, std::uint8_t* into, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) return false;
        const ssize_t r = ::read(fd, into + got, n - got);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// A unit on the master side that answers every 12-byte request with a 12-byte reply.
class PtyPeer {
  public:
    explicit PtyPeer(bool lowLatency) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        host_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (host_ < 0) return;
        for (const int fd : {master_, host_}) {
            termios tio{};
            ::tcgetattr(fd, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
        if (lowLatency) lowLatencyOn_ = kx::RequestLowLatency(host_);
        unit_ = std::thread([this] {
            std::uint8_t buffer[kReplyBytes];
            while (ReadExactly(master_, buffer, sizeof buffer) && !stop_) {
                if (::write(master_, buffer, sizeof buffer) != static_cast<ssize_t>(kReplyBytes))
                    break;
            }
        });
    }
    ~PtyPeer() {
        stop_ = true;
        if (host_ >= 0) ::close(host_);
        if (unit_.joinable()) unit_.join();
        if (master_ >= 0) ::close(master_);
    }
    bool ok() const { return host_ >= 0; }
    bool lowLatencyOn() const { return lowLatencyOn_; }

    bool RoundTrip() {
        std::uint8_t request[kReplyBytes] = {0xC0, 0x52, 0x01};
        std::uint8_t reply[kReplyBytes];
        return ::write(host_, request, sizeof request) == static_cast<ssize_t>(kReplyBytes) &&
               ReadExactly(host_, reply, sizeof reply);
    }

  private:
    int master_ = -1;
    int host_ = -1;
    bool lowLatencyOn_ = false;
    std::atomic<bool> stop_{false};
    std::thread unit_;
};

// Seconds per round trip without the request, measured once per run.
double PlainSecondsPerTrip() {
    static const double seconds = [] {
        PtyPeer peer(false);
        constexpr int kTrips = 2000;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kTrips && peer.ok(); ++i) peer.RoundTrip();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
               kTrips;
    }();
    return seconds;
}

void Run(benchmark::State& state, bool lowLatency) {
    const double reference = PlainSecondsPerTrip();
    PtyPeer peer(lowLatency);
    if (!peer.ok()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!peer.RoundTrip()) {
            state.SkipWithError("the peer did not answer");
            return;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto trips = static_cast<double>(state.iterations());
    if (trips > 0 && reference > 0) state.counters["x_plain"] = seconds / trips / reference;
    state.counters["low_latency_on"] = peer.lowLatencyOn() ? 1 : 0;
}

void BM_PtyReplyRoundTrip_Plain(benchmark::State& state) { Run(state, false); }
void BM_PtyReplyRoundTrip_LowLatencyRequested(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_PtyReplyRoundTrip_Plain)->UseRealTime();
BENCHMARK(BM_PtyReplyRoundTrip_LowLatencyRequested)->UseRealTime();

}  // namespace
