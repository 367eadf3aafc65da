#include "log/RunLogFile.h"

#include <system_error>

#include "log/MessageLog.h"
#include "system/Files.h"

namespace kx {

namespace fs = std::filesystem;

namespace {

// name, or stem + "-n" + ".log" for n >= 2.
fs::path NumberedName(const fs::path& folder, const std::string& name, int n) {
    if (n < 2) return folder / name;
    return folder / (name.substr(0, name.size() - 4) + "-" + std::to_string(n) + ".log");
}

bool FileExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

RunLogFile::~RunLogFile() {
    // Left under the name it was created with: the lines written so far stay on disk.
    if (file_.IsOpen()) WriteWaiting();
}

void RunLogFile::SetFolder(const std::string& folder) { folder_ = sys::PathFromUtf8(folder); }

bool RunLogFile::Add(const std::string& line, std::size_t count) {
    if (count > runlog::kMinLines) due_ = true;
    if (waitingLines_ >= runlog::kMaxWaitingLines) {
        ++droppedTotal_;
        lost_ = true;
        return dropped_++ == 0;
    }
    waiting_ += line;
    waiting_ += "\r\n";
    ++waitingLines_;
    // A file that failed is tried again by the tick, not by every line.
    if (failing_ || !due_ || !HasFolder()) return false;
    if (!file_.IsOpen() || waiting_.size() >= runlog::kBufferBytes) Flush();
    return false;
}

void RunLogFile::Open() {
    // Named after the creation time while it grows. A file of that name from another run
    // (closed within this second, or left by a crash) is never overwritten: the growing file
    // takes the next free "-N" name. The creation itself refuses a taken name, so two
    // programs starting at once cannot both take one.
    const std::string name = RunLogFileName(clock_ ? clock_() : std::tm{});
    for (int n = 1; n <= runlog::kMaxNameSuffix; ++n) {
        const fs::path path = NumberedName(folder_, name, n);
        const std::string error = file_.Create(path);
        if (error.empty()) {
            path_ = path;
            return;
        }
        if (error != system::kNameTaken) break;
    }
    failing_ = true;
}

bool RunLogFile::WriteWaiting() {
    std::string text = std::move(waiting_);
    waiting_.clear();
    const std::size_t lines = text.size();
    if (dropped_ > 0) {
        // The gap is told where it is, after the lines that waited for the file.
        text += "Run log file: " + std::to_string(dropped_) +
                " lines are missing here; the Log folder could not be written.\r\n";
    }
    // One write, cut back when it stops short: the file never holds part of a line.
    if (!file_.Append(text, system::DurableFile::Sync::None).empty()) {
        text.resize(lines);
        waiting_ = std::move(text);
        failing_ = true;
        return false;
    }
    waitingLines_ = 0;
    dropped_ = 0;
    failing_ = false;
    return true;
}

void RunLogFile::Flush() {
    ticks_ = 0;
    flushSoon_ = false;
    if (!due_ || !HasFolder() || (waiting_.empty() && dropped_ == 0)) return;
    if (!file_.IsOpen()) {
        Open();
        if (!file_.IsOpen()) return;
    }
    WriteWaiting();
}

void RunLogFile::Tick() {
    if (waiting_.empty() && dropped_ == 0) {
        ticks_ = 0;
        return;
    }
    if (flushSoon_ || ++ticks_ >= runlog::kFlushTicks) Flush();
}

void RunLogFile::CloseForClear() {
    if (due_) {
        Flush();
        if (!waiting_.empty() || dropped_ > 0) lost_ = true;
    }
    // A log of 6 lines or fewer since the last clear leaves no file, as at close.
    file_.Close();
    path_.clear();
    waiting_.clear();
    waitingLines_ = 0;
    dropped_ = 0;
    due_ = false;
    failing_ = false;
    flushSoon_ = false;
    ticks_ = 0;
}

void RunLogFile::Finish(const std::tm& now) {
    if (!due_ || !HasFolder()) return;
    Flush();
    const bool whole = waiting_.empty() && dropped_ == 0 && file_.IsOpen();
    file_.Close();
    // A file removed while it was open took every line with it: that is a lost run log too.
    if (!whole || !FileExists(path_)) {
        lost_ = true;
        return;
    }
    // Another run that closed within the same second keeps its file: this one takes the next
    // free "-N" name.
    const std::string name = RunLogFileName(now);
    for (int n = 1; n <= runlog::kMaxNameSuffix; ++n) {
        const fs::path closing = NumberedName(folder_, name, n);
        if (closing == path_) return;
        const std::error_code ec =
            sys::MoveFileNoReplace(sys::Utf8FromPath(path_), sys::Utf8FromPath(closing));
        if (!ec) {
            path_ = closing;
            return;
        }
        if (ec != std::errc::file_exists) break;
    }
    lost_ = true;
}

bool RunLogFile::TakeError() {
    if (!lost_ || errorTaken_) return false;
    errorTaken_ = true;
    return true;
}

}  // namespace kx
