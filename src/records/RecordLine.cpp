#include "records/RecordLine.h"

#include <cstdint>
#include <cstdio>
#include <iterator>

namespace kx::records {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not one (stray
// continuation byte, overlong form, surrogate, above U+10FFFF, cut short).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length;
    std::uint32_t min;
    std::uint32_t cp;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            valid += kReplacement;
            ++i;
        } else {
            valid.append(text.substr(i, length));
            i += length;
        }
    }
    return valid;
}

namespace {

// Whether a spreadsheet would take the field for a formula once its apostrophes are gone.
bool LooksLikeFormula(std::string_view text) {
    const std::size_t first = text.find_first_not_of('\'');
    if (first == std::string_view::npos) return false;
    const char c = text[first];
    return c == '=' || c == '+' || c == '-' || c == '@';
}

// Appends text to row as one CSV field. Most fields (times, numbers, port and chip names,
// the English messages) are plain ASCII that needs neither repair nor quotes and go in as
// they are; the rest take the full path.
void AppendQuotedField(std::string& row, std::string_view text);

void AppendCsvField(std::string& row, std::string_view text) {
    if (!text.empty() && LooksLikeFormula(text)) {
        AppendQuotedField(row, "'" + std::string(text));
        return;
    }
    AppendQuotedField(row, text);
}

// The field as RFC 4180 wants it, quoted where it must be.
void AppendQuotedField(std::string& row, std::string_view text) {
    bool plain = true;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == ',' || c == '"' || c == '\r' ||
            c == '\n') {
            plain = false;
            break;
        }
    }
    if (plain) {
        row.append(text);
        return;
    }
    const std::string valid = ValidUtf8(text);
    if (valid.find_first_of(",\"\r\n") == std::string::npos) {
        row += valid;
        return;
    }
    row += '"';
    for (const char c : valid) {
        if (c == '"') row += '"';
        row += c;
    }
    row += '"';
}

}  // namespace

std::string CsvField(std::string_view text) {
    std::string field;
    AppendCsvField(field, text);
    return field;
}

std::string_view RecordFieldText(std::string_view field) {
    if (field.starts_with('\'') && LooksLikeFormula(field)) field.remove_prefix(1);
    return field;
}

std::string FormatRecordLine(const RecordLine& line, int columns) {
    char channel[16];
    std::snprintf(channel, sizeof channel, "%d", line.channel);
    const std::string_view fields[] = {
        line.time,       channel,      line.port, line.unit,    line.operation, line.result,
        line.code,       line.message, line.ok,   line.ng,      line.chip,      line.imageCrc16,
        line.durationMs, line.serial,  line.job,  line.station, line.lot,       line.operatorName,
    };
    static_assert(std::size(fields) == kRecordColumns);
    const std::size_t count =
        columns == kBasicRecordColumns ? std::size_t{kBasicRecordColumns} : std::size(fields);
    std::size_t size = count + 2;
    for (std::size_t i = 0; i < count; ++i) size += fields[i].size();
    std::string row;
    row.reserve(size + size / 8);  // room for a few quotes without a second allocation
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) row += ',';
        AppendCsvField(row, fields[i]);
    }
    row += "\r\n";
    return row;
}

}  // namespace kx::records
