/*
 * Reads production records back and condenses them into counts, yield, cycle times and throughput
 * per channel, station, local hour and in total, as a text table and as JSON. RunStats passes each
 * file to AddRecordFile; its text goes through LineSource, NextRow and CsvScanner to
 * CheckRecordFields, then past the filter into Count. One RecordStats carries filter, groups and
 * problems through the whole run, so the filter has to be set before the first file is added. A
 * bad line is reported and skipped while the rest of its file still counts. FindSerialUse uses the
 * same row reader but stops at its first match.
 */
#include "records/RecordStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/Outcomes.h"
#include "records/RecordLine.h"
#include "system/Files.h"

namespace kx::records {

namespace {

// One CSV record as read: its fields, or why it does not read.
struct CsvRow {
    // The scanner counts from the start of its own text; NextRow overwrites this with the line
    // number in the file.
    std::size_t line = 0;  // where the record starts, 1-based
    std::vector<std::string> fields;
    // When this is set, fields may hold just the part of the row read before the fault.
    std::string error;
};

// RFC 4180 reader over a whole file's text. A record ends at CR LF (a lone LF is taken too,
// so a file whose line ends were converted still reads); a quoted field may hold line ends.
class CsvScanner {
  public:
    // Keeps a view, not a copy: the text has to outlive the scanner.
    explicit CsvScanner(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    // How much of the text the rows so far took.
    std::size_t Consumed() const { return pos_; }

    // Reads one field per turn of the loop and returns at the record's line end or at the first
    // fault. After a fault the position is past the faulty line, or at the end of the text, so
    // that a caller can go on from there.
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
                // After a closing quote only a comma, a line end or the end of the text may
                // follow: "ab",c reads, "ab"c does not.
                if (!AtEnd() && text_[pos_] != ',' && text_[pos_] != '\r' && text_[pos_] != '\n') {
                    SkipLine();
                    row.error = "text after a closing quote";
                    return row;
                }
            } else {
                // With no separator left the search gives npos; min turns that into the end of the
                // text, and the field takes all that remains.
                const std::size_t end = std::min(text_.find_first_of(",\r\n", pos_), text_.size());
                if (text_.substr(pos_, end - pos_).find('"') != std::string_view::npos) {
                    SkipLine();
                    row.error = "a quote inside a field that does not start with one";
                    return row;
                }
                field.assign(text_.substr(pos_, end - pos_));
                pos_ = end;
            }
            row.fields.push_back(std::move(field));
            field.clear();
            // The loop's first test then returns the row as an error, so even a row with all its
            // fields is refused when its line end is missing.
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
                // An unquoted field stops at CR as well, so a CR that no LF follows ends up here.
                SkipLine();
                row.error = "a carriage return without a line feed";
                return row;
            }
        }
    }

  private:
    // At an opening quote; reads to the closing one. False when the text ends first.
    bool ReadQuoted(std::string& field) {
        // Steps over the opening quote. Inside, a doubled quote stands for one, so "a""b" gives
        // a"b, and each line end counts towards line_, which keeps the numbers right after a field
        // of several lines.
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

    // Moves behind the next LF, or to the end of the text when there is none. It pays no heed to
    // quotes, which is what lets reading resume after a broken one.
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

// The length limit is what lets callers convert without overflow: 15 digits fit a signed and 10
// digits an unsigned 64-bit integer. An empty text is not a number.
bool IsDigits(std::string_view text, std::size_t maxLength) {
    return !text.empty() && text.size() <= maxLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Wants exactly that many digits, in upper case: with 2 digits, 0x1F passes, while 0x1f and 0x01F
// do not.
bool IsHex(std::string_view text, std::size_t digits) {
    if (text.size() != digits + 2 || text.substr(0, 2) != "0x") return false;
    return std::all_of(text.begin() + 2, text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// 2026-12-16T14:05:09+01:00
bool IsRecordTime(std::string_view t) {
    // A d stands for any digit and the + for either sign; the other characters must match as they
    // are. Only the shape is tested, so month 13 passes here and is caught by PlausibleDateTime.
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

// Does no checking of its own: the caller must have made sure that the range lies inside the text
// and holds digits only. Number("2026-12-16", 5, 2) is 12.
int Number(std::string_view t, std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (t[i] - '0');
    return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int y, int m, int d) {
    // January and February count as the end of the year before, so that a leap day is the last day
    // of its year and shifts no month after it.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are moved down by 399 first to land in
    // the right block of 400 years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - static_cast<int>(era * 400);
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 moves day 0 to 1970-01-01. For that
    // date y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 gives
    // 0.
    return era * 146097 + doe - 719468;
}

// Expects a text whose shape has been checked, since it reads digits at fixed places.
bool PlausibleDateTime(std::string_view t, bool withTime) {
    const int month = Number(t, 5, 2);
    const int day = Number(t, 8, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    if (!withTime) return true;
    // Second 60 is let through for a leap second.
    return Number(t, 11, 2) < 24 && Number(t, 14, 2) < 60 && Number(t, 17, 2) < 61;
}

// Indexes into a row's fields, in the order of kRecordHeader. The columns from kSerial on exist
// only in files with the full header, so the column count has to be checked before they are read.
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
    kDuration,
    kSerial,
    kJob,
    kStation,
    kLot,
    kOperator
};

// Splits at bare commas, which is enough because the header names hold no quotes. On the last name
// the comma is npos, and substr then takes the whole rest.
std::vector<std::string> HeaderFields(std::string_view header = kRecordHeader) {
    std::vector<std::string> fields;
    std::string_view rest = header;
    while (true) {
        const std::size_t comma = rest.find(',');
        fields.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return fields;
}

}  // namespace

// Gives the UTC second of a record time, or nothing when shape or ranges are wrong. For
// 2026-12-16T14:05:09+01:00 the days are 20803, the local seconds 1797429909, and an hour less
// makes 1797426309.
std::optional<std::int64_t> RecordTimeSeconds(std::string_view t) {
    if (!IsRecordTime(t) || !PlausibleDateTime(t, true)) return std::nullopt;
    const std::int64_t days = DaysFromCivil(Number(t, 0, 4), Number(t, 5, 2), Number(t, 8, 2));
    const std::int64_t local =
        days * 86400 + Number(t, 11, 2) * 3600 + Number(t, 14, 2) * 60 + Number(t, 17, 2);
    const std::int64_t offset = Number(t, 20, 2) * 3600 + Number(t, 23, 2) * 60;
    // Local time with a plus offset is ahead of UTC, so the offset comes off; with a minus offset
    // it is added.
    return t[19] == '+' ? local - offset : local + offset;
}

// Takes a date, a local date and time, a UTC time ending in Z, or a time with an offset. The first
// two leave utcSeconds unset, which makes InBounds compare them with the line's local text; the
// last two are compared as moments in time. Anything else gives no bound.
std::optional<TimeBound> ParseTimeFilter(std::string_view text) {
    auto shaped = [&](std::string_view shape) {
        if (text.size() != shape.size()) return false;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const bool digit = text[i] >= '0' && text[i] <= '9';
            // The conditional covers the whole test: at a d the character must be a digit,
            // elsewhere it must equal the shape's own.
            if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
        }
        return true;
    };
    TimeBound bound;
    if (shaped("dddd-dd-dd")) {
        if (!PlausibleDateTime(text, false)) return std::nullopt;
        bound.local = std::string(text);
        bound.dateOnly = true;
        return bound;
    }
    if (shaped("dddd-dd-ddTdd:dd:dd")) {
        if (!PlausibleDateTime(text, true)) return std::nullopt;
        bound.local = std::string(text);
        return bound;
    }
    if (text.size() == 20 && text.back() == 'Z') {
        // Rewritten with a zero offset, so that one parser serves both forms: 2026-12-16T13:05:09Z
        // becomes 2026-12-16T13:05:09+00:00.
        const std::string withOffset = std::string(text.substr(0, 19)) + "+00:00";
        if (const auto seconds = RecordTimeSeconds(withOffset)) {
            bound.local = withOffset.substr(0, 19);
            bound.utcSeconds = seconds;
            return bound;
        }
        return std::nullopt;
    }
    if (const auto seconds = RecordTimeSeconds(text)) {
        bound.local = std::string(text.substr(0, 19));
        bound.utcSeconds = seconds;
        return bound;
    }
    return std::nullopt;
}

namespace {

// Why the fields are not a record line; empty when they are one.
std::string CheckRecordFields(const std::vector<std::string>& f, int columns) {
    // Has to come first: the checks below index the fields without looking at the size again.
    if (f.size() != static_cast<std::size_t>(columns)) {
        return "has " + std::to_string(f.size()) + " fields, a record line has " +
               std::to_string(columns);
    }
    // Built on the first call and kept, as this function runs for every line that reads as CSV.
    static const std::vector<std::string> kFull = HeaderFields(kRecordHeader);
    static const std::vector<std::string> kBasic = HeaderFields(kBasicRecordHeader);
    // Occurs when record files have been joined. Only a header as long as this file's gets this
    // far; one of the other length has already failed the field count.
    if (f[kTime] == "time" && (f == kFull || f == kBasic))
        return "a header line in the middle of the file";
    if (!IsRecordTime(f[kTime])) return "time \"" + f[kTime] + "\" is not a local ISO 8601 time";
    // Exactly one digit, which AddRecordStream relies on when it turns the channel into a number
    // by subtracting '0'.
    if (f[kChannel].size() != 1 || f[kChannel][0] < '1' || f[kChannel][0] > '8') {
        return "channel \"" + f[kChannel] + "\" is not 1 … 8";
    }
    const std::string& operation = f[kOperation];
    const std::string& result = f[kResult];
    const std::string& code = f[kCode];
    if (!f[kImageCrc].empty() && !IsHex(f[kImageCrc], 4)) {
        return "image_crc16 \"" + f[kImageCrc] + "\" is not 0xNNNN";
    }
    // Empty is allowed and means no cycle time; the 15 digits keep std::stoll in Count within
    // range.
    if (!f[kDuration].empty() && !IsDigits(f[kDuration], 15)) {
        return "duration_ms \"" + f[kDuration] + "\" is not a number of milliseconds";
    }
    // In a file with the short header columns is 13, which equals kSerial, so the missing field is
    // not touched.
    if (columns > kSerial && !f[kSerial].empty() && !IsDigits(f[kSerial], 10)) {
        return "serial \"" + f[kSerial] + "\" is not a serial number";
    }
    // Outcomes cut short have no status byte, so off-line and automatic lines alike must leave the
    // code empty for them.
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
        // Checks both directions: ok with a code other than 0x06 is refused, and so is ng with
        // 0x06.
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
            // A failure may come without a status; Count then files it under the word failed.
            if (!code.empty() && !IsHex(code, 2)) return "auto code \"" + code + "\" is not 0xNN";
        } else {
            return "auto result \"" + result + "\" is not ok, failed, timeout, interrupted or lost";
        }
        // The ok and ng columns belong to off-line lines, which must have them as numbers; here
        // they must be empty.
        if (!f[kOk].empty() || !f[kNg].empty()) return "auto line with ok/ng counts";
        return {};
    }
    return "operation \"" + operation + "\" is not offline, auto or unit";
}

// The fields of a line as the stats use them, with the formula guard taken off the texts.
struct LineFacts {
    int channel = 0;
    std::string station, lot, job;
    std::int64_t second = 0;
};

// Adds one chip to a group. The fields must have passed CheckRecordFields, because the duration is
// converted without another check. The NG run follows the order of the calls, thus the order of
// the lines and files.
void Count(StatsGroup& group, const std::vector<std::string>& f, std::int64_t second) {
    ++group.chips;
    if (f[kResult] == "ok") {
        ++group.ok;
        group.ngRun = 0;
    } else {
        ++group.ng;
        // Without a code the result word becomes the key, so a timeout is counted under "timeout"
        // beside codes such as 0x05.
        ++group.ngCodes[f[kCode].empty() ? f[kResult] : f[kCode]];
        // The run is raised before it is compared. For ng, ng, ok, ng it goes 1, 2, 0, 1 and the
        // longest stays 2.
        group.longestNgRun = std::max(group.longestNgRun, ++group.ngRun);
    }
    // A chip without a duration still counts as a chip, so there can be fewer cycle times than
    // chips.
    if (!f[kDuration].empty()) group.AddCycle(std::stoll(f[kDuration]));
    group.producing.Add(second);
}

// Both bounds are inclusive, as only a time strictly before since or after until is refused.
bool InBounds(const StatsFilter& filter, std::string_view time, std::int64_t second) {
    // Drops the offset. What is left has fixed-width fields from year down to second, so comparing
    // the text puts times in order.
    const std::string_view local = time.substr(0, 19);
    if (const auto& b = filter.since) {
        if (b->utcSeconds ? second < *b->utcSeconds
                          : (b->dateOnly ? local.substr(0, 10) : local) < b->local)
            return false;
    }
    if (const auto& b = filter.until) {
        // With a bare date just the first ten characters count, so until 2026-12-16 takes in that
        // whole day up to 23:59:59.
        if (b->utcSeconds ? second > *b->utcSeconds
                          : (b->dateOnly ? local.substr(0, 10) : local) > b->local)
            return false;
    }
    return true;
}

// Physical lines of a stream, each with its LF (none on a last line that lacks it); text put
// back comes first.
class LineSource {
  public:
    explicit LineSource(std::istream& in) : in_(in) {}

    // Serves put-back text line by line before it reads the stream again, which keeps the lines in
    // file order.
    bool Next(std::string& line) {
        if (!carry_.empty()) {
            const std::size_t end = carry_.find('\n');
            const std::size_t take = end == std::string::npos ? carry_.size() : end + 1;
            line.assign(carry_, 0, take);
            carry_.erase(0, take);
            return true;
        }
        if (!std::getline(in_, line)) return false;
        // getline drops the LF and reaches the end of the file only when there was none. Adding it
        // back only otherwise lets the scanner tell a whole last line from one cut short.
        if (!in_.eof()) line += '\n';
        return true;
    }
    // Goes in front of what is still waiting, because it was read earlier than that.
    void PutBack(std::string_view text) { carry_.insert(0, text); }

  private:
    std::istream& in_;
    std::string carry_;
};

// A quoted field may hold line ends; a quote that never closes must not swallow the file, so
// a record is looked for over this many lines at most.
constexpr int kMaxLinesPerRecord = 200;

// The next CSV record of the source, with its line number; false at the end of the stream.
// raw, when given, receives the record's text as it stands, without its line end.
bool NextRow(LineSource& source, std::size_t& lineNumber, CsvRow& row, std::string* raw = nullptr) {
    std::string text;
    if (!source.Next(text)) return false;
    // An odd number of quotes means that a quoted field is still open at the line's end. Doubled
    // quotes inside a field add two and do not disturb this.
    std::size_t quotes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '"'));
    std::string more;
    // Adds lines until the quotes pair up, the limit is reached or the source ends.
    for (int lines = 1; quotes % 2 == 1 && lines < kMaxLinesPerRecord && source.Next(more);
         ++lines) {
        quotes += static_cast<std::size_t>(std::count(more.begin(), more.end(), '"'));
        text += more;
    }
    CsvScanner scanner(text);
    row = scanner.Next();
    row.line = lineNumber;
    const std::size_t used = scanner.Consumed();
    if (raw != nullptr) {
        raw->assign(text, 0, used);
        while (!raw->empty() && (raw->back() == '\n' || raw->back() == '\r')) raw->pop_back();
    }
    // After a fault the scanner may have used only the first of the gathered lines. The others go
    // back and are read as records of their own, so one stray quote costs one line instead of up
    // to 200.
    if (used < text.size()) source.PutBack(std::string_view(text).substr(used));
    // Counts the line ends in the used part only; lines put back are counted when they are read
    // again.
    lineNumber += static_cast<std::size_t>(
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(used), '\n'));
    return true;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Decimal(std::uint64_t n) { return std::to_string(n); }

// Gives a text such as "0x05: 3, timeout: 1", the most frequent first, or an empty one when
// nothing failed.
std::string CodesText(const StatsGroup& group) {
    std::string text;
    for (const auto& [code, count] : CodesByCount(group)) {
        if (!text.empty()) text += ", ";
        text += code + ": " + std::to_string(count);
    }
    return text;
}

// One line of the table. Values that cannot be worked out show as "-". The NG run is filled in for
// a single channel only, since in a sum it would mix the chips of several.
std::string TableRow(const std::string& station, const std::string& channel, const StatsGroup& g,
                     bool socket) {
    const auto yield = g.YieldPercent();
    const auto median = g.MedianCycleMs();
    const auto p95 = g.PercentileCycleMs(95);
    const auto perHour = g.ChipsPerHour();
    char row[512];
    std::snprintf(row, sizeof row, "%-12s %-7s %8llu %8llu %8llu %8s %10s %8s %8s %7s  ",
                  station.c_str(), channel.c_str(), static_cast<unsigned long long>(g.chips),
                  static_cast<unsigned long long>(g.ok), static_cast<unsigned long long>(g.ng),
                  yield ? (Fixed(*yield, 1) + " %").c_str() : "-",
                  median ? Fixed(*median, 0).c_str() : "-", p95 ? Fixed(*p95, 0).c_str() : "-",
                  perHour ? Fixed(*perHour, 0).c_str() : "-",
                  socket ? Decimal(g.longestNgRun).c_str() : "");
    // The codes are joined on outside the fixed buffer, so a long list of them is not cut at its
    // size.
    std::string text = row + CodesText(g);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\n";
}

std::string StationName(const std::string& station) { return station.empty() ? "-" : station; }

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

// A value that does not exist is written as null, so that a reader can tell it from a real 0.
std::string JsonNumber(std::optional<double> value, int decimals) {
    return value ? Fixed(*value, decimals) : "null";
}

// Returns the members without braces around them, so that each caller can put its own keys before
// or after them in the same object.
std::string JsonGroup(const StatsGroup& g) {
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
           ", \"p95_cycle_ms\": " + JsonNumber(g.PercentileCycleMs(95), 1) +
           ", \"producing_s\": " + std::to_string(g.producing.Seconds()) +
           ", \"chips_per_hour\": " + JsonNumber(g.ChipsPerHour(), 1);
}

std::string Meaning(const RecordStats& stats, const std::string& code) {
    // Keys that start with 0x are status codes, explained by the function the caller supplied; the
    // others are result words, explained here. Without that function a code has an empty meaning.
    if (!code.starts_with("0x")) return ResultWordMeaning(code);
    return stats.meaning ? stats.meaning(code) : std::string();
}

}  // namespace

