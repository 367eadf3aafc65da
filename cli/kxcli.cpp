// kxcli: the programmer host without a window, for production lines and scripts. It runs the
// desktop program's start-up in the start directory, then the commands of its command line,
// and closes the way the window closes (ports closed, run log written).
#include <QCoreApplication>
#include <QEventLoop>
#include <QSysInfo>
#include <QTimer>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "CliHost.h"
#include "CliOptions.h"
#include "CommandRunner.h"
#include "Console.h"
#include "JobListings.h"
#include "OutputFiles.h"
#include "app/Core.h"
#include "app/Version.h"
#include "platform/CommandLine.h"
#include "platform/QtSerialPort.h"
#include "platform/QuitSignals.h"
#include "records/RecordKeeper.h"
#include "records/RecordStats.h"
#include "system/Files.h"
#include "system/InstanceLock.h"

namespace {

using namespace kx;
using namespace kx::cli;

// The runner waits on the Qt event loop: receive events and the 10 ms tick.
class QtEventPump : public EventPump {
  public:
    std::int64_t NowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Sleeps until an event comes. (The overload with a time limit returns at once when
    // nothing is pending, which would spin.)
    void WaitForEvents() override {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
};

// A usage error: one line, not the whole help.
int Usage(const std::string& error) {
    std::fputs(UsageErrorLine(error).c_str(), stderr);
    return kExitBadInput;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = CommandLineArguments(argc, argv);
    std::optional<std::string> lockedEnv;
    if (const char* locked = std::getenv("KX_LOCKED")) lockedEnv = locked;
    const ParseResult parsed = ParseCommandLine(args, lockedEnv);
    CliOptions options = parsed.options;

    // Paths on the command line are meant from where kxcli was started, not from --dir.
    auto absolute = [](std::string& path) {
        if (path == kStdoutName) return;
        std::error_code ec;
        const auto full = std::filesystem::absolute(sys::PathFromUtf8(path), ec);
        if (!ec) path = sys::Utf8FromPath(full);
    };
    if (options.file) absolute(*options.file);
    for (std::string& more : options.more) absolute(more);
    if (options.project) absolute(*options.project);
    if (options.json) absolute(*options.json);
    if (options.html) absolute(*options.html);
    if (options.record) absolute(*options.record);
    if (options.firmware) absolute(*options.firmware);
    for (CliCommand& command : options.commands)
        if (!command.path.empty()) absolute(command.path);

    // The files the run reads or appends to: the summary never takes the place of one.
    std::vector<std::string> inputs = options.more;
    for (const auto& path : {options.file, options.project, options.record, options.firmware})
        if (path) inputs.push_back(*path);
    const std::string jsonRefused =
        options.json && !options.stats ? RefuseJsonTarget(*options.json, inputs) : std::string();
    // A run refused for bad usage still leaves its summary, so that no earlier run's summary
    // is read as this run's; never in place of a file the run reads.
    auto refuse = [&](const std::string& reason) {
        if (options.json && !options.help && jsonRefused.empty() &&
            (!options.stats || RefuseJsonTarget(*options.json, options.statsFiles).empty())) {
            if (const std::string why =
                    WriteOutput(*options.json, RefusedSummary(kExitBadInput, reason));
                !why.empty())
                std::fprintf(stderr, "kxcli: cannot write the summary %s: %s\n",
                             options.json->c_str(), why.c_str());
        }
        return Usage(reason);
    };
    if (!parsed.ok) return refuse(parsed.error);
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    }
    // The catalogue is data of the program: no start-up.
    if (options.chips) {
        if (options.json) {
            if (const std::string why = WriteOutput(*options.json, ChipsJson()); !why.empty()) {
                std::fprintf(stderr, "kxcli: cannot write %s: %s\n", options.json->c_str(),
                             why.c_str());
                return kExitBadInput;
            }
            if (*options.json == kStdoutName) return kExitOk;
        }
        for (const std::string& line : ChipTableLines()) std::printf("%s\n", line.c_str());
        return kExitOk;
    }
    if (options.version) {
        std::fputs(VersionLine("kxcli").c_str(), stdout);
        return kExitOk;
    }
    // Reading records back needs neither units nor the start-up.
    if (options.stats) {
        records::StatsFilter filter;
        if (options.since) filter.since = records::ParseTimeFilter(*options.since);
        if (options.until) filter.until = records::ParseTimeFilter(*options.until);
        filter.lot = options.lot;
        filter.station = options.station;
        filter.job = options.job;
        return RunStatsCommand(options.statsFiles, options.json, std::cout, std::cerr, filter,
                               options.html);
    }
    if (!jsonRefused.empty()) return refuse("--json " + *options.json + " " + jsonRefused);
    if (options.commands.empty()) return refuse("no command given");
    for (const CliCommand& command : options.commands)
        if (!CommandRunner::Supports(command.name))
            return refuse("unknown command " + command.name);

            // A reader of stdout that goes away (a pipe into a script that has seen enough) must
            // not end the run before its ports are closed and its run log and summary are written.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kxcli");

    Console console(options.events);
    console.SetColor(UseColor(options.color, Console::StderrIsTerminal(), std::getenv("NO_COLOR")));
    CliHost host(console);
    std::array<std::unique_ptr<QtSerialPort>, kChannels> ports;
    std::array<SerialPort*, kChannels> portPointers{};
    for (int i = 0; i < kChannels; ++i) {
        ports[static_cast<std::size_t>(i)] = std::make_unique<QtSerialPort>(i + 1);
        portPointers[static_cast<std::size_t>(i)] = ports[static_cast<std::size_t>(i)].get();
    }
    Core core(host, portPointers);
    QtEventPump pump;
    CommandRunner runner(core, host, console, pump);
    if (options.identMs) runner.SetIdentMs(*options.identMs);
    runner.SetQuiet(options.quiet);
    if (options.units) runner.SetUnitsNeeded(*options.units);
    if (options.alarmNg) runner.SetAlarmNg(*options.alarmNg);
    // The runner passes every port event on to the core and notes hang-ups and line errors.
    for (auto& port : ports) port->SetSink(&runner);

    // Every run that got this far ends with its summary, also one that could not start.
    auto finish = [&](int status) {
        if (options.json && !runner.WriteSummary(*options.json, status)) {
            console.Diagnostic("cannot write the summary " + *options.json);
            status = WorseStatus(status, kExitBadInput);
        }
        runner.EmitEnd(status);
        // The table per channel, for a person at a terminal (or asked for with --table); not
        // among --events' objects, and not with --quiet unless asked for.
        const bool terminal = Console::StdoutIsTerminal();
        if (!options.events &&
            (options.table || (terminal && !options.quiet && !runner.EndRows().empty()))) {
            const bool colour = UseColor(options.color, terminal, std::getenv("NO_COLOR"));
            std::fputs(EndTable(runner.EndRows(), colour).c_str(), stdout);
            std::fflush(stdout);
        }
        return status;
    };

    if (options.dir) {
        std::error_code ec;
        std::filesystem::current_path(sys::PathFromUtf8(*options.dir), ec);
        if (ec) {
            const std::string reason =
                "cannot use " + *options.dir + " as start directory: " + ec.message();
            console.Diagnostic(reason);
            runner.SetRefusal(reason);
            return finish(kExitBadInput);
        }
    }
    std::error_code ec;
    const std::string startDir = sys::Utf8FromPath(std::filesystem::current_path(ec));
    if (ec) {
        console.Diagnostic("no current directory: " + ec.message());
        return finish(kExitBadInput);
    }

    // One program per start directory for the commands that open ports: a window or another
    // kxcli on the folder holds its units. Commands that touch no port run beside them.
    system::InstanceLock instanceLock;
    if (CommandRunner::NeedsStartDirLock(options.commands)) {
        switch (instanceLock.Acquire(sys::PathFromUtf8(startDir))) {
            case system::InstanceLock::State::Taken:
                host.ErrorBox(AnotherInstanceText(startDir, instanceLock.HolderId()));
                return finish(kExitNoUnit);
            case system::InstanceLock::State::Failed:
                console.Diagnostic(InstanceLockFailedText(startDir, instanceLock.Why()));
                break;
            default:
                break;
        }
    }

    // Somebody else's file is never appended to, and a file that cannot take lines is no
    // place for them: both are refused before any unit is touched.
    records::SystemRecordClock recordClock;
    std::unique_ptr<records::RecordKeeper> record;
    if (options.record) {
        if (const std::string refused = records::TryRecordFile(*options.record); !refused.empty()) {
            console.Diagnostic("--record " + *options.record + ": " + refused);
            runner.SetRefusal("--record " + *options.record + ": " + refused);
            return finish(kExitBadInput);
        }
        record = std::make_unique<records::RecordKeeper>(
            records::RecordTarget::FixedFile(*options.record), recordClock,
            [&core](const std::string& text) { core.Log().LogLine(text); });
        runner.SetRecord(record.get());
        // The data sync of each line runs beside the event loop, so that the other channels'
        // requests do not wait for the disk; the output after an outcome waits for its line
        // instead (the runner releases it; a settled line wakes the loop).
        record->SetBackgroundSync(true, [&app] {
            QMetaObject::invokeMethod(
                &app, [] {}, Qt::QueuedConnection);
        });
        record->SetStation(
            {options.station ? *options.station : QSysInfo::machineHostName().toStdString(),
             options.lot.value_or(""), options.operatorName});
        record->SetJobSource([&core, &options, &runner](int channel) {
            return RecordJobInfo(core, options, runner, channel);
        });
    }

    QTimer timer1;
    timer1.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer1, &QTimer::timeout, [&runner] { runner.Tick(); });
    timer1.start(10);

    InstallQuitSignals([&runner] { runner.RequestQuit(); });

    int status = kExitOk;
    // The start-up of the window. Its error box means the settings file could not be read.
    core.FormShow(startDir, {});
    if (host.ErrorBoxCount() > 0) status = kExitBadInput;

    // Bad job options leave nothing worth running: no command starts.
    if (status == kExitOk) status = runner.ApplyJobOptions(options);
    if (status == kExitOk) status = runner.Run(options.commands);
    // The lines in flight settle, and what waited for them is shown; from here (the outcomes
    // of the close) every line is on the disk before its outcome is handled on.
    if (record) {
        record->SetBackgroundSync(false);
        runner.ReleaseOutput();
    }

    // A run log that cannot be written is lost output: the run does not end as a success.
    if (!core.FormClose()) status = WorseStatus(status, kExitBadInput);
    // So is a record line that could not be written, up to the last one.
    if (record && record->LinesLost() > 0) status = WorseStatus(status, kExitBadInput);
    timer1.stop();
    console.EndBars();
    return finish(status);
}
