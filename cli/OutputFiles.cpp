#include "OutputFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "JsonText.h"
#include "records/RecordLine.h"
#include "records/RecordStats.h"
#include "system/Files.h"

namespace kx::cli {

namespace {

bool BeginsWithRecordHeader(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(sys::PathFromUtf8(path), ec)) return false;
    std::ifstream in(sys::PathFromUtf8(path), std::ios::binary);
    std::string head(records::kRecordHeader.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return in.gcount() == static_cast<std::streamsize>(head.size()) &&
           head == records::kRecordHeader;
}

std::filesystem::path Spelled(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path full =
        std::filesystem::weakly_canonical(sys::PathFromUtf8(path), ec);
    return ec ? sys::PathFromUtf8(path).lexically_normal() : full;
}

}  // namespace

bool SameOutputFile(const std::string& a, const std::string& b) {
    if (a == kStdoutName || b == kStdoutName) return a == b;
    if (sys::SameFile(a, b)) return true;
    return Spelled(a) == Spelled(b);
}

std::string RefuseJsonTarget(const std::string& path, const std::vector<std::string>& inputs) {
    if (path == kStdoutName) return {};
    for (const std::string& input : inputs)
        if (SameOutputFile(path, input)) return "is also an input (" + input + ")";
    if (BeginsWithRecordHeader(path)) return "holds a production record";
    return {};
}

std::string WriteOutput(const std::string& path, const std::string& text) {
    if (path == kStdoutName) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? std::string()
                                                                : std::string("stdout failed");
    }
    if (const std::error_code ec = sys::WriteWholeFile(path, text)) return ec.message();
    return {};
}

std::string RefusedSummary(int status, const std::string& reason) {
    return "{\n  \"exit_status\": " + std::to_string(status) +
           ",\n  \"error\": " + JsonString(reason) +
           ",\n  \"chip\": \"\",\n  \"image\": null,\n  \"channels\": [],\n  \"totals\": " +
           JsonObject()
               .Number("ok", 0)
               .Number("failed", 0)
               .Number("timeout", 0)
               .Number("not_found", 0)
               .Number("ok_chips", 0)
               .Number("ng_chips", 0)
               .Str() +
           "\n}\n";
}

int RunStatsCommand(const std::vector<std::string>& files, const std::optional<std::string>& json,
                    std::ostream& out, std::ostream& err) {
    // Refused before anything is read: the statistics must never overwrite their own input.
    if (json) {
        if (const std::string why = RefuseJsonTarget(*json, files); !why.empty()) {
            err << "stats: --json " << *json << " " << why << "; nothing written\n";
            return 2;
        }
    }
    if (files.empty()) {
        err << "stats: name at least one record file\n";
        return 2;
    }
    records::RecordStats stats;
    for (const std::string& file : files) records::AddRecordFile(file, stats);
    for (const std::string& problem : stats.problems) err << problem << "\n";
    const bool jsonOnStdout = json && *json == kStdoutName;
    if (!jsonOnStdout) out << records::StatsTable(stats);
    out.flush();
    int status = stats.problems.empty() ? 0 : 2;
    if (json) {
        if (const std::string why = WriteOutput(*json, records::StatsJson(stats)); !why.empty()) {
            err << "stats: cannot write " << *json << ": " << why << "\n";
            status = 2;
        }
    }
    return status;
}

}  // namespace kx::cli