// Keeps spans_ as first second to last second, with more than kIdleGapSeconds between neighbours.
// Each new second joins the spans within reach or starts one, so lines and files may come in any
// order. Were the gap 300, with spans 0 to 100 and 600 to 700, adding 350 would reach both and
// leave 0 to 700.
void ProducingTime::Add(std::int64_t second) {
    std::int64_t first = second;
    std::int64_t last = second;
    // The first span that starts after this second; the one before it is the only earlier span
    // that can hold or reach the second.
    auto next = spans_.upper_bound(second);
    if (next != spans_.begin()) {
        const auto before = std::prev(next);
        if (second <= before->second + kIdleGapSeconds) {
            first = before->first;
            // The second may lie inside the span, whose end must not move back.
            last = std::max(before->second, second);
            // Erased because the merged span is stored anew below; next stays valid, as erasing
            // from a map affects only the erased entry's iterator.
            spans_.erase(before);
        }
    }
    // Extending the span may close the gap to the one after it, so later spans are taken in until
    // one is out of reach.
    while (next != spans_.end() && next->first <= last + kIdleGapSeconds) {
        last = std::max(last, next->second);
        next = spans_.erase(next);
    }
    spans_[first] = last;
}

std::int64_t ProducingTime::Seconds() const {
    std::int64_t total = 0;
    // Measures from first to last line, so a span of a single line adds 0.
    for (const auto& [first, last] : spans_) total += last - first;
    return total;
}

