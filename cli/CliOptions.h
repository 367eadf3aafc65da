// kxcli's command line: the options that stand in for the window's dialogs and controls,
// and the commands, run in the order given.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx::cli {

struct CliCommand {
    std::string name;               // "ports", "auto", "save-image" ...
    std::string path;               // save-image and save-project
    std::optional<long> reports;    // offline --reports N
    std::optional<double> seconds;  // offline --seconds S
};

struct CliOptions {
    bool help = false;
    bool events = false;  // --events: JSON objects on stdout instead of plain lines
    std::optional<std::string> dir;
    std::optional<std::string> chip;
    std::optional<std::string> file;
    std::optional<std::string> offset;
    std::vector<std::string> more;
    std::optional<std::string> project;
    std::vector<std::pair<std::string, std::string>> sets;           // control name, value text
    std::optional<std::pair<std::string, std::string>> readAddress;  // address, count texts
    std::optional<std::string> json;
    std::optional<std::string> html;  // stats only: the report page
    std::optional<int> identMs;
    // --units N: the run needs N units (found by a search, started by the off-line start).
    std::optional<int> units;
    std::optional<std::string> record;  // --record FILE: the production record
    // What the record's lines name besides the chip: --station (default the host name),
    // --lot and --operator. With stats, --station and --lot choose the lines read.
    std::optional<std::string> station;
    std::optional<std::string> lot;
    std::string operatorName;
    std::optional<int> alarmNg;  // --alarm-ng N
    // stats only: the lines of this job, from and up to these times (ISO time or date).
    std::optional<std::string> job;
    std::optional<std::string> since;
    std::optional<std::string> until;
    std::vector<CliCommand> commands;
    // "stats FILE…": reads production records back instead of running units; it stands
    // alone on its command line (only --json, --html and the line filters go with it).
    bool stats = false;
    std::vector<std::string> statsFiles;
};

struct ParseResult {
    bool ok = false;
    std::string error;  // what was wrong, for the usage message
    // Also on an error: what was understood before it (a --json FILE among it still gets
    // the refused run's summary).
    CliOptions options;
};

// args are the program's arguments after its name. Options may stand before, between or
// after the commands; --reports and --seconds belong to the offline command before them.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace kx::cli
