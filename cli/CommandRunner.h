// Runs kxcli's job options and commands on the core. Each command is started the way its
// window command is, then the runner turns its event pump (receive events, the 10 ms tick)
// until every channel it started is idle again, and judges each channel by the outcome the
// core told for it. It also prints what the core shows: log lines, gauges (progress bars,
// events) and results.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CliHost.h"
#include "CliOptions.h"
#include "Console.h"
#include "EndTable.h"
#include "SerialNumbers.h"
#include "app/Core.h"
#include "records/RecordKeeper.h"
#include "records/SocketAlarm.h"

namespace kx::cli {

// Where the runner waits: the program turns the Qt event loop, the tests advance simulated
// units and a clock of their own.
class EventPump {
  public:
    virtual ~EventPump() = default;
    // Milliseconds on a monotonic clock.
    virtual std::int64_t NowMs() = 0;
    // Handles what is pending, or waits for the next event (the 10 ms tick is one).
    virtual void WaitForEvents() = 0;
};

// kxcli's exit status for the whole run.
enum ExitStatus : int {
    kExitOk = 0,
    kExitFailed = 1,    // a channel ended with a failing result code
    kExitBadInput = 2,  // bad usage or bad input
    kExitNoUnit = 3,    // a time-out, a lost or unopenable port, no unit identified, a quit
};

// The worse of two statuses: 2 over 3, 3 over 1, 1 over 0.
int WorseStatus(int a, int b);

// What the run knows of one channel, for the summary.
struct ChannelOutcome {
    bool involved = false;  // a search or off-line start bound it to a port
    std::string unitName;   // from its identification line
    std::string lastCommand;
    // How the channel's last operation in this run ended (PortLost: the unit went away;
    // Interrupted: the run was stopped by SIGINT or SIGTERM before the channel's work ended).
    // None while nothing has ended, and when no unit was found there.
    std::optional<EndResult> result;
    bool notFound = false;  // the search found no unit there, or its port could not be opened
    // The text of the channel's last outcome since its last command began (a result
    // message, a time-out line, a report), or kxcli's own word when the log has none.
    std::string message;
    // Set while a started operation runs: how the core said it ended.
    std::optional<EndResult> ended;
    // The chip ID the last read-id returned, as hex text; empty without one.
    std::string chipId;
    bool answered = false;  // the search's identification answer (found or not) came
    // The unit carries other firmware and was left alone (--no-upgrade).
    bool needsUpgrade = false;
    bool lostPort = false;
};

// The summary's word for how a channel ended: EndResultWord, "not-found", or "none".
std::string_view ResultName(const ChannelOutcome& outcome);

// Sits between the serial adapters and the core: every event goes on to the core, and the
// runner notes hang-ups and line errors for the channel's outcome.
class CommandRunner : public PortEvents {
  public:
    CommandRunner(Core& core, CliHost& host, Console& console, EventPump& pump);

    // True when the runner has a handler for the command.
    static bool Supports(const std::string& command);
    // True when a command opens serial ports (a search, a unit command, the off-line start),
    // so that the run must hold its start directory against another instance.
    static bool NeedsStartDirLock(const std::vector<CliCommand>& commands);

    // The job options after start-up, in order: --project, --chip, --file, --more, --set,
    // then one collection of the settings, then the serial numbers of the run (below).
    // Returns the status they leave (0 or 2).
    // With --expect-crc, an image whose Chip Flash CRC16 differs is status 2; with --locked
    // the project and its CRC are printed; save targets that exist are status 2 unless
    // --force.
    int ApplyJobOptions(const CliOptions& options);

    // Runs the commands in order and returns the worst status. A quit request stops the run
    // after the step that is waiting.
    int Run(const std::vector<CliCommand>& commands);

    // Timer1: the core's 10 ms tick; progress bars redraw.
    void Tick();
    // Logs the socket alarms raised since the last line (and tells their events).
    void TellAlarms();

    // --ident-ms
    void SetIdentMs(int ms) { identMs_ = ms; }
    // --quiet: the log's lines are not printed (events, with --events, still are).
    void SetQuiet(bool quiet) { quiet_ = quiet; }
    // The end table's rows: every channel the run involved, as the summary lists them.
    std::vector<EndRow> EndRows() const;
    // --units: how many units the run needs; fewer found by a search (or started by the
    // off-line start) is exit status 3.
    void SetUnitsNeeded(int units) { unitsNeeded_ = units; }
    // --record: every outcome goes to the record before its log line is printed. A line that
    // cannot be written is said on stderr and as an error event at the first failure, and
    // makes the run's status at least 2.
    void SetRecord(records::RecordKeeper* record);
    // Shows the output that waited for record lines now on the disk. A record that syncs in
    // the background holds back everything shown after an outcome until its line is settled;
    // the runner releases it as it turns its pump.
    void ReleaseOutput();
    // --alarm-ng N: N NG chips in a row on one channel raise the socket alarm (a log line and
    // an alarm event); a run that raised one ends with status at least 1. 0: no alarm.
    void SetAlarmNg(int ng) { alarm_.SetThreshold(ng); }
    const records::SocketAlarm& Alarm() const { return alarm_; }

