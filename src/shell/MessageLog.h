// The message log (InfoMemo's lines) and the run log file written at close.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace kx {

// Formats of the C library's locale: %x is the short date, %X the long time.
std::string ShortDate(const std::tm& t);
std::string LongTime(const std::tm& t);

// "VozIRID" + date + "_" + time with every "-", "/" and ":" replaced by "_".
std::string RunLogFileName(const std::tm& t);

class MessageLog {
  public:
    using Clock = std::function<std::tm()>;
    using Listener = std::function<void(const std::string&)>;

    MessageLog(Clock clock, Listener onAppend)
        : clock_(std::move(clock)), onAppend_(std::move(onAppend)) {}

    // "> " + time + " " + text
    void LogLine(const std::string& text);
    // "> " + time + " Channel " + n + ": " + text
    void LogChannelLine(int channel, const std::string& text);
    // The text alone, without time stamp.
    void Raw(const std::string& text);
    void Clear() { lines_.clear(); }

    const std::vector<std::string>& Lines() const { return lines_; }

    // The run log file: nothing when the log holds 6 lines or fewer; otherwise every line
    // followed by CR LF into dir/VozIRID<date>_<time>.log, replacing a file of that name.
    // Returns false when the file could not be written.
    bool WriteRunLog(const std::string& logDir, const std::tm& now) const;

  private:
    void Append(std::string line);

    Clock clock_;
    Listener onAppend_;
    std::vector<std::string> lines_;
};

}  // namespace kx
