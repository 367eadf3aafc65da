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

std::string CheckRecordFile(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return {};
    if (error) return error.message();
    if (!std::filesystem::is_regular_file(status)) return "not a regular file";
    const auto size = std::filesystem::file_size(path, error);
    if (error) return error.message();
    if (size == 0) return {};
    std::ifstream in(path, std::ios::binary);
    std::string expected = std::string(kRecordHeader) + "\r\n";
    std::string first(expected.size(), '\0');
    in.read(first.data(), static_cast<std::streamsize>(first.size()));
    if (!in && !in.eof()) return "cannot be read";
    first.resize(static_cast<std::size_t>(in.gcount()));
    if (first != expected)
        return "not a production record (its first line is not the record header)";
    return {};
}

std::optional<std::string> ProductionRecord::OnOutcome(const Outcome& outcome) {
    if (const auto* started = std::get_if<OperationStarted>(&outcome)) {
        if (started->command == Command::Auto) {
            autoStarted_[started->channel] = clock_.MonotonicMs();
        }
        return std::nullopt;
    }
    if (const auto* ended = std::get_if<OperationEnded>(&outcome)) {
        if (ended->command != Command::Auto) return std::nullopt;
        const std::int64_t now = clock_.MonotonicMs();
        RecordLine line;
        line.channel = ended->channel;
        line.operation = "auto";
        line.result = EndResultWord(ended->result);
        if (ended->result == EndResult::Failed && ended->code) line.code = Hex2(*ended->code);
        line.message = ended->message;
        FillJob(line, ended->job);
        if (const auto start = autoStarted_.find(ended->channel); start != autoStarted_.end()) {
            line.durationMs = std::to_string(now - start->second);
            autoStarted_.erase(start);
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
        return Write(std::move(line), clock_.Wall());
    }
    if (const auto* report = std::get_if<OfflineReport>(&outcome)) {
        if (report->stage != kFinalReportStage) return std::nullopt;
        const std::int64_t now = clock_.MonotonicMs();
        RecordLine line;
        line.channel = report->channel;
        line.operation = "offline";
        line.result = report->result == kGoodChip ? "ok" : "ng";
        line.code = Hex2(report->result);
        line.message = report->message;
        line.ok = std::to_string(report->ok);
        line.ng = std::to_string(report->ng);
        FillJob(line, report->job);
        if (const auto last = lastFinal_.find(report->channel); last != lastFinal_.end()) {
            line.durationMs = std::to_string(now - last->second);
        }
        lastFinal_[report->channel] = now;
        return Write(std::move(line), clock_.Wall());
    }
    return std::nullopt;
}

std::optional<std::string> ProductionRecord::Write(RecordLine line, const WallTime& now) {
    line.time = IsoLocalTime(now);
    const std::filesystem::path path = target_.PathFor(now.local);
    const std::string error = WriteToFile(path, FormatRecordLine(line));
    if (error.empty()) {
        failing_ = false;
        return std::nullopt;
    }
    file_.Close();  // the next line opens the file afresh
    openPath_.clear();
    if (failing_) return std::nullopt;
    failing_ = true;
    return "Cannot write the production record \"" + PathText(path) + "\": " + error;
}

std::string ProductionRecord::WriteToFile(const std::filesystem::path& path,
                                          const std::string& row) {
    // The spelling is compared, not the parts: both come from the target, so the same file is
    // spelt the same, and this runs for every line.
    if (!file_.IsOpen() || path.native() != openPath_.native()) {
        file_.Close();
        openPath_.clear();
        // A file that exists with another first line is somebody else's: never append to it.
        if (std::string refused = CheckRecordFile(path); !refused.empty()) return refused;
        std::error_code ignored;
        if (path.has_parent_path())
            std::filesystem::create_directories(path.parent_path(), ignored);
        if (std::string failed = file_.Open(path); !failed.empty()) return failed;
        openPath_ = path;
        const std::int64_t size = file_.Size();
        if (size < 0) return "cannot read the file's size";
        needsHeader_ = size == 0;
    }
    // The header goes out with the first line in the same write, so a new file holds either
    // both or neither.
    const std::string error =
        needsHeader_ ? file_.Append(std::string(kRecordHeader) + "\r\n" + row) : file_.Append(row);
    if (error.empty()) needsHeader_ = false;
    return error;
}

}  // namespace kx::records
