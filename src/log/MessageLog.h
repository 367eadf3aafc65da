// The message log (InfoMemo's lines) and the run log file that grows with it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "log/RunLogFile.h"

namespace kx {

// The separator line written before file summaries and operations: 43 dots.
inline constexpr const char* kSeparatorLine = "...........................................";

// Formats of the C library's locale: %x is the short date, %X the long time.
std::string ShortDate(const std::tm& t);
std::string LongTime(const std::tm& t);

// "VozIRID" + date + "_" + time with every "-", "/" and ":" replaced by "_".
std::string RunLogFileName(const std::tm& t);

class MessageLog {
  public:
    using Clock = std::function<std::tm()>;
    // Sees every appended line with the channel it tells of (0 for none) and its text without
    // the time stamp and channel prefix.
    using Listener =
        std::function<void(const std::string& line, int channel, std::string_view text)>;

    MessageLog(Clock clock, Listener onAppend)
        : clock_(std::move(clock)), onAppend_(std::move(onAppend)) {
        runLog_.SetClock(clock_);
    }

    // "> " + time + " " + text. A line whose text names its channel itself (a time-out, an
    // upgrade) passes that channel on to the listener; the line is the same either way.
    void LogLine(const std::string& text, int channel = 0);
    // "> " + time + " Channel " + n + ": " + text
    void LogChannelLine(int channel, const std::string& text);
    // The text alone, without time stamp.
    void Raw(const std::string& text);
    // Empties the log. The run log file made so far is completed and kept under its own name;
    // the next lines start a new one.
    void Clear();

    // The lines the log still keeps in memory: those since the last production log was
    // written (all of them until the first one). Older lines are in the run log file.
    const std::vector<std::string>& Lines() const { return lines_; }
    // A production log now holds Lines(): they are let go.
    void ProductionLogWritten() {
        lines_.clear();
        lines_.shrink_to_fit();
    }

    // The run log file goes to logDir from now on (start-up).
    void StartRunLog(const std::string& logDir) { runLog_.SetFolder(logDir); }
    // The 10 ms tick: buffered lines reach the file at least every quarter second.
    void Tick() { runLog_.Tick(); }
    // Buffered lines to the file now (a final report), or on the next tick (an operation's end).
    void FlushRunLog() { runLog_.Flush(); }
    void FlushRunLogSoon() { runLog_.FlushSoon(); }
    // At close: nothing when the log holds 6 lines or fewer; otherwise the run log file is
    // completed, every line followed by CR LF, and named dir/VozIRID<date>_<time>.log after
    // now, or "-2", "-3" … of it when that name is taken. logDir is used when start-up never
    // named one.
    void FinishRunLog(const std::string& logDir, const std::tm& now);
    // True once, when the run log of this run lost lines.
    bool TakeRunLogError() { return runLog_.TakeError(); }
    // Lines waiting in memory for a run log file that cannot be written, and lines left out.
    std::size_t RunLogWaitingLines() const { return runLog_.WaitingLines(); }
    std::uint64_t RunLogDroppedLines() const { return runLog_.DroppedLines(); }
    // The run log file being written (or written, after FinishRunLog); empty when none.
    std::string RunLogPath() const { return runLog_.Path().string(); }

  private:
    void Append(std::string line, int channel, std::string_view text);

    Clock clock_;
    Listener onAppend_;
    std::vector<std::string> lines_;
    std::size_t count_ = 0;
    RunLogFile runLog_;
};

}  // namespace kx
