// Ctrl+C, Ctrl+Break and closing the console window as the quit request on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "platform/QuitSignals.h"

#include <windows.h>

#include <QCoreApplication>
#include <QMetaObject>

namespace kx {

namespace {

// Windows ends the process when the handler returns from a close, log-off or shut-down
// event, and at the latest about 5 s after the event. The handler waits, so that the main
// thread has the time to close the ports and write the run log; the process ends on its own
// once main returns.
constexpr DWORD kCloseGraceMs = 4500;

std::function<void()>* g_onSignal = nullptr;

// Runs on a thread of its own that the system starts for the event: the callback is posted
// to the event loop's thread, never run here.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || g_onSignal == nullptr) return FALSE;
    QMetaObject::invokeMethod(
        app, [] { (*g_onSignal)(); }, Qt::QueuedConnection);
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            ::Sleep(kCloseGraceMs);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void InstallQuitSignals(std::function<void()> onSignal) {
    if (g_onSignal != nullptr) {
        *g_onSignal = std::move(onSignal);
        return;
    }
    // Lives as long as the process: an event may arrive at any moment until it ends.
    g_onSignal = new std::function<void()>(std::move(onSignal));
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace kx
