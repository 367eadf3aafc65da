// SIGINT and SIGTERM (on Windows: Ctrl+C, Ctrl+Break, closing the console window) turned into
// a call on the main thread, so that a signal closes the program the normal way (ports
// closed, run log written).
#pragma once

#include <functional>

namespace kx {

// Installs handlers for SIGINT and SIGTERM; onSignal runs later on the thread that runs the
// Qt event loop. Call once, after the Q(Core)Application exists.
void InstallQuitSignals(std::function<void()> onSignal);

}  // namespace kx