void StatsGroup::AddCycle(std::int64_t ms) {
    // Cycle times are kept as a count per value, so equal times share one entry, and the ordered
    // map gives median and percentiles without sorting.
    ++cycles[ms];
    ++cycleCount;
}

std::optional<double> StatsGroup::YieldPercent() const {
    // No chips means no yield, which is not the same as 0 percent.
    if (chips == 0) return std::nullopt;
    return 100.0 * static_cast<double>(ok) / static_cast<double>(chips);
}

namespace {

// The k-th smallest cycle time, 0-based.
std::int64_t NthCycle(const std::map<std::int64_t, std::uint64_t>& cycles, std::uint64_t k) {
    std::uint64_t seen = 0;
    for (const auto& [ms, count] : cycles) {
        seen += count;
        if (k < seen) return ms;
    }
    return cycles.rbegin()->first;
}

}  // namespace

std::optional<double> StatsGroup::MedianCycleMs() const {
    if (cycleCount == 0) return std::nullopt;
    const std::uint64_t middle = cycleCount / 2;
    if (cycleCount % 2 == 1) return static_cast<double>(NthCycle(cycles, middle));
    // An even count has two middle values, and the median is their mean: with 4 times, those at
    // index 1 and 2.
    return (static_cast<double>(NthCycle(cycles, middle - 1)) +
            static_cast<double>(NthCycle(cycles, middle))) /
           2.0;
}

