#include "CommandRunner.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "JobListings.h"
#include "JsonText.h"
#include "OutputFiles.h"
#include "job/ChipCatalogue.h"
#include "records/RecordLine.h"
#include "records/RecordStats.h"
#include "system/Files.h"
#include "wire/HexText.h"

namespace kx::cli {

namespace {

// "0A1B…": bytes as hex text, two digits each.
std::string HexText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) text += hex::Digits2(b);
    return text;
}

// The longest wait for queued frames to leave: far beyond what any frame needs at 1,000,000
// baud, short enough that a port that never drains does not hold the run.
constexpr int kDrainLimitMs = 5000;

bool Contains(const std::vector<int>& channels, int channel) {
    return std::find(channels.begin(), channels.end(), channel) != channels.end();
}

int StatusOf(EndResult result) {
    switch (result) {
        case EndResult::Ok:
            return kExitOk;
        case EndResult::Failed:
            return kExitFailed;
        case EndResult::TimedOut:
        case EndResult::PortLost:
        case EndResult::Interrupted:
            break;
    }
    return kExitNoUnit;
}

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

}  // namespace

int WorseStatus(int a, int b) {
    auto rank = [](int status) {
        switch (status) {
            case kExitOk:
                return 0;
            case kExitFailed:
                return 1;
            case kExitNoUnit:
                return 2;
            default:
                return 3;  // kExitBadInput
        }
    };
    return rank(a) >= rank(b) ? a : b;
}

std::string_view ResultName(const ChannelOutcome& outcome) {
    if (outcome.notFound) return "not-found";
    return outcome.result ? EndResultWord(*outcome.result) : "none";
}

const CommandRunner::Entry CommandRunner::kEntries[] = {
    {"ports", &CommandRunner::Ports},
    {"search", &CommandRunner::Search},
    {CommandName(Command::Download), &CommandRunner::Download},
    {CommandName(Command::Auto), &CommandRunner::Auto},
    {CommandName(Command::BlankCheck), &CommandRunner::Blank},
    {CommandName(Command::Erase), &CommandRunner::Erase},
    {CommandName(Command::Program), &CommandRunner::Program},
    {CommandName(Command::Verify), &CommandRunner::Verify},
    {CommandName(Command::ReadChipCrc), &CommandRunner::ReadCrc},
    {CommandName(Command::ReadChipId), &CommandRunner::ReadId},
    {CommandName(Command::ReadAddress), &CommandRunner::ReadAddress},
    {CommandName(Command::ReadMemory), &CommandRunner::ReadMemory},
    {"offline", &CommandRunner::Offline},
    {"upgrade", &CommandRunner::Upgrade},
    {"save-image", &CommandRunner::SaveImage},
    {"save-project", &CommandRunner::SaveProject},
    {"info", &CommandRunner::Info},
    {"settings", &CommandRunner::Settings},
    {"show-project", &CommandRunner::ShowProject},
};

CommandRunner::CommandRunner(Core& core, CliHost& host, Console& console, EventPump& pump)
    : core_(core), host_(host), console_(console), pump_(pump) {
    host_.outcomeListener = [this](const kx::Outcome& outcome) { OnOutcome(outcome); };
    host_.logListener = [this](const std::string& line, int channel, std::string_view text) {
        OnLog(line, channel, text);
    };
    host_.changedListener = [this](View what) {
        if (what == View::Gauges) OnGauges();
    };
}

const CommandRunner::Entry* CommandRunner::Find(const std::string& command) {
    for (const Entry& entry : kEntries)
        if (command == entry.name) return &entry;
    return nullptr;
}

bool CommandRunner::Supports(const std::string& command) { return Find(command) != nullptr; }

bool CommandRunner::NeedsStartDirLock(const std::vector<CliCommand>& commands) {
    // The commands that open no port; every other one (and any added later) takes the lock.
    static constexpr std::string_view kWithoutPorts[] = {"ports", "save-image", "save-project",
                                                         "info",  "settings",   "show-project"};
    return std::any_of(commands.begin(), commands.end(), [](const CliCommand& command) {
        return std::find(std::begin(kWithoutPorts), std::end(kWithoutPorts), command.name) ==
               std::end(kWithoutPorts);
    });
}

// ---- what the core shows ----

void CommandRunner::OnLog(const std::string& line, int channel, std::string_view text) {
    if (console_.Events()) {
        JsonObject event;
        event.Text("event", "log").Text("line", line);
        if (channel != 0) event.Number("channel", channel).Text("text", text);
        console_.Event(event);
    } else if (!quiet_) {
        console_.Line(line);
    }
    if (pendingReport_) {
        if (console_.Events()) console_.Event(*pendingReport_);
        pendingReport_.reset();
    }
    // Last: a record error line appended here moves the log's lines, line among them.
    if (record_ != nullptr) record_->AfterLogLine();
    TellAlarms();
}

void CommandRunner::TellAlarms() {
    if (pendingAlarms_.empty()) return;
    // Taken first: logging them calls back into OnLog.
    const std::vector<records::SocketAlarm::Raised> alarms = std::move(pendingAlarms_);
    pendingAlarms_.clear();
    for (const records::SocketAlarm::Raised& alarm : alarms) {
        const std::string text = records::SocketAlarmText(alarm.ngInRow);
        core_.Log().LogChannelLine(alarm.channel, text);
        if (console_.Events())
            console_.Event(JsonObject()
                               .Text("event", "alarm")
                               .Number("channel", alarm.channel)
                               .Number("ng_in_row", alarm.ngInRow)
                               .Text("text", text));
    }
}

