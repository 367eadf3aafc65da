// Reading production records back: per channel and in total, the chips, how many were good and
// bad, the yield, which codes the bad ones carried, the median cycle time and the chips per
// hour it gives. A line that does not read as a record line is named by file and line and
// left out; nothing is guessed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kx::records {

struct StatsGroup {
    std::uint64_t chips = 0;
    std::uint64_t ok = 0;
    std::uint64_t ng = 0;  // every chip that is not ok: ng, failed and timeout alike
    // By code ("0x31"); outcomes without a code by their result ("timeout", "failed").
    std::map<std::string, std::uint64_t> ngCodes;
    std::vector<std::int64_t> cycleMs;  // the lines that carry a cycle time

    // Good chips in percent of all; nullopt without chips.
    std::optional<double> YieldPercent() const;
    // The middle cycle time (the mean of the two middle ones for an even count); nullopt
    // without cycle times.
    std::optional<double> MedianCycleMs() const;
    // 3,600,000 ms over the median cycle time: one unit's rate.
    std::optional<double> ChipsPerHour() const;
};

struct RecordStats {
    std::vector<std::string> files;      // the files read, in order
    std::map<int, StatsGroup> channels;  // channel 1 … 8
    StatsGroup total;
    // "FILE:LINE: reason" for every line left out, and for files that could not be read.
    std::vector<std::string> problems;

    // The whole line's rate: the channels program side by side, so their rates add up.
    // nullopt when no channel has a cycle time.
    std::optional<double> TotalChipsPerHour() const;
};

// Adds the lines of one record file's content; fileName names it in problems.
void AddRecordText(std::string_view text, const std::string& fileName, RecordStats& stats);
// Reads a file and adds its lines; a file that cannot be read is a problem of its own.
void AddRecordFile(const std::string& path, RecordStats& stats);

// The stats as a text table, one row per channel and the total.
std::string StatsTable(const RecordStats& stats);
// The same as one JSON document.
std::string StatsJson(const RecordStats& stats);

// kxcli's "stats FILE…": reads the files, prints the table to out (and the JSON to jsonPath
// when given), every problem to err. Returns 0 when every line of every file was read, 2 when
// a file could not be read, a line was left out, no file was named or the JSON could not be
// written (what could be read is still printed).
int RunStats(const std::vector<std::string>& files, const std::optional<std::string>& jsonPath,
             std::ostream& out, std::ostream& err);

}  // namespace kx::records
