// kxcli's command line: the options that stand in for the window's dialogs and controls,
// and the commands, run in the order given.
#pragma once

#include <cstdint>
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

// --color: whether kxcli's output is coloured (the progress bars, the end table).
enum class ColorMode { Auto, Always, Never };

struct CliOptions {
    bool help = false;
    bool version = false;  // --version: the program's version line on stdout
    // --quiet: no log lines on stdout, only what the commands print for scripts (ports, info,
    // read-address bytes, a --json - summary); boxes and diagnostics stay on stderr.
    bool quiet = false;
    // Auto: colour on a terminal unless the environment sets NO_COLOR.
    ColorMode color = ColorMode::Auto;
    // --table: the end table per channel also when stdout is no terminal (and with --quiet).
    bool table = false;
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
    // --expect-crc 0xNNNN: the Chip Flash CRC16 the loaded image must have.
    std::optional<std::uint16_t> expectCrc;
    // --locked (or KX_LOCKED=1): the job is the --project file as saved; every option that
    // would change it is bad usage.
    bool locked = false;
    // --force: save-image and save-project may replace a file that exists.
    bool force = false;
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
    // "chips": lists the chip catalogue; stands alone as stats does.
    bool chips = false;
    // --firmware PATH: the firmware file for upgrades (default: VozIRID.FWR in the start
    // directory).
    std::optional<std::string> firmware;
    // --no-upgrade: an identification never starts a firmware upgrade; a unit that needs one
    // is reported so (exit status 3).
    bool noUpgrade = false;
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
// lockedEnv is the value of KX_LOCKED, when set: "1" locks the job as --locked does, "0" or
// "" does not, anything else is bad usage.
ParseResult ParseCommandLine(const std::vector<std::string>& args,
                             const std::optional<std::string>& lockedEnv = std::nullopt);

std::string UsageText();

// The one line a usage error prints on stderr: the reason and where the help is.
std::string UsageErrorLine(const std::string& error);

// Whether output meant for a terminal is coloured: never with --color=never, always with
// --color=always; otherwise only on a terminal and without NO_COLOR (set and not empty).
bool UseColor(ColorMode mode, bool terminal, const char* noColorEnv);

}  // namespace kx::cli
