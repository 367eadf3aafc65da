/*
 * Answers the core's requests for a user, a clock, a delay and serial ports without a window. Both
 * kinds of box pass through Box, which writes a diagnostic and, when events are on, a JSON event.
 * Where a listener, replacement function or prepared answer is set on the object, the call uses
 * it; otherwise it falls back to the console, the system or the text the core offered.
 */
#include "CliHost.h"

#include <chrono>
#include <thread>

#include "host/BoxEnglish.h"
#include "platform/PortListing.h"
#include "system/LocalTime.h"

namespace kx::cli {

// Only the diagnostic carries the prefix; the event keeps the bare text, and its english field is
// left out when BoxEnglish returns nothing.
void CliHost::Box(const char* kind, const std::string& prefix, const std::string& text) {
    // The window's Chinese texts as they are, with their English meaning after them.
    console_.Diagnostic(prefix + WithEnglish(text));
    if (console_.Events()) {
        JsonObject event;
        event.Text("event", "box").Text("kind", kind).Text("text", text);
        if (const std::string_view english = BoxEnglish(text); !english.empty())
            event.Text("english", std::string(english));
        console_.Event(event);
    }
}

void CliHost::MessageBox(const std::string& text) {
    ++messageBoxes_;
    Box("message", "", text);
}

void CliHost::ErrorBox(const std::string& text) {
    ++errorBoxes_;
    Box("error", "error: ", text);
}

std::tm CliHost::Now() { return kx::sys::LocalNow(); }

void CliHost::SleepMs(int ms) {
    // A replacement gets the value unchanged, zero and negative included; only the real sleep
    // skips those.
    if (sleep) {
        sleep(ms);
    } else if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

std::vector<std::string> CliHost::UsableSerialPorts() {
    return listUsablePorts ? listUsablePorts() : kx::UsableSerialPorts();
}

// A unit the operator may not open is named in the log with the fix, as in the window.
std::vector<std::string> CliHost::PortsWithoutPermission() {
    return listPortsWithoutPermission ? listPortsWithoutPermission()
                                      : kx::SerialPortsWithoutPermission();
}

void CliHost::OnOutcome(const Outcome& outcome) {
    if (outcomeListener) outcomeListener(outcome);
}

void CliHost::OnLogLine(const std::string& line, int channel, std::string_view text) {
    if (logListener) {
        logListener(line, channel, text);
    } else {
        console_.Line(line);
    }
}

void CliHost::Changed(View what) {
    if (changedListener) changedListener(what);
}

std::optional<std::string> CliHost::AskBinaryOffset(const std::string& initialText) {
    // An empty answer still counts as an answer, and the result holds a string in both cases.
    return offsetAnswer ? *offsetAnswer : initialText;
}

std::optional<std::pair<std::string, std::string>> CliHost::AskReadAddress(
    const std::string& addressText, const std::string& countText) {
    if (readAddressAnswer) return readAddressAnswer;
    return std::make_pair(addressText, countText);
}

}  // namespace kx::cli
