// The production record beside a program's message log: every outcome goes to the record
// before its log line is written, and the one error line of a record that cannot be written
// goes into the log after the line of the outcome that failed, so the log still reads in the
// order things happened and the outcome's own line stays next to what tells it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/ProductionRecord.h"

namespace kx::records {

class RecordKeeper {
  public:
    // logLine appends a time-stamped line to the message log.
    using LogLine = std::function<void(const std::string&)>;
    // Told once, with the error line, after the first line of the run that could not be
    // written has been logged: kxcli prints it and tells an error event, the window shows
    // an error box.
    using FailureListener = std::function<void(const std::string&)>;

    RecordKeeper(RecordTarget target, RecordClock& clock, LogLine logLine)
        : record_(std::move(target), clock), logLine_(std::move(logLine)) {}

    // From Host::OnOutcome: the record line is on the disk when this returns, or with
    // SetBackgroundSync(true) once LinesSettled() reaches LinesWritten() as it is now.
    void OnOutcome(const Outcome& outcome);
    // After a log line has been passed on: the error kept for the outcome before it is logged
    // now. The host calls this last, as the new line may move the log's lines in memory.
    void AfterLogLine() { TellError(); }
    // On the 10 ms tick: an error of an outcome that has no log line of its own.
    void Tick() { TellError(); }

    void SetFailureListener(FailureListener listener) { onFailure_ = std::move(listener); }
    // The station, lot and operator every line names, and where its job and serial come from.
    void SetStation(StationInfo station) { record_.SetStation(std::move(station)); }
    void SetJobSource(JobInfoSource source) { record_.SetJobSource(std::move(source)); }
    // Chip outcomes whose line could not be written in this run: a run with any is no
    // success.
    std::uint64_t LinesLost() const { return record_.LinesLost(); }

    // ProductionRecord::SetBackgroundSync. A sync that fails in the background is told like a
    // failed write, by the next AfterLogLine or Tick; turning it off tells it at once.
    void SetBackgroundSync(bool on, std::function<void()> onSettled = {}) {
        record_.SetBackgroundSync(on, std::move(onSettled));
        if (!on) TellError();
    }
    std::uint64_t LinesWritten() const { return record_.LinesWritten(); }
    std::uint64_t LinesSettled() const { return record_.LinesSettled(); }

  private:
    void TellError();

    ProductionRecord record_;
    LogLine logLine_;
    FailureListener onFailure_;
    // Lines for the log, in order: a new file's notice, then an error.
    std::vector<std::string> texts_;
    std::optional<std::string> firstFailure_;
    bool failureTold_ = false;
};

}  // namespace kx::records
