// A scaled-down shift of automatic cycles on eight units at line rate with faults sprinkled in
// (bench/ShiftSoak.h): no cycle hangs, every chip is accounted for as its fault predicts.
// The full shift, timed and with memory watched, is bench/shift_soak.cpp.
#include <gtest/gtest.h>

#include "bench/ShiftSoak.h"

namespace {

TEST(ShiftSoak, EveryChipOfEveryCycleIsAccountedForUnderRandomFaults) {
    kxbench::SoakOptions options;
    options.cycles = 40;
    // Many more faults than a shift sees, so that every kind turns up in a short run.
    options.faultPercent = 30;
    kxbench::ShiftSoak soak(options);
    EXPECT_TRUE(soak.Run());
    const kxbench::SoakTotals& t = soak.Totals();
    for (const std::string& problem : t.problems) ADD_FAILURE() << problem;
    EXPECT_EQ(t.problemCount, 0u);
    EXPECT_EQ(t.chips, std::uint64_t{options.cycles} * options.units);
    EXPECT_EQ(t.programmed + t.failed + t.timedOut + t.lost, t.chips);
    for (int k = 1; k < kxbench::kSoakFaultKinds; ++k)
        EXPECT_GT(t.faults[static_cast<std::size_t>(k)], 0u)
            << kxbench::SoakFaultName(static_cast<kxbench::SoakFault>(k)) << " never came up";
    EXPECT_GT(t.searches, 0u);
}

}  // namespace
