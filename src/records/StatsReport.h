// The stats as one self-contained HTML page: yield per hour, the NG codes by count (Pareto),
// yield per socket and a cycle-time histogram per channel as inline SVG, and the tables of the
// text output. No script and no outside resource is needed to read it. Every bar carries its
// figures as data attributes (data-chips, data-yield, data-count, ...) and as a title, so a
// reader or a test can check what it shows. Every text that comes from a record is escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/RecordStats.h"

namespace kx::records {

// Text with &, <, >, " and ' as entities, valid UTF-8 (invalid bytes replaced).
std::string HtmlEscape(std::string_view text);

// One bar of a channel's cycle-time histogram: the cycle times from fromMs up to and
// including toMs, and how many chips had one of them.
struct CycleBin {
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
    std::uint64_t count = 0;
};
// At most maxBins bins of equal whole-millisecond width covering the smallest to the largest
// cycle time; empty without cycle times.
std::vector<CycleBin> CycleHistogram(const StatsGroup& group, int maxBins = 20);

std::string StatsHtml(const RecordStats& stats);

}  // namespace kx::records
