// The run log file as it grows: created in the Log folder once the message log holds more
// than 6 lines, every later line appended, and named after the close time when the program
// closes. A crash or power cut loses at most the lines of the last flush interval.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kx {

namespace runlog {
// Lines buffered in memory are written out at least this often (10 ms ticks), well inside
// the one second a crash may cost.
inline constexpr int kFlushTicks = 25;
// A burst of lines between two ticks is written out once it holds this many bytes.
inline constexpr std::size_t kBufferBytes = 64 * 1024;
// A log of more lines than this leaves a run log file.
inline constexpr std::size_t kMinLines = 6;
}  // namespace runlog

class RunLogFile {
  public:
    RunLogFile() = default;
    ~RunLogFile();
    RunLogFile(const RunLogFile&) = delete;
    RunLogFile& operator=(const RunLogFile&) = delete;

    // The folder the file goes to (StartDir/Log). Until it is known, every line waits in
    // memory; after it, only the first 6 lines of the log wait.
    void SetFolder(const std::string& folder);
    bool HasFolder() const { return !folder_.empty(); }

    // A line was appended to the log; count is the log's line count with it, clock the time
    // that names a file created for it.
    void Add(const std::string& line, std::size_t count, const std::function<std::tm()>& clock);
    // The log was cleared: the file made so far goes away (the run log holds what the log
    // holds at close), and the next one starts with the next 7 lines.
    void Discard();
    // Writes the buffered lines out to the file.
    void Flush();
    // Flush on the next tick (the end of an operation: its last line is logged after it).
    void FlushSoon() { flushSoon_ = true; }
    // The 10 ms tick.
    void Tick();
    // At close, with the log's line count: the last lines written, the file closed and
    // renamed to the name of the close time (replacing a file of that name).
    void Finish(std::size_t count, const std::tm& now);

    // True once, for the first failure of the run: the caller shows "Write Log File error!".
    bool TakeError();
    // The file being written, or the finished file after Finish; empty when there is none.
    const std::filesystem::path& Path() const { return path_; }

  private:
    // The file I/O of the run log, kept to these functions.
    bool CreateFile(const std::filesystem::path& path);
    bool WriteOut();
    bool CloseFile();
    static bool RenameFile(const std::filesystem::path& from, const std::filesystem::path& to);
    static void RemoveFile(const std::filesystem::path& path);
    static bool FileExists(const std::filesystem::path& path);

    void Open(const std::tm& now);
    void Fail();

    std::filesystem::path folder_;
    std::vector<std::string> waiting_;
    std::string buffer_;
    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    bool failed_ = false;
    bool errorPending_ = false;
    bool errorTaken_ = false;
    bool flushSoon_ = false;
    int ticks_ = 0;
};

}  // namespace kx
