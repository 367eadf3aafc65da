#include "records/RecordStats.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/Outcomes.h"
#include "records/RecordLine.h"

namespace kx::records {

namespace {

// One CSV record as read: its fields, or why it does not read.
struct CsvRow {
    std::size_t line = 0;  // where the record starts, 1-based
    std::vector<std::string> fields;
    std::string error;
};

// RFC 4180 reader over a whole file's text. A record ends at CR LF (a lone LF is taken too,
// so a file whose line ends were converted still reads); a quoted field may hold line ends.
class CsvScanner {
  public:
    explicit CsvScanner(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }

    CsvRow Next() {
        CsvRow row;
        row.line = line_;
        std::string field;
        while (true) {
            if (AtEnd()) {
                // Text after the last line end: a line cut short.
                row.error = "the line has no line end (cut short)";
                return row;
            }
            if (text_[pos_] == '"') {
                const std::size_t quoteLine = line_;
                const std::size_t quotePos = pos_;
                if (!ReadQuoted(field)) {
                    // Never let one stray quote swallow the rest of the file: go on after
                    // the line it stood on.
                    pos_ = quotePos;
                    line_ = quoteLine;
                    SkipLine();
                    row.error = "a quoted field is not closed";
                    return row;
                }
                if (!AtEnd() && text_[pos_] != ',' && text_[pos_] != '\r' && text_[pos_] != '\n') {
                    SkipLine();
                    row.error = "text after a closing quote";
                    return row;
                }
            } else {
                while (!AtEnd() && text_[pos_] != ',' && text_[pos_] != '\r' &&
                       text_[pos_] != '\n') {
                    if (text_[pos_] == '"') {
                        SkipLine();
                        row.error = "a quote inside a field that does not start with one";
                        return row;
                    }
                    field += text_[pos_++];
                }
            }
            row.fields.push_back(std::move(field));
            field.clear();
            if (AtEnd()) continue;  // reported above as cut short
            const char c = text_[pos_];
            if (c == ',') {
                ++pos_;
            } else if (c == '\n' ||
                       (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n')) {
                pos_ += c == '\r' ? 2 : 1;
                ++line_;
                return row;
            } else {
                SkipLine();
                row.error = "a carriage return without a line feed";
                return row;
            }
        }
    }

  private:
    // At an opening quote; reads to the closing one. False when the text ends first.
    bool ReadQuoted(std::string& field) {
        ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') {
                if (pos_ < text_.size() && text_[pos_] == '"') {
                    field += '"';
                    ++pos_;
                    continue;
                }
                return true;
            }
            if (c == '\n') ++line_;
            field += c;
        }
        return false;
    }

