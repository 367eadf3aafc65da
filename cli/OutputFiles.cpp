/*
 * Decides where output may go, writes it, and runs the statistics command on top of both.
 * RefuseJsonTarget and SameOutputFile judge a path before anything is written, and WriteOutput
 * itself does not ask them, so a caller has to check first. These functions report by text, where
 * an empty string means no objection or no failure. RunStatsCommand shows the full order: check
 * the targets, read the records, print the table, then write the files. NgCodeMeaning is handed to
 * the statistics as the function that explains a result code.
 */
#include "OutputFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "JsonText.h"
#include "channels/ChannelRecord.h"
#include "records/RecordLine.h"
#include "records/RecordStats.h"
#include "records/StatsReport.h"
#include "system/Files.h"

namespace kx::cli {

namespace {

bool BeginsWithRecordHeader(const std::string& path) {
    std::error_code ec;
    // The type is tested before the file is opened, because opening a FIFO could block and reading
    // from one would take its data. A missing path also ends here with false.
    if (!std::filesystem::is_regular_file(sys::PathFromUtf8(path), ec)) return false;
    std::ifstream in(sys::PathFromUtf8(path), std::ios::binary);
    std::string head(records::kBasicRecordHeader.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the header gives a smaller count and so is not taken for a record.
    return in.gcount() == static_cast<std::streamsize>(head.size()) &&
           head == records::kBasicRecordHeader;
}

std::filesystem::path Spelled(const std::string& path) {
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists and tidies the rest, so
    // "out/../a.json" and "a.json" agree even before the file is there.
    const std::filesystem::path full =
        std::filesystem::weakly_canonical(sys::PathFromUtf8(path), ec);
    return ec ? sys::PathFromUtf8(path).lexically_normal() : full;
}

}  // namespace

bool SameOutputFile(const std::string& a, const std::string& b) {
    // "-" is settled before any file lookup: it equals only itself and is not taken for a file of
    // that name.
    if (a == kStdoutName || b == kStdoutName) return a == b;
    if (sys::SameFile(a, b)) return true;
    return Spelled(a) == Spelled(b);
}

std::string RefuseJsonTarget(const std::string& path, const std::vector<std::string>& inputs) {
    if (path == kStdoutName) return {};
    // Inputs are tested before the content, so a record file that is also an input is refused with
    // the more exact reason.
    for (const std::string& input : inputs)
        if (SameOutputFile(path, input)) return "is also an input (" + input + ")";
    if (BeginsWithRecordHeader(path)) return "holds a production record";
    return {};
}

std::string WriteOutput(const std::string& path, const std::string& text) {
    if (path == kStdoutName) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // fwrite may merely fill the buffer, so a full disk or closed pipe can first show at the
        // flush. ferror also catches an error from an earlier write.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? std::string()
                                                                : std::string("stdout failed");
    }
    if (const std::error_code ec = sys::WriteWholeFile(path, text)) return ec.message();
    return {};
}

std::string RefusedSummary(int status, const std::string& reason) {
    // The outer object is put together by hand because JsonObject writes on one line. The reason
    // may hold any text, so it goes through JsonString.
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

std::string NgCodeMeaning(const std::string& code) {
    // What each code of the unit's result table tells the line, in English.
    static const std::map<unsigned, const char*> kGloss = {
        {0x04, "chip not erased"},
        {0x0B, "no answer from the chip: check the socket and the chip's seating"},
        {0x10, "chip is write-protected"},
        {0x13, "chip is read-protected"},
        {0x15, "chip is not blank"},
        {0x1E, "read protection was not set on the chip"},
        {0x20, "packet incomplete"},
        {0x23, "packet check failed on the link"},
        {0x25, "command not known to the unit"},
        {0x2A, "packet error on the link"},
        {0x2C, "flash memory error"},
        {0x2D, "EEP/OTP data could not be written"},
        {0x30, "CRC does not match the image"},
        {0x31, "data check failed: what was read back differs"},
        {0x34, "chip checksum is wrong"},
        {0x36, "wrong chip type"},
        {0x38, "wrong chip maker or model"},
        {0x40, "command timed out in the unit"},
        {0x45, "command failed in the unit"},
        {0x47, "serial number could not be written"},
        {0x4F, "option byte could not be written"},
        {0x51, "flash size does not match the chip"},
        {0x55, "address outside the chip"},
        {0x5A, "operation refused: chip may be protected"},
        {0x60, "programming interface could not be started"},
        {0xE0, "serial link error"},
    };
    // Exactly two characters may follow "0x"; two hex digits reach at most 0xFF, so the cast to
    // one byte below loses nothing.
    if (code.size() != 4 || !code.starts_with("0x")) return {};
    const unsigned value = static_cast<unsigned>(std::stoul(code.substr(2), nullptr, 16));
    std::string text = ResultText(static_cast<std::uint8_t>(value));
    const auto gloss = kGloss.find(value);
    text += " (";
    // A code missing from kGloss still gets its ResultText, followed by the fallback wording.
    text += gloss != kGloss.end() ? gloss->second : "a code the unit's table does not name";
    return text + ")";
}

// Refusals return 2 with nothing read or written. Once reading has begun, a problem no longer
// stops the command: it is reported, the remaining outputs are still tried, and the status becomes
// 2.
int RunStatsCommand(const std::vector<std::string>& files, const std::optional<std::string>& json,
                    std::ostream& out, std::ostream& err, const records::StatsFilter& filter,
                    const std::optional<std::string>& html) {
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
    if (html) {
        if (const std::string why = RefuseJsonTarget(*html, files); !why.empty()) {
            err << "stats: --html " << *html << " " << why << "; nothing written\n";
            return 2;
        }
        // This also covers "-" given for both, so the page and the JSON can never be mixed on
        // stdout.
        if (json && SameOutputFile(*html, *json)) {
            err << "stats: --html " << *html << " is also the --json output; nothing written\n";
            return 2;
        }
    }
    records::RecordStats stats;
    // The filter and the meaning function are set before the first file is added, since
    // AddRecordFile gets them only through stats.
    stats.filter = filter;
    stats.meaning = NgCodeMeaning;
    for (const std::string& file : files) records::AddRecordFile(file, stats);
    for (const std::string& problem : stats.problems) err << problem << "\n";
    for (const std::string& note : stats.notes) err << note << "\n";
    const bool jsonOnStdout = json && *json == kStdoutName;
    const bool htmlOnStdout = html && *html == kStdoutName;
    // When JSON or the page goes to stdout the table is left out, so that a script reading stdout
    // gets that one document alone.
    if (!jsonOnStdout && !htmlOnStdout) out << records::StatsTable(stats);
    out.flush();
    // Problems make the status 2, while notes are printed without changing it.
    int status = stats.problems.empty() ? 0 : 2;
    if (json) {
        if (const std::string why = WriteOutput(*json, records::StatsJson(stats)); !why.empty()) {
            err << "stats: cannot write " << *json << ": " << why << "\n";
            status = 2;
        }
    }
    if (html) {
        if (const std::string why = WriteOutput(*html, records::StatsHtml(stats)); !why.empty()) {
            err << "stats: cannot write " << *html << ": " << why << "\n";
            status = 2;
        }
    }
    return status;
}

}  // namespace kx::cli
