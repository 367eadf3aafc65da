// Simulated units wired to the core in-process, for deterministic scenario tests.
//
// SimBench owns a kx::Core with eight SimPorts and up to eight SimUnits. A port opens a
// unit by its device name ("SIM1" … "SIM8"), as a serial component opens a device, so the
// binding of ports to channels is the core's own. Bytes the core writes reach the unit at
// once; the unit's replies reach the core only in Pump(), never from inside Write. Tick()
// is one 10 ms step for the units and the core's Timer1.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Core.h"
#include "sim/SimUnit.h"
#include "tests/support/RecordingHost.h"

namespace kxsim {

class SimBench;

class SimPort : public kx::SerialPort {
  public:
    SimPort(SimBench& bench, int channel) : bench_(bench), channel_(channel) {}
    bool Open(const std::string& name) override;
    void Close() override;
    bool IsOpen() const override { return unit_ != 0; }
    bool Write(const std::uint8_t* data, std::size_t n) override;
    kx::PortOpenFailure OpenFailure() const override { return failure_; }
    std::size_t BytesToWrite() const override { return unsent_; }
    // A port whose last n bytes never leave (a driver that stopped taking data): what is
    // written still reaches the unit, but BytesToWrite stays n.
    void HoldUnsent(std::size_t n) { unsent_ = n; }

    int Channel() const { return channel_; }
    // The unit this port has open (1 … 8), 0 when closed.
    int UnitNumber() const { return unit_; }
    const std::vector<std::string>& OpenedNames() const { return opened_; }

  private:
    friend class SimBench;
    SimBench& bench_;
    int channel_;
    int unit_ = 0;
    kx::PortOpenFailure failure_ = kx::PortOpenFailure::Unknown;
    std::size_t unsent_ = 0;
    std::vector<std::string> opened_;
};

// The operator side of the bench: records what the core shows, answers nothing unless a
// test scripts it; the serial ports it lists are the plugged units that no port holds.
class BenchHost : public kxtest::RecordingHost {
  public:
    explicit BenchHost(SimBench& bench) : bench_(bench) { SetNow(2026, 1, 5, 14, 3, 22); }
    std::vector<std::string> UsableSerialPorts() override;

  private:
    SimBench& bench_;
};

class SimBench {
  public:
    // units: how many units are plugged in (1 … 8); configs[i] configures unit i + 1.
    // host: the core's host instead of the bench's own (which then records nothing).
    explicit SimBench(int units = kx::kChannels, std::vector<UnitConfig> configs = {},
                      kx::Host* host = nullptr);
    SimBench(const SimBench&) = delete;
    SimBench& operator=(const SimBench&) = delete;

    static std::string DeviceName(int unit) { return "SIM" + std::to_string(unit); }

    kx::Core& Core() { return *core_; }
    BenchHost& Host() { return host_; }
    int UnitCount() const { return static_cast<int>(units_.size()); }
    SimUnit& Unit(int unit) { return *units_.at(static_cast<std::size_t>(unit - 1)); }
    SimPort& Port(int channel) { return *ports_.at(static_cast<std::size_t>(channel - 1)); }

    // Delivers every pending unit output to the core, chunk by chunk, until nothing is left
    // (replies that the core's handlers provoke included). Hang-ups reach the core here.
    void Pump();
    // ticks × (every unit's Tick, the core's Timer1Timer, Pump).
    void Tick(int ticks = 1);
    // Ticks until no channel is busy and no unit has output waiting; false when maxTicks
    // pass first.
    bool RunUntilIdle(int maxTicks = 10000);

    // A unit taken away: an open port sees a hang-up; Open fails until it is plugged again.
    void Unplug(int unit);
    void Plug(int unit);
    bool Plugged(int unit) const { return plugged_.at(static_cast<std::size_t>(unit - 1)); }

    // Called with every chunk just before the core receives it.
    std::function<void(int channel, const std::vector<std::uint8_t>& chunk)> onDeliver;

  private:
    friend class SimPort;
    friend class BenchHost;
    // The channel whose port holds the unit open, 0 when none.
    int HolderOf(int unit) const;

    BenchHost host_;
    std::vector<std::unique_ptr<SimUnit>> units_;
    std::vector<bool> plugged_;
    std::array<std::unique_ptr<SimPort>, kx::kChannels> ports_;
    std::unique_ptr<kx::Core> core_;
};

}  // namespace kxsim