void CommandRunner::OnOutcome(const kx::Outcome& outcome) {
    // The state first: a crash between the two leaves a number unused, never used twice.
    KeepSerialNumber(outcome);
    // On the disk before the outcome's line is printed: what follows waits for the line.
    if (record_ != nullptr) {
        record_->OnOutcome(outcome);
        console_.HoldUntil(record_->LinesWritten());
        ReleaseOutput();
    }
    if (alarm_.OnOutcome(outcome) == records::SocketAlarm::Change::Raised) {
        const int channel = alarm_.LastChannel();
        pendingAlarms_.push_back({channel, alarm_.NgInRow(channel)});
    }
    auto note = [this](int channel, const std::string& message) {
        if (channel < 1 || channel > kChannels) return;
        if (!message.empty()) OutcomeOf(channel).message = message;
    };
    if (const auto* identified = std::get_if<UnitIdentified>(&outcome)) {
        OutcomeOf(identified->channel).unitName = identified->unit;
        OutcomeOf(identified->channel).answered = true;
        note(identified->channel, identified->message);
    } else if (const auto* notFound = std::get_if<UnitNotFound>(&outcome)) {
        if (!notFound->opened) unopenedPort_ = true;
        OutcomeOf(notFound->channel).answered = true;
        // A unit with other firmware: what it identified as, for the audit of versions.
        if (!notFound->unit.empty()) OutcomeOf(notFound->channel).unitName = notFound->unit;
        OutcomeOf(notFound->channel).needsUpgrade = notFound->needsUpgrade;
        note(notFound->channel, notFound->message);
    } else if (const auto* started = std::get_if<OperationStarted>(&outcome)) {
        OutcomeOf(started->channel).ended.reset();
        if (started->command == Command::ReadChipId) OutcomeOf(started->channel).chipId.clear();
    } else if (const auto* ended = std::get_if<OperationEnded>(&outcome)) {
        OutcomeOf(ended->channel).ended = ended->result;
        if (ended->command == Command::ReadAddress) {
            readAddressCode_ = ended->code;
            readAddressBytes_ = ended->data;
        }
        if (ended->command == Command::ReadChipId && ended->result == EndResult::Ok)
            OutcomeOf(ended->channel).chipId = HexText(ended->data);
        note(ended->channel, ended->message);
        // Cut off by the close of a quit run: no command judges the channel any more.
        if (ended->result == EndResult::Interrupted && quitRequested_)
            SetResult(ended->channel, EndResult::Interrupted);
    } else if (const auto* lost = std::get_if<UnitLost>(&outcome)) {
        note(lost->channel, lost->message);
        if (console_.Events())
            console_.Event(JsonObject()
                               .Text("event", "lost")
                               .Number("channel", lost->channel)
                               .Text("port", lost->port)
                               .Text("text", lost->message));
    } else if (const auto* back = std::get_if<UnitBack>(&outcome)) {
        note(back->channel, back->message);
        if (console_.Events())
            console_.Event(JsonObject()
                               .Text("event", "back")
                               .Number("channel", back->channel)
                               .Text("port", back->port)
                               .Text("text", back->message));
    } else if (const auto* cut = std::get_if<OfflineCut>(&outcome)) {
        note(cut->channel, cut->message);
        // The cut follows its line, as a report does.
        pendingReport_ = JsonObject()
                             .Text("event", "report")
                             .Number("channel", cut->channel)
                             .Text("result", EndResultWord(cut->result))
                             .Number("ok", cut->ok)
                             .Number("ng", cut->ng)
                             .Text("text", cut->message);
        if (cut->result == EndResult::Interrupted && quitRequested_)
            SetResult(cut->channel, EndResult::Interrupted);
    } else if (const auto* upgrade = std::get_if<FirmwareUpgradeStarted>(&outcome)) {
        OutcomeOf(upgrade->channel).ended.reset();
        note(upgrade->channel, upgrade->message);
    } else if (const auto* upgraded = std::get_if<FirmwareUpgradeEnded>(&outcome)) {
        OutcomeOf(upgraded->channel).ended = upgraded->result;
        note(upgraded->channel, upgraded->message);
    } else if (const auto* report = std::get_if<OfflineReport>(&outcome)) {
        note(report->channel, report->message);
        if (report->stage != kx::kFinalReportStage) return;
        ++finalReports_;
        if (!report->good && !countingOffline_ && report->channel >= 1 &&
            report->channel <= kChannels) {
            auto& bad = badChipReport_[static_cast<std::size_t>(report->channel - 1)];
            if (!bad) bad = report->message;
        }
        // The report event follows the report's line.
        pendingReport_ = JsonObject()
                             .Text("event", "report")
                             .Number("channel", report->channel)
                             .Text("result", report->good ? "ok" : "ng")
                             .Number("ok", report->ok)
                             .Number("ng", report->ng)
                             .Text("text", report->message);
    } else if (const auto* refused = std::get_if<CommandRefused>(&outcome)) {
        refused_ = *refused;
    } else if (const auto* project = std::get_if<ProjectOutcome>(&outcome)) {
        if (project->action == ProjectOutcome::Action::Refused) projectRefused_ = *project;
    }
}

void CommandRunner::OnGauges() {
    for (int c = 1; c <= kChannels; ++c) {
        const Gauge& g = core_.Channel(c).gauge();
        Gauge& shown = shownGauges_.at(static_cast<std::size_t>(c - 1));
        if (g.position == shown.position && g.maximum == shown.maximum && g.colour == shown.colour)
            continue;
        shown = g;
        console_.UpdateBar(c, g);
        if (!console_.Events()) continue;
        // A block count past the last block is a full bar; a capped position that repeats
        // what was shown tells nothing new.
        const GaugeShown now{std::min(g.position, g.maximum), g.maximum, g.colour};
        const auto i = static_cast<std::size_t>(c - 1);
        if (!pendingGauge_[i] && sentGauge_[i] == now) continue;
        pendingGauge_[i] = now;
        FlushGauge(c, false);
    }
}

void CommandRunner::FlushGauge(int channel, bool force) {
    // At production rate a unit moves its bar many times a second on eight channels: at
    // most ten events a second per channel keep the stream readable, and the newest
    // position is always sent in the end.
    constexpr std::int64_t kGaugeIntervalMs = 100;
    const auto i = static_cast<std::size_t>(channel - 1);
    if (!pendingGauge_[i]) return;
    if (sentGauge_[i] == pendingGauge_[i]) {
        pendingGauge_[i].reset();
        return;
    }
    const std::int64_t now = pump_.NowMs();
    if (!force && sentGauge_[i] && now - gaugeSentMs_[i] < kGaugeIntervalMs) return;
    const GaugeShown g = *pendingGauge_[i];
    pendingGauge_[i].reset();
    sentGauge_[i] = g;
    gaugeSentMs_[i] = now;
    console_.Event(JsonObject()
                       .Text("event", "gauge")
                       .Number("channel", channel)
                       .Number("position", static_cast<std::int64_t>(g.position))
                       .Number("maximum", static_cast<std::int64_t>(g.maximum))
                       .Text("colour", g.colour == GaugeColour::Red    ? "red"
                                       : g.colour == GaugeColour::Grey ? "grey"
                                                                       : "blue"));
}

void CommandRunner::FlushGauges(bool force) {
    for (int c = 1; c <= kChannels; ++c) FlushGauge(c, force);
}

void CommandRunner::BeginBars(const std::vector<int>& channels) {
    std::vector<std::string> labels;
    for (int c : channels) labels.push_back(core_.Channel(c).PortName());
    console_.BeginBars(channels, labels);
    for (int c : channels) console_.UpdateBar(c, core_.Channel(c).gauge());
}

void CommandRunner::ClearResult(int channel) {
    ChannelOutcome& o = OutcomeOf(channel);
    o.result.reset();
    o.notFound = false;
}

void CommandRunner::SetNotFound(int channel) {
    ClearResult(channel);
    OutcomeOf(channel).notFound = true;
    AnnounceResult(channel);
}

void CommandRunner::SetResult(int channel, EndResult result) {
    ClearResult(channel);
    OutcomeOf(channel).result = result;
    AnnounceResult(channel);
}

void CommandRunner::AnnounceResult(int channel) {
    const ChannelOutcome& o = Outcome(channel);
    if (!console_.Events()) return;
    FlushGauge(channel, true);
    const ChannelRecord& ch = core_.Channel(channel);
    JsonObject event;
    event.Text("event", "result")
        .Number("channel", channel)
        .Text("port", ch.PortName())
        .Text("unit", o.unitName)
        .Text("command", o.lastCommand)
        .Text("result", ResultName(o))
        .Text("message", o.message)
        .Number("ok", ch.OkCount())
        .Number("ng", ch.NgCount());
    if (!o.chipId.empty() && o.lastCommand == "read-id") event.Text("chipId", o.chipId);
    console_.Event(event);
}

