// The in-process link between the core and the simulated units.
#include "tests/support/SimLink.h"

namespace kxsim {

namespace {
// Pump stops after this many deliveries in one call: a core and units that kept answering
// each other forever would otherwise never return.
constexpr int kMaxDeliveries = 1000000;
}  // namespace

// Every attempt is recorded in opened_, failed ones included. A failed call leaves the port
// closed, even if it held a unit before.
bool SimPort::Open(const std::string& name) {
    opened_.push_back(name);
    // Has to come before the HolderOf check, or reopening the device this port already holds would
    // be reported as Busy.
    Close();
    failure_ = kx::PortOpenFailure::Missing;
    for (int u = 1; u <= bench_.UnitCount(); ++u) {
        if (SimBench::DeviceName(u) != name) continue;
        // Exclusive, as a serial device: a unit held by another port cannot be opened.
        if (!bench_.Plugged(u)) return false;
        if (bench_.HolderOf(u) != 0) {
            failure_ = kx::PortOpenFailure::Busy;
            return false;
        }
        unit_ = u;
        return true;
    }
    return false;
}

// Units count from 1, so 0 stands for a closed port.
void SimPort::Close() { unit_ = 0; }

bool SimPort::Write(const std::uint8_t* data, std::size_t n) {
    if (unit_ == 0 || n == 0) return false;
    // Nothing the unit answers comes back from here; its output waits until Pump takes it to the
    // core.
    bench_.Unit(unit_).Feed(data, n);
    return true;
}

std::vector<std::string> BenchHost::UsableSerialPorts() {
    std::vector<std::string> names;
    for (int u = 1; u <= bench_.UnitCount(); ++u)
        if (bench_.Plugged(u) && bench_.HolderOf(u) == 0) names.push_back(SimBench::DeviceName(u));
    return names;
}

// The unit count is clamped to 1 through kChannels. Units beyond the end of configs get a default
// UnitConfig, and surplus configs are ignored.
SimBench::SimBench(int units, std::vector<UnitConfig> configs, kx::Host* host) : host_(*this) {
    if (units < 1) units = 1;
    if (units > kx::kChannels) units = kx::kChannels;
    for (int u = 1; u <= units; ++u) {
        UnitConfig config = static_cast<std::size_t>(u - 1) < configs.size()
                                ? configs[static_cast<std::size_t>(u - 1)]
                                : UnitConfig{};
        units_.push_back(std::make_unique<SimUnit>(std::move(config), u));
        plugged_.push_back(true);
    }
    // Each channel gets a port even when there are fewer units. The bench owns the ports and the
    // core gets plain pointers, so the ports are built first.
    std::array<kx::SerialPort*, kx::kChannels> raw{};
    for (int c = 1; c <= kx::kChannels; ++c) {
        ports_[static_cast<std::size_t>(c - 1)] = std::make_unique<SimPort>(*this, c);
        raw[static_cast<std::size_t>(c - 1)] = ports_[static_cast<std::size_t>(c - 1)].get();
    }
    core_ = std::make_unique<kx::Core>(host != nullptr ? *host : host_, raw);
    core_->Channels().ResetChannels();
}

// Returns 0 for a free unit. Passing 0 would match the first closed port.
int SimBench::HolderOf(int unit) const {
    for (const auto& port : ports_)
        if (port->unit_ == unit) return port->channel_;
    return 0;
}

// Repeats until a whole pass moves nothing, because the core may write to a unit already visited
// in this pass while it handles a chunk.
void SimBench::Pump() {
    int deliveries = 0;
    bool progress = true;
    while (progress && deliveries < kMaxDeliveries) {
        progress = false;
        for (int u = 1; u <= UnitCount(); ++u) {
            SimUnit& unit = Unit(u);
            if (unit.TakeHangup()) {
                plugged_[static_cast<std::size_t>(u - 1)] = false;
                const int channel = HolderOf(u);
                if (channel != 0) {
                    // Closed before the core is told, so output the unit still has is dropped
                    // below.
                    Port(channel).Close();
                    core_->OnRequestHangup(channel);
                }
                progress = true;
            }
            while (unit.OutputSize() > 0 && deliveries < kMaxDeliveries) {
                std::vector<std::uint8_t> chunk = unit.TakeOutput();
                ++deliveries;
                progress = true;
                // Looked up again for each chunk, since the core may close or reopen ports while
                // handling the last one.
                const int channel = HolderOf(u);
                if (channel == 0) continue;  // nobody listening: the bytes are lost
                if (onDeliver) onDeliver(channel, chunk);
                core_->OnReceiveData(channel, chunk.data(), chunk.size());
            }
        }
    }
}

// Units advance first, then the core's timer; Pump then delivers what both produced within the
// same tick.
void SimBench::Tick(int ticks) {
    for (int t = 0; t < ticks; ++t) {
        for (auto& unit : units_) unit->Tick();
        core_->Timer1Timer();
        Pump();
    }
}

// Idle is tested before each tick, so a bench already at rest spends none. The last test covers
// the final tick.
bool SimBench::RunUntilIdle(int maxTicks) {
    auto idle = [this] {
        for (int c = 1; c <= kx::kChannels; ++c)
            if (core_->Channel(c).Busy()) return false;
        for (auto& unit : units_)
            if (unit->Pending() || unit->Producing()) return false;
        return true;
    };
    Pump();
    for (int t = 0; t < maxTicks; ++t) {
        if (idle()) return true;
        Tick();
    }
    return idle();
}

void SimBench::Unplug(int unit) {
    // Cleared before the core hears of the hangup, so an attempt to reopen from there fails as
    // Missing. A number outside the bench makes at() throw.
    plugged_.at(static_cast<std::size_t>(unit - 1)) = false;
    const int channel = HolderOf(unit);
    if (channel != 0) {
        Port(channel).Close();
        core_->OnRequestHangup(channel);
    }
}

// Does not reconnect a channel: its port stays closed until Open is called again.
void SimBench::Plug(int unit) {
    plugged_.at(static_cast<std::size_t>(unit - 1)) = true;
    Unit(unit).Replug();
}

}  // namespace kxsim
