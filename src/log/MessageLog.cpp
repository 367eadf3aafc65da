#include "log/MessageLog.h"

namespace kx {

namespace {

std::string Format(const char* format, const std::tm& t) {
    char text[128];
    const std::size_t n = std::strftime(text, sizeof text, format, &t);
    return std::string(text, n);
}

}  // namespace

std::string ShortDate(const std::tm& t) { return Format("%x", t); }

std::string LongTime(const std::tm& t) { return Format("%X", t); }

std::string RunLogFileName(const std::tm& t) {
    std::string name = "VozIRID" + ShortDate(t) + "_" + LongTime(t);
    // The prefix holds no separator, so every one of the date and time is replaced.
    for (char& c : name) {
        if (c == '-' || c == '/' || c == ':') c = '_';
    }
    return name + ".log";
}

void MessageLog::Append(std::string line, int channel, std::string_view text) {
    ++count_;
    const bool leftOut = runLog_.Add(line, count_);
    lines_.push_back(std::move(line));
    if (onAppend_) {
        // The text is the end of the line; it is taken from the line as kept, not from the
        // caller's string.
        const std::string& kept = lines_.back();
        onAppend_(kept, channel, std::string_view(kept).substr(kept.size() - text.size()));
    }
    // Once per gap; this line itself is left out of the file as well.
    if (leftOut)
        LogLine("Cannot write the run log file: " + std::to_string(runlog::kMaxWaitingLines) +
                " lines wait for it, later lines are left out and counted.");
}

void MessageLog::Clear() {
    lines_.clear();
    lines_.shrink_to_fit();
    count_ = 0;
    runLog_.CloseForClear();
}

void MessageLog::LogLine(const std::string& text, int channel) {
    Append("> " + LongTime(clock_()) + " " + text, channel, text);
}

void MessageLog::LogChannelLine(int channel, const std::string& text) {
    Append("> " + LongTime(clock_()) + " Channel " + std::to_string(channel) + ": " + text, channel,
           text);
}

void MessageLog::Raw(const std::string& text) { Append(text, 0, text); }

void MessageLog::FinishRunLog(const std::string& logDir, const std::tm& now) {
    if (!runLog_.HasFolder()) runLog_.SetFolder(logDir);
    runLog_.Finish(now);
}

}  // namespace kx
