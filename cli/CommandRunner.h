// Runs kxcli's commands one after another on the core. Each command is started the way its
// window command is, then the runner keeps the Qt event loop turning (receive events, the
// 10 ms tick) until every channel it started is idle again.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CliHost.h"
#include "CliOptions.h"
#include "shell/Core.h"

namespace kx::cli {

// kxcli's exit status for the whole run.
enum ExitStatus : int {
    kExitOk = 0,
    kExitFailed = 1,    // a channel ended with a failing result code
    kExitBadInput = 2,  // bad usage or bad input
    kExitNoUnit = 3,    // a time-out, a lost or unopenable port, no unit identified
};

// The worse of two statuses: 2 over 3, 3 over 1, 1 over 0.
int WorseStatus(int a, int b);

class CommandRunner {
  public:
    CommandRunner(Core& core, CliHost& host) : core_(core), host_(host) {}

    // True when this build carries the command.
    static bool Supports(const std::string& command);

    // Runs the commands in order and returns the worst status. A quit request stops the run
    // after the step that is waiting.
    int Run(const std::vector<CliCommand>& commands);

    // SIGINT or SIGTERM: stop waiting; the caller then shuts down as the window does.
    void RequestQuit() { quitRequested_ = true; }
    bool QuitRequested() const { return quitRequested_; }

  private:
    using Handler = int (CommandRunner::*)(const CliCommand&);
    struct Entry {
        const char* name;
        Handler handler;
    };
    static const Entry* Find(const std::string& command);

    // Turns the Qt event loop until done() holds, limitMs passes (no limit when negative) or
    // a quit is requested. Returns done().
    bool PumpUntil(const std::function<bool()>& done, int limitMs);
    // The channels up to ChannelCount that are busy now.
    std::vector<int> BusyChannels() const;
    // Waits until none of the channels is busy; the 10 ms tick times out silent ones.
    bool WaitIdle(const std::vector<int>& channels);

    int Ports(const CliCommand& command);

    static const Entry kEntries[];

    Core& core_;
    CliHost& host_;
    bool quitRequested_ = false;
};

}  // namespace kx::cli
