#include "CliOptions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "job/SettingsControls.h"
#include "records/RecordStats.h"

namespace kx::cli {

namespace {

struct CommandInfo {
    std::string_view name;
    bool takesPath;
};

constexpr std::array<CommandInfo, 16> kCommands{{
    {"ports", false},
    {"search", false},
    {"download", false},
    {"auto", false},
    {"blank", false},
    {"erase", false},
    {"program", false},
    {"verify", false},
    {"read-crc", false},
    {"read-id", false},
    {"read-address", false},
    {"read-memory", false},
    {"offline", false},
    {"upgrade", false},
    {"save-image", true},
    {"save-project", true},
}};
constexpr std::string_view kInfoCommand = "info";
constexpr std::string_view kStatsCommand = "stats";

const CommandInfo* FindCommand(std::string_view name) {
    for (const CommandInfo& c : kCommands)
        if (c.name == name) return &c;
    static constexpr CommandInfo kInfo{kInfoCommand, false};
    return name == kInfoCommand ? &kInfo : nullptr;
}

std::optional<long> ParseCount(const std::string& text) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

std::optional<double> ParseSeconds(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // At most a week: the wait is counted in milliseconds.
    if (errno == ERANGE || end != text.c_str() + text.size() || !(value >= 0) ||
        value > 7 * 24 * 3600.0)
        return std::nullopt;
    return value;
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    ParseResult result;
    CliOptions& o = result.options;
    auto fail = [&result](std::string error) {
        result.ok = false;
        result.error = std::move(error);
        return result;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg == "--events") {
            o.events = true;
            continue;
        }
        if (arg.starts_with("-") && arg != "-") {
            // --name VALUE or --name=VALUE
            std::string name = arg;
            std::optional<std::string> inlineValue;
            if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
                name = arg.substr(0, eq);
                inlineValue = arg.substr(eq + 1);
            }
            auto value = [&]() -> std::optional<std::string> {
                if (inlineValue) return inlineValue;
                if (i + 1 >= args.size()) return std::nullopt;
                return args[++i];
            };
            std::optional<std::string> v;
            if (name == "--dir" || name == "--chip" || name == "--file" || name == "--offset" ||
                name == "--more" || name == "--project" || name == "--set" ||
                name == "--read-address" || name == "--json" || name == "--ident-ms" ||
                name == "--units" || name == "--reports" || name == "--seconds" ||
                name == "--record" || name == "--station" || name == "--lot" ||
                name == "--operator" || name == "--alarm-ng" || name == "--job" ||
                name == "--since" || name == "--until" || name == "--html") {
                v = value();
                if (!v) return fail("option " + name + " needs a value");
            } else {
                return fail("unknown option " + arg);
            }

            if (name == "--dir") {
                o.dir = *v;
            } else if (name == "--chip") {
                o.chip = *v;
            } else if (name == "--file") {
                o.file = *v;
            } else if (name == "--offset") {
                o.offset = *v;
            } else if (name == "--more") {
                o.more.push_back(*v);
            } else if (name == "--project") {
                o.project = *v;
            } else if (name == "--json") {
                o.json = *v;
            } else if (name == "--html") {
                o.html = *v;
            } else if (name == "--record") {
                o.record = *v;
            } else if (name == "--alarm-ng") {
                const auto ng = ParseCount(*v);
                if (!ng || *ng > 1000000)
                    return fail(
                        "--alarm-ng takes a number of NG chips in a row (0: no alarm), "
                        "not " +
                        *v);
                o.alarmNg = static_cast<int>(*ng);
            } else if (name == "--job") {
                o.job = *v;
            } else if (name == "--since" || name == "--until") {
                if (!records::ParseTimeFilter(*v))
                    return fail(name +
                                " takes an ISO time or date (2026-12-16, "
                                "2026-12-16T14:00:00, 2026-12-16T14:00:00+01:00), not " +
                                *v);
                (name == "--since" ? o.since : o.until) = *v;
            } else if (name == "--station" || name == "--lot" || name == "--operator") {
                // One record field each: a line end in it would make a line of its own in a
                // reader that does not know RFC 4180 quoting.
                if (v->find_first_of("\r\n") != std::string::npos)
                    return fail(name + " takes one line of text");
                if (name == "--station") {
                    if (v->empty()) return fail("--station takes a name");
                    o.station = *v;
                } else if (name == "--lot") {
                    o.lot = *v;
                } else {
                    o.operatorName = *v;
                }
            } else if (name == "--set") {
                const auto eq = v->find('=');
                if (eq == std::string::npos) return fail("--set takes CONTROL=VALUE, not " + *v);
                std::string control = v->substr(0, eq);
                std::string text = v->substr(eq + 1);
                // Checked on a scratch set of controls now, so that a bad value is refused
                // before start-up; applied to the core's controls after start-up.
                SettingsControls scratch;
                std::string error;
                if (!SetControl(scratch, control, text, error)) return fail("--set: " + error);
                o.sets.emplace_back(std::move(control), std::move(text));
            } else if (name == "--read-address") {
                const auto comma = v->find(',');
                if (comma == std::string::npos)
                    return fail("--read-address takes ADDRESS,COUNT, not " + *v);
                o.readAddress = std::make_pair(v->substr(0, comma), v->substr(comma + 1));
            } else if (name == "--units") {
                const auto units = ParseCount(*v);
                if (!units || *units < 1 || *units > 8)
                    return fail("--units takes a number of units from 1 to 8, not " + *v);
                o.units = static_cast<int>(*units);
            } else if (name == "--ident-ms") {
                const auto ms = ParseCount(*v);
                if (!ms || *ms > 3600000) return fail("--ident-ms takes milliseconds, not " + *v);
                o.identMs = static_cast<int>(*ms);
            } else {  // --reports, --seconds
                if (o.commands.empty() || o.commands.back().name != "offline")
                    return fail(name + " belongs to the offline command");
                CliCommand& offline = o.commands.back();
                if (name == "--reports") {
                    offline.reports = ParseCount(*v);
                    if (!offline.reports) return fail("--reports takes a count, not " + *v);
                } else {
                    offline.seconds = ParseSeconds(*v);
                    if (!offline.seconds) return fail("--seconds takes seconds, not " + *v);
                }
            }
            continue;
        }