    void SkipLine() {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
        if (pos_ < text_.size()) {
            ++pos_;
            ++line_;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

bool IsDigits(std::string_view text, std::size_t maxLength) {
    return !text.empty() && text.size() <= maxLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsHex(std::string_view text, std::size_t digits) {
    if (text.size() != digits + 2 || text.substr(0, 2) != "0x") return false;
    return std::all_of(text.begin() + 2, text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// 2026-12-16T14:05:09+01:00
bool IsRecordTime(std::string_view t) {
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd+dd:dd";
    if (t.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char want = kShape[i];
        if (want == 'd') {
            if (t[i] < '0' || t[i] > '9') return false;
        } else if (want == '+') {
            if (t[i] != '+' && t[i] != '-') return false;
        } else if (t[i] != want) {
            return false;
        }
    }
    return true;
}

enum Column {
    kTime,
    kChannel,
    kPort,
    kUnit,
    kOperation,
    kResult,
    kCode,
    kMessage,
    kOk,
    kNg,
    kChip,
    kImageCrc,
    kDuration
};

std::vector<std::string> HeaderFields() {
    std::vector<std::string> fields;
    std::string_view rest = kRecordHeader;
    while (true) {
        const std::size_t comma = rest.find(',');
        fields.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return fields;
}

// Why the fields are not a record line; empty when they are one.
std::string CheckRecordFields(const std::vector<std::string>& f) {
    if (f.size() != static_cast<std::size_t>(kRecordColumns)) {
        return "has " + std::to_string(f.size()) + " fields, a record line has " +
               std::to_string(kRecordColumns);
    }
    if (f == HeaderFields()) return "a header line in the middle of the file";
    if (!IsRecordTime(f[kTime])) return "time \"" + f[kTime] + "\" is not a local ISO 8601 time";
    if (f[kChannel].size() != 1 || f[kChannel][0] < '1' || f[kChannel][0] > '8') {
        return "channel \"" + f[kChannel] + "\" is not 1 … 8";
    }
    const std::string& operation = f[kOperation];
    const std::string& result = f[kResult];
    const std::string& code = f[kCode];
    if (!f[kImageCrc].empty() && !IsHex(f[kImageCrc], 4)) {
        return "image_crc16 \"" + f[kImageCrc] + "\" is not 0xNNNN";
    }
    if (!f[kDuration].empty() && !IsDigits(f[kDuration], 15)) {
        return "duration_ms \"" + f[kDuration] + "\" is not a number of milliseconds";
    }
    const bool cut = result == "interrupted" || result == "lost";
    if (operation == "unit") {
        if (result != "lost") return "unit result \"" + result + "\" is not lost";
        return {};
    }
    if (operation == "offline" && cut) {
        if (!code.empty()) return "offline " + result + " with code " + code;
        if (!IsDigits(f[kOk], 10) || !IsDigits(f[kNg], 10))
            return "offline ok/ng counts are not numbers";
        return {};
    }
    if (operation == "offline") {
        if (result != "ok" && result != "ng")
            return "offline result \"" + result + "\" is not ok, ng, interrupted or lost";
        if (!IsHex(code, 2)) return "offline code \"" + code + "\" is not 0xNN";
        if ((result == "ok") != (code == "0x06")) {
            return "result " + result + " does not go with code " + code;
        }
        if (!IsDigits(f[kOk], 10) || !IsDigits(f[kNg], 10))
            return "offline ok/ng counts are not numbers";
        return {};
    }
    if (operation == CommandName(Command::Auto)) {
        if (result == "ok" || result == "timeout" || cut) {
            if (!code.empty()) return "auto " + result + " with code " + code;
        } else if (result == "failed") {
            if (!code.empty() && !IsHex(code, 2)) return "auto code \"" + code + "\" is not 0xNN";
        } else {
            return "auto result \"" + result + "\" is not ok, failed, timeout, interrupted or lost";
        }
        if (!f[kOk].empty() || !f[kNg].empty()) return "auto line with ok/ng counts";
        return {};
    }
    return "operation \"" + operation + "\" is not offline, auto or unit";
}

void Count(StatsGroup& group, const std::vector<std::string>& f) {
    ++group.chips;
    if (f[kResult] == "ok") {
        ++group.ok;
    } else {
        ++group.ng;
        ++group.ngCodes[f[kCode].empty() ? f[kResult] : f[kCode]];
    }
    if (!f[kDuration].empty()) group.cycleMs.push_back(std::stoll(f[kDuration]));
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string CodesText(const StatsGroup& group) {
    // Most frequent first; ties by code.
    std::vector<std::pair<std::string, std::uint64_t>> codes(group.ngCodes.begin(),
                                                             group.ngCodes.end());
    std::stable_sort(codes.begin(), codes.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text;
    for (const auto& [code, count] : codes) {
        if (!text.empty()) text += ", ";
        text += code + ": " + std::to_string(count);
    }
    return text;
}

std::string TableRow(const std::string& name, const StatsGroup& g,
                     std::optional<double> chipsPerHour) {
    const auto yield = g.YieldPercent();
    const auto median = g.MedianCycleMs();
    char row[256];
    std::snprintf(row, sizeof row, "%-8s %8llu %8llu %8llu %8s %10s %8s  ", name.c_str(),
                  static_cast<unsigned long long>(g.chips), static_cast<unsigned long long>(g.ok),
                  static_cast<unsigned long long>(g.ng),
                  yield ? (Fixed(*yield, 1) + " %").c_str() : "-",
                  median ? Fixed(*median, 0).c_str() : "-",
                  chipsPerHour ? Fixed(*chipsPerHour, 0).c_str() : "-");
    std::string text = row + CodesText(g);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\n";
}

std::string JsonString(std::string_view text) {
    std::string json = "\"";
    for (const char c : ValidUtf8(text)) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

std::string JsonNumber(std::optional<double> value, int decimals) {
    return value ? Fixed(*value, decimals) : "null";
}

std::string JsonGroup(const StatsGroup& g, std::optional<double> chipsPerHour) {
    std::string codes = "{";
    for (const auto& [code, count] : g.ngCodes) {
        if (codes.size() > 1) codes += ", ";
        codes += JsonString(code) + ": " + std::to_string(count);
    }
    codes += "}";
    return "\"chips\": " + std::to_string(g.chips) + ", \"ok\": " + std::to_string(g.ok) +
           ", \"ng\": " + std::to_string(g.ng) +
           ", \"yield_percent\": " + JsonNumber(g.YieldPercent(), 2) + ", \"ng_codes\": " + codes +
           ", \"median_cycle_ms\": " + JsonNumber(g.MedianCycleMs(), 1) +
           ", \"chips_per_hour\": " + JsonNumber(chipsPerHour, 1);
}

}  // namespace

std::optional<double> StatsGroup::YieldPercent() const {
    if (chips == 0) return std::nullopt;
    return 100.0 * static_cast<double>(ok) / static_cast<double>(chips);
}

std::optional<double> StatsGroup::MedianCycleMs() const {
    if (cycleMs.empty()) return std::nullopt;
    std::vector<std::int64_t> sorted = cycleMs;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    if (sorted.size() % 2 == 1) return static_cast<double>(sorted[middle]);
    return (static_cast<double>(sorted[middle - 1]) + static_cast<double>(sorted[middle])) / 2.0;
}

std::optional<double> StatsGroup::ChipsPerHour() const {
    const auto median = MedianCycleMs();
    if (!median || *median <= 0) return std::nullopt;
    return 3'600'000.0 / *median;
}

std::optional<double> RecordStats::TotalChipsPerHour() const {
    std::optional<double> sum;
    for (const auto& [channel, group] : channels) {
        if (const auto rate = group.ChipsPerHour()) sum = sum.value_or(0.0) + *rate;
    }
    return sum;
}

void AddRecordText(std::string_view text, const std::string& fileName, RecordStats& stats) {
    stats.files.push_back(fileName);
    CsvScanner scanner(text);
    if (scanner.AtEnd()) return;  // an empty file: a record that has not begun
    const CsvRow header = scanner.Next();
    if (!header.error.empty() || header.fields != HeaderFields()) {
        stats.problems.push_back(fileName +
                                 ":1: the first line is not the record header; "
                                 "file skipped");
        return;
    }
    while (!scanner.AtEnd()) {
        const CsvRow row = scanner.Next();
        std::string why = row.error.empty() ? CheckRecordFields(row.fields) : row.error;
        if (!why.empty()) {
            stats.problems.push_back(fileName + ":" + std::to_string(row.line) + ": " +
                                     ValidUtf8(why) + "; line skipped");
            continue;
        }
        // A unit that went away with no chip in its hands is no chip outcome.
        if (row.fields[kOperation] == "unit") continue;
        const int channel = row.fields[kChannel][0] - '0';
        Count(stats.channels[channel], row.fields);
        Count(stats.total, row.fields);
    }
}

void AddRecordFile(const std::string& path, RecordStats& stats) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::is_regular_file(status)) {
        stats.files.push_back(path);
        stats.problems.push_back(path + ": " +
                                 (status.type() == std::filesystem::file_type::not_found
                                      ? std::string("no such file")
                                  : error ? error.message()
                                          : std::string("not a file")));
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in.is_open() || in.bad()) {
        stats.files.push_back(path);
        stats.problems.push_back(path + ": cannot be read");
        return;
    }
    AddRecordText(content.str(), path, stats);
}

std::string StatsTable(const RecordStats& stats) {
    std::string text =
        "Channel     Chips       OK       NG    Yield  Median ms  Chips/h  NG codes\n";
    for (const auto& [channel, group] : stats.channels) {
        text += TableRow(std::to_string(channel), group, group.ChipsPerHour());
    }
    text += TableRow("Total", stats.total, stats.TotalChipsPerHour());
    return text;
}

std::string StatsJson(const RecordStats& stats) {
    std::string json = "{\n  \"files\": [";
    for (std::size_t i = 0; i < stats.files.size(); ++i) {
        json += (i ? ", " : "") + JsonString(stats.files[i]);
    }
    json += "],\n  \"skipped\": " + std::to_string(stats.problems.size()) + ",\n";
    json += "  \"channels\": [";
    bool first = true;
    for (const auto& [channel, group] : stats.channels) {
        json += first ? "\n" : ",\n";
        first = false;
        json += "    {\"channel\": " + std::to_string(channel) + ", " +
                JsonGroup(group, group.ChipsPerHour()) + "}";
    }
    json += first ? "],\n" : "\n  ],\n";
    json += "  \"total\": {" + JsonGroup(stats.total, stats.TotalChipsPerHour()) + "}\n}\n";
    return json;
}

int RunStats(const std::vector<std::string>& files, const std::optional<std::string>& jsonPath,
             std::ostream& out, std::ostream& err) {
    if (files.empty()) {
        err << "stats: name at least one record file\n";
        return 2;
    }
    RecordStats stats;
    for (const std::string& file : files) AddRecordFile(file, stats);
    for (const std::string& problem : stats.problems) err << problem << "\n";
    out << StatsTable(stats);
    int status = stats.problems.empty() ? 0 : 2;
    if (jsonPath) {
        std::ofstream json(*jsonPath, std::ios::binary | std::ios::trunc);
        json << StatsJson(stats);
        json.close();
        if (!json) {
            err << "stats: cannot write " << *jsonPath << "\n";
            status = 2;
        }
    }
    return status;
}

}  // namespace kx::records
