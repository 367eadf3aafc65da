#include "CommandRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <cstdio>

namespace kx::cli {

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

// The commands this build carries; the rest of the command set is refused before start-up.
const CommandRunner::Entry CommandRunner::kEntries[] = {
    {"ports", &CommandRunner::Ports},
};

const CommandRunner::Entry* CommandRunner::Find(const std::string& command) {
    for (const Entry& entry : kEntries)
        if (command == entry.name) return &entry;
    return nullptr;
}

bool CommandRunner::Supports(const std::string& command) { return Find(command) != nullptr; }

int CommandRunner::Run(const std::vector<CliCommand>& commands) {
    int status = kExitOk;
    for (const CliCommand& command : commands) {
        if (quitRequested_) break;
        const Entry* entry = Find(command.name);
        if (entry == nullptr) return WorseStatus(status, kExitBadInput);
        status = WorseStatus(status, (this->*entry->handler)(command));
        // Whatever a command left running is finished before the next one starts.
        if (!WaitIdle(BusyChannels())) break;
    }
    // An interrupted run did not finish what it started.
    if (quitRequested_) status = WorseStatus(status, kExitNoUnit);
    return status;
}

bool CommandRunner::PumpUntil(const std::function<bool()>& done, int limitMs) {
    QDeadlineTimer deadline =
        limitMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(limitMs);
    while (!done()) {
        if (quitRequested_ || deadline.hasExpired()) return done();
        // The 10 ms tick wakes the loop, so neither a deadline nor a quit is missed for long.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

std::vector<int> CommandRunner::BusyChannels() const {
    std::vector<int> busy;
    for (int c = 1; c <= core_.ChannelCount && c <= kChannels; ++c)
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

}  // namespace kx::cli