void CommandRunner::SetRecord(records::RecordKeeper* record) {
    record_ = record;
    if (record_ == nullptr) return;
    record_->SetFailureListener([this](const std::string& text) {
        console_.Diagnostic(text);
        if (console_.Events())
            console_.Event(JsonObject().Text("event", "error").Text("text", text));
    });
}

void CommandRunner::ReleaseOutput() {
    if (record_ != nullptr) console_.Release(record_->LinesSettled());
}

void CommandRunner::EmitEnd(int status) {
    if (console_.Events()) FlushGauges(true);
    if (console_.Events())
        console_.Event(JsonObject().Text("event", "end").Number("exit_status", status));
}

// ---- the job options ----

int CommandRunner::ApplyJobOptions(const CliOptions& o) {
    expectedCrc_ = o.expectCrc;
    force_ = o.force;
    if (o.noUpgrade) core_.Search().SetUpgradeOnIdentify(false);
    if (o.firmware) {
        // In place of the start directory's file; its faults are in the log.
        if (!core_.Firmware().LoadFirmwareFile(*o.firmware)) {
            console_.Diagnostic("--firmware " + *o.firmware + ": not a valid firmware file");
            return kExitBadInput;
        }
    }
    // A file the run would replace is known before anything starts.
    for (const CliCommand& command : o.commands) {
        if (command.name != "save-image" && command.name != "save-project") continue;
        if (const int status = RefuseExisting(command.name, command.path); status != kExitOk)
            return status;
    }
    host_.offsetAnswer = o.offset;
    host_.readAddressAnswer = o.readAddress;
    const int boxesBefore = host_.ErrorBoxCount();
    if (o.project) {
        // As the window started with a program argument: the result goes to the log only.
        projectRefused_.reset();
        const int errorsBefore = host_.ErrorBoxCount();
        if (!core_.Projects().LoadStartupProject(*o.project)) {
            // A file that could not be read has said why in its error box already.
            const bool shown = host_.ErrorBoxCount() > errorsBefore;
            const std::string why = projectRefused_ && !shown && !projectRefused_->reason.empty()
                                        ? projectRefused_->reason
                                        : std::string("cannot be loaded");
            console_.Diagnostic("--project " + *o.project + ": " + why);
            return kExitBadInput;
        }
    }
    if (o.chip) {
        // Catalogue names match without regard to case.
        const auto name = CatalogueName(*o.chip);
        if (!name || !core_.Job().SelectChipByName(std::string(*name))) {
            console_.Diagnostic(UnknownChipText(*o.chip));
            return kExitBadInput;
        }
    }
    // A load that fails shows its reason (file, line) in the error box and the log. A bad
    // --offset shows the conversion error and the file still loads at the flash start, which
    // is not what was asked for: that is bad input too.
    if (o.file && (!core_.Image().OpenObjectFile(*o.file) || host_.ErrorBoxCount() > boxesBefore))
        return kExitBadInput;
    for (const std::string& more : o.more)
        if (!core_.Image().LoadMoreData(more) || host_.ErrorBoxCount() > boxesBefore)
            return kExitBadInput;
    for (const auto& [name, value] : o.sets) {
        std::string error;
        if (!SetControl(core_.Job().Controls(), name, value, error)) {
            console_.Diagnostic("--set: " + error);
            return kExitBadInput;
        }
    }
    // A count limit that would not count is not what the line asked for.
    const bool limitSet = std::any_of(o.sets.begin(), o.sets.end(), [](const auto& set) {
        const ControlInfo* control = FindControl(set.first);
        return control != nullptr && control->name == "SpinEditNum";
    });
    if (limitSet && !core_.Job().Controls().CheckBoxCtrl) {
        console_.Diagnostic(
            "--set: SpinEditNum (count.limit) counts only with CheckBoxCtrl (count.limited) = 1");
        return kExitBadInput;
    }
    core_.Job().CheckBoxCtrlClick();
    core_.Job().ChkBoxAutoClick();
    // A command line has no earlier collection to rely on (the program command uses the last
    // one); a field that is no number shows the conversion error.
    if (!core_.Job().CollectJobSettings()) return kExitBadInput;
    const std::uint16_t crc = core_.Job().Settings().FlashCrc;
    if (o.locked && o.project) {
        const std::string chip = core_.Job().ChipConfirmed() ? core_.Job().Settings().ChipName : "";
        const std::string text =
            "locked job " + *o.project + ": chip " + chip + ", Chip Flash CRC16 " + Hex(crc, 4);
        if (console_.Events()) {
            console_.Event(JsonObject()
                               .Text("event", "job")
                               .Text("project", *o.project)
                               .Text("chip", chip)
                               .Text("flash_crc", Hex(crc, 4))
                               .Text("text", text));
        } else {
            console_.Line(text);
        }
    }
    if (const int status = PlanSerialNumbers(o); status != kExitOk) return status;
    if (expectedCrc_) {
        if (!core_.Image().Loaded()) {
            console_.Diagnostic("--expect-crc " + Hex(*expectedCrc_, 4) +
                                ": no image loaded (use --file or --project)");
            return kExitBadInput;
        }
        if (crc != *expectedCrc_) {
            console_.Diagnostic("--expect-crc " + Hex(*expectedCrc_, 4) +
                                ": the loaded image's Chip Flash CRC16 is " + Hex(crc, 4) +
                                "; nothing was run");
            return kExitBadInput;
        }
    }
    return kExitOk;
}

// ---- serial numbers ----

namespace {

bool ProgramsChips(const CliCommand& command) {
    return command.name == CommandName(Command::Auto) ||
           command.name == CommandName(Command::Program);
}

}  // namespace