std::optional<double> StatsGroup::PercentileCycleMs(double percent) const {
    if (cycleCount == 0) return std::nullopt;
    // Nearest rank: the smallest time with at least percent of all at or below it.
    const double rank = std::ceil(percent / 100.0 * static_cast<double>(cycleCount));
    // Turns the rank, which starts at 1, into an index. With 10 times and 95 percent, 9.5 rounds
    // up to rank 10, index 9. A rank below 1 gives the smallest time.
    const std::uint64_t k = rank < 1 ? 0 : static_cast<std::uint64_t>(rank) - 1;
    return static_cast<double>(NthCycle(cycles, std::min(k, cycleCount - 1)));
}

std::optional<double> StatsGroup::ChipsPerHour() const {
    const std::int64_t seconds = producing.Seconds();
    // A single chip, or several within one second, spans no time and gives no rate; this also
    // avoids dividing by zero.
    if (seconds <= 0) return std::nullopt;
    // Idle gaps are left out of the time: 60 chips in 1800 producing seconds make 120 an hour.
    return static_cast<double>(chips) * 3600.0 / static_cast<double>(seconds);
}

std::string ResultWordMeaning(const std::string& word) {
    if (word == "timeout") return "the unit did not answer in time";
    if (word == "failed") return "failed without a status from the unit";
    if (word == "interrupted")
        return "cut short by the program (closing, device search, off-line start)";
    if (word == "lost") return "the unit went away during the chip";
    return {};
}

