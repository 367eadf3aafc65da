#include "CommandRunner.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "link/KorvexComS.h"

namespace kx::cli {

namespace {

// Queued frames leave on the event loop; a port closed before that would drop them (the
// start request that ends a download, the off-line start requests).
constexpr int kDrainMs = 100;

const char* const kPortOpenError = "Error opening serial port";

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

int StatusOf(ChannelResult result) {
    switch (result) {
        case ChannelResult::Failed:
            return kExitFailed;
        case ChannelResult::Timeout:
        case ChannelResult::NotFound:
            return kExitNoUnit;
        default:
            return kExitOk;
    }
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

const char* ResultName(ChannelResult result) {
    switch (result) {
        case ChannelResult::Ok:
            return "ok";
        case ChannelResult::Failed:
            return "failed";
        case ChannelResult::Timeout:
            return "timeout";
        case ChannelResult::NotFound:
            return "not-found";
        default:
            return "none";
    }
}

const CommandRunner::Entry CommandRunner::kEntries[] = {
    {"ports", &CommandRunner::Ports},
    {"search", &CommandRunner::Search},
    {"download", &CommandRunner::Download},
    {"auto", &CommandRunner::Auto},
    {"blank", &CommandRunner::Blank},
    {"erase", &CommandRunner::Erase},
    {"program", &CommandRunner::Program},
    {"verify", &CommandRunner::Verify},
    {"read-crc", &CommandRunner::ReadCrc},
    {"read-id", &CommandRunner::ReadId},
    {"read-address", &CommandRunner::ReadAddress},
    {"read-memory", &CommandRunner::ReadMemory},
    {"offline", &CommandRunner::Offline},
    {"save-image", &CommandRunner::SaveImage},
    {"info", &CommandRunner::Info},
};

CommandRunner::CommandRunner(Core& core, CliHost& host) : core_(core), host_(host) {
    host_.logListener = [this](const std::string& line) { NoteUnitName(line); };
}

const CommandRunner::Entry* CommandRunner::Find(const std::string& command) {
    for (const Entry& entry : kEntries)
        if (command == entry.name) return &entry;
    return nullptr;
}

bool CommandRunner::Supports(const std::string& command) { return Find(command) != nullptr; }

// ---- the job options ----

int CommandRunner::ApplyJobOptions(const CliOptions& o) {
    host_.offsetAnswer = o.offset;
    host_.readAddressAnswer = o.readAddress;
    const int boxesBefore = host_.ErrorBoxCount();
    if (o.chip && !core_.SelectChipByName(*o.chip)) {
        std::fprintf(stderr, "kxcli: unknown chip %s\n", o.chip->c_str());
        return kExitBadInput;
    }
    // A load that fails shows its reason (file, line) in the error box and the log. A bad
    // --offset shows the conversion error and the file still loads at the flash start, which
    // is not what was asked for: that is bad input too.
    if (o.file && (!core_.OpenObjectFile(*o.file) || host_.ErrorBoxCount() > boxesBefore))
        return kExitBadInput;
    for (const std::string& more : o.more)
        if (!core_.LoadMoreData(more) || host_.ErrorBoxCount() > boxesBefore) return kExitBadInput;
    for (const auto& [name, value] : o.sets) {
        std::string error;
        if (!SetControl(core_.Controls, name, value, error)) {
            std::fprintf(stderr, "kxcli: --set: %s\n", error.c_str());
            return kExitBadInput;
        }
    }
    core_.CheckBoxCtrlClick();
    core_.ChkBoxAutoClick();
    // A command line has no earlier collection to rely on (the program command uses the last
    // one); a field that is no number shows the conversion error.
    if (!core_.CollectJobSettings()) return kExitBadInput;
    return kExitOk;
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
        // A unit unplugged at any time is a lost port.
        for (ChannelOutcome& o : outcomes_) {
            if (o.lostPort) {
                o.result = ChannelResult::Timeout;
                status = WorseStatus(status, kExitNoUnit);
            }
        }
    }
    // An interrupted run did not finish what it started.
    if (quitRequested_) status = WorseStatus(status, kExitNoUnit);
    return status;
}

void CommandRunner::Tick() {
    // A busy channel on its last tick that is idle after the tick was timed out (the core
    // has logged its time-out line).
    std::array<bool, kChannels> expiring{};
    for (int c = 1; c <= kChannels; ++c) {
        const ChannelRecord& ch = core_.Channel(c);
        expiring[static_cast<std::size_t>(c - 1)] = ch.Busy && ch.TimeoutTicks <= 1;
    }
    core_.Timer1Timer();
    for (int c = 1; c <= kChannels; ++c)
        if (expiring[static_cast<std::size_t>(c - 1)] && !core_.Channel(c).Busy)
            OutcomeOf(c).timedOut = true;
}

void CommandRunner::OnReceiveData(int channel, const std::uint8_t* data, std::size_t n) {
    core_.OnReceiveData(channel, data, n);
}

void CommandRunner::OnReceiveError(int channel) {
    if (channel >= 1 && channel <= kChannels && core_.Channel(channel).Busy)
        OutcomeOf(channel).lineError = true;
    core_.OnReceiveError(channel);
}

void CommandRunner::OnRequestHangup(int channel) {
    if (channel >= 1 && channel <= kChannels) {
        OutcomeOf(channel).lostPort = true;
        std::fprintf(stderr, "kxcli: channel %d: the unit went away (%s)\n", channel,
                     core_.Channel(channel).PortName.c_str());
    }
    core_.OnRequestHangup(channel);
}

bool CommandRunner::PumpUntil(const std::function<bool()>& done, int limitMs) {
    QDeadlineTimer deadline =
        limitMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(limitMs);
    while (!done()) {
        if (quitRequested_ || deadline.hasExpired()) return done();
        // Sleeps until an event comes; the 10 ms tick is one, so neither a deadline nor a quit
        // is missed for long. (The overload with a time limit returns at once when nothing is
        // pending, which would spin.)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

std::vector<int> CommandRunner::BusyChannels() const {
    std::vector<int> busy;
    for (int c = 1; c <= kChannels; ++c)
        if (core_.Channel(c).Busy) busy.push_back(c);
    return busy;
}

bool CommandRunner::WaitIdle(const std::vector<int>& channels) {
    return PumpUntil(
        [this, &channels] {
            for (int c : channels)
                if (core_.Channel(c).Busy) return false;
            return true;
        },
        -1);
}

int CommandRunner::CallCore(void (Core::*handler)()) {
    const int messages = host_.MessageBoxCount();
    const int errors = host_.ErrorBoxCount();
    (core_.*handler)();
    int status = kExitOk;
    // The commands' information boxes ("请选择并确认芯片型号！", "请加载目标文件！") mean
    // the command could not start.
    if (host_.MessageBoxCount() > messages) status = kExitBadInput;
    if (host_.ErrorBoxCount() > errors)
        status = WorseStatus(status,
                             host_.LastErrorBox() == kPortOpenError ? kExitNoUnit : kExitBadInput);
    return status;
}

void CommandRunner::NoteUnitName(const std::string& line) {
    // "> TIME Channel N: 找到设备：NAME!"
    static const std::string kFound = "找到设备：";
    const auto channelAt = line.find(" Channel ");
    const auto foundAt = line.find(": " + kFound);
    if (channelAt == std::string::npos || foundAt == std::string::npos || foundAt < channelAt)
        return;
    const std::string number = line.substr(channelAt + 9, foundAt - channelAt - 9);
    if (number.size() != 1 || number[0] < '1' || number[0] > '0' + kChannels) return;
    std::string name = line.substr(foundAt + 2 + kFound.size());
    if (!name.empty() && name.back() == '!') name.pop_back();
    OutcomeOf(number[0] - '0').unitName = name;
}

ChannelResult CommandRunner::Judge(int channel) const {
    const ChannelOutcome& o = Outcome(channel);
    const ChannelRecord& ch = core_.Channel(channel);
    if (o.timedOut || o.lostPort) return ChannelResult::Timeout;
    if (o.lineError) return ChannelResult::Failed;
    if (ch.gauge.colour == GaugeColour::Red) return ChannelResult::Failed;
    if (ch.Operation == OperationCode::Idle) return ChannelResult::Ok;
    // The read-address reply only ends the wait; its status is judged here.
    if (ch.Operation == OperationCode::ReadAddress)
        return IsSuccess(CheckResponse(ch, ch.PacketLength)) ? ChannelResult::Ok
                                                             : ChannelResult::Failed;
    // Ended without a result: a reply the operation has no handler for.
    return ChannelResult::Failed;
}

// ---- the device search and the unit commands ----

int CommandRunner::BoundChannels() const {
    // The search and the off-line start bind list entry i to channel i + 1.
    const std::size_t listed = core_.Ports().items.size();
    return static_cast<int>(
        std::min<std::size_t>({core_.ChannelCount, std::size_t{kChannels}, listed}));
}

int CommandRunner::Search(const CliCommand& command) {
    searched_ = true;
    for (ChannelOutcome& o : outcomes_) o.unitName.clear();
    int status = CallCore(&Core::BitBtnFindDevClick);
    const int reach = BoundChannels();
    std::vector<int> visited;
    for (int c = 1; c <= reach; ++c) {
        const ChannelRecord& ch = core_.Channel(c);
        const bool open = ch.Port != nullptr && ch.Port->IsOpen();
        if (!open && status != kExitNoUnit) continue;
        ChannelOutcome& o = OutcomeOf(c);
        o.involved = true;
        o.lastCommand = command.name;
        o.result = ChannelResult::NotFound;
        o.timedOut = o.lostPort = o.lineError = false;
        if (open) {
            visited.push_back(c);
        } else {
            std::fprintf(stderr, "kxcli: channel %d: cannot open %s\n", c, ch.PortName.c_str());
            break;  // the search stopped here
        }
    }
    // Replies come as receive events; stop early once every visited unit has answered.
    PumpUntil(
        [this, &visited] {
            for (int c : visited) {
                const ChannelRecord& ch = core_.Channel(c);
                if (!ch.Identified && ch.Port->IsOpen()) return false;
            }
            return true;
        },
        identMs_);
    // An upgrade that an identification started is finished before anything else.
    WaitIdle(BusyChannels());
    bool any = false;
    for (int c : visited) {
        if (core_.Channel(c).Identified) {
            OutcomeOf(c).result = ChannelResult::Ok;
            any = true;
        }
    }
    if (!any) {
        std::fprintf(stderr, "kxcli: no unit identified\n");
        status = WorseStatus(status, kExitNoUnit);
    }
    return status;
}

int CommandRunner::RunOnUnits(const CliCommand& command, void (Core::*handler)(),
                              bool channelOneOnly) {
    int status = kExitOk;
    if (!searched_) status = Search({"search", {}, {}, {}});
    bool any = false;
    for (int c = 1; c <= (channelOneOnly ? 1 : kChannels); ++c)
        any = any || core_.Channel(c).Identified;
    if (!any) {
        if (channelOneOnly)
            std::fprintf(stderr, "kxcli: %s: no unit identified on channel 1\n",
                         command.name.c_str());
        return WorseStatus(status, kExitNoUnit);
    }
    for (ChannelOutcome& o : outcomes_) o.timedOut = o.lostPort = o.lineError = false;
    status = WorseStatus(status, CallCore(handler));
    // Nothing is received inside the handler, so the channels busy now are those it started.
    const std::vector<int> started = BusyChannels();
    for (int c : started) {
        ChannelOutcome& o = OutcomeOf(c);
        o.involved = true;
        o.lastCommand = command.name;
        o.result = ChannelResult::None;
    }
    if (started.empty()) {
        if (status == kExitOk) {
            std::fprintf(stderr, "kxcli: %s: no channel started\n", command.name.c_str());
            status = kExitNoUnit;
        }
        return status;
    }
    WaitIdle(started);
    PumpUntil([] { return false; }, kDrainMs);
    for (int c : started) {
        ChannelOutcome& o = OutcomeOf(c);
        if (core_.Channel(c).Busy) continue;  // interrupted: Run reports it
        o.result = Judge(c);
        status = WorseStatus(status, StatusOf(o.result));
    }
    return status;
}

int CommandRunner::Ports(const CliCommand&) {
    const PortList& list = core_.Ports();
    if (list.items.empty()) {
        std::printf("%s\n", list.text.c_str());
    } else {
        for (const std::string& port : list.items) std::printf("%s\n", port.c_str());
    }
    std::fflush(stdout);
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
    const ChannelRecord& ch = core_.Channel(1);
    if (Outcome(1).lastCommand != c.name) return status;
    if (Outcome(1).result == ChannelResult::Failed && ch.Operation == OperationCode::ReadAddress) {
        std::fprintf(stderr, "kxcli: read-address: %s\n",
                     ResultText(CheckResponse(ch, ch.PacketLength)).c_str());
        return status;
    }
    if (Outcome(1).result != ChannelResult::Ok) return status;
    // The window shows nothing of the bytes; here they are printed, 16 to a line.
    const std::size_t declared = ch.PacketBuffer[6] | ch.PacketBuffer[7] << 8;
    const std::size_t held = ch.PacketLength >= 10 ? ch.PacketLength - 10u : 0u;
    const std::size_t n = std::min({declared, held, static_cast<std::size_t>(core_.Job.ReadCount)});
    for (std::size_t i = 0; i < n; i += 16) {
        std::printf("0x%08X:", static_cast<unsigned>(core_.Job.ReadStart + i));
        for (std::size_t j = i; j < std::min(n, i + 16); ++j)
            std::printf(" %02X", static_cast<unsigned>(ch.PacketBuffer[8 + j]));
        std::printf("\n");
    }
    std::fflush(stdout);
    return status;
}

int CommandRunner::Offline(const CliCommand& command) {
    auto reports = [this] {
        std::uint64_t n = 0;
        for (int c = 1; c <= kChannels; ++c)
            n += std::uint64_t{core_.Channel(c).OkCount} + core_.Channel(c).NgCount;
        return n;
    };
    const std::uint64_t before = reports();
    int status = CallCore(&Core::StartOfflineProgrm1Click);
    const int reach = BoundChannels();
    for (int c = 1; c <= reach; ++c) {
        const ChannelRecord& ch = core_.Channel(c);
        const bool open = ch.Port != nullptr && ch.Port->IsOpen();
        if (!open && status != kExitNoUnit) continue;
        ChannelOutcome& o = OutcomeOf(c);
        o.involved = true;
        o.lastCommand = command.name;
        o.result = open ? ChannelResult::Ok : ChannelResult::NotFound;
        if (!open) break;
    }
    // The units produce on their own now; the production results are in the log and the
    // counts, not in the exit status.
    const int limitMs = command.seconds ? static_cast<int>(*command.seconds * 1000) : -1;
    if (command.reports) {
        const auto wanted = static_cast<std::uint64_t>(*command.reports);
        PumpUntil([&] { return reports() - before >= wanted; }, limitMs);
    } else if (command.seconds) {
        PumpUntil([] { return false; }, limitMs);
    }
    PumpUntil([] { return false; }, kDrainMs);
    return status;
}

// ---- the image ----

int CommandRunner::SaveImage(const CliCommand& command) {
    if (!core_.ImageLoaded) {
        std::fprintf(stderr, "kxcli: save-image: no image loaded (use --file or read-memory)\n");
        return kExitBadInput;
    }
    const ObjectFileKind kind = ObjectFileKindOf(command.path);
    if (kind == ObjectFileKind::Unknown) {
        std::fprintf(stderr,
                     "kxcli: save-image: %s: the extension names no format "
                     "(.bin, .hex, .s19 .s28 .s37 .mot .srec)\n",
                     command.path.c_str());
        return kExitBadInput;
    }
    return core_.SaveImage(command.path, kind) ? kExitOk : kExitBadInput;
}

int CommandRunner::Info(const CliCommand&) {
    if (!core_.ImageLoaded) {
        std::fprintf(stderr, "kxcli: info: no image loaded (use --file or read-memory)\n");
        return kExitBadInput;
    }
    core_.ReportRanges(core_.Job.FlashStart, core_.Job.FlashEnd);
    for (std::size_t i = 0; i < 3; ++i)
        if (!core_.StatusPanels()[i].empty()) std::printf("%s\n", core_.StatusPanels()[i].c_str());
    std::fflush(stdout);
    return kExitOk;
}

// ---- the summary ----

bool CommandRunner::WriteSummary(const std::string& path, int status) const {
    std::string json = "{\n  \"exit_status\": " + std::to_string(status) + ",\n";
    json += "  \"chip\": " + JsonString(core_.ChipConfirmed ? core_.Job.ChipName : "") + ",\n";
    json += "  \"channels\": [";
    int ok = 0, failed = 0, timeout = 0, notFound = 0;
    std::uint64_t okChips = 0, ngChips = 0;
    bool first = true;
    for (int c = 1; c <= kChannels; ++c) {
        const ChannelOutcome& o = Outcome(c);
        if (!o.involved) continue;
        const ChannelRecord& ch = core_.Channel(c);
        json += first ? "\n" : ",\n";
        first = false;
        json += "    {\"channel\": " + std::to_string(c) +
                ", \"port\": " + JsonString(ch.PortName) + ", \"unit\": " + JsonString(o.unitName) +
                ", \"last_operation\": " + JsonString(o.lastCommand) + ", \"result\": \"" +
                ResultName(o.result) + "\", \"ok\": " + std::to_string(ch.OkCount) +
                ", \"ng\": " + std::to_string(ch.NgCount) + "}";
        ok += o.result == ChannelResult::Ok;
        failed += o.result == ChannelResult::Failed;
        timeout += o.result == ChannelResult::Timeout;
        notFound += o.result == ChannelResult::NotFound;
        okChips += ch.OkCount;
        ngChips += ch.NgCount;
    }
    json += first ? "],\n" : "\n  ],\n";
    json += "  \"totals\": {\"ok\": " + std::to_string(ok) +
            ", \"failed\": " + std::to_string(failed) +
            ", \"timeout\": " + std::to_string(timeout) +
            ", \"not_found\": " + std::to_string(notFound) +
            ", \"ok_chips\": " + std::to_string(okChips) +
            ", \"ng_chips\": " + std::to_string(ngChips) + "}\n}\n";

    // A reader never sees half a summary: the whole file appears at once by the rename.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << json;
        out.flush();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

}  // namespace kx::cli