int CommandRunner::PlanSerialNumbers(const CliOptions& o) {
    const JobSettings& settings = core_.Job().Settings();
    if (!SerialNumbersOn(settings) ||
        std::none_of(o.commands.begin(), o.commands.end(), ProgramsChips))
        return kExitOk;
    if (!o.project) {
        console_.Diagnostic(
            "serial numbers are not kept between runs without --project: every unit is sent "
            "serial number " +
            std::to_string(settings.SnValue));
        return kExitOk;
    }
    const std::string statePath = SerialStatePath(*o.project);
    auto refuse = [&](const std::string& why) {
        console_.Diagnostic("serial numbers: " + why + "; nothing was run");
        return kExitBadInput;
    };
    // The numbers reach the units only in the settings block of a download, and each unit is
    // given one: one chip per unit and run, programmed after that download.
    bool downloaded = false;
    bool programmed = false;
    for (const CliCommand& command : o.commands) {
        if (command.name == "offline")
            return refuse(
                "offline lets each unit count its own serial numbers; run it apart "
                "from auto and program");
        if (command.name == CommandName(Command::Download)) {
            if (programmed)
                return refuse(
                    "download after a chip was programmed: each unit is given one "
                    "number a run");
            downloaded = true;
        } else if (downloaded && !programmed &&
                   (command.name == "search" || command.name == "upgrade")) {
            return refuse(
                command.name + " between download and " +
                (std::find_if(o.commands.begin(), o.commands.end(), ProgramsChips)->name) +
                ": the units would not keep the numbers download gave them");
        } else if (ProgramsChips(command)) {
            if (!downloaded)
                return refuse(
                    "only download sends the units their serial numbers: run "
                    "download before " +
                    command.name);
            if (programmed)
                return refuse("one chip per unit and run: " + command.name +
                              " after another command that programs chips");
            programmed = true;
        }
    }
    if (settings.SnStep == 0)
        return refuse("serial.step is 0: every chip would get the same number");
    const SerialState state = ReadSerialState(statePath);
    if (!state.error.empty()) return refuse(statePath + ": " + state.error);
    const std::uint64_t first = state.exists ? state.next : settings.SnValue;
    // Every slot of the bench may take a unit; the numbers of those the search finds are
    // handed out in channel order as the download starts.
    const int capacity = std::clamp<int>(core_.Channels().Count(), 1, kChannels);
    auto keeper = std::make_unique<SerialKeeper>(statePath, first, settings.SnStep, capacity);
    if (!keeper->Last()) {
        return refuse("the numbers of this run would pass 0xFFFFFFFF (next " +
                      std::to_string(first) + ", step " + std::to_string(settings.SnStep) + ", " +
                      std::to_string(capacity) + " channels)");
    }
    // A number a good chip of this job got before is never given again: a state file put
    // back from a backup, or lost in a crash, is caught here.
    if (o.record) {
        std::error_code ec;
        const auto path = sys::PathFromUtf8(*o.record);
        if (std::filesystem::exists(path, ec)) {
            std::ifstream in(path, std::ios::binary);
            if (!in.is_open()) return refuse("--record " + *o.record + " cannot be read");
            const std::string project = sys::Utf8FromPath(sys::PathFromUtf8(*o.project).filename());
            const SerialKeeper& numbers = *keeper;
            const auto used = records::FindSerialUse(
                in, project, [&numbers](std::uint32_t serial) { return numbers.MayGive(serial); });
            if (in.bad()) return refuse("--record " + *o.record + " cannot be read to its end");
            if (used) {
                return refuse("serial number " + std::to_string(used->serial) + " of " + project +
                              " was given to a good chip before: " + *o.record + ":" +
                              std::to_string(used->line) + ": " + records::ValidUtf8(used->text));
            }
        }
    }
    serials_ = std::move(keeper);
    core_.SetChannelSerial([this](int channel) { return serials_->Give(channel); });
    return kExitOk;
}

void CommandRunner::KeepSerialNumber(const kx::Outcome& outcome) {
    if (!serials_) return;
    auto programs = [](Command command) {
        return command == Command::Auto || command == Command::Program;
    };
    if (const auto* started = std::get_if<OperationStarted>(&outcome)) {
        if (programs(started->command) && !serials_->Given(started->channel))
            chipsWithoutSerial_.push_back(started->channel);
        return;
    }
    std::string failed;
    if (const auto* ended = std::get_if<OperationEnded>(&outcome)) {
        if (!programs(ended->command) || ended->result != EndResult::Ok) return;
        failed = serials_->ChipOk(ended->channel);
    } else if (const auto* report = std::get_if<OfflineReport>(&outcome)) {
        // After its download a unit may program a chip on its own (the start request lets it):
        // its first good one carries the block's number, the next ones its own count on.
        const int c = report->channel;
        if (report->stage != kx::kFinalReportStage || !report->good || c < 1 || c > kChannels ||
            !serials_->Given(c))
            return;
        const int used = ++unitCounted_[static_cast<std::size_t>(c - 1)];
        if (used == 2) unitsCountedOn_.push_back(c);
        failed = serials_->ChipOk(c, used);
    } else {
        return;
    }
    if (failed.empty()) return;
    serialStateLost_ = true;
    const std::string text = "Cannot keep the next serial number " +
                             std::to_string(serials_->Next()) + " in \"" + serials_->StatePath() +
                             "\": " + failed + "; the next run could give numbers again";
    console_.Diagnostic(text);
    if (console_.Events()) console_.Event(JsonObject().Text("event", "error").Text("text", text));
}

bool CommandRunner::DownloadGaveEveryNumber() {
    bool all = true;
    for (int c = 1; c <= kChannels; ++c) {
        if (!serials_->Given(c) || Outcome(c).result == EndResult::Ok) continue;
        console_.Diagnostic("channel " + std::to_string(c) + ": download did not end ok, so " +
                            "serial number " + std::to_string(*serials_->Given(c)) +
                            " may not have reached its unit; no chip is programmed in this run");
        all = false;
    }
    return all;
}

int CommandRunner::RefuseExisting(const std::string& command, const std::string& path) {
    if (force_) return kExitOk;
    // Through a link: the file it leads to is the one that would be replaced. A terminal, a
    // FIFO or a device is written to, not replaced.
    std::error_code ec;
    const auto status = std::filesystem::status(sys::PathFromUtf8(path), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        console_.Diagnostic(command + ": " + path + ": " + ec.message());
        return kExitBadInput;
    }
    if (!std::filesystem::exists(status) || std::filesystem::is_character_file(status) ||
        std::filesystem::is_fifo(status))
        return kExitOk;
    console_.Diagnostic(command + ": " + path + " exists (--force replaces it)");
    return kExitBadInput;
}

// ---- running ----

int CommandRunner::Run(const std::vector<CliCommand>& commands) {
    int status = kExitOk;
    for (const CliCommand& command : commands) {
        if (quitRequested_) break;
        const Entry* entry = Find(command.name);
        if (entry == nullptr) return WorseStatus(status, kExitBadInput);
        status = WorseStatus(status, (this->*entry->handler)(command));
        // Whatever a command left running is finished before the next one starts.
        if (!WaitIdle(BusyChannels())) break;
        // A chip whose number is not this run's would be recorded with a number it may not
        // carry.
        for (const int c : chipsWithoutSerial_) {
            console_.Diagnostic("channel " + std::to_string(c) + ": " + command.name +
                                " programmed a chip without a serial number of this run (the " +
                                "download gave its unit none)");
            status = WorseStatus(status, kExitFailed);
        }
        chipsWithoutSerial_.clear();
        // A unit counts on from its number by itself: from its second chip on it gives numbers
        // other channels are given.
        for (const int c : unitsCountedOn_) {
            console_.Diagnostic("channel " + std::to_string(c) +
                                ": its unit programmed more than one good chip on its own after "
                                "the download; from the second on it counts serial numbers that "
                                "other channels are given");
            status = WorseStatus(status, kExitFailed);
        }
        unitsCountedOn_.clear();
        if (serials_ && command.name == CommandName(Command::Download) &&
            !DownloadGaveEveryNumber()) {
            status = WorseStatus(status, kExitFailed);
            break;
        }
        // A unit unplugged at any time is a lost port.
        for (int c = 1; c <= kChannels; ++c) {
            ChannelOutcome& o = OutcomeOf(c);
            if (!o.lostPort) continue;
            status = WorseStatus(status, kExitNoUnit);
            const bool ended = o.result || o.notFound;
            if (ended && o.result != EndResult::PortLost) {
                o.message = "the unit went away";
                SetResult(c, EndResult::PortLost);
            }
        }
    }
    // An interrupted run did not finish what it started.
    if (quitRequested_) status = WorseStatus(status, kExitNoUnit);
    // Production went on, but the record of it is not whole.
    if (record_ != nullptr && record_->LinesLost() > 0) status = WorseStatus(status, kExitBadInput);
    // Nor is the state of the serial numbers: the next run could give them again.
    if (serialStateLost_) status = WorseStatus(status, kExitBadInput);
    // A socket that went bad is not a good run, whatever else succeeded.
    if (alarm_.RaisedCount() > 0) status = WorseStatus(status, kExitFailed);
    return status;
}

