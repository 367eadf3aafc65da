// The run log file as it grows: created in the Log folder once the message log holds more
// than 6 lines, every later line appended, and named after the close time when the program
// closes. A crash or power cut loses at most the lines of the last flush interval.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "system/DurableFile.h"

namespace kx {

namespace runlog {
// Lines buffered in memory are written out at least this often (10 ms ticks), well inside
// the one second a crash may cost.
inline constexpr int kFlushTicks = 25;
// A burst of lines between two ticks is written out once it holds this many bytes.
inline constexpr std::size_t kBufferBytes = 64 * 1024;
// A log of more lines than this leaves a run log file.
inline constexpr std::size_t kMinLines = 6;
// While the file cannot be written its lines wait in memory, at most this many; later lines
// are counted and left out.
inline constexpr std::size_t kMaxWaitingLines = 100000;
// Names tried for one file: the time's own name, then "-2" … up to this.
inline constexpr int kMaxNameSuffix = 1000;
}  // namespace runlog

class RunLogFile {
  public:
    using Clock = std::function<std::tm()>;

    RunLogFile() = default;
    ~RunLogFile();
    RunLogFile(const RunLogFile&) = delete;
    RunLogFile& operator=(const RunLogFile&) = delete;

    // The time that names a file when it is created.
    void SetClock(Clock clock) { clock_ = std::move(clock); }
    // The folder the file goes to (StartDir/Log). Until it is known, every line waits in
    // memory; after it, only the first 6 lines of the log wait.
    void SetFolder(const std::string& folder);
    bool HasFolder() const { return !folder_.empty(); }

    // A line was appended to the log; count is the log's line count with it. Returns true
    // for the first line left out since lines were last kept (the file could not be written
    // and kMaxWaitingLines wait already): the caller says so once in the log.
    bool Add(const std::string& line, std::size_t count);
    // "Clear Information": the file written so far is completed and closed under its own
    // name; the next lines start a new file once more than 6 of them are logged.
    void CloseForClear();
    // Writes the waiting lines out to the file (creating it when it does not exist yet).
    void Flush();
    // Flush on the next tick (the end of an operation: its last line is logged after it).
    void FlushSoon() { flushSoon_ = true; }
    // The 10 ms tick; a file that could not be written is tried again at each flush.
    void Tick();
    // At close: the last lines written, the file closed and renamed to the name of the close
    // time, or "-2", "-3" … of it when another file has that name.
    void Finish(const std::tm& now);

    // True once, when the run log of this run lost lines (left out while the folder could
    // not be written, or still unwritten at a clear or at close, or the file gone or not
    // renamed at close): the caller shows "Write Log File error!".
    bool TakeError();
    // The file being written, or the finished file after Finish; empty when there is none.
    const std::filesystem::path& Path() const { return path_; }
    // Lines waiting in memory for the file, and lines left out since start-up.
    std::size_t WaitingLines() const { return waitingLines_; }
    std::uint64_t DroppedLines() const { return droppedTotal_; }

  private:
    void Open();
    bool WriteWaiting();

    Clock clock_;
    std::filesystem::path folder_;
    system::DurableFile file_;
    std::filesystem::path path_;
    // Whole lines, each with its CR LF, not yet in the file.
    std::string waiting_;
    std::size_t waitingLines_ = 0;
    // Lines left out since the file last took its waiting lines; told in the file then.
    std::uint64_t dropped_ = 0;
    std::uint64_t droppedTotal_ = 0;
    bool due_ = false;      // the log holds more than 6 lines: the file is due
    bool failing_ = false;  // the last write or creation failed; tried again at flushes
    bool lost_ = false;
    bool errorTaken_ = false;
    bool flushSoon_ = false;
    int ticks_ = 0;
};

}  // namespace kx
