// Where kxcli's output goes. stdout carries the message log (plain lines, or one JSON object a
// line with --events) and what the commands print; stderr carries the boxes and diagnostics
// and, only when it is a terminal, one progress bar per channel, redrawn in place.
//
// The bars sit below everything else on the terminal. Before any line is written to a stream
// that shows on the same terminal they are erased, and drawn again after it, so a log line
// never lands inside a bar. Redraws for gauge changes are throttled; a line written always
// redraws at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "JsonText.h"
#include "channels/ChannelRecord.h"

namespace kx::cli {

class Console {
  public:
    explicit Console(bool events);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Whether stdout / stderr is a terminal.
    static bool StdoutIsTerminal();
    static bool StderrIsTerminal();
    // Colour in the progress bars (a failed channel's bar red); on by default.
    void SetColor(bool on) { color_ = on; }

    // --events: stdout carries JSON objects instead of plain lines.
    bool Events() const { return events_; }

    // A plain line on stdout.
    void Line(const std::string& text);
    // One event object on stdout, on a line of its own, with "t" after its "event" field: the
    // seconds since the console was made, to the millisecond.
    void Event(const JsonObject& event);
    // The monotonic clock in milliseconds that "t" is read from; the count starts again now.
    void SetClock(std::function<std::int64_t()> clockMs);
    // "kxcli: " + text on stderr.
    void Diagnostic(const std::string& text);

    // ---- output that waits for the production record ----

    // Lines, events and diagnostics from now on wait until Release is given a count of
    // settled record lines of at least mark (the record lines written so far), so that no
    // outcome is shown before its record line is on the disk. They keep their order, and an
    // event keeps the "t" of when it was made.
    void HoldUntil(std::uint64_t mark) {
        if (mark > holdMark_) holdMark_ = mark;
    }
    // Writes what waited for settled record lines up to settled.
    void Release(std::uint64_t settled);

    // ---- progress bars ----
    // Starts a group of bars, one per channel, labelled with the channel's port.
    void BeginBars(const std::vector<int>& channels, const std::vector<std::string>& labels);
    // A channel's gauge changed; channels outside the group are ignored.
    void UpdateBar(int channel, const Gauge& gauge);
    // Redraws changed bars when the throttle allows it (called every 10 ms).
    void Tick();
    // The last state is drawn and stays on the terminal as it is; the group ends.
    void EndBars();

  private:
    struct Bar {
        int channel = 0;
        std::string label;
        Gauge gauge;
    };
    // Writes text to stream with the bars taken out of the way when they share its terminal.
    void Write(std::FILE* stream, bool sharesTerminal, const std::string& text);
    void WriteNow(std::FILE* stream, bool sharesTerminal, const std::string& text);
    void Erase();
    void Draw();
    std::string BarLine(const Bar& bar, int columns) const;

    struct Held {
        std::FILE* stream;
        bool sharesTerminal;
        std::string text;
        std::uint64_t mark;
    };
    std::deque<Held> held_;
    std::uint64_t holdMark_ = 0;
    std::uint64_t released_ = 0;

    bool events_;
    bool color_ = true;
    std::function<std::int64_t()> clockMs_;
    std::int64_t startMs_ = 0;
    bool barsEnabled_ = false;
    bool stdoutSharesTerminal_ = false;
    std::vector<Bar> bars_;
    int drawnLines_ = 0;
    bool dirty_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace kx::cli