void CommandRunner::Tick() {
    ReleaseOutput();
    core_.Timer1Timer();
    console_.Tick();
    FlushGauges(false);
    if (record_ != nullptr) record_->Tick();
    TellAlarms();
}

void CommandRunner::OnReceiveData(int channel, const std::uint8_t* data, std::size_t n) {
    core_.OnReceiveData(channel, data, n);
}

void CommandRunner::OnReceiveError(int channel) { core_.OnReceiveError(channel); }

void CommandRunner::OnRequestHangup(int channel) {
    if (channel >= 1 && channel <= kChannels) {
        OutcomeOf(channel).lostPort = true;
        console_.Diagnostic("channel " + std::to_string(channel) + ": the unit went away (" +
                            core_.Channel(channel).PortName() + ")");
    }
    core_.OnRequestHangup(channel);
}

bool CommandRunner::PumpUntil(const std::function<bool()>& done, int limitMs) {
    const std::int64_t deadline = limitMs < 0 ? -1 : pump_.NowMs() + limitMs;
    while (!done()) {
        if (quitRequested_ || (deadline >= 0 && pump_.NowMs() >= deadline)) return done();
        // The 10 ms tick is an event, so neither a deadline nor a quit is missed for long.
        pump_.WaitForEvents();
        ReleaseOutput();
        FlushGauges(false);
    }
    return true;
}

std::vector<int> CommandRunner::WaitSent() {
    // Queued frames leave on the event loop; a port closed before that would drop them (the
    // start request that ends a download, the off-line start requests, an upgrade's closing
    // request). The run goes on as soon as every port has sent what it holds.
    auto holding = [this] {
        std::vector<int> channels;
        for (int c = 1; c <= kChannels; ++c) {
            const SerialPort* port = core_.Channel(c).Port();
            if (port != nullptr && port->IsOpen() && port->BytesToWrite() > 0)
                channels.push_back(c);
        }
        return channels;
    };
    if (PumpUntil([&] { return holding().empty(); }, kDrainLimitMs)) return {};
    const std::vector<int> unsent = holding();
    for (int c : unsent) {
        console_.Diagnostic("channel " + std::to_string(c) + ": " +
                            std::to_string(core_.Channel(c).Port()->BytesToWrite()) +
                            " bytes for " + core_.Channel(c).PortName() +
                            " were still unsent after " + std::to_string(kDrainLimitMs / 1000) +
                            " s");
    }
    return unsent;
}

EndResult CommandRunner::Unsent(int channel) {
    OutcomeOf(channel).message = "the last request was not sent";
    return EndResult::TimedOut;
}

std::vector<int> CommandRunner::BusyChannels() const {
    std::vector<int> busy;
    for (int c = 1; c <= kChannels; ++c)
        if (core_.Channel(c).Busy()) busy.push_back(c);
    return busy;
}

bool CommandRunner::WaitIdle(const std::vector<int>& channels) {
    return PumpUntil(
        [this, &channels] {
            for (int c : channels)
                if (core_.Channel(c).Busy()) return false;
            return true;
        },
        -1);
}

int CommandRunner::CallCore(void (Core::*handler)()) {
    const int errors = host_.ErrorBoxCount();
    unopenedPort_ = false;
    refused_.reset();
    (core_.*handler)();
    int status = kExitOk;
    // A command refused for what it was given (no chip confirmed, no image loaded, a settings
    // field that is no number) could not start. One that found no unit to start on is judged
    // by the caller, which knows which units it needs.
    if (refused_ && refused_->reason != CommandRefused::Reason::NoUnits) status = kExitBadInput;
    if (host_.ErrorBoxCount() > errors)
        status = WorseStatus(status, unopenedPort_ ? kExitNoUnit : kExitBadInput);
    return status;
}

EndResult CommandRunner::Judge(int channel) const {
    const ChannelOutcome& o = Outcome(channel);
    if (o.lostPort) return EndResult::PortLost;
    // Idle without an end: a reply the operation has no handler for.
    return o.ended ? *o.ended : EndResult::Failed;
}

// ---- the device search and the unit commands ----

int CommandRunner::Search(const CliCommand& command) {
    searched_ = true;
    badChipReport_.fill(std::nullopt);
    for (ChannelOutcome& o : outcomes_) {
        o.unitName.clear();
        o.answered = false;
        o.needsUpgrade = false;
        o.ended.reset();
    }
    int status = CallCore(&Core::BitBtnFindDevClick);
    std::vector<int> visited;
    int unopened = 0;
    for (const int c : core_.Search().BoundChannels()) {
        const ChannelRecord& ch = core_.Channel(c);
        const bool open = ch.Port() != nullptr && ch.Port()->IsOpen();
        if (!open && status != kExitNoUnit) continue;
        ChannelOutcome& o = OutcomeOf(c);
        o.involved = true;
        o.lastCommand = command.name;
        ClearResult(c);
        o.message.clear();
        o.lostPort = false;
        if (open) {
            visited.push_back(c);
        } else {
            unopened = c;
            break;  // the search stopped here
        }
    }
    // Replies come as receive events; stop early once every visited unit has answered (found,
    // not found, or taken on for its upgrade) or gone away.
    PumpUntil(
        [this, &visited] {
            for (int c : visited)
                if (!Outcome(c).answered && core_.Channel(c).Port()->IsOpen()) return false;
            return true;
        },
        identMs_);
    // An upgrade that an identification started is finished before anything else.
    const std::vector<int> upgrading = BusyChannels();
    std::vector<int> unsent;
    if (!upgrading.empty()) {
        BeginBars(upgrading);
        WaitIdle(upgrading);
        // The closing request is still queued when the channel goes idle.
        unsent = WaitSent();
        console_.EndBars();
    }
    bool any = false;
    for (int c : visited) {
        ChannelOutcome& o = OutcomeOf(c);
        std::optional<EndResult> result;  // none: no unit found there
        if (std::find(upgrading.begin(), upgrading.end(), c) != upgrading.end()) {
            result = Contains(unsent, c) ? Unsent(c) : Judge(c);
        } else if (o.needsUpgrade && !o.lostPort) {
            // Left alone with its old firmware: not a unit this run can use.
            o.message = "needs a firmware upgrade: " + o.unitName;
            console_.Diagnostic("channel " + std::to_string(c) + ": the unit " + o.unitName +
                                " needs a firmware upgrade (--no-upgrade)");
            status = WorseStatus(status, kExitNoUnit);
        } else if (o.lostPort) {
            result = EndResult::PortLost;
        } else if (!o.unitName.empty()) {
            result = EndResult::Ok;
        }
        if (o.lostPort) o.message = "the unit went away";
        if (!result && o.message.empty()) o.message = "no identification reply";
        if (result) {
            SetResult(c, *result);
        } else {
            SetNotFound(c);
        }
        any = any || result == EndResult::Ok;
        status = WorseStatus(status, result ? StatusOf(*result) : kExitOk);
    }
    if (unopened != 0) {
        const std::string port = core_.Channel(unopened).PortName();
        OutcomeOf(unopened).message = "cannot open " + port;
        console_.Diagnostic("channel " + std::to_string(unopened) + ": cannot open " + port);
        SetNotFound(unopened);
    }
    if (!any) {
        console_.Diagnostic("no unit identified");
        status = WorseStatus(status, kExitNoUnit);
    }
    status = WorseStatus(status, CheckUnitsFound(command.name, visited, unopened));
    return WorseStatus(status, JudgeBadChipReports(command.name));
}