// Adds one record's lines to the stats. The first line decides which of the two headers applies,
// and with it the field count asked of every later line. A file with neither header is skipped
// whole.
void AddRecordStream(std::istream& in, const std::string& fileName, RecordStats& stats) {
    // Listed before anything is read, so that empty and skipped files appear too and AddRecordFile
    // can recognise them when they are named again.
    stats.files.push_back(fileName);
    LineSource source(in);
    std::size_t lineNumber = 1;
    CsvRow row;
    if (!NextRow(source, lineNumber, row)) return;  // an empty file: a record not yet begun
    int columns = kRecordColumns;
    if (row.error.empty() && row.fields == HeaderFields(kBasicRecordHeader)) {
        columns = kBasicRecordColumns;
    } else if (!row.error.empty() || row.fields != HeaderFields(kRecordHeader)) {
        stats.problems.push_back(fileName +
                                 ":1: the first line is not the record header; "
                                 "file skipped");
        return;
    }
    const StatsFilter& filter = stats.filter;
    while (NextRow(source, lineNumber, row)) {
        std::string why = row.error.empty() ? CheckRecordFields(row.fields, columns) : row.error;
        std::optional<std::int64_t> second;
        if (why.empty()) {
            // CheckRecordFields has tested only the shape of the time; a month 13 or an hour 24 is
            // found here.
            second = RecordTimeSeconds(row.fields[kTime]);
            if (!second) why = "time \"" + row.fields[kTime] + "\" is not a date and time";
        }
        if (!why.empty()) {
            // The reason may quote a field as it stood in the file, so its bytes are repaired
            // before it is shown.
            stats.problems.push_back(fileName + ":" + std::to_string(row.line) + ": " +
                                     ValidUtf8(why) + "; line skipped");
            continue;
        }
        const std::vector<std::string>& f = row.fields;
        // A unit that went away with no chip in its hands is no chip outcome.
        if (f[kOperation] == "unit") continue;
        auto text = [&](int column) {
            // Columns the file does not have read as empty, so lines under the short header never
            // match a filter for a named station, lot or job.
            return columns > column
                       ? std::string(RecordFieldText(f[static_cast<std::size_t>(column)]))
                       : std::string();
        };
        const std::string station = text(kStation);
        if ((filter.station && station != *filter.station) ||
            (filter.lot && text(kLot) != *filter.lot) ||
            (filter.job && text(kJob) != *filter.job) || !InBounds(filter, f[kTime], *second)) {
            // Lines the filter leaves out are counted apart and are not problems, so they do not
            // change the exit status.
            ++stats.filteredOut;
            continue;
        }
        const int channel = f[kChannel][0] - '0';
        // Each accepted line goes into all four groupings, so the chips of the channels, of the
        // stations and of the hours each add up to the total.
        Count(stats.sockets[SocketKey{station, channel}], f, *second);
        Count(stats.stations[station], f, *second);
        // The first 13 characters are the local date and hour, such as 2026-12-16T14. The offset
        // is not part of the key.
        Count(stats.hours[f[kTime].substr(0, 13)], f, *second);
        Count(stats.total, f, *second);
    }
}

