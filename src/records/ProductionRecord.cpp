#include "records/ProductionRecord.h"

#include <cstdio>
#include <fstream>
#include <system_error>
#include <type_traits>

namespace kx::records {

namespace {

std::string PathText(const std::filesystem::path& path) {
    const auto text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

void FillJob(RecordLine& line, const JobContext& job) {
    line.port = job.port;
    line.unit = job.unit;
    line.chip = job.chip;
    if (job.imageCrc16) line.imageCrc16 = Hex4(*job.imageCrc16);
}

// What the file at path lacks at its end for its last line to be whole: nothing after CR LF
// (or a LF alone), LF after a CR, else CR LF, so that a line torn by a crash or a foreign
// writer is closed before the next line and never glued to it.
std::string MissingLineEnd(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(-2, std::ios::end);
    char tail[2] = {};
    if (!in.read(tail, 2)) return "\r\n";
    if (tail[1] == '\n') return {};
    return tail[1] == '\r' ? "\n" : "\r\n";
}

}  // namespace

RecordTarget RecordTarget::FixedFile(std::filesystem::path path) {
    return RecordTarget(std::move(path), false);
}

RecordTarget RecordTarget::DayFiles(std::filesystem::path startDir) {
    return RecordTarget(std::move(startDir), true);
}

std::filesystem::path RecordTarget::PathFor(const std::tm& local) const {
    if (!daily_) return path_;
    return path_ / "Log" / DayFileName(local);
}

std::string DayFileName(const std::tm& local) {
    char name[64];
    std::snprintf(name, sizeof name, "records-%04d-%02d-%02d.csv", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday);
    return name;
}

std::string CheckRecordFile(const std::filesystem::path& path, int* columns) {
    if (columns != nullptr) *columns = kRecordColumns;
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return {};
    if (error) return error.message();
    if (!std::filesystem::is_regular_file(status)) return "not a regular file";
    const auto size = std::filesystem::file_size(path, error);
    if (error) return error.message();
    if (size == 0) return {};
    std::ifstream in(path, std::ios::binary);
    const std::string expected = std::string(kRecordHeader) + "\r\n";
    const std::string basic = std::string(kBasicRecordHeader) + "\r\n";
    std::string first(expected.size(), '\0');
    in.read(first.data(), static_cast<std::streamsize>(first.size()));
    if (!in && !in.eof()) return "cannot be read";
    first.resize(static_cast<std::size_t>(in.gcount()));
    if (first == expected) return {};
    if (first.starts_with(basic)) {
        if (columns != nullptr) *columns = kBasicRecordColumns;
        return {};
    }
    return "not a production record (its first line is not the record header)";
}

std::string TryRecordFile(const std::filesystem::path& path) {
    if (std::string refused = CheckRecordFile(path); !refused.empty()) return refused;
    std::error_code ec;
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    system::DurableFile file;
    if (std::string failed = file.Open(path); !failed.empty()) return failed;
    const std::string failed = file.Append({});
    file.Close();
    if (!existed) std::filesystem::remove(path, ec);
    return failed;
}

std::optional<std::string> ProductionRecord::OnOutcome(const Outcome& outcome) {
    if (const auto* started = std::get_if<OperationStarted>(&outcome)) {
        if (started->command == Command::Auto) {
            autoStarted_[started->channel] = clock_.MonotonicMs();
            autoJob_[started->channel] = CurrentJob(started->channel);
        }
        return std::nullopt;
    }
    if (const auto* ended = std::get_if<OperationEnded>(&outcome)) {
        if (ended->command != Command::Auto) return std::nullopt;
        const std::int64_t now = clock_.MonotonicMs();
        RecordLine line;
        line.channel = ended->channel;
        line.operation = CommandName(Command::Auto);
        line.result = EndResultWord(ended->result);
        if (ended->result == EndResult::Failed && ended->code) line.code = Hex2(*ended->code);
        line.message = ended->message;
        FillJob(line, ended->job);
        if (const auto start = autoStarted_.find(ended->channel); start != autoStarted_.end()) {
            line.durationMs = std::to_string(now - start->second);
            autoStarted_.erase(start);
        }
        if (const auto job = autoJob_.find(ended->channel); job != autoJob_.end()) {
            line.job = job->second.job;
            if (job->second.serial) line.serial = std::to_string(*job->second.serial);
            autoJob_.erase(job);
        } else {
            line.job = CurrentJob(ended->channel).job;
        }
        return Write(std::move(line), clock_.Wall());
    }
    if (const auto* cut = std::get_if<OfflineCut>(&outcome)) {
        // The chip the unit had begun, cut short; or, with no chip begun, the unit of a
        // producing channel gone away.
        RecordLine line;
        line.channel = cut->channel;
        line.operation = cut->chipBegun ? "offline" : "unit";
        line.result = EndResultWord(cut->result);
        line.message = cut->message;
        line.ok = std::to_string(cut->ok);
        line.ng = std::to_string(cut->ng);
        FillJob(line, cut->job);
        line.job = CurrentJob(cut->channel).job;
        return Write(std::move(line), clock_.Wall());
    }
    if (const auto* report = std::get_if<OfflineReport>(&outcome)) {
        if (report->stage != kFinalReportStage) return std::nullopt;
        const std::int64_t now = clock_.MonotonicMs();
        RecordLine line;
        line.channel = report->channel;
        line.operation = "offline";
        line.result = report->good ? "ok" : "ng";
        line.code = Hex2(report->result);
        line.message = report->message;
        line.ok = std::to_string(report->ok);
        line.ng = std::to_string(report->ng);
        FillJob(line, report->job);
        // The unit counts its serial numbers itself: which one this chip got is not known.
        line.job = CurrentJob(report->channel).job;
        if (const auto last = lastFinal_.find(report->channel); last != lastFinal_.end()) {
            line.durationMs = std::to_string(now - last->second);
        }
        lastFinal_[report->channel] = now;
        return Write(std::move(line), clock_.Wall());
    }
    return std::nullopt;
}

ProductionRecord::~ProductionRecord() { SetBackgroundSync(false); }

std::uint64_t ProductionRecord::LinesLost() const {
    const std::lock_guard<std::mutex> lock(syncMutex_);
    return linesLost_;
}

std::uint64_t ProductionRecord::LinesWritten() const {
    const std::lock_guard<std::mutex> lock(syncMutex_);
    return written_;
}

std::uint64_t ProductionRecord::LinesSettled() const {
    const std::lock_guard<std::mutex> lock(syncMutex_);
    return settled_;
}

void ProductionRecord::SetBackgroundSync(bool on, std::function<void()> onSettled) {
    if (on == background_) return;
    if (on) {
        background_ = true;
        stopSync_ = false;
        onSettled_ = std::move(onSettled);
        syncThread_ = std::thread([this] { SyncLoop(); });
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(syncMutex_);
        stopSync_ = true;
    }
    syncWanted_.notify_all();
    syncThread_.join();  // every line written is settled first
    background_ = false;
    onSettled_ = nullptr;
}

void ProductionRecord::SyncLoop() {
    std::unique_lock<std::mutex> lock(syncMutex_);
    for (;;) {
        syncWanted_.wait(lock, [this] { return stopSync_ || settled_ < written_; });
        if (settled_ >= written_) return;  // stopped with nothing left
        const std::uint64_t upTo = written_;
        const std::string path = syncPathText_;
        syncInFlight_ = true;
        lock.unlock();
        // One sync covers every line written before it began.
        const std::string error = file_.SyncData();
        lock.lock();
        syncInFlight_ = false;
        Settle(upTo, error, path);
        if (onSettled_) {
            lock.unlock();
            onSettled_();
            lock.lock();
        }
    }
}

void ProductionRecord::SettleOpenFile() {
    std::unique_lock<std::mutex> lock(syncMutex_);
    syncDone_.wait(lock, [this] { return !syncInFlight_; });
    if (settled_ >= written_) return;
    // The thread waits on the lock meanwhile; a line of this file is never left to a sync of
    // the next one.
    Settle(written_, file_.SyncData(), syncPathText_);
}

void ProductionRecord::Settle(std::uint64_t upTo, const std::string& error,
                              const std::string& path) {
    if (!error.empty()) {
        linesLost_ += upTo - settled_;
        if (!syncError_)
            syncError_ = "Cannot write the production record \"" + path + "\": " + error;
    }
    settled_ = upTo;
    syncDone_.notify_all();
}

std::optional<std::string> ProductionRecord::TakeSyncError() {
    std::optional<std::string> error;
    {
        const std::lock_guard<std::mutex> lock(syncMutex_);
        error = std::move(syncError_);
        syncError_.reset();
    }
    if (!error || failing_) return std::nullopt;
    failing_ = true;
    return error;
}

std::optional<std::string> ProductionRecord::TakeNotice() {
    std::optional<std::string> notice = std::move(notice_);
    notice_.reset();
    return notice;
}

std::optional<std::string> ProductionRecord::Write(RecordLine line, const WallTime& now) {
    line.time = IsoLocalTime(now);
    line.station = station_.station;
    line.lot = station_.lot;
    line.operatorName = station_.operatorName;
    const std::filesystem::path path = target_.PathFor(now.local);
    // The line is formatted for the file it goes to, which may be opened only now.
    const std::string error = WriteToFile(path, line);
    if (error.empty()) {
        failing_ = false;
        return std::nullopt;
    }
    {
        const std::lock_guard<std::mutex> lock(syncMutex_);
        ++linesLost_;
    }
    SettleOpenFile();
    file_.Close();  // the next line opens the file afresh
    openPath_.clear();
    if (failing_) return std::nullopt;
    failing_ = true;
    return "Cannot write the production record \"" + PathText(path) + "\": " + error;
}

std::string ProductionRecord::WriteToFile(const std::filesystem::path& path,
                                          const RecordLine& line) {
    // The spelling is compared, not the parts: both come from the target, so the same file is
    // spelt the same, and this runs for every line.
    bool samePath = file_.IsOpen() && path.native() == openPath_.native();
    // A file deleted or renamed away while open still takes lines, and nobody would ever see
    // them: the line goes to the file that is at the path now, or to a new one.
    const bool gone = samePath && !file_.IsFileAt(path);
    if (gone) samePath = false;
    if (!samePath) {
        SettleOpenFile();
        file_.Close();
        openPath_.clear();
        const std::string failed = OpenFile(path);
        if (gone) {
            notice_ = "The production record \"" + PathText(path) +
                      "\" is no longer the file that was open (deleted or replaced)";
            *notice_ += !failed.empty() ? std::string(".")
                        : needsHeader_  ? std::string("; it is made again with its header.")
                                        : std::string("; the lines go on in the file now there.");
        }
        if (!failed.empty()) return failed;
    }
    // The header goes out with the first line in the same write, so a new file holds either
    // both or neither; so does the line end that a torn last line lacks.
    std::string piece = lineEnd_;
    if (needsHeader_) piece += std::string(kRecordHeader) + "\r\n";
    piece += FormatRecordLine(line, columns_);
    const std::string error = file_.Append(
        piece, background_ ? system::DurableFile::Sync::None : system::DurableFile::Sync::Data);
    if (error.empty()) {
        needsHeader_ = false;
        lineEnd_.clear();
        {
            const std::lock_guard<std::mutex> lock(syncMutex_);
            ++written_;
            if (!background_) settled_ = written_;
        }
        if (background_) syncWanted_.notify_one();
    }
    return error;
}

std::string ProductionRecord::OpenFile(const std::filesystem::path& path) {
    // A file that exists with another first line is somebody else's: never append to it.
    int columns = kRecordColumns;
    if (std::string refused = CheckRecordFile(path, &columns); !refused.empty()) return refused;
    std::error_code ignored;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
    // Syncing in the background, a new file's folder entry goes to the disk with its first
    // line's data, off the caller's way.
    if (std::string failed =
            file_.Open(path, background_ ? system::DurableFile::EntryFlush::WithNextSync
                                         : system::DurableFile::EntryFlush::Now);
        !failed.empty())
        return failed;
    openPath_ = path;
    {
        const std::lock_guard<std::mutex> lock(syncMutex_);
        syncPathText_ = PathText(path);
    }
    const std::int64_t size = file_.Size();
    if (size < 0) return "cannot read the file's size";
    needsHeader_ = size == 0;
    // A file begun with the shorter header goes on with it, so its lines stay alike.
    columns_ = size == 0 ? kRecordColumns : columns;
    lineEnd_ = size == 0 ? std::string() : MissingLineEnd(path);
    return {};
}

}  // namespace kx::records