int CommandRunner::CheckUnitsFound(const std::string& command, const std::vector<int>& visited,
                                   int unopened) {
    int status = kExitOk;
    auto found = [&](int c) {
        return std::find(visited.begin(), visited.end(), c) != visited.end() &&
               Outcome(c).result == EndResult::Ok;
    };
    // A socket the settings file binds is part of the line: no unit there is a fault of
    // the fixture, never a smaller success.
    if (core_.Search().PortsConfigured()) {
        const int count = std::min<int>(core_.Channels().Count(), kChannels);
        for (int c = 1; c <= count; ++c) {
            if (!core_.Search().BoundBySettings(c)) continue;
            if (found(c)) continue;
            status = kExitNoUnit;
            if (c == unopened) continue;  // said already: the port could not be opened
            ChannelOutcome& o = OutcomeOf(c);
            const std::string port = core_.Channel(c).PortName();
            if (std::find(visited.begin(), visited.end(), c) == visited.end()) {
                // The search stopped before it reached the channel.
                o.involved = true;
                o.lastCommand = command;
                o.message = "not searched";
                SetNotFound(c);
            }
            console_.Diagnostic("channel " + std::to_string(c) + ": no unit found on " + port +
                                " (bound by " + kSettingsFileName + ")");
        }
    }
    if (unitsNeeded_ > 0) {
        int units = 0;
        for (int c = 1; c <= kChannels; ++c) units += found(c);
        if (units < unitsNeeded_) {
            console_.Diagnostic(command + ": " + std::to_string(units) + " of " +
                                std::to_string(unitsNeeded_) + " units found (--units " +
                                std::to_string(unitsNeeded_) + ")");
            status = kExitNoUnit;
        }
    }
    return status;
}

int CommandRunner::JudgeBadChipReports(const std::string& command) {
    int status = kExitOk;
    for (int c = 1; c <= kChannels; ++c) {
        auto& bad = badChipReport_[static_cast<std::size_t>(c - 1)];
        if (!bad) continue;
        ChannelOutcome& o = OutcomeOf(c);
        console_.Diagnostic("channel " + std::to_string(c) +
                            ": the unit reported a bad chip during " + command + ": " + *bad);
        // A channel that failed or went silent on its own keeps that word.
        const bool ended = o.result || o.notFound;
        if (o.result == EndResult::Ok || !ended || !o.involved) {
            if (!o.involved) o.lastCommand = command;
            o.involved = true;
            o.message = *bad;
            SetResult(c, EndResult::Failed);
        }
        status = kExitFailed;
        bad.reset();
    }
    return status;
}

int CommandRunner::RunOnUnits(const CliCommand& command, void (Core::*handler)(),
                              bool channelOneOnly) {
    int status = kExitOk;
    if (!searched_) status = Search({"search", {}, {}, {}});
    badChipReport_.fill(std::nullopt);
    bool any = false;
    for (int c = 1; c <= (channelOneOnly ? 1 : kChannels); ++c)
        any = any || core_.Channel(c).Identified();
    if (!any) {
        if (channelOneOnly) console_.Diagnostic(command.name + ": no unit identified on channel 1");
        return WorseStatus(status, kExitNoUnit);
    }
    for (ChannelOutcome& o : outcomes_) {
        o.lostPort = false;
        o.ended.reset();
    }
    readAddressCode_.reset();
    readAddressBytes_.clear();
    status = WorseStatus(status, CallCore(handler));
    // Nothing is received inside the handler, so the channels busy now are those it started.
    const std::vector<int> started = BusyChannels();
    for (int c : started) {
        ChannelOutcome& o = OutcomeOf(c);
        o.involved = true;
        o.lastCommand = command.name;
        ClearResult(c);
        o.message.clear();
    }
    if (started.empty()) {
        if (status == kExitOk) {
            console_.Diagnostic(command.name + ": no channel started");
            status = kExitNoUnit;
        }
        return status;
    }
    BeginBars(started);
    WaitIdle(started);
    const std::vector<int> unsent = WaitSent();
    console_.EndBars();
    for (int c : started) {
        ChannelOutcome& o = OutcomeOf(c);
        if (core_.Channel(c).Busy()) continue;  // interrupted: Run reports it
        const EndResult result = Contains(unsent, c) ? Unsent(c) : Judge(c);
        if (o.lostPort) o.message = "the unit went away";
        // A line error ends the operation without a line of the log.
        if (result == EndResult::Failed && o.message.empty()) o.message = "line error";
        SetResult(c, result);
        status = WorseStatus(status, StatusOf(result));
    }
    return WorseStatus(status, JudgeBadChipReports(command.name));
}

int CommandRunner::Ports(const CliCommand&) {
    const PortList& list = core_.Search().Ports();
    if (console_.Events()) {
        std::string ports = "[";
        for (const std::string& port : list.items)
            ports += (ports.size() > 1 ? ", " : "") + JsonString(port);
        // channels[i]: the channel ports[i] is bound to, 0 for none.
        std::string channels = "[";
        const std::vector<std::string> bound = BoundPorts();
        for (const std::string& port : list.items) {
            const auto at = std::find(bound.begin(), bound.end(), port);
            const long channel = port.empty() || at == bound.end() ? 0 : at - bound.begin() + 1;
            channels += (channels.size() > 1 ? ", " : "") + std::to_string(channel);
        }
        console_.Event(JsonObject()
                           .Text("event", "ports")
                           .Raw("ports", ports + "]")
                           .Raw("channels", channels + "]")
                           .Text("text", list.text));
    } else if (list.items.empty()) {
        console_.Line(list.text);
    } else {
        for (const std::string& line : PortLines(list.items, BoundPorts())) console_.Line(line);
    }
    return kExitOk;
}

int CommandRunner::Download(const CliCommand& c) {
    return RunOnUnits(c, &Core::SpdBtnDownLoadClick, false);
}
int CommandRunner::Auto(const CliCommand& c) {
    return RunOnUnits(c, &Core::AutoSpdBtnClick, false);
}
int CommandRunner::Blank(const CliCommand& c) {
    return RunOnUnits(c, &Core::SpdBtnBlankChkClick, false);
}
int CommandRunner::Erase(const CliCommand& c) {
    return RunOnUnits(c, &Core::SpdBtnEraseClick, false);
}
int CommandRunner::Program(const CliCommand& c) {
    return RunOnUnits(c, &Core::SpdBtnProgClick, false);
}
int CommandRunner::Verify(const CliCommand& c) {
    return RunOnUnits(c, &Core::SpdBtnVerifyClick, false);
}
int CommandRunner::ReadCrc(const CliCommand& c) {
    return RunOnUnits(c, &Core::ReadChipCheckSum1Click, true);
}
int CommandRunner::ReadId(const CliCommand& c) {
    return RunOnUnits(c, &Core::ReadRV32xxChipID1Click, true);
}
int CommandRunner::ReadMemory(const CliCommand& c) {
    return RunOnUnits(c, &Core::ReadChipMemory1Click, true);
}

