// kxcli's JSON outputs (the run's summary, the statistics of "stats"): where they may go and
// how they are written, so that an output never destroys an input, a record or a device.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "records/RecordStats.h"

namespace kx::cli {

// "-" names stdout wherever an output file is named.
inline constexpr const char* kStdoutName = "-";

// Why path must not take JSON output: it is one of inputs (the same file by device and
// inode, whatever the spelling), or it holds a production record (begins with the record
// header). Empty when it may.
std::string RefuseJsonTarget(const std::string& path, const std::vector<std::string>& inputs);

// True when both name the same file: the same existing file, or the same path when one does
// not exist yet.
bool SameOutputFile(const std::string& a, const std::string& b);

// Writes text to stdout for "-", else as the whole of the file (sys::WriteWholeFile: a link's
// target replaced in its own folder, a device or FIFO written directly). Empty on success,
// else why it failed.
std::string WriteOutput(const std::string& path, const std::string& text);

// The summary of a run refused for bad usage before any unit was touched: the usual fields,
// empty, with the status and the reason in "error".
std::string RefusedSummary(int status, const std::string& reason);

// "stats FILE…": reads the records, prints the table to out (the JSON instead for --json -),
// the JSON to json, every problem to err. 2 when a file or line was left out, the JSON could
// not be written or json is one of the files or a record; else 0.
// filter chooses the lines; html, when given, gets the report page (records::StatsHtml;
// refused like json when it is one of the files, a record or the json output; "-" prints the
// page instead of the table).
int RunStatsCommand(const std::vector<std::string>& files, const std::optional<std::string>& json,
                    std::ostream& out, std::ostream& err, const records::StatsFilter& filter = {},
                    const std::optional<std::string>& html = std::nullopt);

// What an NG code of the record means: the unit's result-code message and an English gloss
// (for "0x31", the unit's text for a data check error followed by its English gloss).
std::string NgCodeMeaning(const std::string& code);

}  // namespace kx::cli
