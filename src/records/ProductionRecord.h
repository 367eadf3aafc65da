// The production record: one CSV line per chip outcome (an off-line unit's final report, the
// end of automatic programming on a channel), appended to a file and on the disk before the
// outcome's log line is written. It answers "which chips passed, on which channel, with which
// image, when" after the run, and after a crash or a power cut.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/Outcomes.h"
#include "records/RecordClock.h"
#include "records/RecordLine.h"
#include "system/DurableFile.h"

namespace kx::records {

// Where the lines go: one fixed file (kxcli --record FILE), or one file per local day under
// the start directory, "Log/records-YYYY-MM-DD.csv" (the window).
class RecordTarget {
  public:
    static RecordTarget FixedFile(std::filesystem::path path);
    static RecordTarget DayFiles(std::filesystem::path startDir);

    // The file for a line written at that local time.
    std::filesystem::path PathFor(const std::tm& local) const;

  private:
    RecordTarget(std::filesystem::path path, bool daily) : path_(std::move(path)), daily_(daily) {}
    std::filesystem::path path_;
    bool daily_;
};

// "records-YYYY-MM-DD.csv" for that local date.
std::string DayFileName(const std::tm& local);

// Whether path can take record lines: it does not exist, is empty, or begins with the record
// header (the full one or the shorter one of older files). Returns empty when it can, else why
// not (the file is not touched either way). kxcli checks its --record file with this before
// it starts anything. columns, when given, is set to the columns its lines take.
std::string CheckRecordFile(const std::filesystem::path& path, int* columns = nullptr);

// What the station adds to every line: where, which lot, who.
struct StationInfo {
    std::string station;
    std::string lot;
    std::string operatorName;
};

// The job as it stands: its name, and the serial number a chip started now on the channel
// asked for is given when serial numbering is on (none when it is off or not known).
struct JobInfo {
    std::string job;
    std::optional<std::uint32_t> serial;
};
using JobInfoSource = std::function<JobInfo(int channel)>;

// CheckRecordFile, and then the file opened for appending and a write of nothing made, so
// that a path that cannot take lines (a read-only file or folder, a path below a plain file)
// is refused before anything starts. A file this made is removed again: a run without a
// chip outcome still leaves no file. Returns empty when the path can take lines, else why not.
std::string TryRecordFile(const std::filesystem::path& path);

class ProductionRecord {
  public:
    ProductionRecord(RecordTarget target, RecordClock& clock)
        : target_(std::move(target)), clock_(clock) {}
    ~ProductionRecord();
    ProductionRecord(const ProductionRecord&) = delete;
    ProductionRecord& operator=(const ProductionRecord&) = delete;

    // Takes every outcome; writes a line for the chip outcomes and keeps the start times
    // that cycle times are measured from. Returns a text for the log when this outcome's line
    // could not be written while the one before could: a record that cannot be written costs
    // one error line, not one per chip, and later lines are tried again quietly. Once a line
    // is written again, the next failure is reported anew.
    std::optional<std::string> OnOutcome(const Outcome& outcome);
    // A text for the log, once, when the last line went to a new file because the open one
    // was no longer the file at its path (deleted, or replaced by another).
    std::optional<std::string> TakeNotice();
    // Chip outcomes whose line could not be written, since the record was made.
    std::uint64_t LinesLost() const;

    // Off (the default), every line is on the disk when OnOutcome returns. On, OnOutcome
    // hands the line to the file with one write and a thread of the record's own flushes it
    // to the disk, so that the data sync does not hold up the caller; whoever shows outcomes
    // waits until LinesSettled() covers a line before showing its outcome. Turning it off
    // waits for the lines in flight. onSettled, when given, is called on the record's thread
    // each time lines have settled (to wake whoever waits to show them).
    void SetBackgroundSync(bool on, std::function<void()> onSettled = {});
    // Lines handed to the file since the record was made; of those, the ones settled: on the
    // disk, or counted lost because their sync failed. Equal whenever no sync is in flight.
    std::uint64_t LinesWritten() const;
    std::uint64_t LinesSettled() const;
    // The text for the log when a background sync failed while the record was writing well,
    // once; its lines are counted in LinesLost.
    std::optional<std::string> TakeSyncError();

    void SetStation(StationInfo station) { station_ = std::move(station); }
    // Asked when automatic programming starts on a channel (the serial number its chip is
    // given) and for each off-line report.
    void SetJobSource(JobInfoSource source) { jobSource_ = std::move(source); }

  private:
    JobInfo CurrentJob(int channel) const { return jobSource_ ? jobSource_(channel) : JobInfo{}; }

    std::optional<std::string> Write(RecordLine line, const WallTime& now);
    std::string WriteToFile(const std::filesystem::path& path, const RecordLine& line);
    std::string OpenFile(const std::filesystem::path& path);
    // Before the file is closed or another opened: no sync in flight, and what the open file
    // holds unsynced synced now.
    void SettleOpenFile();
    // With syncMutex_ held: the lines up to upTo are settled, counted lost when error says
    // their sync failed (path names the file in the log line).
    void Settle(std::uint64_t upTo, const std::string& error, const std::string& path);
    void SyncLoop();

    RecordTarget target_;
    RecordClock& clock_;
    system::DurableFile file_;
    std::filesystem::path openPath_;
    bool needsHeader_ = false;
    int columns_ = kRecordColumns;  // of the open file
    StationInfo station_;
    JobInfoSource jobSource_;
    std::map<int, JobInfo> autoJob_;  // channel -> the job its automatic programming began with
    // Written before the next line: the line end a torn last line of the file lacks.
    std::string lineEnd_;
    bool failing_ = false;
    std::uint64_t linesLost_ = 0;
    std::optional<std::string> notice_;
    std::map<int, std::int64_t> autoStarted_;  // channel -> monotonic ms
    std::map<int, std::int64_t> lastFinal_;    // channel -> monotonic ms of its last final report

    // The background sync. The thread touches only file_'s SyncData, and only while
    // syncInFlight_; the file is closed or opened only while it is not.
    mutable std::mutex syncMutex_;
    std::condition_variable syncWanted_;
    std::condition_variable syncDone_;
    std::thread syncThread_;
    bool background_ = false;
    bool stopSync_ = false;
    bool syncInFlight_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t settled_ = 0;
    std::string syncPathText_;  // the open file, for a sync error's text
    std::optional<std::string> syncError_;
    std::function<void()> onSettled_;
};

}  // namespace kx::records