int CommandRunner::ReadAddress(const CliCommand& c) {
    const int status = RunOnUnits(c, &Core::ReadAddress1Click, true);
    if (Outcome(1).lastCommand != c.name) return status;
    if (Outcome(1).result == EndResult::Failed && readAddressCode_) {
        console_.Diagnostic("read-address: " + ResultText(*readAddressCode_));
        return status;
    }
    if (Outcome(1).result != EndResult::Ok) return status;
    // The window shows nothing of the bytes; here they are printed, 16 to a line.
    const std::vector<std::uint8_t>& bytes = readAddressBytes_;
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; i += 16) {
        const auto address = static_cast<std::uint32_t>(core_.Job().Settings().ReadStart + i);
        std::string line = Hex(address, 8) + ":";
        std::string hex;
        for (std::size_t j = i; j < std::min(n, i + 16); ++j) {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(bytes[j]));
            line += std::string(" ") + byte;
            hex += byte;
        }
        if (console_.Events()) {
            console_.Event(
                JsonObject().Text("event", "bytes").Number("address", address).Text("hex", hex));
        } else {
            console_.Line(line);
        }
    }
    return status;
}

int CommandRunner::Offline(const CliCommand& command) {
    const std::uint64_t before = finalReports_;
    auto reports = [this, before] { return finalReports_ - before; };
    for (ChannelOutcome& o : outcomes_) o.lostPort = false;
    // The units' bad chips are what off-line production counts, not a fault of the run.
    countingOffline_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{countingOffline_};
    int status = CallCore(&Core::StartOfflineProgrm1Click);
    std::vector<int> started;
    int unopened = 0;
    for (const int c : core_.Search().BoundChannels()) {
        const ChannelRecord& ch = core_.Channel(c);
        const bool open = ch.Port() != nullptr && ch.Port()->IsOpen();
        if (!open && status != kExitNoUnit) continue;
        ChannelOutcome& o = OutcomeOf(c);
        o.involved = true;
        o.lastCommand = command.name;
        ClearResult(c);
        o.message.clear();
        if (!open) {
            unopened = c;
            break;
        }
        started.push_back(c);
    }
    // Nothing to wait for: no port was bound or listed.
    if (started.empty() && unopened == 0) {
        console_.Diagnostic("offline: no unit started (no port bound or listed)");
        return WorseStatus(status, kExitNoUnit);
    }
    // Nothing opened: there is nothing to count, so the seconds are not waited.
    if (started.empty()) {
        const std::string port = core_.Channel(unopened).PortName();
        OutcomeOf(unopened).message = "cannot open " + port;
        console_.Diagnostic("channel " + std::to_string(unopened) + ": cannot open " + port);
        console_.Diagnostic("offline: no unit started (no port could be opened)");
        SetNotFound(unopened);
        return WorseStatus(status, kExitNoUnit);
    }
    if (unitsNeeded_ > 0 && static_cast<int>(started.size()) < unitsNeeded_) {
        console_.Diagnostic("offline: " + std::to_string(started.size()) + " of " +
                            std::to_string(unitsNeeded_) + " units started (--units " +
                            std::to_string(unitsNeeded_) + ")");
        status = WorseStatus(status, kExitNoUnit);
    }
    // The units produce on their own now; what they report is in the log, the counts and the
    // report events, not in the exit status.
    BeginBars(started);
    const int limitMs = command.seconds ? static_cast<int>(*command.seconds * 1000) : -1;
    if (command.reports) {
        const auto wanted = static_cast<std::uint64_t>(*command.reports);
        if (!PumpUntil([&] { return reports() >= wanted; }, limitMs) && !quitRequested_) {
            char text[128];
            std::snprintf(text, sizeof text, "offline: %llu of %llu reports within %g s",
                          static_cast<unsigned long long>(reports()),
                          static_cast<unsigned long long>(wanted), *command.seconds);
            // The seconds are one of the two ends of the count: the run still succeeded, the
            // shortfall is said on stderr and is in the summary's counts.
            console_.Diagnostic(text);
        }
    } else if (command.seconds) {
        PumpUntil([] { return false; }, limitMs);
    }
    const std::vector<int> unsent = WaitSent();
    console_.EndBars();
    for (int c : started) {
        ChannelOutcome& o = OutcomeOf(c);
        if (o.lostPort) o.message = "the unit went away";
        // A unit whose start request never left does not produce.
        const EndResult result = o.lostPort            ? EndResult::PortLost
                                 : Contains(unsent, c) ? Unsent(c)
                                                       : EndResult::Ok;
        SetResult(c, result);
        status = WorseStatus(status, StatusOf(result));
    }
    if (unopened != 0) {
        const std::string port = core_.Channel(unopened).PortName();
        OutcomeOf(unopened).message = "cannot open " + port;
        console_.Diagnostic("channel " + std::to_string(unopened) + ": cannot open " + port);
        SetNotFound(unopened);
    }
    return status;
}

int CommandRunner::Upgrade(const CliCommand& command) {
    if (!core_.Firmware().Loaded()) {
        core_.DoFirmwarePpgrade1Click();  // logs that the file was not found
        console_.Diagnostic(std::string("upgrade: no valid firmware file ") + kFirmwareFileName +
                            " in " + core_.Startup().startDir + " (or --firmware PATH)");
        return kExitBadInput;
    }
    return RunOnUnits(command, &Core::DoFirmwarePpgrade1Click, false);
}

// ---- the image and the project ----

int CommandRunner::SaveImage(const CliCommand& command) {
    if (const int status = RefuseExisting(command.name, command.path); status != kExitOk)
        return status;
    if (!core_.Image().Loaded()) {
        console_.Diagnostic("save-image: no image loaded (use --file, --project or read-memory)");
        return kExitBadInput;
    }
    const ObjectFileKind kind = ObjectFileKindOf(command.path);
    if (kind == ObjectFileKind::Unknown) {
        console_.Diagnostic("save-image: " + command.path +
                            ": the extension names no format (.bin, .hex, .s19 .s28 .s37 .mot "
                            ".srec)");
        return kExitBadInput;
    }
    return core_.Image().SaveImage(command.path, kind) ? kExitOk : kExitBadInput;
}

int CommandRunner::SaveProject(const CliCommand& command) {
    if (const int status = RefuseExisting(command.name, command.path); status != kExitOk)
        return status;
    // The reasons (no chip, no image, a field that is no number, a file error) are shown in
    // boxes by the core.
    return core_.Projects().SaveProject(command.path) ? kExitOk : kExitBadInput;
}

int CommandRunner::Info(const CliCommand&) {
    if (!core_.Image().Loaded()) {
        console_.Diagnostic("info: no image loaded (use --file, --project or read-memory)");
        return kExitBadInput;
    }
    core_.Image().ReportRanges(core_.Job().Settings().FlashStart, core_.Job().Settings().FlashEnd);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& panel = core_.StatusPanels()[i];
        if (panel.empty()) continue;
        if (console_.Events()) {
            console_.Event(JsonObject().Text("event", "info").Text("text", panel));
        } else {
            console_.Line(panel);
        }
    }
    return kExitOk;
}

