// A production shift of automatic programming on simulated units: every cycle the operator
// puts a chip into each unit and presses "自动"; the core checks, erases where needed,
// programs and verifies on every channel at once. Both directions of every unit are held to
// the line rate (1,000,000 baud, 11 bits a byte, as kxsim --pace does), in 10 ms ticks.
//
// Faults are sprinkled in at random under a fixed seed, at most one per unit and cycle, each
// at a random request of the cycle: a lost reply, a unit that stops answering, a damaged
// check, a failure status, a late reply, a unit unplugged, line noise with split chunks, no
// chip in the socket. Chips arrive blank, with an earlier program, or protected.
//
// Every cycle must end on every channel within its tick budget (no hang), and each chip is
// accounted for: programmed and verified (the chip holds the image), or failed with the
// status the fault called for, or timed out, exactly as the fault predicts; a channel that a
// fault did not touch must succeed. A unit that was unplugged is plugged in again and found
// by a device search before the next cycle.
//
// Shared by the soak benchmark (a whole shift, timed, memory watched) and a scaled-down test
// (correctness only).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/SimLink.h"

namespace kxbench {

// 1,000,000 baud, 11 bits a byte: what one direction of a line carries in a 10 ms tick.
inline constexpr double kLineBytesPerTick = 1000000.0 / 11.0 / 100.0;

enum class SoakFault : std::uint8_t {
    None,
    LostReply,  // one reply lost: the channel times out
    Silent,     // no reply from one request on: the channel times out
    BadCheck,   // one reply with a wrong check: "数据包校验错误！"
    Status,     // one request answered with a failure status: its message
    LateReply,  // one reply late, within the time-out: the cycle succeeds
    Unplugged,  // the unit goes away at one request: the cycle is cut off as lost
    Noise,      // noise before every frame and replies in small chunks: the cycle succeeds
    NoChip,     // the socket is empty: "芯片没有响应！"
};
inline constexpr int kSoakFaultKinds = 9;

inline const char* SoakFaultName(SoakFault f) {
    constexpr const char* kNames[kSoakFaultKinds] = {
        "none", "lost reply", "silent", "bad check", "failure status",
        "late", "unplugged",  "noise",  "no chip",
    };
    return kNames[static_cast<int>(f)];
}

struct SoakOptions {
    int units = kx::kChannels;
    std::uint32_t cycles = 100;
    // Chance, in percent, that a unit gets a fault in a cycle.
    unsigned faultPercent = 3;
    std::uint32_t seed = 20260105;
    // A new cycle starts this many ticks after the last one started (the operator's pace),
    // or at once when the last one took longer.
    std::uint32_t cycleTicks = 300;
    // Ticks one cycle may take at most before it counts as a hang: the longest time-out
    // (30 s for an erase) and the transfers with room to spare.
    std::uint32_t hangTicks = 6000;
    std::string chip = "FU6812L";
};

struct SoakTotals {
    std::uint64_t chips = 0;  // cycles × units
    std::uint64_t programmed = 0;
    std::uint64_t failed = 0;
    std::uint64_t timedOut = 0;
    std::uint64_t lost = 0;  // cut off by the unit going away
    std::array<std::uint64_t, kSoakFaultKinds> faults{};
    std::uint64_t searches = 0;  // device searches after an unplugged unit
    std::uint64_t ticks = 0;     // simulated time in 10 ms ticks
    std::uint64_t logLines = 0;  // message-log lines, all cycles together
    std::uint64_t logBytes = 0;
    std::uint64_t wireBytes = 0;  // both directions, all units
    // Everything that did not hold, one line each (the first 20).
    std::vector<std::string> problems;
    std::uint64_t problemCount = 0;
};

class ShiftSoak {
  public:
    explicit ShiftSoak(SoakOptions options)
        : options_(std::move(options)),
          rng_(options_.seed),
          bench_(std::make_unique<kxsim::SimBench>(options_.units)),
          paces_(static_cast<std::size_t>(options_.units)) {
        namespace fs = std::filesystem;
        std::random_device rd;
        dir_ = fs::temp_directory_path() /
               ("kxshift-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    ~ShiftSoak() {
        bench_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ShiftSoak(const ShiftSoak&) = delete;
    ShiftSoak& operator=(const ShiftSoak&) = delete;

    kxsim::SimBench& Bench() { return *bench_; }
    const SoakTotals& Totals() const { return totals_; }
    // Bytes held by the simulation's own records, which grow with the run by design: each
    // unit's list of the requests it received (one byte a request) and each port's list of
    // the device names it opened. Not the program's memory.
    std::size_t SimRecordBytes() {
        std::size_t n = 0;
        for (int u = 1; u <= options_.units; ++u)
            n += bench_->Unit(u).Received().capacity() * sizeof(kxsim::RequestKind);
        for (int c = 1; c <= kx::kChannels; ++c)
            n += bench_->Port(c).OpenedNames().capacity() * sizeof(std::string);
        return n;
    }

    // Start-up, the device search, the chip and the image. False when the units are not all
    // found or the chip is unknown.
    bool Setup() {
        kx::Core& core = bench_->Core();
        core.FormShow(dir_.string(), {});
        core.Timer2Timer();
        if (!AwaitSearch()) return Problem("start-up: not every unit was found");
        if (!core.Job().SelectChipByName(options_.chip))
            return Problem("unknown chip " + options_.chip);
        std::vector<std::uint8_t> image(core.Job().Settings().FlashEnd + 1);
        for (std::uint32_t a = 0; a < image.size(); ++a)
            image[a] = static_cast<std::uint8_t>((a * 37) ^ (a >> 7) ^ 0x5A);
        core.Image().LoadBytes(core.Job().Settings().FlashStart, image);
        ClearLogs();
        return true;
    }

    // One automatic cycle on every unit. False when it could not run to its end (a hang, or a
    // unit that was not found again); wrong outcomes are recorded and the run goes on.
    bool RunCycle(std::uint32_t cycle) {
        kx::Core& core = bench_->Core();
        if (replug_) {
            replug_ = false;
            for (int u = 1; u <= options_.units; ++u)
                if (!bench_->Plugged(u)) bench_->Plug(u);
            ++totals_.searches;
            core.BitBtnFindDevClick();
            if (!AwaitSearch())
                return Problem("cycle " + std::to_string(cycle) + ": a unit was not found again");
            ClearLogs();
        }
        std::vector<Plan> plans(static_cast<std::size_t>(options_.units));
        for (int u = 1; u <= options_.units; ++u) plans[Index(u)] = Prepare(u);

        const std::uint64_t start = totals_.ticks;
        core.AutoSpdBtnClick();
        while (!Idle()) {
            if (totals_.ticks - start > options_.hangTicks)
                return Problem("cycle " + std::to_string(cycle) + ": still busy after " +
                               std::to_string(options_.hangTicks) + " ticks");
            Tick();
        }
        for (int u = 1; u <= options_.units; ++u) Account(cycle, u, plans[Index(u)]);
        for (const std::string& error : bench_->Host().errors)
            Problem("cycle " + std::to_string(cycle) + ": error box \"" + error + "\"");
        for (int u = 1; u <= options_.units; ++u) Restore(u);
        ClearLogs();
        while (totals_.ticks - start < options_.cycleTicks) Tick();
        return true;
    }

    // Setup and every cycle; false at the first cycle that could not run to its end.
    bool Run() {
        if (!Setup()) return false;
        for (std::uint32_t c = 1; c <= options_.cycles; ++c)
            if (!RunCycle(c)) return false;
        return true;
    }

  private:
    enum class Outcome : std::uint8_t { Programmed, Failed, TimedOut, Lost };

    struct Plan {
        SoakFault fault = SoakFault::None;
        Outcome outcome = Outcome::Programmed;
        std::uint8_t status = 0;  // with Failed: the status whose message ends the cycle
        std::string where;        // the request the fault hit, for the report
    };

    // One direction of a line: a budget that fills at the line rate, a tick's worth at most
    // (an idle direction saves nothing), and the bytes still to carry.
    struct Pace {
        double inBudget = 0, outBudget = 0;
        std::uint64_t inSeen = 0;  // unit's BytesIn already accounted
        std::uint64_t inOwed = 0;  // bytes of requests still on the line to the unit
    };

    static std::size_t Index(int unit) { return static_cast<std::size_t>(unit - 1); }

    bool Problem(const std::string& text) {
        ++totals_.problemCount;
        if (totals_.problems.size() < 20) totals_.problems.push_back(text);
        return false;
    }

    std::uint32_t Random(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }

    // The chip for this cycle and the fault, if any; returns what the cycle must end in.
    Plan Prepare(int u) {
        kxsim::SimUnit& unit = bench_->Unit(u);
        kxsim::Chip& chip = unit.ChipState();
        const std::uint32_t arrival = Random(10);
        if (arrival < 6) {
            chip.Erase();  // a new chip
        } else if (arrival == 9) {
            chip.Erase();  // a protected one
            const std::uint32_t p = Random(3);
            chip.writeProtected = p != 1;
            chip.readProtected = p != 0;
        }  // else the chip that was in the socket, programmed or not
        kx::Core& core = bench_->Core();
        const bool erase = chip.writeProtected || chip.readProtected ||
                           !chip.Blank(0, core.Job().Settings().FlashEnd);

        Plan plan;
        if (Random(100) >= options_.faultPercent) return plan;
        plan.fault = static_cast<SoakFault>(1 + Random(kSoakFaultKinds - 1));
        ++totals_.faults[static_cast<std::size_t>(plan.fault)];

        // The requests of this cycle in order: blank check, erase when needed, the program
        // blocks (4 KiB each), verify. The fault hits one of them.
        using kxsim::RequestKind;
        std::vector<RequestKind> requests{RequestKind::BlankCheck};
        if (erase) requests.push_back(RequestKind::Erase);
        for (std::uint32_t k = 0; k < (core.Job().Settings().FlashKB + 3u) / 4u; ++k)
            requests.push_back(RequestKind::ProgramBlock);
        requests.push_back(RequestKind::Verify);
        const std::size_t at = Random(static_cast<std::uint32_t>(requests.size()));
        const RequestKind target = requests[at];
        std::uint32_t nth = unit.CountOf(target);
        for (std::size_t i = 0; i <= at; ++i) nth += requests[i] == target ? 1 : 0;
        plan.where = std::string(kxsim::KindName(target)) + "#" + std::to_string(nth);

        kxsim::UnitConfig& config = unit.Config();
        auto rule = [&](kxsim::FaultAction action) {
            kxsim::FaultRule r;
            r.match.kind = target;
            r.match.nth = nth;
            r.action = action;
            return r;
        };
        switch (plan.fault) {
            case SoakFault::LostReply:
                config.faults.push_back(rule(kxsim::FaultAction::Drop));
                plan.outcome = Outcome::TimedOut;
                break;
            case SoakFault::Silent:
                config.silentFrom = unit.RequestCount() + static_cast<std::uint32_t>(at) + 1;
                plan.outcome = Outcome::TimedOut;
                break;
            case SoakFault::BadCheck:
                config.faults.push_back(rule(kxsim::FaultAction::Corrupt));
                plan.outcome = Outcome::Failed;
                plan.status = kx::ResultCode::CheckError;
                break;
            case SoakFault::Status: {
                // Codes that end any step of the sequence (not "not blank" or "protected",
                // which send the sequence on to the erase).
                constexpr std::uint8_t kCodes[] = {0x0B, 0x2C, 0x31, 0x45, 0x60, 0x99};
                kxsim::FaultRule r = rule(kxsim::FaultAction::Status);
                r.status = kCodes[Random(std::size(kCodes))];
                config.faults.push_back(r);
                plan.outcome = Outcome::Failed;
                plan.status = r.status;
                break;
            }
            case SoakFault::LateReply: {
                // Within the shortest time-out of the sequence (3 s between program blocks).
                kxsim::FaultRule r = rule(kxsim::FaultAction::Delay);
                r.ticks = 1 + Random(250);
                config.faults.push_back(r);
                break;
            }
            case SoakFault::Unplugged:
                config.faults.push_back(rule(kxsim::FaultAction::Hangup));
                plan.outcome = Outcome::Lost;
                break;
            case SoakFault::Noise:
                config.noise = true;
                config.chunkSize = 1 + Random(64);
                break;
            case SoakFault::NoChip:
                config.chip.present = false;
                plan.outcome = Outcome::Failed;
                plan.status = kx::ResultCode::NoChipResponse;
                plan.where = "socket";
                break;
            case SoakFault::None:
                break;
        }
        return plan;
    }

    // Takes the cycle's fault away again; an unplugged unit comes back before the next cycle.
    void Restore(int u) {
        kxsim::UnitConfig& config = bench_->Unit(u).Config();
        config.faults.clear();
        config.silentFrom = 0;
        config.noise = false;
        config.chunkSize = 0;
        config.chip.present = true;
        if (!bench_->Plugged(u)) replug_ = true;
    }

    // What the cycle ended in on the channel that holds unit u, against the plan.
    void Account(std::uint32_t cycle, int u, const Plan& plan) {
        ++totals_.chips;
        kx::Core& core = bench_->Core();
        const int c = u;  // the search binds SIM1 … SIM8 to channels 1 … 8
        const kx::ChannelRecord& ch = core.Channel(c);
        const std::string channelMark = " Channel " + std::to_string(c) + ": ";
        const std::string timeoutLine = "芯片 " + std::to_string(c) + " ：操作超时！";
        std::string last;
        int timeouts = 0;
        for (const std::string& line : bench_->Host().logged) {
            if (const auto at = line.find(channelMark); at != std::string::npos)
                last = line.substr(at + channelMark.size());
            if (line.find(timeoutLine) != std::string::npos) ++timeouts;
        }
        const bool verified = last.rfind("Verify Success : Chip CRC16 is 0x", 0) == 0;
        Outcome got = Outcome::Failed;
        if (timeouts > 0) {
            got = Outcome::TimedOut;
            ++totals_.timedOut;
        } else if (last == "operation cut off (unit went away)") {
            got = Outcome::Lost;
            ++totals_.lost;
        } else if (verified) {
            got = Outcome::Programmed;
            ++totals_.programmed;
        } else {
            ++totals_.failed;
        }

        std::string wrong;
        if (ch.Busy() || ch.Operation() != kx::OperationCode::Idle) wrong += " still busy;";
        if (timeouts > 1) wrong += " " + std::to_string(timeouts) + " time-outs;";
        if (got != plan.outcome) wrong += " ended otherwise than the fault predicts;";
        const kx::GaugeColour colour = plan.outcome == Outcome::Programmed ? kx::GaugeColour::Blue
                                       : plan.outcome == Outcome::Lost     ? kx::GaugeColour::Grey
                                                                           : kx::GaugeColour::Red;
        if (ch.gauge().colour != colour) wrong += " gauge colour;";
        if (got == Outcome::Failed && last != kx::ResultText(plan.status)) wrong += " message;";
        if ((got == Outcome::TimedOut || got == Outcome::Lost) &&
            (verified || last == kx::ResultText(plan.status)))
            wrong += " a result after the time-out;";
        if (got == Outcome::Programmed && !HoldsImage(bench_->Unit(u).ChipState()))
            wrong += " verified, but the chip does not hold the image;";
        if (!bench_->Unit(u).Violations().empty()) wrong += " wire rules broken;";
        if (!wrong.empty()) {
            Problem("cycle " + std::to_string(cycle) + ", unit " + std::to_string(u) + ", fault " +
                    SoakFaultName(plan.fault) + (plan.where.empty() ? "" : " at " + plan.where) +
                    ":" + wrong + " last line \"" + last + "\"");
        }
    }

    bool HoldsImage(const kxsim::Chip& chip) const {
        kx::Core& core = bench_->Core();
        const std::size_t n = std::size_t{core.Job().Settings().FlashEnd} + 1;
        return chip.flash.size() >= n &&
               std::memcmp(chip.flash.data(), core.Image().Target().data(), n) == 0;
    }

    bool Idle() {
        kx::Core& core = bench_->Core();
        for (int c = 1; c <= kx::kChannels; ++c)
            if (core.Channel(c).Busy()) return false;
        for (int u = 1; u <= options_.units; ++u)
            if (bench_->Unit(u).Pending() || paces_[Index(u)].inOwed > 0) return false;
        return true;
    }

    // Ticks until every unit has answered the device search.
    bool AwaitSearch() {
        kx::Core& core = bench_->Core();
        for (std::uint32_t t = 0; t < 200; ++t) {
            if (core.Search().FoundCount() == options_.units) {
                bool all = true;
                for (int c = 1; c <= options_.units; ++c) all = all && core.Channel(c).Identified();
                if (all) return true;
            }
            Tick();
        }
        return false;
    }

    // One 10 ms tick: the units' clocks, the core's Timer1, then the lines.
    void Tick() {
        ++totals_.ticks;
        for (int u = 1; u <= options_.units; ++u) bench_->Unit(u).Tick();
        bench_->Core().Timer1Timer();
        for (auto& p : paces_) {
            p.inBudget = kLineBytesPerTick;
            p.outBudget = kLineBytesPerTick;
        }
        Carry();
    }

    // Moves bytes over every line as far as this tick's budgets reach. A request reaches the
    // unit at once in the bench; its reply is held until the request's bytes have crossed the
    // line, and then crosses at the line rate itself.
    void Carry() {
        kx::Core& core = bench_->Core();
        bool progress = true;
        while (progress) {
            progress = false;
            for (int u = 1; u <= options_.units; ++u) {
                kxsim::SimUnit& unit = bench_->Unit(u);
                Pace& p = paces_[Index(u)];
                if (unit.TakeHangup()) {
                    bench_->Unplug(u);
                    p = Pace{};
                    p.inSeen = unit.BytesIn();
                }
                p.inOwed += unit.BytesIn() - p.inSeen;
                p.inSeen = unit.BytesIn();
                const double pay = std::min<double>(static_cast<double>(p.inOwed), p.inBudget);
                const auto paid = static_cast<std::uint64_t>(pay);
                p.inOwed -= paid;
                p.inBudget -= static_cast<double>(paid);
                totals_.wireBytes += paid;
                if (p.inOwed > 0) continue;
                std::size_t n = std::min(unit.OutputSize(), static_cast<std::size_t>(p.outBudget));
                if (unit.Config().chunkSize != 0) n = std::min(n, unit.Config().chunkSize);
                if (n == 0) continue;
                const std::vector<std::uint8_t> chunk(unit.OutputData(), unit.OutputData() + n);
                unit.Consume(n);
                p.outBudget -= static_cast<double>(n);
                totals_.wireBytes += n;
                progress = true;
                const int channel = Holder(u);
                if (channel != 0) core.OnReceiveData(channel, chunk.data(), chunk.size());
            }
        }
    }

    int Holder(int unit) {
        for (int c = 1; c <= kx::kChannels; ++c)
            if (bench_->Port(c).UnitNumber() == unit) return c;
        return 0;
    }

    void ClearLogs() {
        kx::Core& core = bench_->Core();
        totals_.logLines += core.Log().Lines().size();
        for (const std::string& line : core.Log().Lines()) totals_.logBytes += line.size();
        // The core keeps the log's lines since the last production log, and automatic
        // programming writes none; the log (and with it the run log file) is cleared after
        // every cycle here, so that anything else that grows shows in the memory figures.
        core.ClearInformation1Click();
        bench_->Host().Forget();
        bench_->Host().messages.clear();
        bench_->Host().errors.clear();
    }

    SoakOptions options_;
    std::mt19937 rng_;
    std::unique_ptr<kxsim::SimBench> bench_;
    std::vector<Pace> paces_;
    SoakTotals totals_;
    std::filesystem::path dir_;
    bool replug_ = false;
};

}  // namespace kxbench
