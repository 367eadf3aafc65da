// Reading production records back: per station and channel, per station and in total, the
// chips, how many were good and bad, the yield, which codes the bad ones carried, the median
// and 95th-percentile cycle time, and the chips per hour of producing time; per hour the chips
// and the yield. A line that does not read as a record line is named by file and line and left
// out; nothing is guessed. Files are read as streams: memory does not grow with their length.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx::records {

// A --since or --until bound: a local date, a local time, or a time with its UTC offset.
struct TimeBound {
    std::string local;  // "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS", compared with a line's own
                        // local time
    std::optional<std::int64_t> utcSeconds;  // when the bound names its offset
    bool dateOnly = false;
};
std::optional<TimeBound> ParseTimeFilter(std::string_view text);
// Seconds since 1970-01-01 UTC of a record time (2026-12-16T14:05:09+01:00); nullopt when it
// is not one.
std::optional<std::int64_t> RecordTimeSeconds(std::string_view text);

// The lines stats reads: from and up to a time, of one lot, station or job. Empty: all.
struct StatsFilter {
    std::optional<TimeBound> since;
    std::optional<TimeBound> until;
    std::optional<std::string> lot;
    std::optional<std::string> station;
    std::optional<std::string> job;
};

// A gap between two records longer than this is a pause (a break, a shift change, a machine
// down), not production.
inline constexpr std::int64_t kIdleGapSeconds = 5 * 60;

// The time a station was producing: the span from its first record to its last, less every
// gap between neighbouring records longer than kIdleGapSeconds. Records may come in any order
// (files named out of order); the memory is one entry per stretch of production.
class ProducingTime {
  public:
    void Add(std::int64_t second);
    std::int64_t Seconds() const;

  private:
    std::map<std::int64_t, std::int64_t> spans_;  // first second -> last second
};

struct StatsGroup {
    std::uint64_t chips = 0;
    std::uint64_t ok = 0;
    std::uint64_t ng = 0;  // every chip that is not ok: ng, failed and timeout alike
    // By code ("0x31"); outcomes without a code by their result ("timeout", "failed").
    std::map<std::string, std::uint64_t> ngCodes;
    // The cycle times of the lines that carry one: how many lines had each time.
    std::map<std::int64_t, std::uint64_t> cycles;
    std::uint64_t cycleCount = 0;
    ProducingTime producing;
    // Consecutive NG in the order the lines were read, and the longest such run.
    std::uint64_t ngRun = 0;
    std::uint64_t longestNgRun = 0;

    void AddCycle(std::int64_t ms);
    // Good chips in percent of all; nullopt without chips.
    std::optional<double> YieldPercent() const;
    // The middle cycle time (the mean of the two middle ones for an even count); nullopt
    // without cycle times.
    std::optional<double> MedianCycleMs() const;
    // The cycle time that percent of the cycle times do not exceed (nearest rank); nullopt
    // without cycle times.
    std::optional<double> PercentileCycleMs(double percent) const;
    // Chips over the time they were produced in (ProducingTime); nullopt when that is none.
    std::optional<double> ChipsPerHour() const;
};

struct SocketKey {
    std::string station;
    int channel = 0;
    auto operator<=>(const SocketKey&) const = default;
};

// A code's meaning for the tables: the result-code message and what it means in English.
using CodeMeaning = std::function<std::string(const std::string& code)>;

struct RecordStats {
    StatsFilter filter;
    std::vector<std::string> files;  // the files read, in order
    // By station and channel: two gangs in one file stay apart. Files with the older header
    // have no station: "".
    std::map<SocketKey, StatsGroup> sockets;
    std::map<std::string, StatsGroup> stations;
    std::map<std::string, StatsGroup> hours;  // by local hour, "2026-12-16T14"
    StatsGroup total;
    // "FILE:LINE: reason" for every line left out, and for files that could not be read.
    std::vector<std::string> problems;
    // What was read with a remark, not left out: a file named twice.
    std::vector<std::string> notes;
    std::uint64_t filteredOut = 0;  // record lines the filter left out
    CodeMeaning meaning;            // for the NG codes table; none: no meanings
};

// The English meaning of a result word that stands where a code is missing ("timeout").
std::string ResultWordMeaning(const std::string& word);

// The group's NG codes with their counts, most frequent first (ties in code order).
std::vector<std::pair<std::string, std::uint64_t>> CodesByCount(const StatsGroup& group);

// Adds the lines of one record file's content, read as a stream; fileName names it in
// problems. The memory does not grow with the number of lines.
void AddRecordStream(std::istream& in, const std::string& fileName, RecordStats& stats);
void AddRecordText(std::string_view text, const std::string& fileName, RecordStats& stats);
// Reads a file and adds its lines; a file that cannot be read is a problem of its own, a file
// read before under another name (same device and inode) is noted and not read again.
void AddRecordFile(const std::string& path, RecordStats& stats);

// A line of a record that gave a good chip a serial number: where it stands and what it says.
struct SerialUse {
    std::size_t line = 0;  // 1-based, the header being line 1
    std::string text;      // the line as it stands in the file, without its line end
    std::uint32_t serial = 0;
};
// Reads a record stream line by line for an ok line of job (the job column, the formula guard
// taken off) whose serial column holds a number taken(serial) says is wanted again. Lines
// that do not read as record lines are passed over (stats names them); a file with the older
// header has no serials. nullopt when no such line is there.
std::optional<SerialUse> FindSerialUse(std::istream& in, std::string_view job,
                                       const std::function<bool(std::uint32_t)>& taken);

// The stats as text tables: per station and channel with the station and the total, per
// hour, and the NG codes with their meanings.
std::string StatsTable(const RecordStats& stats);
// The same as one JSON document.
std::string StatsJson(const RecordStats& stats);

// kxcli's "stats FILE…": reads the files, prints the table to out (and the JSON to jsonPath
// when given), every problem and note to err. Returns 0 when every line of every file was
// read, 2 when a file could not be read, a line was left out, no file was named or the JSON
// could not be written (what could be read is still printed).
int RunStats(const std::vector<std::string>& files, const std::optional<std::string>& jsonPath,
             std::ostream& out, std::ostream& err, const StatsFilter& filter = {},
             CodeMeaning meaning = {});

}  // namespace kx::records
