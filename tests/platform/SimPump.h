// The event pump of in-process kxcli runs: each wait for events is one 10 ms tick of the
// simulated units, and the clock the runner reads moves with it.
#pragma once

#include <cstdint>
#include <functional>

#include "CommandRunner.h"
#include "tests/support/SimLink.h"

class SimPump : public kx::cli::EventPump {
  public:
    kxsim::SimBench* bench = nullptr;
    std::int64_t now = 0;
    // Called after each tick with the clock: a test acts at a moment of the run.
    std::function<void(std::int64_t)> afterTick;
    std::int64_t NowMs() override { return now; }
    void WaitForEvents() override {
        bench->Tick(1);
        now += 10;
        if (afterTick) afterTick(now);
    }
};