// Finds the first passed chip of this job whose serial number the taken function accepts. Nothing
// comes back when there is none or when the file does not start with the full header.
std::optional<SerialUse> FindSerialUse(std::istream& in, std::string_view job,
                                       const std::function<bool(std::uint32_t)>& taken) {
    LineSource source(in);
    std::size_t lineNumber = 1;
    CsvRow row;
    std::string raw;
    if (!NextRow(source, lineNumber, row)) return std::nullopt;
    // The older header has neither serial nor job; another first line is no record.
    if (!row.error.empty() || row.fields != HeaderFields(kRecordHeader)) return std::nullopt;
    while (NextRow(source, lineNumber, row, &raw)) {
        // A line need not be whole in every other column to tell that a number was used.
        if (!row.error.empty() || row.fields.size() != kRecordColumns) continue;
        const std::vector<std::string>& f = row.fields;
        // The job is compared without its formula guard, so the caller passes the plain name.
        if (f[kResult] != "ok" || RecordFieldText(f[kJob]) != job) continue;
        if (!IsDigits(f[kSerial], 10)) continue;
        const std::uint64_t serial = std::stoull(f[kSerial]);
        // Ten digits can exceed 32 bits, as 9999999999 does. Such a number is dropped before the
        // cast, which would otherwise turn it into a different serial.
        if (serial > 0xFFFFFFFFu || !taken(static_cast<std::uint32_t>(serial))) continue;
        return SerialUse{row.line, raw, static_cast<std::uint32_t>(serial)};
    }
    return std::nullopt;
}

