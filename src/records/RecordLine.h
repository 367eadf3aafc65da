// One line of a production record: one chip outcome as a CSV row (UTF-8, RFC 4180 quoting,
// CR LF line end). The columns and their order are fixed; readers find them by position. The
// traceability columns came later, after the others, so that readers of the first thirteen
// keep working; a file begun with the shorter header goes on with it.
#pragma once

#include <string>
#include <string_view>

#include "wire/HexText.h"

namespace kx::records {

inline constexpr std::string_view kRecordHeader =
    "time,channel,port,unit,operation,result,code,message,ok,ng,chip,image_crc16,duration_ms,"
    "serial,job,station,lot,operator";
inline constexpr int kRecordColumns = 18;
// The header of files written before the traceability columns: the first thirteen.
inline constexpr std::string_view kBasicRecordHeader = kRecordHeader.substr(0, 87);
inline constexpr int kBasicRecordColumns = 13;
static_assert(kBasicRecordHeader.ends_with(",duration_ms"));

// The row's fields as they are written; empty texts are empty fields.
struct RecordLine {
    std::string time;       // local ISO 8601 with UTC offset
    int channel = 0;        // 1 … 8
    std::string port;       // the device the channel is bound to
    std::string unit;       // the unit's identification name
    std::string operation;  // "offline", "auto", or "unit" (a producing unit went away)
    // offline: ok, ng, interrupted, lost; auto: ok, failed, timeout, interrupted, lost;
    // unit: lost
    std::string result;
    std::string code;     // 0xNN
    std::string message;  // the log text of the outcome
    std::string ok;       // offline: the channel's counts after the chip
    std::string ng;
    std::string chip;        // the confirmed chip
    std::string imageCrc16;  // 0xNNNN
    std::string durationMs;  // the chip's cycle time in milliseconds
    // The serial number the job gave this chip (decimal), empty when serial numbering was off
    // or the number is not known (a unit programming on its own counts for itself).
    std::string serial;
    std::string job;           // the project file's name, else the object file's name
    std::string station;       // where the chip was made (default: the host name)
    std::string lot;           // the operator's lot text
    std::string operatorName;  // who ran the station
};

// One field as RFC 4180 writes it: in double quotes (inner quotes doubled) when it holds a
// comma, a quote, CR or LF; else as it is. Bytes that are not valid UTF-8 (a unit's name
// comes off the wire) become U+FFFD, so the file stays UTF-8 throughout.
std::string CsvField(std::string_view text);

// text with every byte that does not belong to a valid UTF-8 sequence (a stray continuation
// byte, an overlong form, a surrogate, a code point above U+10FFFF, a sequence cut short)
// replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// The whole row, CR LF included: all kRecordColumns fields, or the first kBasicRecordColumns
// for a file that has the shorter header. A field that begins with = + - or @ (after any
// apostrophes) gets one more apostrophe in front, so that a spreadsheet shows it as text
// instead of running it as a formula; RecordFieldText takes it off again.
std::string FormatRecordLine(const RecordLine& line, int columns = kRecordColumns);

// A field as read back: without the apostrophe FormatRecordLine put before a field that
// would read as a formula.
std::string_view RecordFieldText(std::string_view field);

// "0x" and two or four upper-case hexadecimal digits.
using hex::Hex2;
using hex::Hex4;

}  // namespace kx::records