int CommandRunner::Settings(const CliCommand&) {
    ShowSettings();
    settingsShown_ = true;
    return kExitOk;
}

void CommandRunner::ShowSettings() {
    const SettingsControls& controls = core_.Job().Controls();
    if (console_.Events()) {
        console_.Event(
            JsonObject().Text("event", "settings").Raw("settings", SettingsJson(controls, true)));
        return;
    }
    for (const std::string& line : SettingsTableLines(controls)) console_.Line(line);
}

int CommandRunner::ShowProject(const CliCommand& command) {
    // Loaded as a project named at start-up is: no box, the outcome in the log.
    projectRefused_.reset();
    const int errorsBefore = host_.ErrorBoxCount();
    if (!core_.Projects().LoadStartupProject(command.path)) {
        const bool shown = host_.ErrorBoxCount() > errorsBefore;
        const std::string why = projectRefused_ && !shown && !projectRefused_->reason.empty()
                                    ? projectRefused_->reason
                                    : std::string("cannot be loaded");
        console_.Diagnostic("show-project " + command.path + ": " + why);
        return kExitBadInput;
    }
    const JobSettings& job = core_.Job().Settings();
    const std::string chip = core_.Job().ChipConfirmed() ? job.ChipName : "";
    const std::string first = Hex(core_.Image().FileFirst(), 8);
    const std::string last = Hex(core_.Image().FileLast(), 8);
    const std::string comment = core_.Projects().State().Comment;
    settingsShown_ = true;
    if (console_.Events()) {
        console_.Event(JsonObject()
                           .Text("event", "project")
                           .Text("path", command.path)
                           .Text("chip", chip)
                           .Text("first", first)
                           .Text("last", last)
                           .Text("flash_crc", Hex(job.FlashCrc, 4))
                           .Text("comment", comment));
    } else {
        console_.Line("project: " + command.path);
        console_.Line("chip: " + chip);
        console_.Line("image: " + first + "-" + last + ", Chip Flash CRC16 " +
                      Hex(job.FlashCrc, 4));
        console_.Line("comment: " + comment);
    }
    ShowSettings();
    return kExitOk;
}

// ---- the summary ----

std::vector<std::string> CommandRunner::BoundPorts() const {
    std::vector<std::string> bound;
    for (int c = 1; c <= kChannels; ++c)
        bound.push_back(c <= core_.Channels().Count() ? core_.Channel(c).PortName() : "");
    return bound;
}

std::vector<EndRow> CommandRunner::EndRows() const {
    std::vector<EndRow> rows;
    for (int c = 1; c <= kChannels; ++c) {
        const ChannelOutcome& o = Outcome(c);
        if (!o.involved) continue;
        const ChannelRecord& ch = core_.Channel(c);
        rows.push_back({c, ch.PortName(), o.unitName, o.lastCommand, std::string(ResultName(o)),
                        ch.OkCount(), ch.NgCount()});
    }
    return rows;
}

bool CommandRunner::WriteSummary(const std::string& path, int status) const {
    std::string json = "{\n  \"exit_status\": " + std::to_string(status) + ",\n";
    if (!refusal_.empty()) json += "  \"error\": " + JsonString(refusal_) + ",\n";
    if (expectedCrc_) json += "  \"expected_crc\": " + JsonString(Hex(*expectedCrc_, 4)) + ",\n";
    json += "  \"chip\": " +
            JsonString(core_.Job().ChipConfirmed() ? core_.Job().Settings().ChipName : "") + ",\n";
    if (core_.Image().Loaded()) {
        json += "  \"image\": " +
                JsonObject()
                    .Text("first", Hex(core_.Image().FileFirst(), 8))
                    .Text("last", Hex(core_.Image().FileLast(), 8))
                    .Text("file_checksum", Hex(core_.Image().FileChecksum(), 4))
                    .Text("chip_checksum", Hex(core_.Job().Settings().ChipChecksum, 4))
                    .Text("lib_checksum", Hex(core_.Job().Settings().LibChecksum, 4))
                    .Text("flash_crc", Hex(core_.Job().Settings().FlashCrc, 4))
                    .Str() +
                ",\n";
    } else {
        json += "  \"image\": null,\n";
    }
    json += "  \"channels\": [";
    int ok = 0, failed = 0, timeout = 0, notFound = 0, lost = 0, interrupted = 0;
    std::uint64_t okChips = 0, ngChips = 0;
    bool first = true;
    for (int c = 1; c <= kChannels; ++c) {
        const ChannelOutcome& o = Outcome(c);
        if (!o.involved) continue;
        const ChannelRecord& ch = core_.Channel(c);
        json += first ? "\n    " : ",\n    ";
        first = false;
        JsonObject entry;
        entry.Number("channel", c)
            .Text("port", ch.PortName())
            .Text("unit", o.unitName)
            .Text("last_operation", o.lastCommand)
            .Text("result", ResultName(o))
            .Text("message", o.message)
            .Number("ok", ch.OkCount())
            .Number("ng", ch.NgCount());
        if (!o.chipId.empty()) entry.Text("chipId", o.chipId);
        if (const auto serial = SerialOf(c)) entry.Number("serial", *serial);
        json += entry.Str();
        ok += o.result == EndResult::Ok;
        failed += o.result == EndResult::Failed;
        timeout += o.result == EndResult::TimedOut;
        notFound += o.notFound;
        lost += o.result == EndResult::PortLost;
        interrupted += o.result == EndResult::Interrupted;
        okChips += ch.OkCount();
        ngChips += ch.NgCount();
    }
    json += first ? "],\n" : "\n  ],\n";
    if (settingsShown_) json += "  \"settings\": " + SettingsJson(core_.Job().Controls()) + ",\n";
    json += "  \"totals\": " +
            JsonObject()
                .Number("ok", ok)
                .Number("failed", failed)
                .Number("timeout", timeout)
                .Number("not_found", notFound)
                .Number("lost", lost)
                .Number("interrupted", interrupted)
                .Number("ok_chips", static_cast<std::int64_t>(okChips))
                .Number("ng_chips", static_cast<std::int64_t>(ngChips))
                .Str() +
            "\n}\n";

    // A reader never sees half a summary: a file appears whole by a rename; a link's target
    // is replaced, a terminal or FIFO written to.
    return WriteOutput(path, json).empty();
}

records::JobInfo RecordJobInfo(Core& core, const CliOptions& options, const CommandRunner& runner,
                               int channel) {
    records::JobInfo info;
    const std::string& project = core.Projects().ProjectPath();
    const std::string source = !project.empty() ? project : options.file.value_or("");
    if (!source.empty()) info.job = sys::Utf8FromPath(sys::PathFromUtf8(source).filename());
    if (runner.KeepsSerialNumbers()) {
        info.serial = runner.SerialOf(channel);
        return info;
    }
    const JobSettings& settings = core.Job().Settings();
    if (SerialNumbersOn(settings)) info.serial = settings.SnValue;
    return info;
}

}  // namespace kx::cli