void AddRecordText(std::string_view text, const std::string& fileName, RecordStats& stats) {
    std::istringstream in{std::string(text)};
    AddRecordStream(in, fileName, stats);
}

void AddRecordFile(const std::string& path, RecordStats& stats) {
    std::error_code error;
    // This overload reports errors through its argument instead of throwing, so a bad path becomes
    // a problem entry and the run goes on.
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
    for (const std::string& earlier : stats.files) {
        // A file named twice, even by different paths, would count its chips twice. It is a note
        // rather than a problem, so the run still succeeds.
        if (sys::SameFile(earlier, path)) {
            stats.notes.push_back(path + ": the same file as " + earlier + "; read once");
            return;
        }
    }
    // Binary, so that no platform translates line ends before the scanner checks them.
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        stats.files.push_back(path);
        stats.problems.push_back(path + ": cannot be read");
        return;
    }
    AddRecordStream(in, path, stats);
    // What was read before the failure stays counted; the problem entry says that the numbers are
    // not complete.
    if (in.bad()) stats.problems.push_back(path + ": cannot be read to its end");
}

std::string StatsTable(const RecordStats& stats) {
    std::string text =
        "Station      Channel    Chips       OK       NG    Yield  Median ms   P95 ms  Chips/h  "
        "NG run  NG codes\n";
    for (const auto& [station, group] : stats.stations) {
        // Channels start at 1, so channel 0 finds the station's first entry. This relies on
        // SocketKey sorting by station and then by channel.
        for (auto it = stats.sockets.lower_bound(SocketKey{station, 0});
             it != stats.sockets.end() && it->first.station == station; ++it) {
            text +=
                TableRow(StationName(station), std::to_string(it->first.channel), it->second, true);
        }
        // With one station this row would only repeat the total.
        if (stats.stations.size() > 1) text += TableRow(StationName(station), "all", group, false);
    }
    text += TableRow("Total", "", stats.total, false);

    text += "\nHour             Chips    Yield\n";
    for (const auto& [hour, group] : stats.hours) {
        char row[128];
        const auto yield = group.YieldPercent();
        std::snprintf(row, sizeof row, "%-13s %8llu %8s\n", hour.c_str(),
                      static_cast<unsigned long long>(group.chips),
                      yield ? (Fixed(*yield, 1) + " %").c_str() : "-");
        text += row;
    }

    if (!stats.total.ngCodes.empty()) {
        text += "\nNG code        Count  Meaning\n";
        for (const auto& [code, count] : CodesByCount(stats.total)) {
            char row[128];
            std::snprintf(row, sizeof row, "%-12s %7llu  ", code.c_str(),
                          static_cast<unsigned long long>(count));
            std::string line = row + Meaning(stats, code);
            while (!line.empty() && line.back() == ' ') line.pop_back();
            text += line + "\n";
        }
    }
    return text;
}