    // SIGINT or SIGTERM: stop waiting; the caller then shuts down as the window does.
    void RequestQuit() { quitRequested_ = true; }

    // The machine-readable summary: to stdout for "-", else written whole (see
    // WriteOutputFile). False when it could not be written.
    bool WriteSummary(const std::string& path, int status) const;
    // The reason a run was refused for bad usage; the summary carries it as "error".
    void SetRefusal(const std::string& reason) { refusal_ = reason; }
    // --events: the closing event with the run's exit status.
    void EmitEnd(int status);

    // Whether the run keeps its serial numbers in the project's state file, and the number
    // channel's chip was given (none: not kept, or the channel was given none).
    bool KeepsSerialNumbers() const { return serials_ != nullptr; }
    std::optional<std::uint32_t> SerialOf(int channel) const {
        return serials_ ? serials_->Given(channel) : std::nullopt;
    }

    const ChannelOutcome& Outcome(int channel) const {
        return outcomes_.at(static_cast<std::size_t>(channel - 1));
    }

    // ---- serial events, passed on to the core ----
    void OnReceiveData(int channel, const std::uint8_t* data, std::size_t n) override;
    void OnReceiveError(int channel) override;
    void OnRequestHangup(int channel) override;

  private:
    using Handler = int (CommandRunner::*)(const CliCommand&);
    struct Entry {
        const char* name;
        Handler handler;
    };
    static const Entry* Find(const std::string& command);
    // bound[c - 1]: the port channel c is bound to (empty: none, or beyond the channel count).
    std::vector<std::string> BoundPorts() const;

    // Turns the event pump until done() holds, limitMs passes (no limit when negative) or
    // a quit is requested. Returns done().
    bool PumpUntil(const std::function<bool()>& done, int limitMs);
    // The channels up to ChannelCount that are busy now.
    std::vector<int> BusyChannels() const;
    // Waits until none of the channels is busy; the 10 ms tick times out silent ones.
    bool WaitIdle(const std::vector<int>& channels);
    // Waits until every open port has sent what it holds (with a generous limit). Returns the
    // channels whose port still held bytes when the limit passed, each said on stderr: their
    // last request may never have reached the unit, so they cannot end ok.
    std::vector<int> WaitSent();
    // The result of a channel that WaitSent left with unsent bytes: a time-out, with why.
    EndResult Unsent(int channel);
    ChannelOutcome& OutcomeOf(int channel) {
        return outcomes_.at(static_cast<std::size_t>(channel - 1));
    }
    // Runs a core command and returns the status of what it told: 2 when it was refused for
    // what it was given or showed a conversion error, 3 for a port that could not be opened.
    int CallCore(void (Core::*handler)());
    // Starts a unit command, waits for the channels it started and judges them.
    int RunOnUnits(const CliCommand& command, void (Core::*handler)(), bool channelOneOnly);
    EndResult Judge(int channel) const;
    // Records how a channel ended and announces it (--events).
    void SetResult(int channel, EndResult result);
    // Records that no unit was found on a channel and announces it (--events).
    void SetNotFound(int channel);
    // Forgets how a channel ended, as a command starts on it.
    void ClearResult(int channel);
    // The result event of a channel (--events).
    void AnnounceResult(int channel);
    // Progress bars for the channels, with the gauges they show now.
    void BeginBars(const std::vector<int>& channels);
    // A log line: printed, or an event naming the channel the line is about.
    void OnLog(const std::string& line, int channel, std::string_view text);
    // What the core told: unit names, results, messages, reports.
    void OnOutcome(const kx::Outcome& outcome);
    // Gauge changes become bar updates and events.
    void OnGauges();
    // Sends a channel's pending gauge event once its 100 ms window has passed, or at once
    // with force (before the channel's result, at the end).
    void FlushGauge(int channel, bool force);
    void FlushGauges(bool force);
    // After a search: every channel the settings file binds must have been found, and at
    // least --units units; else status 3 with a line on stderr naming what is missing.
    int CheckUnitsFound(const std::string& command, const std::vector<int>& visited, int unopened);
    // A unit's report of a bad chip during a command that is not the off-line count makes
    // its channel's result failed and the status 1; returns that status.
    int JudgeBadChipReports(const std::string& command);

