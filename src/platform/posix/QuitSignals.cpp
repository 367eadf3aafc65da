#include "platform/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

namespace kx {

namespace {

// The signal handler only writes a byte into one end of a socket pair; the notifier on the
// other end runs the callback from the event loop.
int g_signalFds[2] = {-1, -1};
std::function<void()>* g_onSignal = nullptr;

void HandleQuitSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    // Non-blocking: when the pipe is full a wake-up is already pending.
    [[maybe_unused]] const ssize_t written = ::write(g_signalFds[0], &byte, 1);
    errno = savedErrno;
}

}  // namespace

void InstallQuitSignals(std::function<void()> onSignal) {
    if (g_onSignal != nullptr) {
        *g_onSignal = std::move(onSignal);
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0) return;
    ::fcntl(g_signalFds[0], F_SETFL, ::fcntl(g_signalFds[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(g_signalFds[1], F_SETFL, ::fcntl(g_signalFds[1], F_GETFL) | O_NONBLOCK);
    // Lives as long as the process: a signal may arrive at any moment until it ends.
    g_onSignal = new std::function<void()>(std::move(onSignal));

    auto* notifier =
        new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[64];
        bool signalled = false;
        while (::read(g_signalFds[1], buffer, sizeof buffer) > 0) signalled = true;
        if (signalled && *g_onSignal) (*g_onSignal)();
    });

    struct sigaction action {};
    action.sa_handler = HandleQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace kx