// Writes the same figures as the table, and lists without entries as [].
std::string StatsJson(const RecordStats& stats) {
    auto list = [](const std::vector<std::string>& items) {
        std::string json = "[";
        for (std::size_t i = 0; i < items.size(); ++i)
            json += (i ? ", " : "") + JsonString(items[i]);
        return json + "]";
    };
    std::string json = "{\n  \"files\": " + list(stats.files) + ",\n";
    json += "  \"notes\": " + list(stats.notes) + ",\n";
    // Counts problem entries, which include files that could not be read as well as skipped lines.
    json += "  \"skipped\": " + std::to_string(stats.problems.size()) + ",\n";
    json += "  \"filtered_out\": " + std::to_string(stats.filteredOut) + ",\n";
    json += "  \"channels\": [";
    bool first = true;
    for (const auto& [key, group] : stats.sockets) {
        json += first ? "\n" : ",\n";
        first = false;
        json += "    {\"station\": " + JsonString(key.station) +
                ", \"channel\": " + std::to_string(key.channel) + ", " + JsonGroup(group) +
                ", \"longest_ng_run\": " + std::to_string(group.longestNgRun) + "}";
    }
    // When first is still true nothing was written, and the bracket closes on the same line.
    json += first ? "],\n" : "\n  ],\n";
    json += "  \"stations\": [";
    first = true;
    for (const auto& [station, group] : stats.stations) {
        json += first ? "\n" : ",\n";
        first = false;
        json += "    {\"station\": " + JsonString(station) + ", " + JsonGroup(group) + "}";
    }
    json += first ? "],\n" : "\n  ],\n";
    json += "  \"hours\": [";
    first = true;
    for (const auto& [hour, group] : stats.hours) {
        json += first ? "\n" : ",\n";
        first = false;
        json += "    {\"hour\": " + JsonString(hour) +
                ", \"chips\": " + std::to_string(group.chips) +
                ", \"ok\": " + std::to_string(group.ok) +
                ", \"yield_percent\": " + JsonNumber(group.YieldPercent(), 2) + "}";
    }
    json += first ? "],\n" : "\n  ],\n";
    json += "  \"ng_codes\": [";
    first = true;
    for (const auto& [code, count] : CodesByCount(stats.total)) {
        json += first ? "\n" : ",\n";
        first = false;
        json += "    {\"code\": " + JsonString(code) + ", \"count\": " + std::to_string(count) +
                ", \"meaning\": " + JsonString(Meaning(stats, code)) + "}";
    }
    json += first ? "],\n" : "\n  ],\n";
    json += "  \"total\": {" + JsonGroup(stats.total) + "}\n}\n";
    return json;
}

// Returns 0 when everything was read and 2 when no file was named, there was any problem or the
// JSON could not be written. The table is printed even after problems, from the lines that could
// be used.
int RunStats(const std::vector<std::string>& files, const std::optional<std::string>& jsonPath,
             std::ostream& out, std::ostream& err, const StatsFilter& filter, CodeMeaning meaning) {
    if (files.empty()) {
        err << "stats: name at least one record file\n";
        return 2;
    }
    RecordStats stats;
    stats.filter = filter;
    stats.meaning = std::move(meaning);
    for (const std::string& file : files) AddRecordFile(file, stats);
    for (const std::string& problem : stats.problems) err << problem << "\n";
    for (const std::string& note : stats.notes) err << note << "\n";
    out << StatsTable(stats);
    int status = stats.problems.empty() ? 0 : 2;
    if (jsonPath) {
        std::ofstream json(*jsonPath, std::ios::binary | std::ios::trunc);
        json << StatsJson(stats);
        // Closed before the test, because a write error may not show until the buffer is flushed.
        json.close();
        if (!json) {
            err << "stats: cannot write " << *jsonPath << "\n";
            status = 2;
        }
    }
    return status;
}

std::vector<std::pair<std::string, std::uint64_t>> CodesByCount(const StatsGroup& group) {
    std::vector<std::pair<std::string, std::uint64_t>> codes(group.ngCodes.begin(),
                                                             group.ngCodes.end());
    // Most frequent first. A stable sort leaves codes with equal counts in the order ngCodes gives
    // them, so the output does not vary between runs.
    std::stable_sort(codes.begin(), codes.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return codes;
}

}  // namespace kx::records
