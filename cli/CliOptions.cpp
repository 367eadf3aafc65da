/*
 * Turns the argument words and the lock setting from the environment into one options object or
 * one error text, and supplies the usage text and the colour decision. ParseCommandLine walks the
 * words once from left to right: options fill fields, command words are appended in the order they
 * must run. Single values are checked during the walk, while rules about combinations wait until
 * it has ended, because options may stand before or after the commands they clash with. Nothing is
 * run, and no file named on the line is opened by the code here.
 */
#include "CliOptions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "host/Outcomes.h"
#include "job/SettingsControls.h"
#include "records/RecordStats.h"
#include "system/UsageLine.h"

namespace kx::cli {

namespace {

// One accepted command word. When takesPath is set, the parser consumes the following argument as
// the command's path, so a wrong flag here would make that path be read as another command.
struct CommandInfo {
    std::string_view name;
    bool takesPath;
};

// The size must follow the list: with too many initialisers the array does not compile, and with
// too few the spare entries get an empty name that an empty argument would match. Names taken from
// CommandName keep the command line in step with the Command enumeration.
constexpr std::array<CommandInfo, 18> kCommands{{
    {"ports", false},
    {"search", false},
    {CommandName(Command::Download), false},
    {CommandName(Command::Auto), false},
    {CommandName(Command::BlankCheck), false},
    {CommandName(Command::Erase), false},
    {CommandName(Command::Program), false},
    {CommandName(Command::Verify), false},
    {CommandName(Command::ReadChipCrc), false},
    {CommandName(Command::ReadChipId), false},
    {CommandName(Command::ReadAddress), false},
    {CommandName(Command::ReadMemory), false},
    {"offline", false},
    {"upgrade", false},
    {"save-image", true},
    {"save-project", true},
    {"settings", false},
    {"show-project", true},
}};
// These three words stay out of the table. FindCommand adds info by hand, while stats and chips
// are modes that the parser recognises itself; they set a flag and never become a CliCommand.
constexpr std::string_view kInfoCommand = "info";
constexpr std::string_view kStatsCommand = "stats";
constexpr std::string_view kChipsCommand = "chips";

// Returns null for an unknown word. A found entry points into the table or to the static kInfo, so
// the pointer stays valid after the call. The words stats and chips also give null here, which is
// why the parser has to test for them first.
const CommandInfo* FindCommand(std::string_view name) {
    for (const CommandInfo& c : kCommands)
        if (c.name == name) return &c;
    static constexpr CommandInfo kInfo{kInfoCommand, false};
    return name == kInfoCommand ? &kInfo : nullptr;
}

// Accepts plain decimal digits only. The digits are checked before the conversion because strtol
// by itself would take leading blanks and a sign and would stop quietly at the first other
// character: "12a", "-5" and "+5" give no value, while "007" gives 7.
std::optional<long> ParseCount(const std::string& text) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // strtol leaves errno alone on success, so an old ERANGE from an earlier call would otherwise
    // make a good number look too large.
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

// Takes what strtod reads, so fractions and exponents work: "0.5" is half a second and "1e3" is
// 1000. The end pointer must reach the end of the text, which refuses "5s". The range test is
// written as !(value >= 0) because a NaN fails every comparison and would slip through value < 0;
// an infinity is stopped by the upper limit of 604800 seconds.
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

// A CRC16: "0x" and one to four hexadecimal digits, or a decimal number up to 65535.
std::optional<std::uint16_t> ParseCrc16(const std::string& text) {
    // A bare "0x" is too short to count as hexadecimal; it is then tried as a decimal number and
    // refused because of the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const auto isDigit = [hex](char c) {
        return (c >= '0' && c <= '9') ||
               (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    // The length limit comes before the conversion, so strtoul sees at most 99999 or FFFF and
    // cannot overflow. Digits a to f without the prefix are refused: "0x1A2B" is read as 6699, but
    // "1A2B" gives no value.
    if (digits.empty() || digits.size() > (hex ? 4u : 5u) ||
        !std::all_of(digits.begin(), digits.end(), isDigit))
        return std::nullopt;
    // The base is given outright so that a leading zero does not mean octal: "0123" is 123.
    const unsigned long value = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
    // Only the decimal form can get this far with too large a value, for example 65536, since four
    // hexadecimal digits end at 0xFFFF.
    if (value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Under --locked the job is the project as saved: the options that would change it, and the
// command that reads a chip's memory into the image.
std::string LockedConflict(const CliOptions& o) {
    // The missing project is reported before any conflicting option, and the dereference of
    // o.project in the message at the end relies on this return.
    if (!o.project) return "--locked needs --project FILE: the job to run as saved";
    std::string given;
    // Only the first conflict in this order is named, even when several are given. An option added
    // later that alters the job has to be added to this chain, or a locked run will accept it.
    if (o.file)
        given = "--file";
    else if (!o.more.empty())
        given = "--more";
    else if (o.chip)
        given = "--chip";
    else if (!o.sets.empty())
        given = "--set";
    else if (o.offset)
        given = "--offset";
    else if (o.readAddress)
        given = "--read-address";
    // The command is looked at only when no option was in conflict, so an option is the one named
    // if both are present.
    for (const CliCommand& c : o.commands)
        if (given.empty() && c.name == "read-memory") given = "read-memory";
    // An empty text is how the caller learns that there is no conflict.
    if (given.empty()) return {};
    return "the job is locked to " + *o.project + ": " + given + " would change it";
}

}  // namespace

// Fills result.options while it reads, so after an error the options hold whatever was parsed up
// to that point and the caller must look at ok before using them. The first error found ends the
// parse. An option that holds a single value may be repeated, and the last one wins.
ParseResult ParseCommandLine(const std::vector<std::string>& args,
                             const std::optional<std::string>& lockedEnv) {
    ParseResult result;
    CliOptions& o = result.options;
    // Each error path returns through this helper. It hands back a copy of the result with ok
    // cleared and the message set, so a check can simply write return fail(...).
    auto fail = [&result](std::string error) {
        result.ok = false;
        result.error = std::move(error);
        return result;
    };

    // The loop runs on an index because an option value or a command path may be the next word;
    // the code that takes it moves i forward, so that the word is not read again as an option or
    // command.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help only sets a flag and the walk goes on, so a mistake elsewhere on the line is still
        // reported as an error. The plain flags that follow work the same way.
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg == "--events") {
            o.events = true;
            continue;
        }
        if (arg == "--locked") {
            o.locked = true;
            continue;
        }
        if (arg == "--force") {
            o.force = true;
            continue;
        }
        if (arg == "--no-upgrade") {
            o.noUpgrade = true;
            continue;
        }
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        if (arg == "--quiet" || arg == "-q") {
            o.quiet = true;
            continue;
        }
        if (arg == "--table") {
            o.table = true;
            continue;
        }
        // The mode can only be attached with an equals sign, because the next word may be a
        // command: in "--color ports" the colour is always and ports is still run. An empty mode,
        // as in "--color=", is refused.
        if (arg == "--color" || arg.starts_with("--color=")) {
            const std::string mode = arg == "--color" ? "always" : arg.substr(8);
            if (mode == "auto") {
                o.color = ColorMode::Auto;
            } else if (mode == "always") {
                o.color = ColorMode::Always;
            } else if (mode == "never") {
                o.color = ColorMode::Never;
            } else {
                return fail("--color takes auto, always or never, not " + mode);
            }
            continue;
        }
        // A lone "-" is not an option and falls through to the command words below, where it is a
        // record file after stats and otherwise an unknown command.
        if (arg.starts_with("-") && arg != "-") {
            // --name VALUE or --name=VALUE
            std::string name = arg;
            std::optional<std::string> inlineValue;
            // Only the first equals sign splits the word, which lets a value contain more of them:
            // "--set=SpinEditNum=3" becomes the name --set and the value "SpinEditNum=3". Nothing
            // after the sign, as in "--lot=", is an empty value and not a missing one. Words with
            // a single dash are not split.
            if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
                name = arg.substr(0, eq);
                inlineValue = arg.substr(eq + 1);
            }
            // Calling this can move i, so it must be called once per option. An inline value
            // leaves the next word alone. Without one the next word is taken whatever it looks
            // like, which is what makes "--json -" work.
            auto value = [&]() -> std::optional<std::string> {
                if (inlineValue) return inlineValue;
                if (i + 1 >= args.size()) return std::nullopt;
                return args[++i];
            };
            std::optional<std::string> v;
            // This list and the chain below must name the same options. A name added only here
            // would end in the last else, which treats everything left over as --reports or
            // --seconds; a name added only to the chain would be refused as unknown.
            if (name == "--dir" || name == "--chip" || name == "--file" || name == "--offset" ||
                name == "--more" || name == "--project" || name == "--set" ||
                name == "--read-address" || name == "--json" || name == "--ident-ms" ||
                name == "--units" || name == "--reports" || name == "--seconds" ||
                name == "--record" || name == "--expect-crc" || name == "--firmware" ||
                name == "--station" || name == "--lot" || name == "--operator" ||
                name == "--alarm-ng" || name == "--job" || name == "--since" || name == "--until" ||
                name == "--html") {
                v = value();
                if (!v) return fail("option " + name + " needs a value");
            } else {
                // Flags that take no value also arrive here when one is attached, as in
                // "--quiet=1", because the tests above compare the whole word.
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
                // Unlike the single-value options, repeats add up here and keep their order.
                o.more.push_back(*v);
            } else if (name == "--project") {
                o.project = *v;
            } else if (name == "--json") {
                o.json = *v;
            } else if (name == "--html") {
                o.html = *v;
            } else if (name == "--record") {
                o.record = *v;
            } else if (name == "--firmware") {
                o.firmware = *v;
            } else if (name == "--expect-crc") {
                // An empty optional means that the text was no CRC16. Zero is a valid CRC, so the
                // test has to be on the optional and not on the number.
                o.expectCrc = ParseCrc16(*v);
                if (!o.expectCrc)
                    return fail("--expect-crc takes a CRC16 such as 0x1A2B, not " + *v);
            } else if (name == "--alarm-ng") {
                // Zero passes, since it turns the alarm off. The upper limit also makes sure that
                // the long fits the int it is cast to.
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
                // The text is only tested here and the parsed time is dropped; the option keeps
                // the words as typed, so whoever uses them has to parse them again.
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
                // Only the station refuses an empty text; an empty lot or operator is accepted and
                // is the same as the documented default.
                if (name == "--station") {
                    if (v->empty()) return fail("--station takes a name");
                    o.station = *v;
                } else if (name == "--lot") {
                    o.lot = *v;
                } else {
                    o.operatorName = *v;
                }
            } else if (name == "--set") {
                // Split at the first equals sign, so the control name cannot contain one but the
                // value can. The value may be empty at this point; SetControl decides whether the
                // control takes it.
                const auto eq = v->find('=');
                if (eq == std::string::npos) return fail("--set takes CONTROL=VALUE, not " + *v);
                std::string control = v->substr(0, eq);
                std::string text = v->substr(eq + 1);
                // Checked on a scratch set of controls now, so that a bad value is refused
                // before start-up; applied to the core's controls after start-up.
                SettingsControls scratch;
                std::string error;
                // The scratch controls are new for each --set, so a pair is judged by itself and
                // not together with the pairs before it.
                if (!SetControl(scratch, control, text, error)) return fail("--set: " + error);
                // The moves come last because the check above still needs both strings. The order
                // of the list is the order on the command line.
                o.sets.emplace_back(std::move(control), std::move(text));
            } else if (name == "--read-address") {
                // Only the comma is required here: "0x100,16" is kept as the two texts "0x100" and
                // "16", and neither is checked as a number.
                const auto comma = v->find(',');
                if (comma == std::string::npos)
                    return fail("--read-address takes ADDRESS,COUNT, not " + *v);
                o.readAddress = std::make_pair(v->substr(0, comma), v->substr(comma + 1));
            } else if (name == "--units") {
                // An empty optional has to be ruled out first, because the two comparisons read
                // through it.
                const auto units = ParseCount(*v);
                if (!units || *units < 1 || *units > 8)
                    return fail("--units takes a number of units from 1 to 8, not " + *v);
                o.units = static_cast<int>(*units);
            } else if (name == "--ident-ms") {
                // Zero is accepted, and the upper limit is one hour.
                const auto ms = ParseCount(*v);
                if (!ms || *ms > 3600000) return fail("--ident-ms takes milliseconds, not " + *v);
                o.identMs = static_cast<int>(*ms);
            } else {  // --reports, --seconds
                // These two attach to the latest command read so far, so their place on the line
                // matters. "offline --reports 5" is accepted; "--reports 5 offline" and "offline
                // ports --reports 5" are refused. With two offline commands, each gets the values
                // that follow it.
                if (o.commands.empty() || o.commands.back().name != "offline")
                    return fail(name + " belongs to the offline command");
                // The reference points into the vector and is good only until the next push_back;
                // nothing is added to the commands in this branch.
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
        // Commands read before this word remain in o.commands and are refused after the loop.
        // Later ones never get there: in "stats ports" the word ports is taken as a file name.
        // Options are still recognised after it, because they are handled further up.
        if (arg == kStatsCommand) {
            o.stats = true;
            continue;
        }
        // Unlike stats, this does not change how later words are read: a command after chips is
        // stored as usual and then refused by the check after the loop.
        if (arg == kChipsCommand) {
            o.chips = true;
            continue;
        }
        const CommandInfo* info = FindCommand(arg);
        if (info == nullptr) return fail("unknown command " + arg);
        CliCommand command;
        command.name = arg;
        // The path is the next word as it stands, even if it begins with a dash or equals a
        // command name.
        if (info->takesPath) {
            if (i + 1 >= args.size()) return fail("command " + arg + " needs a PATH");
            command.path = args[++i];
        }
        // Repeated commands are kept as separate entries, so the same one can be run twice.
        o.commands.push_back(std::move(command));
    }
    // A new option that only makes sense for a run belongs in this list, otherwise stats will
    // accept it without a word. The else branches cover the opposite case, where options that
    // belong to stats are given without it.
    if (o.stats) {
        const bool runOptions = o.events || o.dir || o.chip || o.file || o.offset ||
                                !o.more.empty() || o.project || !o.sets.empty() || o.readAddress ||
                                o.identMs || o.record || o.units || !o.operatorName.empty() ||
                                o.alarmNg || o.expectCrc || o.force || o.firmware || o.noUpgrade;
        if (!o.commands.empty() || runOptions)
            return fail(
                "stats reads record files and stands alone (only --json, --html, --since, "
                "--until, --lot, --station and --job go with it)");
    } else if (o.job || o.since || o.until) {
        return fail("--job, --since and --until choose the lines of stats");
    } else if (o.html) {
        return fail("--html writes the report of stats");
    }
    if (o.chips) {
        // The options --job, --since, --until and --html need no place in this list: without stats
        // they were already refused above, and with stats the test below refuses the line.
        const bool runOptions = o.events || o.dir || o.chip || o.file || o.offset ||
                                !o.more.empty() || o.project || !o.sets.empty() || o.readAddress ||
                                o.identMs || o.record || o.units || o.expectCrc || o.locked ||
                                o.force || o.firmware || o.noUpgrade;
        if (!o.commands.empty() || o.stats || runOptions)
            return fail(
                "chips lists the chip catalogue and stands alone (only --json goes with it)");
    }
    const bool showsProject =
        std::any_of(o.commands.begin(), o.commands.end(),
                    [](const CliCommand& c) { return c.name == "show-project"; });
    // The command count catches a second show-project as well. The listed options would choose or
    // check a job, while this command takes its file from its own path.
    if (showsProject && (o.commands.size() > 1 || o.project || o.chip || o.file || o.offset ||
                         !o.more.empty() || !o.sets.empty() || o.readAddress || o.expectCrc))
        return fail("show-project FILE stands alone: no other command and no job option");
    if (o.noUpgrade && std::any_of(o.commands.begin(), o.commands.end(),
                                   [](const CliCommand& c) { return c.name == "upgrade"; }))
        return fail("--no-upgrade and the upgrade command contradict each other");
    // Both would write to the same stream, and the summary would end up among the event lines.
    if (o.json && *o.json == "-" && o.events) return fail("--json - and --events both want stdout");
    // The environment can switch the lock on but not off: with KX_LOCKED=0 or an empty value, a
    // --locked on the command line still holds. Any other text is an error, so a mistyped value
    // such as "yes" does not leave the job unlocked unnoticed.
    if (lockedEnv && *lockedEnv == "1") {
        o.locked = true;
    } else if (lockedEnv && !lockedEnv->empty() && *lockedEnv != "0") {
        return fail("KX_LOCKED takes 1 (locked) or 0, not " + *lockedEnv);
    }
    // This has to come after the environment was read, so that both ways of locking meet the same
    // check. Stats is exempt because it reads records and runs no job, and help so that
    // KX_LOCKED=1 without a project does not block it.
    if (o.locked && !o.stats && !o.help) {
        if (const std::string conflict = LockedConflict(o); !conflict.empty())
            return fail(conflict);
    }
    // Reached only when each check above has passed; this is the one place that sets ok to true.
    result.ok = true;
    return result;
}

std::string UsageErrorLine(const std::string& error) { return sys::UsageErrorLine("kxcli", error); }

// The terminal and the environment matter only in Auto; Always and Never decide alone. A null
// noColorEnv stands for an unset variable, and an empty one is treated the same, so colour is
// dropped only when it has some text in it.
bool UseColor(ColorMode mode, bool terminal, const char* noColorEnv) {
    if (mode != ColorMode::Auto) return mode == ColorMode::Always;
    return terminal && (noColorEnv == nullptr || *noColorEnv == '\0');
}

namespace {

// "  a | b | c": a line of command words in the usage text.
std::string CommandList(std::initializer_list<Command> commands) {
    // The line starts as one space, so a size above 1 means that a word is already there. For
    // words a and b it grows from " " to "  a" and then to "  a | b"; an empty list leaves the
    // single space.
    std::string line = " ";
    for (const Command command : commands)
        line += std::string(line.size() > 1 ? " | " : " ") + CommandName(command);
    return line;
}

}  // namespace

// The raw string is cut in two places to insert the command words from CommandName, since a
// literal cannot take them in. Everything else, including option names, defaults and limits, is
// typed by hand and must be changed together with the parser. Line breaks and spaces inside the
// literals are printed as they stand, so the columns depend on them.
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
                         program argument (before --chip, --file, --more and --set);
                         with serial numbering on, download followed by auto or program
                         gives each unit its own serial number and keeps the next one in
                         PATH.serial
  --chip NAME            choose and confirm a catalogue chip (e.g. FU6812L)
  --file PATH            load an object file (.bin .hex .s19 .s28 .s37 .mot .srec .sx)
  --offset N             where a binary file goes in the image (default: flash start)
  --more PATH            load more data on top (repeatable)
  --set CONTROL=VALUE    set a settings control before the commands run (repeatable),
                         by the window's name or its alias (GainEdit or serial.step):
                         ChkBoxBlkEr RadioGpVolt RadioGroupBitF ChkBoxFICE CheckBoxCtrl
                         SpinEditNum ChkBoxAuto SpinEditIn SpinEditOut ChkBoxRunSHT
                         SpinEditRTM ChkBoxVDD CheckBoxRun SpinEditVddTim SpinEditPwDnTim
                         RadioGrpRST CheckBoxSN SNOrderChk ChkBoxSNDP GainEdit SNEdit1
                         AddrEdit; check boxes take 0/1, radio groups the item index,
                         fields a number within the control's range (a value outside it
                         is exit status 2, never clamped); "kxcli settings" lists them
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
  --station NAME         the station the record lines name (default the host name)
  --lot TEXT             the lot the record lines name (default empty)
  --operator NAME        the operator the record lines name (default empty)
  --alarm-ng N           N NG chips in a row on one channel raise the socket alarm: a
                         log line, an alarm event, exit status at least 1 (default 3;
                         0: no alarm)
  --expect-crc CRC       the Chip Flash CRC16 the loaded image must have (e.g. 0x1A2B):
                         another image is bad input (exit status 2) before any command
                         runs; the summary names the CRC that ran and the one expected
  --locked               run the --project file as saved (also KX_LOCKED=1): --file,
                         --more, --chip, --set, --offset, --read-address and
                         read-memory are bad usage; the project and its CRC are printed
                         at the start
  --force                let save-image and save-project replace a file that exists
                         (without it that is bad usage, exit status 2)
  --firmware PATH        the firmware file for upgrades (default: VozIRID.FWR in the
                         start directory)
  --no-upgrade           a search never starts a firmware upgrade: a unit with other
                         firmware is reported as needing one (exit status 3)
  --events               print one JSON object per line on stdout instead of plain log
                         lines: log lines, gauge changes, results, reports, boxes
  --quiet, -q            no log lines on stdout: only what the commands print for
                         scripts (ports, info, read-address bytes, --json -) and,
                         with --table, the end table; boxes and diagnostics stay on
                         stderr
  --table                print the end table (one line per channel: port, unit, last
                         operation, result, OK and NG counts) also when stdout is
                         not a terminal; on a terminal it is printed anyway
  --color[=WHEN]         colour the progress bars and the end table: auto (the
                         default: on a terminal, unless NO_COLOR is set), always
                         (also --color alone) or never
  --version              print the version and end
  --help, -h             show this text

Commands (run in the order given)
  ports                  print the port list: one port a line in natural order, a
                         tab, and the channel it is bound to or "not bound"
  search                 find and identify the units (the unit commands search first
                         when no search ran yet)
)" +
           CommandList({Command::Download, Command::Auto, Command::BlankCheck, Command::Erase,
                        Command::Program, Command::Verify}) +
           R"(
                         the window's commands on every identified unit
)" +
           CommandList({Command::ReadChipCrc, Command::ReadChipId, Command::ReadAddress,
                        Command::ReadMemory}) +
           R"(
                         the channel-1 commands; read-address prints the bytes read
  upgrade                firmware upgrade of every identified unit from VozIRID.FWR
  offline [--reports N] [--seconds S]
                         start off-line production, then wait for N final reports
                         (at most S seconds) or for S seconds
  save-image PATH        save the image; the extension names the format
  save-project PATH      save the whole job as a project file
  info                   the address range and checksums of the loaded image
  settings               print the settings in effect (after --project and --set):
                         control, alias, value, default, allowed values, field,
                         meaning; with --json FILE the summary carries them too
  show-project FILE      print a project file's chip, image range and CRC, comment and
                         settings without touching a port (stands alone)
  chips                  list the chip catalogue: name, series, flash, EEP, chip code
                         (stands alone; --json FILE writes it as JSON)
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
     or a record (--json X --record X), a --set value outside the control's range
     (or count.limit while count.limited stays 0), an image whose CRC is not the
     --expect-crc, an option that changes a --locked job, a save-image or
     save-project PATH that exists (without --force), a --firmware file that is no
     firmware file, serial numbers kept with --project that could be given twice (a
     PATH.serial that is not one number, step 0, numbers past 0xFFFFFFFF, a number
     the --record file names for a good chip, a run that is not download and one auto
     or program) or a PATH.serial that cannot be written after a chip
  3  a unit is missing or stopped answering:
     - another program (a window or a kxcli run) is using the start directory
       (commands that open ports only)
     - a channel timed out, or its unit went away (lost port)
     - a port could not be opened (search or off-line start)
     - no unit identified, or none on channel 1 for a channel-1 command
     - a channel bound by a DEV line of ConfigKxg.ini where no unit was found
     - fewer units found (or started by offline) than --units N
     - a unit that needs a firmware upgrade while --no-upgrade is given
     - a unit command that started no channel
     - offline that started no unit: no port bound or listed, or none could be
       opened (it ends at once instead of waiting its --seconds)
     - the run was interrupted (SIGINT/SIGTERM)
  offline succeeds when it ran to its end (N reports, or S seconds), whatever the
  units reported: its bad chips are counted (summary, report events), not a failure
)";
}

}  // namespace kx::cli