        // After "stats" every other word is a record file.
        if (o.stats) {
            o.statsFiles.push_back(arg);
            continue;
        }
        if (arg == kStatsCommand) {
            o.stats = true;
            continue;
        }
        const CommandInfo* info = FindCommand(arg);
        if (info == nullptr) return fail("unknown command " + arg);
        CliCommand command;
        command.name = arg;
        if (info->takesPath) {
            if (i + 1 >= args.size()) return fail("command " + arg + " needs a PATH");
            command.path = args[++i];
        }
        o.commands.push_back(std::move(command));
    }
    if (o.stats) {
        const bool runOptions = o.events || o.dir || o.chip || o.file || o.offset ||
                                !o.more.empty() || o.project || !o.sets.empty() || o.readAddress ||
                                o.identMs || o.record || o.units || !o.operatorName.empty() ||
                                o.alarmNg;
        if (!o.commands.empty() || runOptions)
            return fail(
                "stats reads record files and stands alone (only --json, --html, --since, "
                "--until, --lot, --station and --job go with it)");
    } else if (o.job || o.since || o.until) {
        return fail("--job, --since and --until choose the lines of stats");
    } else if (o.html) {
        return fail("--html writes the report of stats");
    }
    if (o.json && *o.json == "-" && o.events) return fail("--json - and --events both want stdout");
    result.ok = true;
    return result;
}