    // With serial numbering on and a command that programs chips from the PC: with
    // --project, the numbers of the run from the state file and the refusals that keep them
    // unique (status 2); without, the note that they are not kept. 0 when the run may go on.
    int PlanSerialNumbers(const CliOptions& options);
    // A chip that ended ok (or a good chip a unit reported programming on its own) moves the
    // state file on; a chip started on a channel without a number is noted.
    void KeepSerialNumber(const kx::Outcome& outcome);
    // After a download: whether every channel given a number ended ok (said on stderr when
    // not), so that no chip is programmed with a number nobody knows.
    bool DownloadGaveEveryNumber();

    int Ports(const CliCommand& command);
    int Search(const CliCommand& command);
    int Download(const CliCommand& command);
    int Auto(const CliCommand& command);
    int Blank(const CliCommand& command);
    int Erase(const CliCommand& command);
    int Program(const CliCommand& command);
    int Verify(const CliCommand& command);
    int ReadCrc(const CliCommand& command);
    int ReadId(const CliCommand& command);
    int ReadAddress(const CliCommand& command);
    int ReadMemory(const CliCommand& command);
    int Offline(const CliCommand& command);
    int Upgrade(const CliCommand& command);
    int SaveImage(const CliCommand& command);
    int SaveProject(const CliCommand& command);
    int Info(const CliCommand& command);
    int Settings(const CliCommand& command);
    int ShowProject(const CliCommand& command);
    // The settings table as lines, or as an event.
    void ShowSettings();
    // save-image and save-project: a file at path is replaced only with --force.
    int RefuseExisting(const std::string& command, const std::string& path);

    static const Entry kEntries[];

    Core& core_;
    CliHost& host_;
    Console& console_;
    EventPump& pump_;
    records::RecordKeeper* record_ = nullptr;
    records::SocketAlarm alarm_;
    // A raised alarm waits for the outcome's own line, then is logged after it.
    std::vector<records::SocketAlarm::Raised> pendingAlarms_;
    bool quitRequested_ = false;
    bool searched_ = false;
    int identMs_ = 1000;
    bool quiet_ = false;
    std::array<ChannelOutcome, kChannels> outcomes_;
    // What the gauges showed when last announced.
    std::array<Gauge, kChannels> shownGauges_{};
    // Final reports of off-line production told since start-up.
    std::uint64_t finalReports_ = 0;
    // A port that could not be opened, told during the last core command.
    bool unopenedPort_ = false;
    // The refusal the last core command told, if it was refused.
    std::optional<CommandRefused> refused_;
    // The status of the last read-address reply, when one ended the command.
    std::optional<std::uint8_t> readAddressCode_;
    // The bytes a good read-address reply returned.
    std::vector<std::uint8_t> readAddressBytes_;
    int unitsNeeded_ = 0;
    std::string refusal_;
    std::optional<std::uint16_t> expectedCrc_;  // --expect-crc
    bool force_ = false;                        // --force
    bool settingsShown_ = false;                // the summary carries the settings
    // Gauge events (--events) of each channel: at most one per 100 ms. The last one sent, when
    // it was sent, and the newest state not sent yet.
    struct GaugeShown {
        std::uint64_t position = 0;
        std::uint64_t maximum = 0;
        GaugeColour colour = GaugeColour::Blue;
        bool operator==(const GaugeShown&) const = default;
    };
    std::array<std::optional<GaugeShown>, kChannels> sentGauge_{};
    std::array<std::int64_t, kChannels> gaugeSentMs_{};
    std::array<std::optional<GaugeShown>, kChannels> pendingGauge_{};
    // True while the off-line command counts reports: its bad chips are production counts.
    bool countingOffline_ = false;
    // The first bad-chip report of each channel since the current command began.
    std::array<std::optional<std::string>, kChannels> badChipReport_{};
    // The latest refusal of a project file.
    std::optional<ProjectOutcome> projectRefused_;
    // The report event that follows the next log line (the report's line).
    std::optional<JsonObject> pendingReport_;
    // The serial numbers of the run, when kept in the project's state file.
    std::unique_ptr<SerialKeeper> serials_;
    // The state file could not be written after a chip: its number may be given again.
    bool serialStateLost_ = false;
    // Chips started on a channel that was given no number of this run.
    std::vector<int> chipsWithoutSerial_;
    // Good chips each channel's unit reported programming on its own since its download.
    std::array<int, kChannels> unitCounted_{};
    // Channels whose unit has just counted past its own number.
    std::vector<int> unitsCountedOn_;
};

// The job a record line names (the project file's name, else the object file's name) and the
// serial number of channel's chip: its own kept number, else the settings' one when serial
// numbering is on.
records::JobInfo RecordJobInfo(Core& core, const CliOptions& options, const CommandRunner& runner,
                               int channel);

}  // namespace kx::cli
