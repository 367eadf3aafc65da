// The two seams through which the core reaches the outside world: a serial port per
// channel, and the host (operator dialogs, beep, clock, port listing, view refresh).
// The desktop window, kxcli and the tests each implement them in their own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/Outcomes.h"

namespace kx {

// Why a serial port could not be opened, as far as the system tells.
enum class PortOpenFailure : std::uint8_t {
    Unknown,
    Missing,       // no such device: unplugged, or a wrong name
    Busy,          // another program holds it
    NoPermission,  // the operator may not open it
};

// One channel's serial port. Incoming bytes, line errors and hang-ups are not pulled from
// here: the shell feeds them to the core as events (Core::OnReceiveData and friends).
class SerialPort {
  public:
    virtual ~SerialPort() = default;
    // Opens the named device at 1,000,000 baud 8N2 without flow control. False when the
    // device cannot be opened; the core then raises "Error opening serial port" with the
    // port's name and OpenFailure().
    virtual bool Open(const std::string& name) = 0;
    // Why the last Open failed.
    virtual PortOpenFailure OpenFailure() const { return PortOpenFailure::Unknown; }
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Queues a copy of the bytes and returns at once. False when the port is closed or
    // n is 0; nothing is sent then.
    virtual bool Write(const std::uint8_t* data, std::size_t n) = 0;
    // Bytes queued by Write that have not left yet (0 for a port that sends at once): a port
    // closed before they leave drops them.
    virtual std::size_t BytesToWrite() const { return 0; }
};

// Where a serial adapter delivers what happens on its port, on the main thread.
class PortEvents {
  public:
    virtual ~PortEvents() = default;
    // A chunk of received bytes (at most a few KiB at a time).
    virtual void OnReceiveData(int channel, const std::uint8_t* data, std::size_t n) = 0;
    // A line error (framing, parity, overrun): the receive state is cleared.
    virtual void OnReceiveError(int channel) = 0;
    // The device went away (unplugged, far side closed): the adapter has closed the port.
    virtual void OnRequestHangup(int channel) = 0;
};

// What the core shows or asks; the shells redraw from the core's data on Changed().
enum class View : std::uint8_t {
    Gauges,        // position, maximum, colour or layout of a gauge
    InfoPanel,     // the device caption above the log
    PortList,      // ComboBoxCOM items or text
    StatusBar,     // status-bar panel texts
    Log,           // the message log was cleared (appends come through OnLogLine)
    Layout,        // gauge layout and log height after start-up
    ChipPage,      // show the "Chip Setting" page
    ToolbarFocus,  // the toolbar becomes the active control
    MainGrid,      // the main flash grid's range or the image bytes changed
    EepGrid,       // the EEP grid (shown, hidden or refilled)
    Job,           // chip fields, settings controls or labels changed
};

struct ChipSelection;

// A file chosen in an open or save dialog; filterIndex counts the dialog's filters from 1.
struct FileChoice {
    std::string path;
    int filterIndex = 1;
};

class Host {
  public:
    virtual ~Host() = default;
    // An information box with one OK button.
    virtual void MessageBox(const std::string& text) = 0;
    // A warning box with one OK button; without a window of its own a host shows it as it
    // shows an information box.
    virtual void WarningBox(const std::string& text) { MessageBox(text); }
    // The application's standard error box: a platform error that ends the handler
    // that raised it (a port that cannot be opened, a file error, a bad number).
    virtual void ErrorBox(const std::string& text) = 0;
    virtual void Beep() = 0;
    // Local wall-clock time for log stamps and file names.
    virtual std::tm Now() = 0;
    // A short wait inside a handler (the device search waits 30 ms per port).
    virtual void SleepMs(int ms) = 0;
    // The serial ports usable for programmer units, in any order.
    virtual std::vector<std::string> UsableSerialPorts() = 0;
    // Serial adapters that exist but cannot be opened for lack of permission.
    virtual std::vector<std::string> PortsWithoutPermission() { return {}; }
    // ---- modal questions; the defaults answer like a dialog closed without OK ----
    // The chip selection dialog; true when it was closed with OK (selection then holds the
    // chosen chip).
    virtual bool RunChipDialog(ChipSelection& selection) {
        (void)selection;
        return false;
    }
    // The file-offset dialog, opened on initialText; empty when closed without OK.
    virtual std::optional<std::string> AskBinaryOffset(const std::string& initialText) {
        (void)initialText;
        return std::nullopt;
    }
    // The read-address dialog: start address text and count text.
    virtual std::optional<std::pair<std::string, std::string>> AskReadAddress(
        const std::string& addressText, const std::string& countText) {
        (void)addressText;
        (void)countText;
        return std::nullopt;
    }
    // Open and save dialogs with the given filter ("Name|*.ext|…") and preselected filter.
    virtual std::optional<FileChoice> AskOpenFileName(const std::string& filter, int filterIndex) {
        (void)filter;
        (void)filterIndex;
        return std::nullopt;
    }
    virtual std::optional<FileChoice> AskSaveFileName(const std::string& filter, int filterIndex) {
        (void)filter;
        (void)filterIndex;
        return std::nullopt;
    }
    // The same dialogs under a caption of their own (the project-file dialogs). A shell that
    // shows no captions answers them as the plain questions above.
    virtual std::optional<FileChoice> AskOpenFileNameTitled(const std::string& title,
                                                            const std::string& filter,
                                                            int filterIndex) {
        (void)title;
        return AskOpenFileName(filter, filterIndex);
    }
    virtual std::optional<FileChoice> AskSaveFileNameTitled(const std::string& title,
                                                            const std::string& filter,
                                                            int filterIndex) {
        (void)title;
        return AskSaveFileName(filter, filterIndex);
    }

    // The fixed-data dialog ("Config S/N Constant"), modal; it writes through
    // Core::WriteFixedData. The default closes it at once, like Cancel.
    virtual void RunConfigSNDialog() {}

    // A line was appended to the message log: the channel it tells of (0 for a line of no
    // channel) and its text without the time stamp and the channel prefix come with it.
    virtual void OnLogLine(const std::string& line, int channel, std::string_view text) {
        (void)line;
        (void)channel;
        (void)text;
    }
    // Some data that a view renders has changed.
    virtual void Changed(View what) { (void)what; }
    // Something happened (see Outcomes.h): reported just before the log line that tells it.
    virtual void OnOutcome(const Outcome& outcome) { (void)outcome; }
};

}  // namespace kx