std::string UsageText() {
    return R"(usage: kxcli [OPTIONS] COMMAND...

Runs the Korvex200QTS start-up without a window, then the commands in the order given.
Every line of the message log is printed to stdout as it is appended; message boxes and
diagnostics go to stderr. When stderr is a terminal, a progress bar per channel is drawn
there while units work.

Options (anywhere on the line; --reports and --seconds follow their offline command)
  --dir DIR              start directory: ConfigKxg.ini, VozIRID.FWR, Log/
                         (default: the current directory)
  --project PATH         load a project file at start-up, as the window does with a
                         program argument (before --chip, --file, --more and --set)
  --chip NAME            choose and confirm a catalogue chip (e.g. FU6812L)
  --file PATH            load an object file (.bin .hex .s19 .s28 .s37 .mot .srec .sx)
  --offset N             where a binary file goes in the image (default: flash start)
  --more PATH            load more data on top (repeatable)
  --set CONTROL=VALUE    set a settings control before the commands run (repeatable):
                         ChkBoxBlkEr RadioGpVolt RadioGroupBitF ChkBoxFICE CheckBoxCtrl
                         SpinEditNum ChkBoxAuto SpinEditIn SpinEditOut ChkBoxRunSHT
                         SpinEditRTM ChkBoxVDD CheckBoxRun SpinEditVddTim SpinEditPwDnTim
                         RadioGrpRST CheckBoxSN SNOrderChk ChkBoxSNDP GainEdit SNEdit1
                         AddrEdit; check boxes take 0/1, radio groups the item index,
                         fields their text
  --read-address A,N     start address and byte count for read-address
  --ident-ms N           wait up to N ms for identification replies (default 1000)
  --units N              the run needs N units (1-8): a search that finds fewer, or an
                         off-line start that starts fewer, is exit status 3 (every
                         channel a DEV line of ConfigKxg.ini binds is needed anyway)
  --json FILE            write a summary of the run to FILE at the end (- for stdout);
                         with stats, the statistics as JSON. A regular file is replaced
                         whole (through a symbolic link: the file it leads to), a
                         terminal, FIFO or device is written to directly. FILE must not
                         be an input of the run or a production record (exit status 2)
  --record FILE          append a production record line per chip outcome to FILE
                         (CSV; created with its header line; a file that exists and
                         does not begin with that header is refused: exit status 2)
  --events               print one JSON object per line on stdout instead of plain log
                         lines: log lines, gauge changes, results, reports, boxes
  --help, -h             show this text

Commands (run in the order given)
  ports                  print the port list
  search                 find and identify the units (the unit commands search first
                         when no search ran yet)
  download | auto | blank | erase | program | verify
                         the window's commands on every identified unit
  read-crc | read-id | read-address | read-memory
                         the channel-1 commands; read-address prints the bytes read
  upgrade                firmware upgrade of every identified unit from VozIRID.FWR
  offline [--reports N] [--seconds S]
                         start off-line production, then wait for N final reports
                         (at most S seconds) or for S seconds
  save-image PATH        save the image; the extension names the format
  save-project PATH      save the whole job as a project file
  info                   the address range and checksums of the loaded image
  stats FILE...          read production records back: per station and channel, per
                         station and in total the chips, OK, NG, yield, NG codes,
                         median and 95th-percentile cycle time, chips per producing
                         hour and the longest NG run; per hour chips and yield; the NG
                         codes with their meanings (stands alone; --json FILE writes
                         the same as JSON; --since T, --until T (ISO time or date),
                         --lot TEXT, --station NAME, --job NAME choose the lines;
                         --html FILE writes a report page with charts and tables;
                         exit status 2 when a line or file had to be left out)

Exit status (the worst over all commands: 2 over 3 over 1 over 0)
  0  every started channel succeeded
  1  a channel ended with a failure (a failing status, a reply that failed its check,
     a verify mismatch, a chip not blank, a line error), or a unit reported a bad chip
     while any command but offline waited for the units, or the socket alarm was
     raised (--alarm-ng)
  2  bad usage or bad input: unknown option, command or chip, an unreadable or
     malformed object or project file, an object file with data the chip cannot hold,
     a field that is no number, a command the window would refuse, no valid firmware
     file for upgrade, a file that cannot be written, a --record file that cannot take
     lines or a record line that could not be written, a --json FILE that is an input
     or a record (--json X --record X)
  3  a unit is missing or stopped answering:
     - another program (a window or a kxcli run) is using the start directory
       (commands that open ports only)
     - a channel timed out, or its unit went away (lost port)
     - a port could not be opened (search or off-line start)
     - no unit identified, or none on channel 1 for a channel-1 command
     - a channel bound by a DEV line of ConfigKxg.ini where no unit was found
     - fewer units found (or started by offline) than --units N
     - a unit command that started no channel
     - offline that started no unit: no port bound or listed, or none could be
       opened (it ends at once instead of waiting its --seconds)
     - the run was interrupted (SIGINT/SIGTERM)
  offline succeeds when it ran to its end (N reports, or S seconds), whatever the
  units reported: its bad chips are counted (summary, report events), not a failure
)";
}

}  // namespace kx::cli
