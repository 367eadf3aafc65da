// What happened, as typed events. Beside every log line that tells an outcome, the core hands
// the same outcome to Host::OnOutcome, just before the line is written, so a front end (kxcli's
// summary and exit status, the window's gauges, the production record) decides from these
// records and never reads the log text back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kx {

// What the operator asked a channel to do.
enum class Command : std::uint8_t {
    Download,
    BlankCheck,
    Erase,
    Program,
    Verify,
    Auto,  // blank check, erase where needed, program, verify: one start and one end
    ReadMemory,
    ReadChipId,
    ReadChipCrc,
    ReadAddress,
};

// The one name of each command: kxcli's command word and usage, the outcome events and the
// production record all say it so.
struct CommandNameRow {
    Command command;
    const char* name;
};
inline constexpr CommandNameRow kCommandNames[] = {
    {Command::Download, "download"},
    {Command::BlankCheck, "blank"},
    {Command::Erase, "erase"},
    {Command::Program, "program"},
    {Command::Verify, "verify"},
    {Command::Auto, "auto"},
    {Command::ReadMemory, "read-memory"},
    {Command::ReadChipId, "read-id"},
    {Command::ReadChipCrc, "read-crc"},
    {Command::ReadAddress, "read-address"},
};

constexpr const char* CommandName(Command command) {
    for (const CommandNameRow& row : kCommandNames)
        if (row.command == command) return row.name;
    return "";
}

// How an operation or an upgrade ended on its channel.
enum class EndResult : std::uint8_t {
    Ok,
    Failed,       // the unit answered with a failing status, or the reply did not verify
    TimedOut,     // the unit stayed silent until the channel's time-out
    PortLost,     // the device went away while the operation ran ("lost")
    Interrupted,  // cut short by the program: closing, a device search, an off-line start
};

// The one word for a result in the production record, kxcli's summary and its events.
constexpr const char* EndResultWord(EndResult result) {
    switch (result) {
        case EndResult::Ok:
            return "ok";
        case EndResult::Failed:
            return "failed";
        case EndResult::TimedOut:
            return "timeout";
        case EndResult::PortLost:
            return "lost";
        case EndResult::Interrupted:
            return "interrupted";
    }
    return "";
}

// The device search identified a unit on a channel.
struct UnitIdentified {
    int channel = 0;
    std::string port;
    std::string unit;  // the identification name
    // The log text that tells it; empty when a unit of the family with other firmware was
    // taken on for its upgrade (no line tells that).
    std::string message;
};

// The device search visited a channel and found no unit there ("未找到设备!"), or the
// port could not be opened (opened = false).
struct UnitNotFound {
    int channel = 0;
    std::string port;
    bool opened = true;
    // The log text that tells it; empty when no line does (a port that cannot be opened, a
    // unit with other firmware whose upgrade cannot start).
    std::string message;
    // A unit of the family with other firmware that was not upgraded: its identification
    // text; empty otherwise.
    std::string unit;
    // True when that unit was left alone because upgrades on identification are off.
    bool needsUpgrade = false;
};

// What the job was when a chip outcome happened: carried by the chip outcomes so that a
// record of them stands on its own.
struct JobContext {
    std::string port;  // the device name the channel is bound to
    std::string unit;  // its identification name; empty when never identified
    std::string chip;  // the confirmed chip; empty when none
    // The flash CRC16 of the image the channel's unit was last given in this run (download or
    // automatic programming); none when this run gave it none.
    std::optional<std::uint16_t> imageCrc16;
};

// A command that started on no channel, and why; told just before the box that says so (when
// one does). Nothing of the command runs; no operation of it starts or ends.
struct CommandRefused {
    enum class Reason : std::uint8_t {
        NoChip,           // no chip confirmed
        NoImage,          // no image loaded
        SettingsRefused,  // a settings field is no number (its error box names it)
        NoUnits,          // no identified, idle unit on the channels the command serves
    };
    Command command = Command::Download;
    Reason reason = Reason::NoChip;
    std::string message;  // the text of the box that tells it; empty when none does
};

struct OperationStarted {
    int channel = 0;
    Command command = Command::Download;
};

// The channel's gauge moved while an operation runs.
struct OperationProgress {
    int channel = 0;
    Command command = Command::Download;
    std::uint32_t position = 0;  // never above maximum
    std::uint32_t maximum = 0;
};

struct OperationEnded {
    int channel = 0;
    Command command = Command::Download;
    EndResult result = EndResult::Ok;
    std::optional<std::uint8_t> code;  // the unit's status, when a reply ended it
    std::string message;               // the text of the log line that tells the end
    JobContext job;
    std::vector<std::uint8_t> data;  // the bytes a read-back returned
};

// The stage of a final report, and the result byte of a good chip in it.
inline constexpr std::uint8_t kFinalReportStage = 0xF0;
inline constexpr std::uint8_t kGoodChip = 6;

// An unsolicited report of a unit that programs chips by itself. Final reports (stage 0xF0)
// carry the chip's result and the counts after it.
struct OfflineReport {
    int channel = 0;
    std::uint8_t stage = 0;
    std::uint8_t result = 0;  // byte 2: the unit's status for the chip (final reports)
    std::uint16_t progress = 0;
    std::uint16_t total = 0;
    std::uint32_t ok = 0;  // the channel's counts after this report
    std::uint32_t ng = 0;
    std::uint32_t totalOk = 0;
    std::uint32_t totalNg = 0;
    std::string message;  // the stage's log text; empty for stages that log nothing
    JobContext job;
    // A final report of a good chip, counted OK; every other final report is a bad chip,
    // counted NG. False for the stage reports before it.
    bool good = false;
};

// The device on a channel went away (unplugged, far side closed): told before the line
// "unit on PORT went away", at once, whatever the channel was doing.
struct UnitLost {
    int channel = 0;
    std::string port;
    std::string message;
};

// A lost unit's port could be opened again: the channel takes its unit back.
struct UnitBack {
    int channel = 0;
    std::string port;
    std::string message;
};

// Off-line production on a channel cut short: the chip its unit had begun (stage reports, no
// final report yet) when the program closed or a search or off-line start took the channel
// (Interrupted), or the unit of a producing channel went away (PortLost, with or without a
// chip begun). Its chip, if any, has no result: it is never counted good.
struct OfflineCut {
    int channel = 0;
    EndResult result = EndResult::Interrupted;
    bool chipBegun = false;
    std::uint32_t ok = 0;  // the channel's counts, unchanged by the cut
    std::uint32_t ng = 0;
    std::string message;  // the log text that tells it
    JobContext job;
};

struct FirmwareUpgradeStarted {
    int channel = 0;
    std::string message;  // the log text that tells the start
};

struct FirmwareUpgradeEnded {
    int channel = 0;
    EndResult result = EndResult::Ok;
    std::optional<std::uint8_t> code;
    std::string message;
};

struct ProjectOutcome {
    enum class Action : std::uint8_t { Loaded, Saved, Refused };
    Action action = Action::Loaded;
    std::string path;
    std::string reason;  // why it was refused
};

struct FileOutcome {
    enum class Action : std::uint8_t { Loaded, Refused };
    Action action = Action::Loaded;
    std::string path;
    std::string reason;  // why it was refused
};

using Outcome =
    std::variant<UnitIdentified, UnitNotFound, OperationStarted, OperationProgress, OperationEnded,
                 OfflineReport, FirmwareUpgradeStarted, FirmwareUpgradeEnded, ProjectOutcome,
                 FileOutcome, UnitLost, UnitBack, OfflineCut, CommandRefused>;

}  // namespace kx
