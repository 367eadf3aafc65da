#include "log/RunLogFile.h"

#include <system_error>

#include "log/MessageLog.h"
#include "system/Files.h"

namespace kx {

namespace fs = std::filesystem;

RunLogFile::~RunLogFile() {
    // Left under the name it was created with: the lines written so far stay on disk.
    if (file_ != nullptr) {
        WriteOut();
        CloseFile();
    }
}

void RunLogFile::SetFolder(const std::string& folder) { folder_ = sys::PathFromUtf8(folder); }

void RunLogFile::Add(const std::string& line, std::size_t count,
                     const std::function<std::tm()>& clock) {
    if (failed_) return;
    if (file_ == nullptr) {
        waiting_.push_back(line);
        if (HasFolder() && count > runlog::kMinLines) Open(clock());
        return;
    }
    buffer_ += line;
    buffer_ += "\r\n";
    if (buffer_.size() >= runlog::kBufferBytes) Flush();
}

void RunLogFile::Open(const std::tm& now) {
    // Named after the creation time while it grows. A file of that name from another run
    // (closed within this second, or left by a crash) is not overwritten: the growing file
    // takes the next free "-N" name, a form no finished run log has.
    const std::string name = RunLogFileName(now);
    const std::string stem = name.substr(0, name.size() - 4);
    fs::path path = folder_ / name;
    for (int n = 2; FileExists(path); ++n)
        path = folder_ / (stem + "-" + std::to_string(n) + ".log");
    if (!CreateFile(path)) {
        Fail();
        return;
    }
    path_ = path;
    for (const std::string& line : waiting_) {
        buffer_ += line;
        buffer_ += "\r\n";
    }
    waiting_.clear();
    waiting_.shrink_to_fit();
    Flush();
}

void RunLogFile::Discard() {
    if (file_ != nullptr) {
        CloseFile();
        RemoveFile(path_);
    }
    path_.clear();
    buffer_.clear();
    waiting_.clear();
    failed_ = false;
    flushSoon_ = false;
    ticks_ = 0;
}

void RunLogFile::Flush() {
    ticks_ = 0;
    flushSoon_ = false;
    if (file_ == nullptr || buffer_.empty()) return;
    if (!WriteOut()) Fail();
}

void RunLogFile::Tick() {
    if (file_ == nullptr) return;
    if (flushSoon_ || ++ticks_ >= runlog::kFlushTicks) Flush();
}

void RunLogFile::Finish(std::size_t count, const std::tm& now) {
    if (failed_ || count <= runlog::kMinLines) return;
    if (file_ == nullptr) {
        // A log that never reached its folder (start-up did not run): written now, whole.
        if (!HasFolder()) return;
        Open(now);
        if (file_ == nullptr) return;
    }
    Flush();
    if (failed_) return;
    // A file removed while it was open took every line with it: that is a failed run log too.
    if (!CloseFile() || !FileExists(path_)) {
        Fail();
        return;
    }
    const fs::path closing = folder_ / RunLogFileName(now);
    if (closing != path_) {
        if (!RenameFile(path_, closing)) {
            Fail();
            return;
        }
        path_ = closing;
    }
}

void RunLogFile::Fail() {
    if (file_ != nullptr) CloseFile();
    failed_ = true;
    buffer_.clear();
    waiting_.clear();
    if (!errorTaken_) errorPending_ = true;
}

bool RunLogFile::TakeError() {
    if (!errorPending_) return false;
    errorPending_ = false;
    errorTaken_ = true;
    return true;
}

// ---- file I/O ----

bool RunLogFile::CreateFile(const fs::path& path) {
    file_ = sys::OpenFile(sys::Utf8FromPath(path), "wb");
    return file_ != nullptr;
}

bool RunLogFile::WriteOut() {
    // fflush hands the bytes to the operating system: a killed program loses nothing that
    // was flushed.
    const bool ok = std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size() &&
                    std::fflush(file_) == 0;
    buffer_.clear();
    return ok;
}

bool RunLogFile::CloseFile() {
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

bool RunLogFile::RenameFile(const fs::path& from, const fs::path& to) {
    return !sys::MoveFileReplacing(sys::Utf8FromPath(from), sys::Utf8FromPath(to));
}

void RunLogFile::RemoveFile(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

bool RunLogFile::FileExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace kx
